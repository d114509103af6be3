#pragma once
// The colour lookup engine: maps every pixel of a picture through a Hald colour lookup
// image with trilinear interpolation.
//
// The routines below the entry points are the reference arithmetic, in double precision,
// with each intermediate colour rounded (half to even). The entry points run an integer
// kernel (kernel.h) that gives the same pixels bit for bit: see kernel.h for why.

#include "core/bitmap.h"

#include <array>
#include <memory>

namespace HaldKernel
{
struct Lattice;
}

using TCornerColors = std::array<TAlphaColor, 8>;

struct TPoint {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    bool operator==(const TPoint &) const = default;
};

std::int32_t Clamp(std::int32_t value, std::int32_t lo, std::int32_t hi);
TAlphaColor LerpColor(TAlphaColor a, TAlphaColor b, double t);
TAlphaColor TrilinearInterpolate(double fr, double fg, double fb, const TCornerColors &c);
TPoint LatticeToPixel(std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t clutSize,
                      std::int32_t W, std::int32_t H);
TCornerColors FetchCorners(const TBitmapData &clutData, std::int32_t clutSize, std::int32_t W,
                           std::int32_t H, double xr, double xg, double xb);
// A translucent pixel is looked up by its straight colour and keeps its alpha; the lookup
// image's alpha is ignored (its colours are taken straight). Transparent pixels stay as they are.
void ApplyCLUTToPixel(std::int32_t X, std::int32_t Y, TBitmapData &srcData,
                      const TBitmapData &clutData, const TBitmap &clut, std::int32_t clutSize);

// Lattice points per channel of a lookup image of W × H pixels: the nearest integer to the
// cube root of W·H (512 × 512 gives 64; no pixels give 0). Lookup images of 2^31 pixels or
// more are refused with an Exception, since their lattice index would not fit 32 bits.
std::int32_t LatticeSize(std::int32_t W, std::int32_t H);

enum class TApplyOutcome {
    Applied,
    MissingBitmap, // a bitmap is absent: the caller shows MissingBitmapsMessage
    NotMapped,     // a bitmap has no pixels: the picture is left as it was, silently
};
// "Load both image and CLUT first."
extern const QString MissingBitmapsMessage;

// Maps both bitmaps itself and processes the picture in one pass on the calling thread.
TApplyOutcome ApplyHaldCLUT(TBitmap *image, TBitmap *clut);
// Processes pixel data the caller mapped for reading and writing, rows spread over the task
// pool; returns when all are done. Failures arrive as one EAggregateException. The lookup
// bitmap is mapped for reading for the duration and released on every path.
void ApplyRawParallel(TBitmapData srcBitmapData, TBitmap *clut);

// The lattice of a lookup bitmap, for a look put on many pictures (or bands of one): the two
// entry points above make it each time. With `cells`, also each point's eight corners side
// by side, for whole photos (HaldKernel::BuildCells). Null when the bitmap has no pixels to map.
std::shared_ptr<const HaldKernel::Lattice> MakeLattice(TBitmap *clut, bool cells = false);
// The two passes above with the lattice made beforehand.
TApplyOutcome ApplyLattice(TBitmap *image, const HaldKernel::Lattice &lattice);
void ApplyLatticeParallel(TBitmapData srcBitmapData, const HaldKernel::Lattice &lattice);

// The same two passes through the reference arithmetic, pixel by pixel.
namespace Reference
{
TApplyOutcome ApplyHaldCLUT(TBitmap *image, TBitmap *clut);
void ApplyRawParallel(TBitmapData srcBitmapData, TBitmap *clut);
} // namespace Reference

// Test seam: when set, called before each block of rows of either entry point (with the
// block's first row), on the thread that processes it. Production never sets it.
namespace EngineHooks
{
extern std::function<void(int row)> BeforeRows;
}
