/*
 * Maps rows y0 up to but not including y1 in place, one pixel per step.
 */
#include "kernel_pixel_sse.h"

void HaldKernel::RowsSSE41(const Lattice &lat, const TBitmapData &pic, int y0, int y1)
{
    const PixelSetup s;
    for (int y = y0; y < y1; ++y) {
        TAlphaColor *line = pic.Line(y);
        for (int x = 0; x < pic.Width; ++x)
            line[x] = pixel128(s, lat, line[x]);
    }
}
