// TIFF read through libtiff, from memory or (a few rows at a time) from disk. RGB(A) and grey of 8
// or 16 bits are read row by row (strips or tiles, any compression libtiff has), keeping straight
// alpha and 16 bits; other layouts (palette, YCbCr, 1 to 4 bits, Lab) go through libtiff's RGBA
// reader at 8 bits. Only the first page is read. The pixels come as stored: the orientation tag is
// given back for the caller to apply.

#include "core/codecs.h"
#include "formatentries.h"
#include "tiffclient.h"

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

using namespace TiffClient;

namespace
{
// One row of samples (8 or 16 bits, `spp` per pixel, interleaved) into RGBA64.
void toDeep(const void *in, int bits, int spp, int colourSamples, bool alpha, bool associated,
            bool minIsWhite, quint16 *out, int w)
{
    for (int x = 0; x < w; ++x) {
        // Samples the file lacks stay 0 and alpha stays opaque; samples past the fourth are not
        // read into the row.
        quint16 s[4] = {0, 0, 0, 65535};
        for (int c = 0; c < spp && c < 4; ++c) {
            const std::size_t i = std::size_t(x) * std::size_t(spp) + std::size_t(c);
            // Times 257 spreads 8 bits over the full 16 bits exactly: 0 stays 0, 128 becomes 32896
            // and 255 becomes 65535.
            s[c] = bits == 16 ? static_cast<const quint16 *>(in)[i]
                              : quint16(static_cast<const quint8 *>(in)[i] * 257);
        }
        quint16 r, g, b, a = 65535;
        if (colourSamples == 1) {
            // Where 0 means white the grey is turned round, so 0 becomes 65535. The alpha in the
            // second sample is not turned.
            r = g = b = minIsWhite ? quint16(65535 - s[0]) : s[0];
            if (alpha)
                a = s[1];
        } else {
            r = s[0], g = s[1], b = s[2];
            if (alpha)
                a = s[3];
        }
        // Associated alpha means colours already multiplied by it; they are divided back to
        // straight ones, rounded to nearest. With v = 16384 and a = 32768 the result is 32768. A
        // colour greater than its alpha is held at 65535, and alpha 0 gives black instead of a
        // division by zero. The largest product plus half the alpha still fits 32 bits.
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
    // Runs before any picture memory is taken. Callers must have limited w and h to INT_MAX, which
    // also keeps the additions of 1024 below from wrapping.
    const bool tiled = TIFFIsTiled(t);
    const quint32 count = tiled ? TIFFNumberOfTiles(t) : TIFFNumberOfStrips(t);
    // Both arrays belong to libtiff and are not freed here.
    quint64 *offsets = nullptr, *sizes = nullptr;
    if (!TIFFGetField(t, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets) ||
        !TIFFGetField(t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes) ||
        !offsets || !sizes || count == 0)
        throw Codecs::Failure{QStringLiteral("its picture data is missing (it is damaged)")};
    quint64 stored = 0;
    for (quint32 i = 0; i < count; ++i) {
        // The size is compared with what is left after the offset, not added to it, since a huge
        // offset plus a size could wrap round and pass. The first test keeps the subtraction from
        // going below zero.
        if (offsets[i] > quint64(fileSize) || sizes[i] > quint64(fileSize) - offsets[i])
            throw Codecs::Failure{
                QStringLiteral("its picture data lies beyond the end of the file (it is damaged)")};
        stored += sizes[i];
    }
    // The most bytes one stored byte is allowed to become. It has to be an upper bound: a value
    // too low would refuse good files.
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
    // The division by 8 comes last so that samples under a byte count properly: 4000 × 3000 pixels
    // of one 1-bit sample make 1,500,000 bytes.
    quint64 raw = quint64(w) * h * quint64(std::max(1, spp)) * quint64(std::max(1, bits)) / 8;
    if (tiled) {
        // Every tile is decoded whole, edges included: a tile far larger than the picture
        // claims what its bytes cannot hold just as a large picture does.
        const auto tw = field<quint32>(t, TIFFTAG_TILEWIDTH, 0);
        const auto th = field<quint32>(t, TIFFTAG_TILELENGTH, 0);
        const quint64 tileBytes = quint64(TIFFTileSize64(t));
        if (!tw || !th || !tileBytes)
            throw Codecs::Failure{QStringLiteral("its tiles are damaged")};
        // The 1024 leaves room for a small picture in one larger tile: a picture 100 pixels wide
        // may have tiles of 256, but not of 2048.
        if (tw > w + 1024 || th > h + 1024)
            throw Codecs::Failure{QStringLiteral("its tiles of %1 × %2 pixels are far larger "
                                                 "than its %3 × %4 picture (it is damaged)")
                                      .arg(tw)
                                      .arg(th)
                                      .arg(w)
                                      .arg(h)};
        raw = std::max(raw, tileBytes * count);
    }
    // The extra 1 MiB keeps very small files from being refused. An uncompressed RGB picture of
    // 1000 × 1000 at 8 bits needs 3,000,000 bytes; with 1,000,000 stored the limit is 2,048,576,
    // so it is refused.
    if (raw > stored * quint64(ratio) + (quint64(1) << 20))
        throw Codecs::Failure{
            QStringLiteral("the file claims %1 × %2 pixels, more than its %3 bytes "
                           "can hold (it is damaged)")
                .arg(w)
                .arg(h)
                .arg(fileSize)};
}
} // namespace

// Reads the tags without decoding pixels. The size is as stored, before any turning by the
// orientation tag, and an empty QSize stands for every failure.
QSize Codecs::TiffFileSize(const QString &fileName)
{
    QFile disk(fileName);
    if (!disk.open(QIODevice::ReadOnly))
        return {};
    // Declared before the TIFF handle, as the QFile is, so both outlive it: closing the handle may
    // still call back into them.
    MemoryFile file; // takes the messages
    file.Disk = &disk;
    const TiffPtr tiff = open(file, "rm");
    if (!tiff)
        return {};
    TIFF *t = tiff.get();
    const auto w = field<quint32>(t, TIFFTAG_IMAGEWIDTH, 0);
    const auto h = field<quint32>(t, TIFFTAG_IMAGELENGTH, 0);
    // A missing size tag comes back as the fallback 0 and is refused here with the sizes an int
    // cannot hold.
    if (w == 0 || h == 0 || w > quint32(INT_MAX) || h > quint32(INT_MAX))
        return {};
    return QSize(int(w), int(h));
}

// Both byte orders, each as classic TIFF (42, the character *) and as BigTIFF (43, the character
// +). The length 4 is given because the zero byte would otherwise end the text early.
bool Codecs::IsTiff(const QByteArray &data)
{
    return data.startsWith(QByteArray("II*\0", 4)) || data.startsWith(QByteArray("MM\0*", 4)) ||
           data.startsWith(QByteArray("II+\0", 4)) || data.startsWith(QByteArray("MM\0+", 4));
}

// Goes from cheap to costly: the tags, the kinds that are refused, the claim against the file's
// size, the caller's size check, and only then the picture's memory. Plain RGB and grey take the
// first way, which can keep 16 bits; what remains goes through libtiff's RGBA reader. Failures of
// the file are thrown as Failure.
Codecs::Decoded Codecs::DecodeTiff(const QByteArray &data, const SizeCheck &check)
{
    MemoryFile file;
    file.In = &data;
    TiffPtr tiff = open(file, "rm");
    if (!tiff)
        fail(file, QStringLiteral("it is damaged, or not a TIFF file this program can read"));
    TIFF *t = tiff.get();
    Decoded out;
    // A tag the pixels need that cannot be read means a cut file; a colour profile that
    // cannot be read is left out, with a word.
    QString pieces; // strips or tiles that do not match the size (said after a size too large)
    // These are the warnings noted while the file was opened and its tags read. A wrong strip or
    // tile count is held back, so that checkClaim can first name an impossible size as the cause.
    for (const QString &warning : file.Unreadable) {
        if (warning.contains(QLatin1String("Incorrect count")))
            pieces = warning;
        else if (warning.contains(QLatin1String("ICC"), Qt::CaseInsensitive))
            out.Warnings << QStringLiteral("its colour profile lies beyond the end of the file; "
                                           "it is dropped");
        else
            throw Failure{QStringLiteral("it is cut short or damaged (%1)").arg(warning)};
    }
    const auto w = field<quint32>(t, TIFFTAG_IMAGEWIDTH, 0);
    const auto h = field<quint32>(t, TIFFTAG_IMAGELENGTH, 0);
    // One bit and one sample are what the TIFF standard assumes where these tags are absent.
    const auto bits = field<quint16>(t, TIFFTAG_BITSPERSAMPLE, 1);
    const auto spp = field<quint16>(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // The kind of colour is a tag every TIFF must have; where it cannot be read (a damaged
    // entry, which libtiff drops), three samples or more are red, green and blue, with a word,
    // rather than a grey made of the first.
    quint16 photometric = PHOTOMETRIC_MINISBLACK;
    // Asked directly and not through field(), which would hide whether the tag is there behind its
    // fallback.
    if (quint16 stated = 0; TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &stated) == 1) {
        photometric = stated;
    } else if (spp >= 3) {
        photometric = PHOTOMETRIC_RGB;
        out.Warnings << QStringLiteral("its colour kind (the Photometric tag) is damaged; it is "
                                       "read as RGB");
    }
    const auto planar = field<quint16>(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const auto format = field<quint16>(t, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    if (format == SAMPLEFORMAT_IEEEFP)
        throw Failure{QStringLiteral("floating-point TIFF pictures are not supported")};
    if (photometric == PHOTOMETRIC_SEPARATED)
        throw Failure{QStringLiteral("CMYK TIFF pictures are not supported")};
    if (w > quint32(INT_MAX) || h > quint32(INT_MAX))
        throw Failure{QStringLiteral("the picture is too large")};
    // Comes before the caller's check, so a false size is reported as damage and not as a picture
    // that is too large.
    checkClaim(t, data.size(), w, h, bits, spp);
    if (!pieces.isEmpty())
        throw Failure{QStringLiteral("its strips or tiles do not match the size it claims (it is "
                                     "damaged; the TIFF library says: %1)")
                          .arg(pieces)};
    check(int(w), int(h));

    // Values outside 1 to 8 are brought to the nearest end: 0 becomes 1 and 9 becomes 8.
    out.Orientation = qBound(1, int(field<quint16>(t, TIFFTAG_ORIENTATION, 1)), 8);
    quint32 iccSize = 0;
    void *icc = nullptr;
    // The bytes belong to libtiff and go when the file is closed, so the QByteArray takes a copy.
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &iccSize, &icc) && icc && iccSize)
        out.IccProfile = QByteArray(static_cast<const char *>(icc), qsizetype(iccSize));
    // Without the tag the count stays 0 and the pointer null; extra[0] may be looked at only after
    // the count has been tested.
    quint16 extraCount = 0;
    quint16 *extra = nullptr;
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);

