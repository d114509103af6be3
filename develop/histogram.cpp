#include "develop/histogram.h"

#include "develop/adjustments.h"

#include <cmath>

namespace Histogram
{
bool Clipped(unsigned r, unsigned g, unsigned b, TClip clip)
{
    return clip == TClip::Shadows ? (r == 0 || g == 0 || b == 0)
                                  : (r == 255 || g == 255 || b == 255);
}

THistogram Of(const QImage &picture)
{
    THistogram h;
    if (picture.isNull())
        return h;
    const QImage in =
        picture.format() == QImage::Format_ARGB32 || picture.format() == QImage::Format_RGB32
            ? picture
            : picture.convertToFormat(QImage::Format_ARGB32);
    // Luminance of each channel's level, in linear light.
    static const auto linear = [] {
        std::array<double, 256> t{};
        for (int v = 0; v < 256; ++v)
            t[std::size_t(v)] = Adjust::SrgbToLinear(v / 255.0);
        return t;
    }();
    std::uint64_t shadows = 0, highlights = 0;
    const bool alpha = in.hasAlphaChannel();
    for (int y = 0; y < in.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(in.constScanLine(y));
        for (int x = 0; x < in.width(); ++x) {
            const QRgb c = line[x];
            if (alpha && qAlpha(c) == 0)
                continue;
            const unsigned r = qRed(c), g = qGreen(c), b = qBlue(c);
            ++h.Counts[0][r];
            ++h.Counts[1][g];
            ++h.Counts[2][b];
            const double L = 0.2126 * linear[r] + 0.7152 * linear[g] + 0.0722 * linear[b];
            ++h.Counts[3][std::size_t(std::lround(Adjust::LinearToSrgb(L) * 255))];
            shadows += Clipped(r, g, b, TClip::Shadows);
            highlights += Clipped(r, g, b, TClip::Highlights);
            ++h.Pixels;
        }
    }
    if (h.Pixels) {
        h.ClippedShadows = double(shadows) / double(h.Pixels);
        h.ClippedHighlights = double(highlights) / double(h.Pixels);
    }
    return h;
}

QImage MarkClipped(const QImage &picture, TClip clip)
{
    QImage out = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QRgb mark = clip == TClip::Shadows ? qRgb(0, 90, 255) : qRgb(255, 0, 40);
    for (int y = 0; y < out.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = line[x];
            const unsigned a = qAlpha(c);
            if (a == 0)
                continue;
            // The straight colour decides.
            auto s = [a](unsigned v) {
                return a == 255 ? v : std::min(255u, (v * 255 + a / 2) / a);
            };
            if (Clipped(s(qRed(c)), s(qGreen(c)), s(qBlue(c)), clip))
                line[x] = mark;
        }
    }
    return out.convertToFormat(picture.format());
}
} // namespace Histogram
