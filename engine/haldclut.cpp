/*
 * Applies a Hald lookup image to 8-bit bitmaps, in two ways. The fast one builds a HaldKernel
 * lattice from the lookup image and runs rows through the current kernel variant, serially or on
 * threads; the lattice can also be made once and used for many pictures. The one in Reference
 * computes each pixel directly from the lookup image in floating point. Both map the bitmaps for
 * the length of the work and release them on every path, and both call the BeforeRows hook before
 * rows are processed.
 */
#include "engine/haldclut.h"

#include "core/threading.h"
#include "engine/kernel.h"

#include <cmath>

// One hook for the whole process. The parallel paths call it from within their blocks, so it must
// bear concurrent calls and must not be replaced while a picture is being processed.
std::function<void(int row)> EngineHooks::BeforeRows;

std::int32_t Clamp(std::int32_t value, std::int32_t lo, std::int32_t hi)
{
    if (value < lo)
        return lo;
    if (value > hi)
        return hi;
    return value;
}

TAlphaColor LerpColor(TAlphaColor a, TAlphaColor b, double t)
{
    TAlphaColor out = 0;
    // Handles the four bytes from the top one down, each by itself.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const double ca = double((a >> shift) & 0xFF);
        const double cb = double((b >> shift) & 0xFF);
        const double u = 1.0 - t;
        const double pa = ca * u;
        const double pb = cb * t;
        const double v = pa + pb;
        // Halves go to the even neighbour: from 10 to 20 at t = 0.25 the sum is 12.5, which
        // becomes 12.
        const auto channel = Clamp(std::int32_t(RoundHalfEven(v)), 0, 255);
        out |= TAlphaColor(channel) << shift;
    }
    return out;
}

// Expects the corners in the order FetchCorners gives them, with red in bit 0 of the index, green
// in bit 1 and blue in bit 2. Seven mixes reduce eight colours to one; each rounds to 8 bits, so
// the order of the axes is part of the result.
TAlphaColor TrilinearInterpolate(double fr, double fg, double fb, const TCornerColors &c)
{
    const double tr = fr - std::floor(fr);
    const double tg = fg - std::floor(fg);
    const double tb = fb - std::floor(fb);
    const TAlphaColor e0 = LerpColor(c[0], c[1], tr);
    const TAlphaColor e1 = LerpColor(c[2], c[3], tr);
    const TAlphaColor e2 = LerpColor(c[4], c[5], tr);
    const TAlphaColor e3 = LerpColor(c[6], c[7], tr);
    const TAlphaColor f0 = LerpColor(e0, e1, tg);
    const TAlphaColor f1 = LerpColor(e2, e3, tg);
    return LerpColor(f0, f1, tb);
}

TPoint LatticeToPixel(std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t clutSize,
                      std::int32_t W, std::int32_t H)
{
    // The lattice is laid out row after row with red fastest. With 64 steps and a width of 512,
    // the point (1, 2, 3) has index 12 417 and so lies at x = 129, y = 24.
    const std::int32_t i = r + clutSize * (g + clutSize * b);
    TPoint p{i % W, i / W};
    // An image whose pixel count is no exact cube may have fewer pixels than lattice points: 10 ×
    // 10 rounds to a lattice of 5, whose last index 124 would fall in row 12, so row 9 is used.
    if (p.Y > H - 1)
        p.Y = H - 1;
    return p;
}

TCornerColors FetchCorners(const TBitmapData &clutData, std::int32_t clutSize, std::int32_t W,
                           std::int32_t H, double xr, double xg, double xb)
{
    const auto r0 = std::int32_t(std::floor(xr));
    const auto g0 = std::int32_t(std::floor(xg));
    const auto b0 = std::int32_t(std::floor(xb));
    const std::int32_t top = clutSize - 1;
    // At the top of an axis both neighbours are the same point, so nothing is read beyond the
    // lattice.
    const std::int32_t r1 = r0 + 1 < top ? r0 + 1 : top;
    const std::int32_t g1 = g0 + 1 < top ? g0 + 1 : top;
    const std::int32_t b1 = b0 + 1 < top ? b0 + 1 : top;
    const std::int32_t rs[2] = {r0, r1}, gs[2] = {g0, g1}, bs[2] = {b0, b1};
    TCornerColors corners{};
    for (int k = 0; k < 8; ++k) {
        // Uses the bits of k just as TrilinearInterpolate expects them; the two have to change
        // together.
        const TPoint p = LatticeToPixel(rs[k & 1], gs[(k >> 1) & 1], bs[k >> 2], clutSize, W, H);
        corners[std::size_t(k)] = clutData.GetPixel(p.X, p.Y);
    }
    return corners;
}