    const bool rgb = photometric == PHOTOMETRIC_RGB;
    const bool grey =
        photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const int colourSamples = rgb ? 3 : 1;
    // One sample beyond the colours is accepted even if the tag does not describe it, and more
    // only as far as the tag lists them. RGB with two listed extras may have 5 samples; with none
    // listed it may have 4.
    if ((rgb || grey) && (bits == 8 || bits == 16) && format == SAMPLEFORMAT_UINT &&
        spp >= colourSamples && spp <= colourSamples + 1 + (extraCount > 1 ? extraCount - 1 : 0)) {
        // Only the first extra sample can be the alpha. One of another kind, or one not described,
        // is ignored and the picture is opaque.
        const bool alpha =
            spp > colourSamples && extraCount > 0 &&
            (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA);
        const bool associated = alpha && extra[0] == EXTRASAMPLE_ASSOCALPHA;
        // 16 bits are kept whole; 8 bits go row by row through a 16-bit row to the 8-bit
        // picture, as the 16-bit picture would be reduced.
        QImage deep = bits == 16 ? NewDeepPicture(int(w), int(h)) : QImage();
        // Exactly one of the two pictures is made and the other stays null on purpose, which is
        // why the memory test below asks whether both are null.
        QImage eight = bits == 16 ? QImage()
                                  : NewPicture(int(w), int(h),
                                               alpha ? QImage::Format_ARGB32
                                                     : QImage::Format_ARGB32_Premultiplied);
        if (deep.isNull() && eight.isNull())
            throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};
        // One row of four 16-bit samples a pixel, reused for each row; 16-bit pictures need none
        // because they are written straight into their own rows.
        std::vector<quint16> wide(bits == 16 ? 0 : std::size_t(w) * 4);
        const int bytes = bits / 8;
        // With a single sample the two layouts are the same, so such a file takes the simpler way
        // of interleaved rows.
        const bool separate = planar == PLANARCONFIG_SEPARATE && spp > 1;
        const int planes = separate ? spp : 1;
        // Planes times perPixel is always spp: RGB is 1 × 3 when interleaved and 3 × 1 in separate
        // planes.
        const int perPixel = separate ? 1 : spp;
        // Samples of one row, interleaved, whatever the layout.
        std::vector<quint8> row(std::size_t(w) * spp * std::size_t(bytes));
        // Copies count pixels to column x0 of an interleaved row. For plane 1 of separate 8-bit
        // RGB, pixel 2 goes from byte 2 of the source to byte 2 × 3 + 1 = 7 of the row.
        auto place = [&](const quint8 *src, int plane, quint32 x0, quint32 count, quint8 *dst) {
            for (quint32 x = 0; x < count; ++x)
                for (int c = 0; c < perPixel; ++c)
                    std::memcpy(dst + ((std::size_t(x0 + x) * spp) + std::size_t(plane + c)) *
                                          std::size_t(bytes),
                                src + (std::size_t(x) * perPixel + std::size_t(c)) * bytes,
                                std::size_t(bytes));
        };
        // Expects the row buffer to hold all samples of row y, so it may be called only after
        // every plane and tile across that row has been placed.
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
            // Holds one line of tiles across the picture as interleaved rows, since no row is
            // complete until the last tile of the line has been read.
            std::vector<quint8> band(std::size_t(th) * row.size());
            for (quint32 ty = 0; ty < h; ty += th) {
                for (quint32 tx = 0; tx < w; tx += tw)
                    for (int p = 0; p < planes; ++p) {
                        if (TIFFReadTile(t, tile.data(), tx, ty, 0, tsample_t(p)) < 0)
                            fail(file, QStringLiteral("a tile cannot be read"));
                        // The last column is cut at the picture's edge: at width 1000 with tiles
                        // of 256, the tile at 768 gives 232 pixels. Steps from row to row inside
                        // the tile still use the full tile width.
                        const quint32 cw = std::min(tw, w - tx);
                        // The bottom tiles are decoded whole as well, but their rows below the
                        // picture are left out.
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
            // Rounded up, so 1000 rows in strips of 300 make 4 strips, the last with 100 rows. The
            // strip height is capped at h above, which keeps the sum within 32 bits.
            const quint32 stripsPerPlane = (h + rowsPerStrip - 1) / rowsPerStrip;
            std::vector<quint8> strip(static_cast<std::size_t>(stripSize));
            // Collects the same strip of every plane, so that its rows can be finished once the
            // last plane is in.
            std::vector<quint8> band(std::size_t(rowsPerStrip) * row.size());
            const std::size_t stripRow = std::size_t(w) * std::size_t(bytes);
            for (quint32 k = 0; k < stripsPerPlane; ++k) {
                const quint32 y0 = k * rowsPerStrip, rows = std::min(rowsPerStrip, h - y0);
                for (int p = 0; p < planes; ++p) {
                    // Strips are numbered through one plane before the next begins: with 4 strips
                    // a plane, strip 1 of plane 2 is number 9.
                    const tmsize_t got = TIFFReadEncodedStrip(
                        t, tstrip_t(quint32(p) * stripsPerPlane + k), strip.data(), stripSize);
                    // Compared with the rows still inside the picture, not with the full strip,
                    // because the last strip may rightly be shorter.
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
            // The copy below reads this many bytes from the line, so a scanline that libtiff
            // reckons shorter would be read past its end.
            if (line.size() < std::size_t(w) * perPixel * bytes)
                fail(file, QStringLiteral("its rows are damaged"));
            for (quint32 y = 0; y < h; ++y) {
                // Runs once here: separate planes took the branch above, so planes is 1.
                for (int p = 0; p < planes; ++p) {
                    if (TIFFReadScanline(t, line.data(), y, tsample_t(p)) < 0)
                        fail(file, QStringLiteral("row %1 cannot be read").arg(y));
                    place(line.data(), p, 0, w, row.data());
                }
                finishRow(y);
            }
        }
        out.HasAlpha = alpha;
        // The 8-bit picture has to be made from the deep one before that is moved away below. For
        // 8-bit files Deep stays null.
        out.Image = bits == 16 ? EightBit(deep, alpha) : std::move(eight);
        if (out.Image.isNull())
            throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};
        out.Deep = std::move(deep);
        return out;
    }

    // Everything else libtiff can turn into 8-bit RGBA (premultiplied where there is alpha).
    char message[1024] = "";
    // On refusal libtiff writes its reason into message, which is passed on to the user.
    if (!TIFFRGBAImageOK(t, message))
        throw Failure{QStringLiteral("this kind of TIFF is not supported (%1)")
                          .arg(QString::fromLocal8Bit(message))};
    TIFFRGBAImage img;
    // Stopping at the first error: a strip that ends early is damage, not rows to make up.
    if (!TIFFRGBAImageBegin(&img, t, 1, message))
        throw Failure{QString::fromLocal8Bit(message)};
    // Frees the reader's memory on every way out, the throws below included. It is set up only
    // after Begin has succeeded, so a reader that never began is not ended.
    struct End {
        TIFFRGBAImage *img;
        ~End() { TIFFRGBAImageEnd(img); }
    } end{&img};
    img.req_orientation = img.orientation; // as stored: the caller turns it
    // libtiff packs each pixel with red in the lowest byte, which in little-endian memory is the
    // R, G, B, A order of this format.
    QImage image = NewPicture(int(w), int(h), QImage::Format_RGBA8888_Premultiplied);
    if (image.isNull())
        throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};
    // libtiff fills the picture as one block without padding, so the rows must be exactly w × 4
    // bytes apart. An error it reported counts as failure even where the call itself returned
    // success.
    if (image.bytesPerLine() != qsizetype(w) * 4 ||
        !TIFFRGBAImageGet(&img, reinterpret_cast<quint32 *>(image.bits()), w, h) ||
        !file.Error.isEmpty())
        fail(file, QStringLiteral("its pixels cannot be read"));
    // Asked for the file's own orientation, the reader gives the rows as stored, first
    // first, which is what the caller turns upright.
    out.HasAlpha = img.alpha != 0;
    // Brings the picture to the same two formats the row-by-row way gives, so callers meet no
    // third one.
    image.convertTo(out.HasAlpha ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);
    out.Image = std::move(image);
    return out;
}

