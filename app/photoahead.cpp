#include "app/photoahead.h"

#include "app/jobs.h"
#include "app/photo.h"
#include "core/threading.h"

#include <QFile>

#include <sys/stat.h>

#include <algorithm>

namespace
{
// What tells a file that changed from the one read: its size and time of change (in
// nanoseconds, as the file system gives it: a conversion to local time would set the C
// library's time zone while a pool thread may be reading a RAW's date).
void stamp(const QString &fileName, qint64 *size, qint64 *modified)
{
    struct stat st;
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0) {
        *size = -1;
        *modified = 0;
        return;
    }
    *size = qint64(st.st_size);
    *modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}
} // namespace

TPhotoAhead::~TPhotoAhead()
{
    for (const std::shared_ptr<Slot> &slot : m_started) {
        std::unique_lock lock(slot->Mutex);
        slot->Done.wait(lock, [&] { return slot->Ready; });
    }
}

void TPhotoAhead::Start(const QString &fileName)
{
    if (m_slot && m_slot->File == fileName)
        return;
    // Reads that have ended are let go.
    m_started.erase(std::remove_if(m_started.begin(), m_started.end(),
                                   [](const std::shared_ptr<Slot> &slot) {
                                       std::lock_guard lock(slot->Mutex);
                                       return slot->Ready;
                                   }),
                    m_started.end());
    auto slot = std::make_shared<Slot>();
    slot->File = fileName;
    stamp(fileName, &slot->Size, &slot->Modified);
    m_slot = slot;
    m_started.push_back(slot);
    TTask::Run([slot] {
        Loaded value;
        try {
            value.Picture = TPhoto::Load(slot->File, &value.Warnings, &value.Reduced);
        } catch (const std::exception &e) {
            value.Error = TJobs::Message(e);
        }
        std::lock_guard lock(slot->Mutex);
        slot->Value = std::move(value);
        slot->Ready = true;
        slot->Done.notify_all();
    });
}

std::optional<TPhotoAhead::Loaded> TPhotoAhead::Take(const QString &fileName)
{
    if (!m_slot || m_slot->File != fileName)
        return std::nullopt;
    const std::shared_ptr<Slot> slot = std::move(m_slot);
    std::unique_lock lock(slot->Mutex);
    slot->Done.wait(lock, [&] { return slot->Ready; });
    qint64 size = 0;
    qint64 modified = 0;
    stamp(fileName, &size, &modified);
    if (size != slot->Size || modified != slot->Modified)
        return std::nullopt;
    return std::move(slot->Value);
}

QString TPhotoAhead::File() const
{
    return m_slot ? m_slot->File : QString();
}
