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

#include <cstring>
#include <memory>
#include <vector>

namespace
{
struct MemoryFile {
    const QByteArray *In = nullptr;
    QByteArray *Out = nullptr;
    qint64 Pos = 0;
    QString Error;
    QStringList Unreadable; // tags whose data could not be read
    qint64 size() const { return In ? In->size() : Out->size(); }
};

tmsize_t readProc(thandle_t h, void *buf, tmsize_t n)
{
    auto *f = static_cast<MemoryFile *>(h);
    // A damaged file may seek beyond its end: nothing is read there.
    const qint64 left = std::max<qint64>(0, f->size() - f->Pos);
    const qint64 count = std::min<qint64>(std::max<qint64>(0, qint64(n)), left);
    if (count > 0)
        std::memcpy(buf, (f->In ? f->In->constData() : f->Out->constData()) + f->Pos,
                    std::size_t(count));
    f->Pos += count;
    return tmsize_t(count);
}

tmsize_t writeProc(thandle_t h, void *buf, tmsize_t n)
{
    auto *f = static_cast<MemoryFile *>(h);
    if (!f->Out)
        return 0;
    if (f->Pos + n > f->Out->size())
        f->Out->resize(f->Pos + n);
    std::memcpy(f->Out->data() + f->Pos, buf, std::size_t(n));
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

QByteArray Codecs::EncodeTiff(const QImage &image, bool withAlpha, const QByteArray &iccProfile)
{
    const bool deep = image.format() == QImage::Format_RGBA64;
    const int w = image.width(), h = image.height();
    QByteArray bytes;
    MemoryFile file;
    file.Out = &bytes;
    {
        TiffPtr tiff = open(file, "w");
        if (!tiff)
            fail(file, QStringLiteral("the TIFF writer cannot start"));
        TIFF *t = tiff.get();
        const int spp = withAlpha ? 4 : 3;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, quint32(w));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, quint32(h));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, deep ? 16 : 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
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
        const quint32 rowsPerStrip =
            std::max<quint32>(1, quint32((1 << 20) / (w * spp * (deep ? 2 : 1)) + 1));
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        const bool straight = image.format() == QImage::Format_ARGB32;
        const std::size_t rowBytes = std::size_t(w) * spp * (deep ? 2 : 1);
        // One strip as the file holds it: packed samples, each row's differences from the
        // pixel before (the horizontal predictor, on 16-bit samples as numbers), Deflate.
        // Strips are made side by side over the cores and written in order, in groups. The
        // file has the bytes libtiff's own Deflate gives it at the quality set above: that is
        // libdeflate at level 7 over a whole strip (a test holds the two side by side).
        auto makeStrip = [&](int s) {
            const int y0 = s * int(rowsPerStrip);
            const int rows = std::min(int(rowsPerStrip), h - y0);
            std::vector<quint8> strip(std::size_t(rows) * rowBytes);
            for (int r = 0; r < rows; ++r) {
                if (deep) {
                    auto *o = reinterpret_cast<quint16 *>(strip.data() + r * rowBytes);
                    const auto *in = reinterpret_cast<const quint16 *>(image.constScanLine(y0 + r));
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < spp; ++c)
                            o[x * spp + c] = in[x * 4 + c];
                    for (int i = w * spp - 1; i >= spp; --i)
                        o[i] = quint16(o[i] - o[i - spp]);
                } else {
                    quint8 *o = strip.data() + r * rowBytes;
                    const auto *in = reinterpret_cast<const QRgb *>(image.constScanLine(y0 + r));
                    for (int x = 0; x < w; ++x) {
                        QRgb c = in[x];
                        if (withAlpha && !straight && qAlpha(c) != 255)
                            c = qUnpremultiply(c);
                        quint8 *p = o + x * spp;
                        p[0] = quint8(qRed(c)), p[1] = quint8(qGreen(c)), p[2] = quint8(qBlue(c));
                        if (withAlpha)
                            p[3] = quint8(qAlpha(c));
                    }
                    for (int i = w * spp - 1; i >= spp; --i)
                        o[i] = quint8(o[i] - o[i - spp]);
                }
            }
            return ZlibCompress(strip.data(), strip.size(), 7);
        };
        const int strips = int((quint32(h) + rowsPerStrip - 1) / rowsPerStrip);
        const int group = 4 * TParallel::Concurrency();
        std::vector<QByteArray> made(static_cast<std::size_t>(group));
        for (int first = 0; first < strips; first += group) {
            const int last = std::min(strips, first + group) - 1;
            TParallel::For(first, last,
                           [&](int s) { made[std::size_t(s - first)] = makeStrip(s); });
            for (int s = first; s <= last; ++s) {
                QByteArray &strip = made[std::size_t(s - first)];
                if (TIFFWriteRawStrip(t, tstrip_t(s), strip.data(), strip.size()) < 0)
                    fail(file, QStringLiteral("the TIFF writer failed"));
                strip = QByteArray();
            }
        }
        if (!TIFFWriteDirectory(t))
            fail(file, QStringLiteral("the TIFF writer failed"));
    }
    if (!file.Error.isEmpty())
        throw Failure{file.Error};
    return bytes;
}
