// TIFF through libtiff, in memory both ways. RGB(A) and grey of 8 or 16 bits are read row by
// row (strips or tiles, any compression libtiff has), keeping straight alpha and 16 bits;
// other layouts (palette, YCbCr, 1 to 4 bits, Lab) go through libtiff's RGBA reader at 8 bits.
// Only the first page is read. The pixels come as stored: the orientation tag is given back
// for the caller to apply.

#include "core/codecs.h"
#include "core/threading.h"

#include <QFile>
#include <QSize>
#include <QStringList>
#include <QtEndian>

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace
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
    if (warning.contains(QLatin1String("IO error")))
        static_cast<MemoryFile *>(user)->Unreadable << warning;
    return 1;
}

struct TiffCloser {
    void operator()(TIFF *t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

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
    throw Codecs::Failure{file.Error.isEmpty() ? fallback : file.Error};
}

template <typename T> T field(TIFF *t, ttag_t tag, T otherwise)
{
    T value = otherwise;
    return TIFFGetFieldDefaulted(t, tag, &value) ? value : otherwise;
}

// One row of samples (8 or 16 bits, `spp` per pixel, interleaved) into RGBA64.
void toDeep(const void *in, int bits, int spp, int colourSamples, bool alpha, bool associated,
            bool minIsWhite, quint16 *out, int w)
{
    for (int x = 0; x < w; ++x) {
        quint16 s[4] = {0, 0, 0, 65535};
        for (int c = 0; c < spp && c < 4; ++c) {
            const std::size_t i = std::size_t(x) * std::size_t(spp) + std::size_t(c);
            s[c] = bits == 16 ? static_cast<const quint16 *>(in)[i]
                              : quint16(static_cast<const quint8 *>(in)[i] * 257);
        }
        quint16 r, g, b, a = 65535;
        if (colourSamples == 1) {
            r = g = b = minIsWhite ? quint16(65535 - s[0]) : s[0];
            if (alpha)
                a = s[1];
        } else {
            r = s[0], g = s[1], b = s[2];
            if (alpha)
                a = s[3];
        }
        if (associated && a != 65535) {
            const auto un = [a](quint16 v) {
                return a ? quint16(std::min<quint32>(65535, (quint32(v) * 65535 + a / 2) / a)) : 0;
            };
            r = un(r), g = un(g), b = un(b);
        }
        quint16 *o = out + std::size_t(x) * 4;
        o[0] = r, o[1] = g, o[2] = b, o[3] = a;
    }
}
// Refuses a picture larger than its file can hold: each strip or tile must lie within the
// file, and together they cannot expand beyond what their compression allows.
void checkClaim(TIFF *t, qint64 fileSize, quint32 w, quint32 h, int bits, int spp)
{
    const bool tiled = TIFFIsTiled(t);
    const quint32 count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    quint64 *offsets = nullptr, *sizes = nullptr;
    if (!TIFFGetField(t, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes) ||
        !offsets || !sizes || count == 0)
        throw Codecs::Failure{QStringLiteral("its picture data is missing (it is damaged)")};
    quint64 stored = 0;
    for (quint32 i = 0; i < count; ++i) {
        if (offsets[i] > quint64(fileSize) || sizes[i] > quint64(fileSize) - offsets[i])
            throw Codecs::Failure{
                QStringLiteral("its picture data lies beyond the end of the file (it is damaged)")};
        stored += sizes[i];
    }
    int ratio = 1;
    switch (field<quint16>(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE)) {
    case COMPRESSION_NONE:
        ratio = 1;
        break;
    case COMPRESSION_PACKBITS:
        ratio = 128;
        break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
        ratio = 1033;
        break;
    default: // LZW, JPEG and the rest: generous
        ratio = 4096;
        break;
    }
    quint64 raw = quint64(w) * h * quint64(std::max(1, spp)) * quint64(std::max(1, bits)) / 8;
    if (tiled) {
        // Every tile is decoded whole, edges included: a tile far larger than the picture
        // claims what its bytes cannot hold just as a large picture does.
        const auto tw = field<quint32>(t, TIFFTAG_TILEWIDTH, 0);
        const auto th = field<quint32>(t, TIFFTAG_TILELENGTH, 0);
        const quint64 tileBytes = quint64(TIFFTileSize64(t));
        if (!tw || !th || !tileBytes)
            throw Codecs::Failure{QStringLiteral("its tiles are damaged")};
        if (tw > w + 1024 || th > h + 1024)
            throw Codecs::Failure{QStringLiteral("its tiles of %1 × %2 pixels are far larger "
                                                 "than its %3 × %4 picture (it is damaged)")
                                      .arg(tw)
                                      .arg(th)
                                      .arg(w)
                                      .arg(h)};
        raw = std::max(raw, tileBytes * count);
    }
    if (raw > stored * quint64(ratio) + (quint64(1) << 20))
        throw Codecs::Failure{
            QStringLiteral("the file claims %1 × %2 pixels, more than its %3 bytes "
                           "can hold (it is damaged)")
                .arg(w)
                .arg(h)
                .arg(fileSize)};
}
} // namespace

