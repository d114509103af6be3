#pragma once
// How strongly a look is applied: per channel round(original + (look − original) × s), with
// s = percent / 100 and halves rounded up. At 100 % the result is the look's bytes, at 0 %
// the original's. Premultiplied pixels blend channel by channel: a look keeps each pixel's
// alpha, so alpha stays as it is.

#include "core/bitmap.h"

#include <cstdint>

constexpr int FullStrength = 100;

inline TAlphaColor BlendStrength(TAlphaColor original, TAlphaColor look, int percent)
{
    const std::uint32_t p = std::uint32_t(percent), q = 100 - p;
    TAlphaColor out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t o = (original >> shift) & 0xFF, l = (look >> shift) & 0xFF;
        out |= ((o * q + l * p + 50) / 100) << shift;
    }
    return out;
}

// look := the blend of original and look at percent, rows spread over the task pool. Both
// mapped by the caller and of the same size.
void ApplyStrength(const TBitmapData &original, const TBitmapData &look, int percent);
// The same on whole bitmaps, mapping both (nothing at 100 %).
void ApplyStrength(TBitmap &original, TBitmap &look, int percent);
