/*
 * Keeps parsed look files in memory, in a list ordered by last use with a hash that points into
 * it. Get compares the file's present stamp with the stored one and loads the file outside the
 * mutex when they differ or nothing is stored. The list, the hash and the byte total change
 * together under the mutex, and slots leave from the back once the total passes the cap.
 */
#include "library/lookcache.h"

#include "core/types.h"

#include <QFile>

#include <filesystem>

namespace
{
// What tells that a file changed since it was read: its size and its time (to the
// nanosecond, where the file system keeps it).
TLookCache::Stamp stampOf(const QString &fileName)
{
    const std::filesystem::path path(QFile::encodeName(fileName).toStdString());
    std::error_code error;
    // If either query fails the default stamp is returned, so the result kept for a missing file
    // is served until the file appears.
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return {};
    const auto time = std::filesystem::last_write_time(path, error);
    if (error)
        return {};
    return {qint64(size), qint64(time.time_since_epoch().count())};
}
} // namespace

TLookCache::TLookCache(qint64 capBytes) : m_cap(capBytes) {}

TLookCache &TLookCache::Shared()
{
    static TLookCache cache;
    return cache;
}

qint64 TLookCache::SizeOf(const Entry &entry)
{
    // An estimate for the cap. A 512 × 512 Hald image without an error counts 256 + 512 * 512 * 4
    // = 1048832 bytes.
    qint64 bytes = 256 + entry.Error.size() * 2;
    if (entry.Look.Hald)
        bytes += qint64(entry.Look.Hald->Width()) * entry.Look.Hald->Height() * 4;
    if (entry.Look.Cube)
        bytes += qint64(entry.Look.Cube->points.size()) * 2 + 3 * 4096;
    if (entry.Look.Cube && entry.Look.Cube->File)
        bytes += qint64(entry.Look.Cube->File->Table.size()) * 4;
    return bytes;
}

TLookCache::Entry TLookCache::Get(const QString &fileName)
{
    // Taken before the load: if the file changes meanwhile, the stored stamp no longer matches and
    // the next call reads it again.
    const Stamp stamp = stampOf(fileName);
    {
        std::lock_guard lock(m_mutex);
        if (auto it = m_index.find(fileName); it != m_index.end()) {
            if (it.value()->When == stamp) {
                // splice relinks the slot at the front without copying it, so the iterator held in
                // m_index stays valid.
                m_slots.splice(m_slots.begin(), m_slots, it.value());
                return m_slots.front().Value;
            }
            // Changed on disk (or gone): read again.
            m_bytes -= it.value()->Bytes;
            m_slots.erase(it.value());
            m_index.erase(it);
        }
    }
    // Read outside the lock: other looks are served meanwhile.
    Entry entry;
    try {
        entry.Look = LoadLookFile(fileName);
    } catch (const std::exception &e) {
        entry.Error = ExceptionMessage(e);
    }
    std::lock_guard lock(m_mutex);
    if (auto it = m_index.find(fileName); it != m_index.end()) // read meanwhile by another
        return it.value()->Value;
    const qint64 bytes = SizeOf(entry);
    m_slots.push_front({fileName, entry, bytes, stamp});
    m_index.insert(fileName, m_slots.begin());
    m_bytes += bytes;
    // The slot just added stays even when it alone is larger than the cap.
    while (m_bytes > m_cap && m_slots.size() > 1) {
        m_bytes -= m_slots.back().Bytes;
        m_index.remove(m_slots.back().File);
        m_slots.pop_back();
    }
    return entry;
}

void TLookCache::Forget(const QString &fileName)
{
    std::lock_guard lock(m_mutex);
    if (auto it = m_index.find(fileName); it != m_index.end()) {
        m_bytes -= it.value()->Bytes;
        m_slots.erase(it.value());
        m_index.erase(it);
    }
}

qint64 TLookCache::Bytes() const
{
    std::lock_guard lock(m_mutex);
    return m_bytes;
}

int TLookCache::Count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_slots.size());
}