QSize Codecs::TiffFileSize(const QString &fileName)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    MemoryFile quiet; // takes the messages
    TIFFOpenOptionsSetErrorHandlerExtR(options, errorProc, &quiet);
    TIFFOpenOptionsSetWarningHandlerExtR(options, warningProc, &quiet);
    TIFF *t = TIFFOpenExt(QFile::encodeName(fileName).constData(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!t)
        return {};
    const TiffPtr tiff(t);
    const auto w = field<quint32>(t, TIFFTAG_IMAGEWIDTH, 0);
    const auto h = field<quint32>(t, TIFFTAG_IMAGELENGTH, 0);
    if (w == 0 || h == 0 || w > quint32(INT_MAX) || h > quint32(INT_MAX))
        return {};
    return QSize(int(w), int(h));
}

bool Codecs::IsTiff(const QByteArray &data)
{
    return data.startsWith(QByteArray("II*\0", 4)) || data.startsWith(QByteArray("MM\0*", 4)) ||
           data.startsWith(QByteArray("II+\0", 4)) || data.startsWith(QByteArray("MM\0+", 4));
}

Codecs::Decoded Codecs::DecodeTiff(const QByteArray &data, const SizeCheck &check)
{
    MemoryFile file;
    file.In = &data;
    TiffPtr tiff = open(file, "rm");
    if (!tiff)
        fail(file, QStringLiteral("not a TIFF file this program can read"));
    TIFF *t = tiff.get();
    Decoded out;
    // A tag the pixels need that cannot be read means a cut file; a colour profile that
    // cannot be read is left out, with a word.
    for (const QString &warning : file.Unreadable) {
        if (warning.contains(QLatin1String("ICC"), Qt::CaseInsensitive))
            out.Warnings << QStringLiteral("its colour profile lies beyond the end of the file; "
                                           "it is dropped");
        else
            throw Failure{QStringLiteral("it is cut short or damaged (%1)").arg(warning)};
    }
    const auto w = field<quint32>(t, TIFFTAG_IMAGEWIDTH, 0);
    const auto h = field<quint32>(t, TIFFTAG_IMAGELENGTH, 0);
    const auto bits = field<quint16>(t, TIFFTAG_BITSPERSAMPLE, 1);
    const auto spp = field<quint16>(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    const auto photometric = field<quint16>(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    const auto planar = field<quint16>(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const auto format = field<quint16>(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    if (format == SAMPLEFORMAT_IEEEFP)
        throw Failure{QStringLiteral("floating-point TIFF pictures are not supported")};
    if (photometric == PHOTOMETRIC_SEPARATED)
        throw Failure{QStringLiteral("CMYK TIFF pictures are not supported")};
    if (w > quint32(INT_MAX) || h > quint32(INT_MAX))
        throw Failure{QStringLiteral("the picture is too large")};
    checkClaim(t, data.size(), w, h, bits, spp);
    check(int(w), int(h));

    out.Orientation = qBound(1, int(field<quint16>(t, TIFFTAG_ORIENTATION, 1)), 8);
    quint32 iccSize = 0;
    void *icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc && iccSize)
        out.IccProfile = QByteArray(static_cast<const char *>(icc), qsizetype(iccSize));
    quint16 extraCount = 0;
    quint16 *extra = nullptr;
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);

    const bool rgb = photometric == PHOTOMETRIC_RGB;
    const bool grey =
        photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const int colourSamples = rgb ? 3 : 1;
    if ((rgb || grey) && (bits == 8 || bits == 16) && format == SAMPLEFORMAT_UINT &&
        spp >= colourSamples && spp <= colourSamples + 1 + (extraCount > 1 ? extraCount - 1 : 0)) {
        const bool alpha =
            spp > colourSamples && extraCount > 0 &&
            (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
        const bool associated = alpha && extra[0] == EXTRASAMPLE_ASSOCALPHA;
        // 16 bits are kept whole; 8 bits go row by row through a 16-bit row to the 8-bit
        // picture, as the 16-bit picture would be reduced.
        QImage deep = bits == 16 ? NewDeepPicture(int(w), int(h)) : QImage();
        QImage eight = bits == 16 ? QImage()
                                  : NewPicture(int(w), int(h),
                                               alpha ? QImage::Format_ARGB32
                                                     : QImage::Format_ARGB32_Premultiplied);
        if (deep.isNull() && eight.isNull())
            throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};
        std::vector<quint16> wide(bits == 16 ? 0 : std::size_t(w) * 4);
        const int bytes = bits / 8;
        const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
        const int planes = separate ? spp : 1;
        const int perPixel = separate ? 1 : spp;
        // Samples of one row, interleaved, whatever the layout.
        std::vector<quint8> row(std::size_t(w) * spp * std::size_t(bytes));
        auto place = [&](const quint8 *src, int plane, quint32 x0, quint32 count, quint8 *dst) {
            for (quint32 x = 0; x < count; ++x)
                for (int c = 0; c < perPixel; ++c)
                    std::memcpy(dst + ((std::size_t(x0 + x) * spp) + std::size_t(plane + c)) *
                                          std::size_t(bytes),
                                src + (std::size_t(x) * perPixel + std::size_t(c)) * bytes,
                                std::size_t(bytes));
        };
        auto finishRow = [&](quint32 y) {
            quint16 *target =
                bits == 16 ? reinterpret_cast<quint16 *>(deep.scanLine(int(y))) : wide.data();
            toDeep(row.data(), bits, spp, colourSamples, alpha, associated,
                   photometric == PHOTOMETRIC_MINISWHITE, target, int(w));
            if (bits != 16)
                EightBitRow(target, reinterpret_cast<QRgb *>(eight.scanLine(int(y))), int(w),
                            alpha);
        };
        if (TIFFIsTiled(t)) {
            const auto tw = field<quint32>(t, TIFFTAG_TILEWIDTH, 0);
            const auto th = field<quint32>(t, TIFFTAG_TILELENGTH, 0);
            const tmsize_t tileSize = TIFFTileSize(t);
            if (!tw || !th || tileSize <= 0)
                fail(file, QStringLiteral("its tiles are damaged"));
            std::vector<quint8> tile(static_cast<std::size_t>(tileSize));
            std::vector<quint8> band(std::size_t(th) * row.size());
            for (quint32 ty = 0; ty < h; ty += th) {
                for (quint32 tx = 0; tx < w; tx += tw)
                    for (int p = 0; p < planes; ++p) {
                        if (TIFFReadTile(t, tile.data(), tx, ty, 0, tsample_t(p)) < 0)
                            fail(file, QStringLiteral("a tile cannot be read"));
                        const quint32 cw = std::min(tw, w - tx);
                        for (quint32 r = 0; r < th && ty + r < h; ++r)
                            place(tile.data() + std::size_t(r) * tw * perPixel * bytes, p, tx, cw,
                                  band.data() + std::size_t(r) * row.size());
                    }
                for (quint32 r = 0; r < th && ty + r < h; ++r) {
                    std::memcpy(row.data(), band.data() + std::size_t(r) * row.size(), row.size());
                    finishRow(ty + r);
                }
            }
        } else if (separate) {
            // One plane after another, strip by strip: compressed planes cannot be read row
            // by row across the planes.
            const quint32 rowsPerStrip =
                std::min(h, std::max<quint32>(1, field<quint32>(t, TIFFTAG_ROWSPERSTRIP, h)));
            const tmsize_t stripSize = TIFFStripSize(t);
            if (stripSize <= 0)
                fail(file, QStringLiteral("its strips are damaged"));
            const quint32 stripsPerPlane = (h + rowsPerStrip - 1) / rowsPerStrip;
            std::vector<quint8> strip(static_cast<std::size_t>(stripSize));
            std::vector<quint8> band(std::size_t(rowsPerStrip) * row.size());
            const std::size_t stripRow = std::size_t(w) * std::size_t(bytes);
            for (quint32 k = 0; k < stripsPerPlane; ++k) {
                const quint32 y0 = k * rowsPerStrip, rows = std::min(rowsPerStrip, h - y0);
                for (int p = 0; p < planes; ++p) {
                    const tmsize_t got = TIFFReadEncodedStrip(
                        t, tstrip_t(quint32(p) * stripsPerPlane + k), strip.data(), stripSize);
                    if (got < tmsize_t(rows * stripRow))
                        fail(file, QStringLiteral("rows %1 to %2 cannot be read")
                                       .arg(y0)
                                       .arg(y0 + rows - 1));
                    for (quint32 r = 0; r < rows; ++r)
                        place(strip.data() + r * stripRow, p, 0, w,
                              band.data() + std::size_t(r) * row.size());
                }
                for (quint32 r = 0; r < rows; ++r) {
                    std::memcpy(row.data(), band.data() + std::size_t(r) * row.size(), row.size());
                    finishRow(y0 + r);
                }
            }
        } else {
            std::vector<quint8> line(std::size_t(TIFFScanlineSize(t)));
            if (line.size() < std::size_t(w) * perPixel * bytes)
                fail(file, QStringLiteral("its rows are damaged"));
            for (quint32 y = 0; y < h; ++y) {
                for (int p = 0; p < planes; ++p) {
                    if (TIFFReadScanline(t, line.data(), y, tsample_t(p)) < 0)
                        fail(file, QStringLiteral("row %1 cannot be read").arg(y));
                    place(line.data(), p, 0, w, row.data());
                }
                finishRow(y);
            }
        }
        out.HasAlpha = alpha;
        out.Image = bits == 16 ? EightBit(deep, alpha) : std::move(eight);
        if (out.Image.isNull())
            throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};
        out.Deep = std::move(deep);
        return out;
    }

    // Everything else libtiff can turn into 8-bit RGBA (premultiplied where there is alpha).
    char message[1024] = "";
    if (!TIFFRGBAImageOK(t, message))
        throw Failure{QStringLiteral("this kind of TIFF is not supported (%1)")
                          .arg(QString::fromLocal8Bit(message))};
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, t, 0, message))
        throw Failure{QString::fromLocal8Bit(message)};
    struct End {
        TIFFRGBAImage *img;
        ~End() { TIFFRGBAImageEnd(img); }
    } end{&img};
    img.req_orientation = img.orientation; // as stored: the caller turns it
    QImage image = NewPicture(int(w), int(h), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};
    if (image.bytesPerLine() != qsizetype(w) * 4 ||
        !TIFFRGBAImageGet(&img, reinterpret_cast<quint32 *>(image.bits()), w, h))
        fail(file, QStringLiteral("its pixels cannot be read"));
    // Asked for the file's own orientation, the reader gives the rows as stored, first
    // first, which is what the caller turns upright.
    out.HasAlpha = img.alpha != 0;
    image.convertTo(out.HasAlpha ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);
    out.Image = std::move(image);
    return out;
}

