#include "tiffclient.h"

#include <QString>

#include <algorithm>
#include <cstring>

namespace TiffClient
{
namespace
{
tmsize_t readProc(thandle_t h, void *buf, tmsize_t n)
{
    auto *f = static_cast<MemoryFile *>(h);
    // A damaged file may seek beyond its end: nothing is read there.
    const qint64 left = std::max<qint64>(0, f->size() - f->Pos);
    const qint64 count = std::min<qint64>(std::max<qint64>(0, qint64(n)), left);
    if (count <= 0 || !(f->In || f->Disk))
        return 0;
    if (f->Disk) {
        const qint64 got =
            f->Disk->seek(f->Pos) ? f->Disk->read(static_cast<char *>(buf), count) : -1;
        if (got < 0)
            return tmsize_t(-1);
        f->Pos += got;
        return tmsize_t(got);
    }
    std::memcpy(buf, f->In->constData() + f->Pos, std::size_t(count));
    f->Pos += count;
    return tmsize_t(count);
}

tmsize_t writeProc(thandle_t h, void *buf, tmsize_t n)
{
    auto *f = static_cast<MemoryFile *>(h);
    if (!f->Parts || n < 0)
        return 0;
    const auto *data = static_cast<const char *>(buf);
    try {
        // What lies before the end is written again in place; the rest is appended (a gap,
        // which libtiff never leaves, is filled with zeros).
        const qint64 before = std::clamp<qint64>(f->End - f->Pos, 0, n);
        if (before > 0)
            f->Parts->Rewrite(f->Pos, data, before);
        if (f->Pos > f->End) {
            const QByteArray gap(f->Pos - f->End, '\0');
            f->Parts->Append(gap.constData(), gap.size());
            f->End = f->Pos;
        }
        if (n > before) {
            f->Parts->Append(data + before, n - before);
            f->End += n - before;
        }
    } catch (...) {
        f->Failed = std::current_exception();
        return tmsize_t(-1);
    }
    f->Pos += n;
    return n;
}

toff_t seekProc(thandle_t h, toff_t off, int whence)
{
    auto *f = static_cast<MemoryFile *>(h);
    qint64 to = qint64(off);
    if (whence == SEEK_CUR)
        to += f->Pos;
    else if (whence == SEEK_END)
        to += f->size();
    if (to < 0)
        return toff_t(-1);
    f->Pos = to;
    return toff_t(to);
}

int closeProc(thandle_t)
{
    return 0;
}

toff_t sizeProc(thandle_t h)
{
    return toff_t(static_cast<MemoryFile *>(h)->size());
}

int mapProc(thandle_t, void **, toff_t *)
{
    return 0;
}

void unmapProc(thandle_t, void *, toff_t) {}

int errorProc(TIFF *, void *user, const char *, const char *fmt, va_list ap)
{
    auto *f = static_cast<MemoryFile *>(user);
    if (f->Error.isEmpty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, fmt, ap);
        f->Error = QString::fromLocal8Bit(text);
    }
    return 1;
}

// Unknown tags and the like are not worth a word; a tag whose data cannot be read (the file
// is cut, or the tag points past its end) is noted.
int warningProc(TIFF *, void *user, const char *, const char *fmt, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    const QString warning = QString::fromLocal8Bit(text);
    // As many strip or tile places as the picture needs, or libtiff makes up the rest (rows
    // of a picture of 72 repeated down to the 17058 its header claims).
    const bool pieces = warning.contains(QLatin1String("Incorrect count")) &&
                        (warning.contains(QLatin1String("StripOffsets")) ||
                         warning.contains(QLatin1String("StripByteCounts")) ||
                         warning.contains(QLatin1String("TileOffsets")) ||
                         warning.contains(QLatin1String("TileByteCounts")));
    if (warning.contains(QLatin1String("IO error")) || pieces)
        static_cast<MemoryFile *>(user)->Unreadable << warning;
    return 1;
}
} // namespace

TiffPtr open(MemoryFile &file, const char *mode)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, errorProc, &file);
    TIFFOpenOptionsSetWarningHandlerExtR(options, warningProc, &file);
    // No single buffer beyond the largest picture we hold: a lying header fails here.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, tmsize_t(1024) << 20);
    TIFF *t = TIFFClientOpenExt("memory", mode, &file, readProc, writeProc, seekProc, closeProc,
                                sizeProc, mapProc, unmapProc, options);
    TIFFOpenOptionsFree(options);
    return TiffPtr(t);
}

[[noreturn]] void fail(const MemoryFile &file, const QString &fallback)
{
    // In the program's words, with the TIFF library's after them where it said something.
    if (file.Error.isEmpty())
        throw Codecs::Failure{fallback};
    throw Codecs::Failure{
        QStringLiteral("%1 (the TIFF library says: %2)").arg(fallback, file.Error)};
}
} // namespace TiffClient
