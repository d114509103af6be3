#pragma once
// libtiff on our own terms: a TIFF read from bytes in memory or from a file on disk, or written
// in parts to whoever takes them; libtiff's messages kept with the file, the first error as the
// reason a codec gives.

#include "core/codecs.h"

#include <QFile>
#include <QStringList>

#include <tiffio.h>

#include <exception>
#include <memory>

namespace TiffClient
{
// What libtiff reads from or writes to: bytes in memory, a file on disk read where libtiff
// asks, or a file handed on in parts as it is written (appended, and its header rewritten).
struct MemoryFile {
    const QByteArray *In = nullptr;
    QFile *Disk = nullptr;
    const Codecs::FileParts *Parts = nullptr;
    qint64 End = 0; // of the parts handed on
    qint64 Pos = 0;
    QString Error;
    QStringList Unreadable;    // tags whose data could not be read
    std::exception_ptr Failed; // what the parts' receiver threw
    qint64 size() const { return In ? In->size() : Disk ? Disk->size() : End; }
};

struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// libtiff on the file, in the mode TIFFOpen takes ("r", "rm", "w"); null when it cannot start.
TiffPtr open(MemoryFile &file, const char *mode);

// Throws Failure: libtiff's first error, else the fallback.
[[noreturn]] void fail(const MemoryFile &file, const QString &fallback);

template <typename T> T field(TIFF *t, ttag_t tag, T otherwise)
{
    T value = otherwise;
    return TIFFGetFieldDefaulted(t, tag, &value) ? value : otherwise;
}
} // namespace TiffClient