// The order of the members matters: they are destroyed from the last to the first, so the TIFF
// handle closes while the File and Disk it points to still exist. Row is the next row to be read
// and carries on from one Read to the next.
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

// Takes just the simplest layout: upright, interleaved RGB of 8 or 16 bits in strips, without
// extra samples. For anything else it throws no Failure but leaves the handle null, which Usable
// reports, and the caller turns to the whole picture's way.
Codecs::TiffRowReader::TiffRowReader(const QString &fileName) : m_state(new State)
{
    State &s = *m_state;
    s.Disk.setFileName(fileName);
    if (!s.Disk.open(QIODevice::ReadOnly))
        return;
    s.File.Disk = &s.Disk;
    s.Tiff = open(s.File, "rm");
    TIFF *t = s.Tiff.get();
    // The null test has to come first, since the tile question needs an open file. Even one noted
    // tag is enough to give the file up here.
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
    // A missing Photometric tag falls back to grey and so is refused here, while DecodeTiff can
    // still read such a file as RGB with a warning. The scanline test makes sure that a line holds
    // the three samples a pixel that Read takes from it.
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
    // Sized by libtiff's own reckoning, as it writes a whole scanline there, which may be longer
    // than the pixels need.
    s.Line.resize(std::size_t(TIFFScanlineSize(t)));
    s.Wide.resize(s.Deep ? 0 : std::size_t(w) * 4);
}