void ApplyCLUTToPixel(std::int32_t X, std::int32_t Y, TBitmapData &srcData,
                      const TBitmapData &clutData, const TBitmap &clut, std::int32_t clutSize)
{
    const TAlphaColor original = srcData.GetPixel(X, Y);
    const std::uint32_t alpha = original >> 24;
    if (alpha == 0)
        return; // nothing to see, nothing to change
    const TAlphaColor c =
        srcData.Straight ? original | 0xFF000000u : HaldKernel::Straight(original);
    const std::int32_t R = (c >> 16) & 0xFF, G = (c >> 8) & 0xFF, B = c & 0xFF;
    const double n = double(clutSize - 1);
    // With 64 steps, red 128 lies at 128 / 255 · 63 ≈ 31.62, so points 31 and 32 are mixed with a
    // fraction of 0.62. Red 255 lands on 63 exactly, with a fraction of 0.
    const double xr = (R / 255.0) * n;
    const double xg = (G / 255.0) * n;
    const double xb = (B / 255.0) * n;
    const double fr = xr - std::trunc(xr);
    const double fg = xg - std::trunc(xg);
    const double fb = xb - std::trunc(xb);
    TCornerColors corners =
        FetchCorners(clutData, clutSize, clut.Width(), clut.Height(), xr, xg, xb);
    // Makes the corners opaque as well, so that the transparency of the lookup image does not
    // reach the picture.
    for (TAlphaColor &corner : corners)
        corner = clutData.Straight ? corner | 0xFF000000u : HaldKernel::Straight(corner);
    const TAlphaColor looked = TrilinearInterpolate(fr, fg, fb, corners);
    if (alpha == 255)
        srcData.SetPixel(X, Y, looked);
    else
        srcData.SetPixel(X, Y,
                         srcData.Straight ? (looked & 0x00FFFFFFu) | alpha << 24
                                          : HaldKernel::Premultiplied(looked, alpha));
}

std::int32_t LatticeSize(std::int32_t W, std::int32_t H)
{
    // Multiplied in 64 bits, as the product of two 32-bit sides could overflow before the limit
    // below is tested.
    const std::int64_t pixels = std::int64_t(W) * std::int64_t(H);
    if (pixels <= 0)
        return 0;
    if (pixels >= (std::int64_t(1) << 31))
        throw Exception(QStringLiteral("The lookup image of %1 × %2 pixels is too large: a lookup "
                                       "image must have fewer than 2^31 pixels")
                            .arg(W)
                            .arg(H));
    // The cube root in floating point may land just beside a whole number, so it is rounded and
    // not cut: 512 × 512 = 262 144 pixels give 64.
    return std::int32_t(RoundHalfEven(std::pow(double(pixels), 1.0 / 3.0)));
}

namespace
{
// Rows per block handed to the pool: enough blocks to balance the threads, few enough
// that handing them out costs nothing.
int rowsPerBlock(int height)
{
    // For 4000 rows on 8 threads this is 4000 / 64 = 62 rows.
    return std::max(1, height / (TParallel::Concurrency() * 8));
}

void hook(int row)
{
    if (EngineHooks::BeforeRows)
        EngineHooks::BeforeRows(row);
}

// Maps the picture for writing and the lookup image for reading, runs body(picture, lookup,
// lattice size) and unmaps both on every path. A bitmap that cannot be mapped ends the call
// silently; an absent one is reported to the caller.
template <typename Body> TApplyOutcome withBothMapped(TBitmap *image, TBitmap *clut, Body body)
{
    if (!image || !clut)
        return TApplyOutcome::MissingBitmap;
    // Worked out before either bitmap is mapped, since LatticeSize throws for an image that is too
    // large.
    const std::int32_t clutSize = LatticeSize(clut->Width(), clut->Height());
    TScopedMap picture(*image, TMapAccess::ReadWrite);
    if (!picture)
        return TApplyOutcome::NotMapped;
    TScopedMap lookup(*clut, TMapAccess::Read);
    if (!lookup)
        return TApplyOutcome::NotMapped;
    body(picture.Data(), lookup.Data(), clutSize);
    return TApplyOutcome::Applied;
}

// Maps the lookup image for reading around body(lookup, lattice size), releasing it on every
// path; the caller's mapping of the picture is left alone.
template <typename Body> void withLookupMapped(TBitmap *clut, Body body)
{
    if (!clut)
        return;
    // If mapping fails, the body does not run and the caller hears nothing of it; MakeLattice
    // shows it by returning null.
    const std::int32_t clutSize = LatticeSize(clut->Width(), clut->Height());
    TScopedMap lookup(*clut, TMapAccess::Read);
    if (lookup)
        body(lookup.Data(), clutSize);
}
} // namespace

const QString MissingBitmapsMessage = QStringLiteral("Load both image and CLUT first.");