struct Codecs::TiffRowReader::State {
    QFile Disk;
    MemoryFile File;
    TiffPtr Tiff;
    int Width = 0, Height = 0, Row = 0;
    bool Deep = false;
    QByteArray Icc;
    std::vector<quint8> Line;
    std::vector<quint16> Wide;
};

Codecs::TiffRowReader::TiffRowReader(const QString &fileName) : m_state(new State)
{
    State &s = *m_state;
    s.Disk.setFileName(fileName);
    if (!s.Disk.open(QIODevice::ReadOnly))
        return;
    s.File.Disk = &s.Disk;
    s.Tiff = open(s.File, "rm");
    TIFF *t = s.Tiff.get();
    if (!t || !s.File.Unreadable.isEmpty() || TIFFIsTiled(t)) {
        s.Tiff.reset();
        return;
    }
    const auto w = field<quint32>(t, TIFFTAG_IMAGEWIDTH, 0);
    const auto h = field<quint32>(t, TIFFTAG_IMAGELENGTH, 0);
    const auto bits = field<quint16>(t, TIFFTAG_BITSPERSAMPLE, 1);
    quint16 extraCount = 0;
    quint16 *extra = nullptr;
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    bool plain =
        w > 0 && h > 0 && w <= quint32(INT_MAX) && h <= quint32(INT_MAX) &&
        (bits == 8 || bits == 16) && field<quint16>(t, TIFFTAG_SAMPLESPERPIXEL, 1) == 3 &&
        extraCount == 0 &&
        field<quint16>(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK) == PHOTOMETRIC_RGB &&
        field<quint16>(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) == PLANARCONFIG_CONTIG &&
        field<quint16>(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT) == SAMPLEFORMAT_UINT &&
        field<quint16>(t, TIFFTAG_ORIENTATION, 1) == ORIENTATION_TOPLEFT &&
        TIFFScanlineSize(t) >= tmsize_t(w) * 3 * (bits / 8);
    if (plain) {
        try {
            checkClaim(t, s.Disk.size(), w, h, bits, 3);
        } catch (const Failure &) {
            plain = false; // the whole picture's way says why
        }
    }
    if (!plain) {
        s.Tiff.reset();
        return;
    }
    s.Width = int(w), s.Height = int(h), s.Deep = bits == 16;
    quint32 iccSize = 0;
    void *icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc && iccSize)
        s.Icc = QByteArray(static_cast<const char *>(icc), qsizetype(iccSize));
    s.Line.resize(std::size_t(TIFFScanlineSize(t)));
    s.Wide.resize(s.Deep ? 0 : std::size_t(w) * 4);
}