Codecs::TiffRowReader::~TiffRowReader()
{
    delete m_state;
}

// The open handle is the one sign of success. Where this is false, width and height are 0 and Read
// must not be called.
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

// Gives the next count rows, from the top down; there is no way back to an earlier row. The
// caller's rows need 8 bytes a pixel when Deep and 4 otherwise, and asking for more rows than
// remain throws Failure.
void Codecs::TiffRowReader::Read(uchar *rows, qsizetype stride, int count)
{
    State &s = *m_state;
    for (int r = 0; r < count; ++r, ++s.Row) {
        if (s.Row >= s.Height || TIFFReadScanline(s.Tiff.get(), s.Line.data(), quint32(s.Row)) < 0)
            fail(s.File, QStringLiteral("row %1 cannot be read").arg(s.Row));
        // As the whole picture is read: through a 16-bit row.
        uchar *out = rows + r * stride;
        // Deep rows are made directly in the caller's memory; 8-bit ones go through the spare row
        // and are reduced from there.
        quint16 *wide = s.Deep ? reinterpret_cast<quint16 *>(out) : s.Wide.data();
        toDeep(s.Line.data(), s.Deep ? 16 : 8, 3, 3, false, false, false, wide, s.Width);
        if (!s.Deep)
            EightBitRow(wide, reinterpret_cast<QRgb *>(out), s.Width, false);
    }
}

