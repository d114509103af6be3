#pragma once
// What the operations on the finished picture (and the sharpening for the screen) share: the
// colours as they are (not premultiplied), each channel to linear light and back through
// tables, and levels rounded.

#include "core/srgb.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace Operations::LinearLight
{
// The format a picture is worked on in: its own where its colours are straight, else the
// straight one of its depth (the alpha stays).
inline QImage::Format StraightFormat(const QImage &picture)
{
    if (picture.depth() == 64)
        return QImage::Format_RGBA64;
    return picture.format() == QImage::Format_RGB32 ? QImage::Format_RGB32 : QImage::Format_ARGB32;
}

// An 8-bit level in linear light.
inline const std::array<float, 256> &FromLevel8()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (std::size_t v = 0; v < t.size(); ++v)
            t[v] = float(Srgb::ToLinear(double(v) / 255));
        return t;
    }();
    return table;
}

// A 16-bit level in linear light.
inline const std::vector<float> &FromLevel16()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (std::size_t v = 0; v < t.size(); ++v)
            t[v] = float(Srgb::ToLinear(double(v) / 65535));
        return t;
    }();
    return table;
}

// Linear light encoded through even steps (core/srgb.h): for 8 bits and for 16.
using TEncode = Srgb::TEncodeTable<float>;
inline const TEncode &Encode8()
{
    static const TEncode e(4096);
    return e;
}
inline const TEncode &Encode16()
{
    static const TEncode e(65536);
    return e;
}

// An encoded value (held to 0…1) as a level of `top` (255 or 65535), rounded.
inline unsigned ToLevel(float v, float top)
{
    return unsigned(std::clamp(v, 0.0f, 1.0f) * top + 0.5f);
}
} // namespace Operations::LinearLight
