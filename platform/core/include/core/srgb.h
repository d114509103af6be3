#pragma once
// sRGB's curve: an encoded value (0…1) to linear light and back, in double precision.

#include <algorithm>
#include <cmath>

namespace Srgb
{
inline double ToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Linear light held to 0…1, encoded.
inline double FromLinear(double l)
{
    l = std::clamp(l, 0.0, 1.0);
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}
} // namespace Srgb