Codecs::TiffRowReader::~TiffRowReader()
{
    delete m_state;
}

bool Codecs::TiffRowReader::Usable() const
{
    return m_state->Tiff != nullptr;
}

int Codecs::TiffRowReader::Width() const
{
    return m_state->Width;
}

int Codecs::TiffRowReader::Height() const
{
    return m_state->Height;
}

bool Codecs::TiffRowReader::Deep() const
{
    return m_state->Deep;
}

QByteArray Codecs::TiffRowReader::IccProfile() const
{
    return m_state->Icc;
}

void Codecs::TiffRowReader::Read(uchar *rows, qsizetype stride, int count)
{
    State &s = *m_state;
    for (int r = 0; r < count; ++r, ++s.Row) {
        if (s.Row >= s.Height || TIFFReadScanline(s.Tiff.get(), s.Line.data(), quint32(s.Row)) < 0)
            fail(s.File, QStringLiteral("row %1 cannot be read").arg(s.Row));
        // As the whole picture is read: through a 16-bit row.
        uchar *out = rows + r * stride;
        quint16 *wide = s.Deep ? reinterpret_cast<quint16 *>(out) : s.Wide.data();
        toDeep(s.Line.data(), s.Deep ? 16 : 8, 3, 3, false, false, false, wide, s.Width);
        if (!s.Deep)
            EightBitRow(wide, reinterpret_cast<QRgb *>(out), s.Width, false);
    }
}

