// PNG: read with libspng (every chunk's CRC and the data's checksum are checked), written by
// our own writer: rows filtered as libpng would, then compressed by libdeflate, which gives
// files as small as zlib's in a fraction of the time.

#include "core/codecs.h"
#include "formatentries.h"

#include "core/pngchunks.h"
#include "core/threading.h"
#include "pngfeed.h"

#include <QtEndian>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <spng.h>
#include <vector>

namespace
{
// Deflate's largest expansion: 258 bytes from a little under two bits.
constexpr qint64 MaxInflateRatio = 1033;

struct ContextDeleter {
    void operator()(spng_ctx *ctx) const { spng_ctx_free(ctx); }
};

[[noreturn]] void failWith(int code)
{
    throw Codecs::Failure{QStringLiteral("its pixels cannot be decoded (libspng: %1)")
                              .arg(QString::fromUtf8(spng_strerror(code)))};
}

void check(int code)
{
    if (code != 0)
        failWith(code);
}

// 16-bit channels to 8: the nearest value, as exact division by 257 gives.
inline unsigned char to8(quint16 v)
{
    return static_cast<unsigned char>((unsigned(v) * 255 + 32895) >> 16);
}

void rowFrom16(const quint16 *in, unsigned char *out, int width)
{
    for (int i = 0; i < width * 4; ++i)
        out[i] = to8(in[i]);
}
} // namespace

bool Codecs::IsPng(const QByteArray &data)
{
    return data.startsWith("\x89PNG\r\n\x1a\n");
}

namespace
{
// The picture a row at a time into one smaller by a whole factor (each pixel the mean of a
// block of k × k, fewer at the right and bottom edges), straight RGBA: 16 bits kept as Deep.
void sampled(spng_ctx *ctx, int w, int h, bool deep, qint64 mostPixels,
             const Codecs::SizeCheck &sizeCheck, Codecs::Decoded &out)
{
    // The file's size is checked: it bounds the work, as the whole picture's would.
    sizeCheck(w, h);
    const int k = int(std::ceil(std::sqrt(double(w) * h / double(mostPixels))));
    const int sw = (w + k - 1) / k, sh = (h + k - 1) / k;
    QImage small =
        deep ? Codecs::NewDeepPicture(sw, sh) : Codecs::NewPicture(sw, sh, QImage::Format_RGBA8888);
    if (small.isNull())
        throw Codecs::Failure{
            QStringLiteral("not enough memory for %1 × %2 pixels").arg(sw).arg(sh)};
    check(spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA16,
                            SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE));
    std::vector<quint16> row(std::size_t(w) * 4);
    std::vector<quint64> sums(std::size_t(sw) * 4);
    int code = 0, rows = 0, band = 0;
    const auto flush = [&] {
        for (int x = 0; x < sw; ++x) {
            const quint64 n = quint64(rows) * quint64(std::min(k, w - x * k));
            for (int c = 0; c < 4; ++c) {
                const quint64 v = (sums[std::size_t(x) * 4 + std::size_t(c)] + n / 2) / n;
                if (deep)
                    reinterpret_cast<quint16 *>(small.scanLine(band))[x * 4 + c] = quint16(v);
                else
                    small.scanLine(band)[x * 4 + c] = to8(quint16(v));
            }
        }
        std::fill(sums.begin(), sums.end(), 0);
        rows = 0;
        ++band;
    };
    do {
        code = spng_decode_row(ctx, row.data(), row.size() * sizeof(quint16));
        if (code != 0 && code != SPNG_EOI)
            break;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                sums[std::size_t(x / k) * 4 + std::size_t(c)] +=
                    row[std::size_t(x) * 4 + std::size_t(c)];
        if (++rows == k)
            flush();
    } while (code == 0);
    if (code != SPNG_EOI)
        failWith(code);
    if (rows > 0)
        flush();
    if (deep) {
        out.Image = Codecs::NewPicture(sw, sh, QImage::Format_RGBA8888);
        for (int y = 0; y < sh; ++y)
            rowFrom16(reinterpret_cast<const quint16 *>(small.constScanLine(y)),
                      out.Image.scanLine(y), sw);
        out.Deep = std::move(small);
    } else {
        out.Image = std::move(small);
    }
    out.Image.convertTo(out.HasAlpha ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);
}