namespace
{
void latticeRows(TBitmapData &picture, const HaldKernel::Lattice &lattice)
{
    const HaldKernel::Variant variant = HaldKernel::Current();
    // Rows go in groups of 64, and the hook runs once per group with its first row, whereas
    // Reference::ApplyHaldCLUT calls it for each row.
    constexpr int block = 64;
    for (int y = 0; y < picture.Height; y += block) {
        hook(y);
        HaldKernel::ProcessRows(variant, lattice, picture, y, std::min(picture.Height, y + block));
    }
}
} // namespace

TApplyOutcome ApplyHaldCLUT(TBitmap *image, TBitmap *clut)
{
    return withBothMapped(image, clut,
                          [](TBitmapData &picture, const TBitmapData &clutData, int clutSize) {
                              // Built anew for each call; for several pictures with one lookup
                              // image, MakeLattice followed by ApplyLattice spares the repetition.
                              HaldKernel::Lattice lattice;
                              HaldKernel::BuildLattice(clutData, clutSize, lattice);
                              latticeRows(picture, lattice);
                          });
}

// The caller has already mapped the picture and keeps it mapped. An absent or unmappable lookup
// image leaves the pixels unchanged.
void ApplyRawParallel(TBitmapData srcBitmapData, TBitmap *clut)
{
    withLookupMapped(clut, [&](const TBitmapData &clutBitmapData, int clutSize) {
        HaldKernel::Lattice lattice;
        HaldKernel::BuildLattice(clutBitmapData, clutSize, lattice);
        ApplyLatticeParallel(srcBitmapData, lattice);
    });
}

std::shared_ptr<const HaldKernel::Lattice> MakeLattice(TBitmap *clut, bool cells)
{
    // Stays null when there is no lookup image or it cannot be mapped, so callers must test the
    // result before use.
    std::shared_ptr<HaldKernel::Lattice> lattice;
    withLookupMapped(clut, [&](const TBitmapData &clutBitmapData, int clutSize) {
        lattice = std::make_shared<HaldKernel::Lattice>();
        HaldKernel::BuildLattice(clutBitmapData, clutSize, *lattice);
        // Cells are derived from the finished lattice, so they can be built just after it and not
        // before.
        if (cells)
            HaldKernel::BuildCells(*lattice);
    });
    return lattice;
}

TApplyOutcome ApplyLattice(TBitmap *image, const HaldKernel::Lattice &lattice)
{
    if (!image)
        return TApplyOutcome::MissingBitmap;
    TScopedMap picture(*image, TMapAccess::ReadWrite);
    if (!picture)
        return TApplyOutcome::NotMapped;
    latticeRows(picture.Data(), lattice);
    return TApplyOutcome::Applied;
}

// The descriptor is passed by value, but the pixels it refers to are changed in place. Blocks do
// not overlap, and the lattice is shared without being changed.
void ApplyLatticeParallel(TBitmapData srcBitmapData, const HaldKernel::Lattice &lattice)
{
    // Chosen once, so that one picture is processed by the same variant throughout.
    const HaldKernel::Variant variant = HaldKernel::Current();
    TParallel::ForBlocks(
        0, srcBitmapData.Height - 1, rowsPerBlock(srcBitmapData.Height), [&](int first, int last) {
            hook(first);
            // The block's last row is inclusive and ProcessRows takes an exclusive end, hence the
            // + 1.
            HaldKernel::ProcessRows(variant, lattice, srcBitmapData, first, last + 1);
        });
}

TApplyOutcome Reference::ApplyHaldCLUT(TBitmap *image, TBitmap *clut)
{
    return withBothMapped(image, clut,
                          [clut](TBitmapData &picture, const TBitmapData &clutData, int clutSize) {
                              // Goes pixel by pixel on the calling thread and reads the mapped
                              // lookup image directly, without building a lattice.
                              for (std::int32_t y = 0; y < picture.Height; ++y) {
                                  hook(y);
                                  for (std::int32_t x = 0; x < picture.Width; ++x)
                                      ApplyCLUTToPixel(x, y, picture, clutData, *clut, clutSize);
                              }
                          });
}

void Reference::ApplyRawParallel(TBitmapData srcBitmapData, TBitmap *clut)
{
    withLookupMapped(clut, [&](const TBitmapData &clutBitmapData, int clutSize) {
        // Threads write separate rows, so the picture needs no lock; the lookup image stays mapped
        // until the loop has finished.
        TParallel::For(0, srcBitmapData.Height - 1, [&](int y) {
            hook(y);
            for (std::int32_t x = 0; x < srcBitmapData.Width; ++x)
                ApplyCLUTToPixel(x, y, srcBitmapData, clutBitmapData, *clut, clutSize);
        });
    });
}
