/*
 * Counts how often each level occurs in a picture's red, green, blue and luminance, and paints
 * over pixels that have reached black or white. Both passes ask the same per-pixel test on
 * straight colour, so the clipped shares and the painted marks follow one rule. The counting pass
 * reads a sparse grid, while the marking pass visits every pixel, so a small clipped spot can be
 * marked yet missing from the shares.
 */
#include "develop/histogram.h"

#include "develop/adjustments.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Histogram
{
bool Clipped(unsigned r, unsigned g, unsigned b, TClip clip)
{
    // One channel at its limit is enough: (0, 120, 200) counts as shadows, and (0, 255, 10) as
    // both kinds.
    return clip == TClip::Shadows ? (r == 0 || g == 0 || b == 0)
                                  : (r == 255 || g == 255 || b == 255);
}

THistogram Of(const QImage &picture)
{
    THistogram h;
    if (picture.isNull())
        return h;
    const QImage::Format f = picture.format();
    const bool premultiplied = f == QImage::Format_ARGB32_Premultiplied;
    const QImage in = f == QImage::Format_ARGB32 || f == QImage::Format_RGB32 || premultiplied
                          ? picture
                          : picture.convertToFormat(QImage::Format_ARGB32);
    // A quarter of a million pixels, evenly spread, tell the levels as well as all of them.
    const int step =
        std::max(1, int(std::ceil(std::sqrt(double(in.width()) * in.height() / (1 << 18)))));
    // Each channel's level in linear light, and the level of a luminance (in 1/65535 steps
    // of linear light: far finer than the levels near black).
    static const auto linear = [] {
        std::array<float, 256> t{};
        for (int v = 0; v < 256; ++v)
            t[std::size_t(v)] = float(Adjust::SrgbToLinear(v / 255.0));
        return t;
    }();
    // Built on the first call and then shared, so the loop below looks levels up without any power
    // function.
    static const auto level = [] {
        std::vector<std::uint8_t> t(65536);
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = std::uint8_t(std::lround(Adjust::LinearToSrgb(double(i) / 65535) * 255));
        return t;
    }();
    std::uint64_t shadows = 0, highlights = 0;
    const bool alpha = in.hasAlphaChannel();
    for (int y = 0; y < in.height(); y += step) {
        const auto *line = reinterpret_cast<const QRgb *>(in.constScanLine(y));
        for (int x = 0; x < in.width(); x += step) {
            QRgb c = line[x];
            // Fully transparent pixels carry no visible colour; counted, they could pass for
            // clipped black.
            if (alpha && qAlpha(c) == 0)
                continue;
            if (premultiplied && qAlpha(c) != 255)
                c = qUnpremultiply(c);
            const unsigned r = qRed(c), g = qGreen(c), b = qBlue(c);
            ++h.Counts[0][r];
            ++h.Counts[1][g];
            ++h.Counts[2][b];
            const float L = 0.2126f * linear[r] + 0.7152f * linear[g] + 0.0722f * linear[b];
            // The cap keeps the index within the 65536 entries: white comes to about 65535.5
            // before it.
            ++h.Counts[3][level[std::size_t(std::min(65535.0f, L * 65535 + 0.5f))]];
            shadows += Clipped(r, g, b, TClip::Shadows);
            highlights += Clipped(r, g, b, TClip::Highlights);
            ++h.Pixels;
        }
    }
    // With nothing counted, the shares keep their initial values instead of dividing by zero.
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
                // Undoes the premultiplication, rounded: at alpha 128, a stored 128 gives 255
                // (clipped) and 127 gives 253 (not).
                return a == 255 ? v : std::min(255u, (v * 255 + a / 2) / a);
            };
            if (Clipped(s(qRed(c)), s(qGreen(c)), s(qBlue(c)), clip))
                line[x] = mark;
        }
    }
    return out.convertToFormat(picture.format());
}
} // namespace Histogram