Codecs::Decoded decodeFed(spng_ctx *ctx, qint64 fileBytes, qint64 raw, qint64 mostPixels,
                          const Codecs::SizeCheck &sizeCheck)
{
    using namespace Codecs;
    spng_ihdr ihdr;
    check(spng_get_ihdr(ctx, &ihdr));
    // Deflate turns a byte into at most about 1032: a file claiming more rows than its size
    // can hold is damaged (or made to exhaust memory), and is refused before any allocation.
    if (raw > MaxInflateRatio * fileBytes + 4096)
        throw Failure{QStringLiteral("the file claims %1 × %2 pixels, more than its %3 bytes can "
                                     "hold (it is damaged)")
                          .arg(ihdr.width)
                          .arg(ihdr.height)
                          .arg(fileBytes)};
    const int w = int(ihdr.width), h = int(ihdr.height);
    Decoded out;
    spng_trns trns;
    out.HasAlpha = (ihdr.color_type & 4) != 0 || spng_get_trns(ctx, &trns) == 0;
    if (mostPixels > 0 && qint64(w) * h > mostPixels && !ihdr.interlace_method) {
        sampled(ctx, w, h, ihdr.bit_depth == 16, mostPixels, sizeCheck, out);
        return out;
    }
    sizeCheck(w, h);
    QImage image = NewPicture(w, h, QImage::Format_RGBA8888);
    if (image.isNull())
        throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};

    if (ihdr.bit_depth < 16) {
        check(spng_decode_image(ctx, image.bits(), std::size_t(image.sizeInBytes()), SPNG_FMT_RGBA8,
                                SPNG_DECODE_TRNS));
    } else {
        // 16 bits are kept (host-order RGBA, as QImage's RGBA64 holds them), and the 8-bit
        // picture made from them.
        QImage deep = NewDeepPicture(w, h);
        if (deep.isNull())
            throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};
        if (!ihdr.interlace_method) {
            check(spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RGBA16,
                                    SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE));
            int code = 0;
            do {
                spng_row_info info;
                code = spng_get_row_info(ctx, &info);
                if (code != 0)
                    break;
                quint16 *row = reinterpret_cast<quint16 *>(deep.scanLine(int(info.row_num)));
                code = spng_decode_row(ctx, row, std::size_t(w) * 8);
                if (code == 0 || code == SPNG_EOI)
                    rowFrom16(row, image.scanLine(int(info.row_num)), w);
            } while (code == 0);
            if (code != SPNG_EOI)
                failWith(code);
        } else {
            std::size_t size = 0;
            check(spng_decoded_image_size(ctx, SPNG_FMT_RGBA16, &size));
            if (size != std::size_t(deep.sizeInBytes()))
                throw Failure{QStringLiteral("the picture's size is inconsistent")};
            check(spng_decode_image(ctx, deep.bits(), size, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS));
            for (int y = 0; y < h; ++y)
                rowFrom16(reinterpret_cast<const quint16 *>(deep.constScanLine(y)),
                          image.scanLine(y), w);
        }
        out.Deep = std::move(deep);
    }
    // Straight colours where there is alpha: premultiplying would lose a translucent pixel's
    // colour.
    image.convertTo(out.HasAlpha ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);
    out.Image = std::move(image);
    return out;
}
} // namespace