struct Codecs::TiffRowWriter::State {
    MemoryFile File;
    TiffPtr Tiff;
    int Width = 0, Height = 0, Samples = 3;
    bool Deep = false, Alpha = false, Straight = false;
    std::size_t RowBytes = 0;
    int RowsPerStrip = 1;
    int Row = 0;                              // rows given so far
    std::vector<std::vector<quint8>> Pending; // whole strips packed, not yet compressed
    std::vector<quint8> Partial;              // the strip being filled
    int Written = 0;                          // strips in the file

    // One row of the caller's pixels as the file holds it: samples packed, then each one's
    // difference from the pixel before (the horizontal predictor, on 16-bit samples as
    // numbers).
    void Pack(const uchar *in, quint8 *out) const
    {
        const int spp = Samples;
        if (Deep) {
            auto *o = reinterpret_cast<quint16 *>(out);
            const auto *p = reinterpret_cast<const quint16 *>(in);
            for (int x = 0; x < Width; ++x)
                for (int c = 0; c < spp; ++c)
                    o[x * spp + c] = p[x * 4 + c];
            for (int i = Width * spp - 1; i >= spp; --i)
                o[i] = quint16(o[i] - o[i - spp]);
            return;
        }
        const auto *p = reinterpret_cast<const QRgb *>(in);
        for (int x = 0; x < Width; ++x) {
            QRgb c = p[x];
            if (Alpha && !Straight && qAlpha(c) != 255)
                c = qUnpremultiply(c);
            quint8 *o = out + x * spp;
            o[0] = quint8(qRed(c)), o[1] = quint8(qGreen(c)), o[2] = quint8(qBlue(c));
            if (Alpha)
                o[3] = quint8(qAlpha(c));
        }
        for (int i = Width * spp - 1; i >= spp; --i)
            out[i] = quint8(out[i] - out[i - spp]);
    }

