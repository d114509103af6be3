#pragma once
// The next photo of the folder, decoded ahead on the pool while the user looks at this one, so
// that stepping to it is quick. One photo is kept ahead at a time.

#include "core/bitmap.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TPhotoAhead
{
public:
    TPhotoAhead() = default;
    TPhotoAhead(const TPhotoAhead &) = delete;
    TPhotoAhead &operator=(const TPhotoAhead &) = delete;
    // Waits for reads still running: nothing they use goes before them.
    ~TPhotoAhead();

    struct Loaded {
        std::unique_ptr<TBitmap> Picture; // as TPhoto::Load reads it
        QStringList Warnings;
        bool Reduced = false;
        QString Error; // the file could not be read: why
    };

    // Starts reading the file (the one read before is let go, unless it is this one).
    void Start(const QString &fileName);
    // The file read ahead, waiting for it if it is still being read; nothing when another file
    // was read ahead, or when the file changed since (it is read again by the caller).
    std::optional<Loaded> Take(const QString &fileName);
    // The file being read or read ahead (empty for none).
    QString File() const;

private:
    struct Slot {
        QString File;
        qint64 Size = -1;
        qint64 Modified = 0;
        std::mutex Mutex;
        std::condition_variable Done;
        bool Ready = false;
        Loaded Value;
    };
    std::shared_ptr<Slot> m_slot;
    std::vector<std::shared_ptr<Slot>> m_started; // reads that may still be running
};
