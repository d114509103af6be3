/*
 * Mixes an original picture into its processed version by a percentage, writing over the processed
 * one. The bitmap overload maps both and hands their pixels to the other, which shares the rows
 * out over the task pool.
 */
#include "engine/strength.h"

#include "core/threading.h"

#include <algorithm>

void ApplyStrength(TBitmap &original, TBitmap &look, int percent)
{
    if (percent >= FullStrength)
        return;
    TScopedMap before(original, TMapAccess::Read);
    TScopedMap after(look, TMapAccess::ReadWrite);
    if (before && after)
        ApplyStrength(before.Data(), after.Data(), percent);
}

void ApplyStrength(const TBitmapData &original, const TBitmapData &look, int percent)
{
    if (percent >= FullStrength)
        return;
    const int height = std::min(original.Height, look.Height);
    const int width = std::min(original.Width, look.Width);
    // Both ends of the range are inclusive. With 8 threads, 1000 rows ask for blocks of 1000 / 32
    // = 31; max keeps the size at 1 for short pictures.
    TParallel::ForBlocks(0, height - 1, std::max(1, height / (TParallel::Concurrency() * 4)),
                         [&](int first, int last) {
                             for (int y = first; y <= last; ++y) {
                                 const TAlphaColor *o = original.Line(y);
                                 TAlphaColor *l = look.Line(y);
                                 for (int x = 0; x < width; ++x)
                                     l[x] = BlendStrength(o[x], l[x], percent);
                             }
                         });
}