    // The pending strips compressed side by side over the cores and written in order. The
    // file has the bytes libtiff's own Deflate gives it at the quality set: that is
    // libdeflate at level 7 over a whole strip (a test holds the two side by side).
    void Flush()
    {
        std::vector<QByteArray> made(Pending.size());
        std::vector<std::exception_ptr> failed(Pending.size());
        TParallel::For(0, int(Pending.size()) - 1, [&](int i) {
            const auto at = std::size_t(i);
            try {
                made[at] = ZlibCompress(Pending[at].data(), Pending[at].size(), 7);
            } catch (...) { // said as it is (a Failure), not gathered with the others
                failed[at] = std::current_exception();
            }
        });
        Pending.clear();
        for (const std::exception_ptr &failure : failed)
            if (failure)
                std::rethrow_exception(failure);
        for (QByteArray &strip : made) {
            if (TIFFWriteRawStrip(Tiff.get(), tstrip_t(Written), strip.data(), strip.size()) < 0)
                Fail();
            ++Written;
            strip = QByteArray();
        }
    }
    [[noreturn]] void Fail()
    {
        if (File.Failed)
            std::rethrow_exception(File.Failed);
        fail(File, QStringLiteral("the TIFF writer failed"));
    }
};

Codecs::TiffRowWriter::TiffRowWriter(int width, int height, QImage::Format format, bool withAlpha,
                                     const QByteArray &iccProfile, const FileParts &parts)
    : m_state(new State)
{
    std::unique_ptr<State> state(m_state);
    State &s = *m_state;
    s.File.Parts = &parts;
    s.Width = width, s.Height = height;
    s.Deep = format == QImage::Format_RGBA64;
    s.Alpha = withAlpha;
    s.Straight = format == QImage::Format_ARGB32;
    s.Samples = withAlpha ? 4 : 3;
    s.Tiff = open(s.File, "w");
    if (!s.Tiff)
        s.Fail();
    TIFF *t = s.Tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, quint32(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, quint32(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.Deep ? 16 : 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.Samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, 6);
    if (withAlpha) {
        const quint16 extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (!iccProfile.isEmpty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, quint32(iccProfile.size()), iccProfile.constData());
    s.RowBytes = std::size_t(width) * s.Samples * (s.Deep ? 2 : 1);
    s.RowsPerStrip = int((1 << 20) / s.RowBytes + 1);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, quint32(s.RowsPerStrip));
    state.release();
}

Codecs::TiffRowWriter::~TiffRowWriter()
{
    delete m_state;
}

void Codecs::TiffRowWriter::Write(const uchar *rows, qsizetype stride, int count)
{
    State &s = *m_state;
    for (int r = 0; r < count && s.Row < s.Height; ++r, ++s.Row) {
        const std::size_t at = s.Partial.size();
        if (at == 0)
            s.Partial.reserve(std::size_t(s.RowsPerStrip) * s.RowBytes);
        s.Partial.resize(at + s.RowBytes);
        s.Pack(rows + r * stride, s.Partial.data() + at);
        const int stripRows =
            std::min(s.RowsPerStrip, s.Height - s.Row / s.RowsPerStrip * s.RowsPerStrip);
        if (int(s.Partial.size() / s.RowBytes) == stripRows) {
            s.Pending.push_back(std::move(s.Partial));
            s.Partial = {};
            if (int(s.Pending.size()) >= 4 * TParallel::Concurrency())
                s.Flush();
        }
    }
}

void Codecs::TiffRowWriter::Finish()
{
    State &s = *m_state;
    if (s.Row != s.Height)
        throw Failure{QStringLiteral("the TIFF writer was given too few rows")};
    s.Flush();
    if (!TIFFWriteDirectory(s.Tiff.get()))
        s.Fail();
    TIFFClose(s.Tiff.release());
    if (s.File.Failed)
        std::rethrow_exception(s.File.Failed);
}

QByteArray Codecs::EncodeTiff(const QImage &image, bool withAlpha, const QByteArray &iccProfile)
{
    QByteArray bytes;
    const FileParts parts{[&](const char *data, qsizetype size) { bytes.append(data, size); },
                          [&](qint64 at, const char *data, qsizetype size) {
                              std::memcpy(bytes.data() + at, data, std::size_t(size));
                          }};
    TiffRowWriter writer(image.width(), image.height(), image.format(), withAlpha, iccProfile,
                         parts);
    writer.Write(image.constBits(), image.bytesPerLine(), image.height());
    writer.Finish();
    return bytes;
}