Codecs::Decoded Codecs::DecodePng(const QByteArray &data, const SizeCheck &sizeCheck,
                                  qint64 mostPixels)
{
    if (data.size() < 33 || data.mid(12, 4) != "IHDR")
        throw Failure{QStringLiteral("it does not begin with an IHDR chunk")};
    const auto *header = reinterpret_cast<const uchar *>(data.constData()) + 16;
    const quint32 fileWidth = qFromBigEndian<quint32>(header),
                  fileHeight = qFromBigEndian<quint32>(header + 4);
    const qint64 raw =
        PngChunks::RawBytes(fileWidth, fileHeight, header[8], header[9], header[12] != 0);
    // The decoder reads the image data as the feed hands it over, already inflated; its own
    // check of the chunks' CRCs and of the data's check value is left to Split and the feed.
    TPngFeed feed(data, raw);
    std::unique_ptr<spng_ctx, ContextDeleter> ctx(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
    if (!ctx)
        throw Failure{QStringLiteral("out of memory")};
    check(spng_set_crc_action(ctx.get(), SPNG_CRC_USE, SPNG_CRC_USE));
    check(spng_set_png_stream(ctx.get(), TPngFeed::Read, &feed));
    try {
        Decoded out = decodeFed(ctx.get(), data.size(), raw, mostPixels, sizeCheck);
        out.DataWarnings = feed.Finish();
        return out;
    } catch (const Failure &) {
        // The decoder's failure that comes of the data's: the feed's reason is the better.
        if (!feed.Failure().isEmpty())
            throw Failure{feed.Failure() + QStringLiteral(" (the file is damaged)")};
        throw;
    }
}

namespace
{
void putChunk(QByteArray &file, const char type[4], const char *data, qsizetype size)
{
    uchar head[8];
    qToBigEndian(quint32(size), head);
    std::memcpy(head + 4, type, 4);
    file.append(reinterpret_cast<const char *>(head), 8);
    file.append(data, size);
    quint32 crc = libdeflate_crc32(0, head + 4, 4);
    crc = libdeflate_crc32(crc, data, std::size_t(size));
    uchar tail[4];
    qToBigEndian(crc, tail);
    file.append(reinterpret_cast<const char *>(tail), 4);
}

struct CompressorDeleter {
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

inline int paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// The filtered byte of each filter type for byte i (a left, b above, c above-left).
template <int Filter> inline unsigned char filtered(int x, int a, int b, int c)
{
    if constexpr (Filter == 0)
        return static_cast<unsigned char>(x);
    else if constexpr (Filter == 1)
        return static_cast<unsigned char>(x - a);
    else if constexpr (Filter == 2)
        return static_cast<unsigned char>(x - b);
    else if constexpr (Filter == 3)
        return static_cast<unsigned char>(x - ((a + b) >> 1));
    else
        return static_cast<unsigned char>(x - paeth(a, b, c));
}

// Runs one filter over a row: the sum of its bytes read as signed (libpng's measure of how
// well a row will compress), and, given out, the bytes themselves.
template <int Filter>
unsigned long runFilter(const unsigned char *row, const unsigned char *prev, int n, int bpp,
                        unsigned char *out)
{
    const unsigned char *above = prev;
    unsigned long sum = 0;
    for (int i = 0; i < n; ++i) {
        const int a = i >= bpp ? row[i - bpp] : 0;
        const int b = above ? above[i] : 0;
        const int c = above && i >= bpp ? above[i - bpp] : 0;
        const unsigned char v = filtered<Filter>(row[i], a, b, c);
        if (out)
            out[i] = v;
        else
            sum += v < 128 ? v : 256 - v;
    }
    return sum;
}

using FilterFn = unsigned long (*)(const unsigned char *, const unsigned char *, int, int,
                                   unsigned char *);
constexpr FilterFn filters[5] = {runFilter<0>, runFilter<1>, runFilter<2>, runFilter<3>,
                                 runFilter<4>};

// Filters one row (bpp bytes per pixel) with the filter whose bytes sum smallest: libpng's
// default choice.
void filterRow(const unsigned char *row, const unsigned char *prev, int n, int bpp,
               unsigned char *out)
{
    int best = 0;
    unsigned long bestSum = ~0ul;
    for (int f = 0; f < 5; ++f) {
        const unsigned long sum = filters[f](row, prev, n, bpp, nullptr);
        if (sum < bestSum)
            bestSum = sum, best = f;
    }
    out[0] = static_cast<unsigned char>(best);
    filters[best](row, prev, n, bpp, out + 1);
}
} // namespace

QByteArray Codecs::ZlibCompress(const unsigned char *data, std::size_t size, int level)
{
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> c(libdeflate_alloc_compressor(level));
    if (!c)
        throw Codecs::Failure{QStringLiteral("out of memory")};
    QByteArray out;
    out.resize(qsizetype(libdeflate_zlib_compress_bound(c.get(), size)));
    const std::size_t n =
        libdeflate_zlib_compress(c.get(), data, size, out.data(), std::size_t(out.size()));
    if (n == 0)
        throw Codecs::Failure{QStringLiteral("the compressor failed")};
    out.resize(qsizetype(n));
    return out;
}

QByteArray Codecs::EncodePng(const QImage &image, bool withAlpha, const QByteArray &iccProfile)
{
    const int w = image.width(), h = image.height();
    const bool deep = image.format() == QImage::Format_RGBA64;
    const int bytes = deep ? 2 : 1;
    const int bpp = (withAlpha ? 4 : 3) * bytes;
    const bool straight = image.format() == QImage::Format_ARGB32;
    const int n = w * bpp;
    const std::size_t filteredSize = std::size_t(h) * std::size_t(n + 1);
    std::unique_ptr<unsigned char[]> filtered(new (std::nothrow) unsigned char[filteredSize]);
    if (!filtered)
        throw Failure{QStringLiteral("out of memory")};
    // Rows in blocks over the cores; each block also converts the row above its first, which
    // that row's filter looks at.
    auto convert = [&](int y, unsigned char *row) {
        if (deep) { // big-endian samples, as PNG stores them
            const auto *px = reinterpret_cast<const quint16 *>(image.constScanLine(y));
            const int channels = withAlpha ? 4 : 3;
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c)
                    qToBigEndian(px[x * 4 + c], row + (x * channels + c) * 2);
            return;
        }
        const auto *px = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            QRgb c = px[x];
            if (withAlpha && !straight && qAlpha(c) != 255)
                c = qUnpremultiply(c);
            unsigned char *o = row + x * bpp;
            o[0] = static_cast<unsigned char>(qRed(c));
            o[1] = static_cast<unsigned char>(qGreen(c));
            o[2] = static_cast<unsigned char>(qBlue(c));
            if (withAlpha)
                o[3] = static_cast<unsigned char>(qAlpha(c));
        }
    };
    TParallel::ForBlocks(
        0, h - 1, std::max(16, h / (TParallel::Concurrency() * 4)), [&](int first, int last) {
            std::vector<unsigned char> rows[2] = {std::vector<unsigned char>(std::size_t(n)),
                                                  std::vector<unsigned char>(std::size_t(n))};
            if (first > 0)
                convert(first - 1, rows[(first - 1) & 1].data());
            for (int y = first; y <= last; ++y) {
                unsigned char *row = rows[y & 1].data();
                convert(y, row);
                filterRow(row, y ? rows[(y + 1) & 1].data() : nullptr, n, bpp,
                          filtered.get() + std::size_t(y) * std::size_t(n + 1));
            }
        });

    QByteArray file("\x89PNG\r\n\x1a\n", 8);
    uchar ihdr[13];
    qToBigEndian(quint32(w), ihdr);
    qToBigEndian(quint32(h), ihdr + 4);
    ihdr[8] = deep ? 16 : 8;            // bits per channel
    ihdr[9] = withAlpha ? 6 : 2;        // RGBA or RGB
    ihdr[10] = ihdr[11] = ihdr[12] = 0; // deflate, adaptive filtering, not interlaced
    putChunk(file, "IHDR", reinterpret_cast<const char *>(ihdr), 13);
    if (!iccProfile.isEmpty()) {
        QByteArray iccp("ICC Profile\0\0", 13); // name, then compression method 0
        iccp +=
            Codecs::ZlibCompress(reinterpret_cast<const unsigned char *>(iccProfile.constData()),
                                 std::size_t(iccProfile.size()), 9);
        putChunk(file, "iCCP", iccp.constData(), iccp.size());
    }
    const QByteArray data = Codecs::ZlibCompress(filtered.get(), filteredSize, 3);
    filtered.reset();
    constexpr qsizetype idatSize = 1 << 20;
    for (qsizetype at = 0; at < data.size(); at += idatSize)
        putChunk(file, "IDAT", data.constData() + at, std::min(idatSize, data.size() - at));
    putChunk(file, "IEND", "", 0);
    return file;
}

