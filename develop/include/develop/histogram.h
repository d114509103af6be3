#pragma once
// What a picture's levels are: how many pixels have each level of red, green, blue and
// luminance (Rec. 709, in linear light, encoded again), and how much of it is clipped.

#include <QImage>

#include <array>
#include <cstdint>

struct THistogram {
    std::array<std::array<std::uint32_t, 256>, 4> Counts{}; // red, green, blue, luminance
    std::uint64_t Pixels = 0;
    double ClippedShadows = 0;    // share of pixels with a channel at 0
    double ClippedHighlights = 0; // share of pixels with a channel at 255
};

namespace Histogram
{
// Of an 8-bit picture (RGB32 / ARGB32, premultiplied or not; transparent pixels left out).
THistogram Of(const QImage &picture);
// Which pixels are clipped.
enum class TClip { Shadows, Highlights };
bool Clipped(unsigned r, unsigned g, unsigned b, TClip clip);
// The picture with its clipped pixels painted over (shadows blue, highlights red).
QImage MarkClipped(const QImage &picture, TClip clip);
} // namespace Histogram