namespace
{
// The whole picture's way: pixels first, because reading the metadata needs the colour profile
// found with them.
TLoaded loadTiff(const QByteArray &data, const Codecs::SizeCheck &check, const TLoadOptions &)
{
    TLoaded out;
    out.Pixels = Codecs::DecodeTiff(data, check);
    // Set before the metadata is read, as ReadWhole is handed the same list; assigning it
    // afterwards would lose what was added.
    out.MetadataWarnings = out.Pixels.Warnings;
    out.Metadata = TPhotoMetadata::ReadWhole(data, out.Pixels.IccProfile, &out.MetadataWarnings);
    out.Orientation = out.Pixels.Orientation;
    return out;
}
} // namespace

// Joins both ways of reading: OpenRows gives null for a file that TiffRowReader does not take, and
// Load decodes the whole picture. PeekSize uses the open file for its name alone; TiffFileSize
// opens the file again, so the position in the caller's QFile does not move.
TFormat FormatEntries::Tiff()
{
    return {
        .Id = TFormatId::Tiff,
        .Name = "TIFF",
        .Suffixes = {"tif", "tiff"},
        .MimeTypes = {"image/tiff"},
        .Recognise = [](const QByteArray &head, const QString &) { return Codecs::IsTiff(head); },
        .Load = loadTiff,
        .OpenRows = TiffRows,
        .PeekSize = [](QFile &file,
                       const QByteArray &) { return Codecs::TiffFileSize(file.fileName()); },
        .Encode =
            [](const QImage &image, const TEncodeOptions &options) {
                return Codecs::EncodeTiff(image, options.Alpha, options.IccProfile);
            },
        .Embed = EmbedByLibrary,
        .WriteRows = TiffSink,
        .InSaveDialog = true,
        .KeepsDeep = true,
        .KeepsAlpha = true,
        .HoldsLook = true};
}
