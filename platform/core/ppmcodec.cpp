// PPM of 8 bits (binary RGB: "P6", a largest value of 255), read and written here: the batch
// tool's format for other tools' pipelines, where Qt's reader and writer cost more than the
// look. Other kinds of the family (ASCII, grey, bitmaps, 16 bits) are left to Qt's reader.

#include "core/codecs.h"
#include "core/threading.h"
#include "formatentries.h"

#include <cstring>
#include <optional>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

// "P6", then width, height and the largest value, each after white space and comments, then
// one white space character.
std::optional<Codecs::PpmHeader> Codecs::Ppm8Header(const QByteArray &data)
{
    if (!data.startsWith("P6"))
        return std::nullopt;
    qsizetype at = 2;
    auto space = [&](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    auto number = [&]() -> std::optional<qint64> {
        while (at < data.size()) {
            if (data[at] == '#')
                while (at < data.size() && data[at] != '\n' && data[at] != '\r')
                    ++at;
            else if (space(data[at]))
                ++at;
            else
                break;
        }
        qint64 value = 0;
        const qsizetype start = at;
        while (at < data.size() && data[at] >= '0' && data[at] <= '9' && at - start < 9)
            value = value * 10 + (data[at++] - '0');
        if (at == start || (at < data.size() && !space(data[at])))
            return std::nullopt;
        return value;
    };
    const auto w = number(), h = number(), largest = number();
    if (!w || !h || !largest || *largest != 255 || at >= data.size())
        return std::nullopt;
    return PpmHeader{int(*w), int(*h), at + 1};
}

QByteArray Codecs::Ppm8Head(int width, int height)
{
    return QStringLiteral("P6\n%1 %2\n255\n").arg(width).arg(height).toLatin1();
}

namespace
{
#if defined(__x86_64__) || defined(__i386__)
// Four pixels a step with one byte shuffle (SSSE3, which every x86-64 CPU of the last fifteen
// years has; told at run time). Each step reads or writes 16 bytes of RGB for 12: they stop
// while 6 pixels are left, so that they never go past a row, and return where they stopped.
__attribute__((target("ssse3"))) int rgbToPixels4(const uchar *rgb, QRgb *out, int width)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    int x = 0;
    for (; x + 6 <= width; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i *>(rgb + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                         _mm_or_si128(_mm_shuffle_epi8(in, order), opaque));
    }
    return x;
}

// The last 4 bytes of each step's 16 are written over by the next step, or by the caller.
__attribute__((target("ssse3"))) int pixelsToRgb4(const QRgb *in, uchar *rgb, int width)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    for (; x + 6 <= width; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(rgb + 3 * x), _mm_shuffle_epi8(p, order));
    }
    return x;
}

const bool g_ssse3 = __builtin_cpu_supports("ssse3");
#endif
} // namespace

void Codecs::RgbToPixels(const uchar *rgb, QRgb *out, int width)
{
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (g_ssse3)
        x = rgbToPixels4(rgb, out, width);
#endif
    for (rgb += 3 * x; x < width; ++x, rgb += 3)
        out[x] = qRgb(rgb[0], rgb[1], rgb[2]);
}

void Codecs::PixelsToRgb(const QRgb *in, uchar *rgb, int width)
{
    int x = 0;
#if defined(__x86_64__) || defined(__i386__)
    if (g_ssse3)
        x = pixelsToRgb4(in, rgb, width);
#endif
    for (rgb += 3 * x; x < width; ++x, rgb += 3) {
        rgb[0] = uchar(qRed(in[x]));
        rgb[1] = uchar(qGreen(in[x]));
        rgb[2] = uchar(qBlue(in[x]));
    }
}

bool Codecs::IsPpm8(const QByteArray &data)
{
    return Ppm8Header(data).has_value();
}

Codecs::Decoded Codecs::DecodePpm8(const QByteArray &data, const SizeCheck &check)
{
    const std::optional<PpmHeader> head = Ppm8Header(data);
    if (!head)
        throw Failure{QStringLiteral("not an 8-bit PPM")};
    check(head->Width, head->Height);
    const qsizetype rowBytes = qsizetype(head->Width) * 3;
    if (data.size() - head->Pixels < rowBytes * head->Height)
        throw Failure{QStringLiteral("the file ends before its pixels do (it is incomplete)")};
    Decoded out;
    out.Image = NewPicture(head->Width, head->Height);
    if (out.Image.isNull())
        throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels")
                          .arg(head->Width)
                          .arg(head->Height)};
    uchar *bits = out.Image.bits(); // once: scanLine() from several threads would each detach
    const qsizetype stride = out.Image.bytesPerLine();
    const auto *in = reinterpret_cast<const uchar *>(data.constData()) + head->Pixels;
    TParallel::ForBlocks(0, head->Height - 1, 64, [&](int first, int last) {
        for (int y = first; y <= last; ++y)
            RgbToPixels(in + y * rowBytes, reinterpret_cast<QRgb *>(bits + y * stride),
                        head->Width);
    });
    return out;
}

QByteArray Codecs::EncodePpm8(const QImage &image)
{
    // As Qt's writer: translucent pixels as they show over black.
    const QImage rgb = image.format() == QImage::Format_RGB32 ||
                               image.format() == QImage::Format_ARGB32_Premultiplied
                           ? image
                           : image.convertToFormat(QImage::Format_RGB32);
    const QByteArray head = Ppm8Head(rgb.width(), rgb.height());
    const qsizetype rowBytes = qsizetype(rgb.width()) * 3;
    QByteArray bytes(head.size() + rowBytes * rgb.height(), Qt::Uninitialized);
    std::memcpy(bytes.data(), head.constData(), std::size_t(head.size()));
    auto *out = reinterpret_cast<uchar *>(bytes.data()) + head.size();
    TParallel::ForBlocks(0, rgb.height() - 1, 64, [&](int first, int last) {
        for (int y = first; y <= last; ++y)
            PixelsToRgb(reinterpret_cast<const QRgb *>(rgb.constScanLine(y)), out + y * rowBytes,
                        rgb.width());
    });
    return bytes;
}

TFormat FormatEntries::Ppm()
{
    // Written by the batch tool for other tools' pipelines; not opened through the table (it
    // has no Load: an 8-bit one is read when it comes, with the types the table does not name).
    return {.Id = TFormatId::Ppm,
            .Name = "PPM",
            .Suffixes = {"ppm"},
            .MimeTypes = {},
            .Recognise =
                [](const QByteArray &head, const QString &) {
                    return head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6';
                },
            .OpenRows = PpmRows,
            .Encode = [](const QImage &image,
                         const TEncodeOptions &) { return Codecs::EncodePpm8(image); },
            .WriteRows = PpmSink};
}