namespace
{
TLoaded loadPng(const QByteArray &data, const Codecs::SizeCheck &check, const TLoadOptions &options)
{
    // Text and profile chunks are checked and bounded before anything is inflated for good;
    // what they hold is charged with the pixels.
    PngChunks::Parts parts = PngChunks::Split(data);
    if (options.MetadataBytes)
        *options.MetadataBytes = parts.MetadataBytes;
    TLoaded out;
    out.MetadataWarnings = parts.Warnings;
    out.Pixels = Codecs::DecodePng(parts.Pixels, check, options.MostPixels);
    parts.Pixels = QByteArray();
    out.Metadata = TPhotoMetadata::ReadPng(parts.Metadata, &out.MetadataWarnings);
    out.Orientation = out.Metadata.Orientation();
    return out;
}

QSize peekPng(QFile &, const QByteArray &head)
{
    if (head.size() < 24 || head.mid(12, 4) != "IHDR")
        return {};
    return QSize(int(qFromBigEndian<quint32>(head.constData() + 16) & 0x7FFFFFFF),
                 int(qFromBigEndian<quint32>(head.constData() + 20) & 0x7FFFFFFF));
}
} // namespace

TFormat FormatEntries::Png()
{
    return {
        .Id = TFormatId::Png,
        .Name = "PNG",
        .Suffixes = {"png"},
        .MimeTypes = {"image/png"},
        .Recognise = [](const QByteArray &head, const QString &) { return Codecs::IsPng(head); },
        .Load = loadPng,
        .PeekSize = peekPng,
        .Encode =
            [](const QImage &image, const TEncodeOptions &options) {
                return Codecs::EncodePng(image, options.Alpha, options.IccProfile);
            },
        .Embed = EmbedByLibrary,
        .InSaveDialog = true,
        .KeepsDeep = true,
        .KeepsAlpha = true,
        .HoldsLook = true};
}
