#pragma once
// The fast exact kernel.
//
// For lattice size N and channel value c, the reference coordinate is c·(N−1)/255. With
// c·(N−1) = 255·q + j the lower lattice index is q and the exact fraction j/255, so each
// blend is (a·(255−j) + b·j)/255. That value is never a tie (255 is odd) and lies at least
// 1/510 from one, far beyond the double rounding error of the reference, so rounding it to
// nearest is exactly ⌊(a·(255−j) + b·j + 127)/255⌋. Where the reference's floor lands one
// below an exact lattice point it blends with t ≈ 1 and gets the same corner value. Hence
// integer tables and 16-bit blends reproduce the reference bit for bit; the tests prove it
// per lattice size.

#include "core/bitmap.h"
#include "core/codecs.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace HaldKernel
{

struct ChannelTable {
    std::uint32_t off[256];  // lower lattice index times the channel's stride
    std::uint32_t step[256]; // stride to the upper neighbour, 0 at the last lattice point
    alignas(64) std::uint16_t weight[256][8]; // j, repeated for 16-bit lanes
};

struct Lattice {
    std::int32_t N = 0;
    // The lattice points in lattice order, plus one copy of the last so that a pair of
    // red neighbours can always be loaded together.
    std::vector<TAlphaColor> points;
    ChannelTable red, green, blue;
    // Optional (BuildCells): each lattice point's cell, its eight corners side by side (red
    // fastest, then green, then blue), so that one load fetches all eight. The AVX-512
    // kernel reads them where there are; the others read the points.
    Codecs::Buffer cells;
};

// Fills lattice.cells: eight colours a point, 8 MB for a 64-point lattice, made in a few
// milliseconds. Worth it for a look put on whole photos (the AVX-512 kernel about half as
// fast again), not for a thumbnail. Lattices of more than 256 points are left without.
void BuildCells(Lattice &lattice);

// Builds the lattice of a lookup image mapped for reading (W × H pixels, N from LatticeSize).
void BuildLattice(const TBitmapData &clut, std::int32_t N, Lattice &out);

// Lower lattice index and weight of channel value c for N lattice points.
inline void Split(int c, int N, std::uint32_t &q, std::uint32_t &j)
{
    const std::uint32_t p = std::uint32_t(c) * std::uint32_t(N > 1 ? N - 1 : 0);
    q = p / 255;
    j = p % 255;
}

// The blend of one 8-bit channel: round((a·(255−j) + b·j)/255) with exact division.
inline std::uint32_t Blend(std::uint32_t a, std::uint32_t b, std::uint32_t j)
{
    const std::uint32_t x = a * (255 - j) + b * j + 127;
    return (x + 1 + (x >> 8)) >> 8;
}

// Translucent pixels are looked up by their straight colour and keep their own alpha; the
// lookup image's alpha is ignored. These two give the straight colour of a premultiplied
// pixel (opaque, each channel round(c·255/a), at most 255) and premultiply one again.
inline TAlphaColor Straight(TAlphaColor c)
{
    const std::uint32_t a = c >> 24;
    if (a == 255)
        return c;
    if (a == 0)
        return 0xFF000000u;
    auto ch = [a](std::uint32_t v) { return std::min<std::uint32_t>(255, (v * 255 + a / 2) / a); };
    return 0xFF000000u | ch((c >> 16) & 0xFF) << 16 | ch((c >> 8) & 0xFF) << 8 | ch(c & 0xFF);
}

inline TAlphaColor Premultiplied(TAlphaColor straight, std::uint32_t a)
{
    auto ch = [a](std::uint32_t v) { return (v * a + 127) / 255; };
    return a << 24 | ch((straight >> 16) & 0xFF) << 16 | ch((straight >> 8) & 0xFF) << 8 |
           ch(straight & 0xFF);
}

// Runs opaqueRows(picture, first, last) over rows [y0, y1) as they are where every pixel is
// opaque, and over a scratch row of straight colours where a row has translucent pixels, whose
// results are premultiplied again with each pixel's own alpha.
void ProcessStraight(const TBitmapData &picture, int y0, int y1,
                     const std::function<void(const TBitmapData &, int, int)> &opaqueRows);

enum class Variant { Scalar, SSE41, AVX2, AVX512 };
const char *Name(Variant v);
bool Supported(Variant v);
std::vector<Variant> SupportedVariants();
// The best variant this CPU runs; chosen once.
Variant Best();
// Changes the variant the entry points use (tests and benchmarks); returns the previous one.
Variant Use(Variant v);
Variant Current();

void ProcessRows(Variant v, const Lattice &lattice, const TBitmapData &picture, int y0, int y1);

void RowsScalar(const Lattice &, const TBitmapData &, int y0, int y1);
void RowsSSE41(const Lattice &, const TBitmapData &, int y0, int y1);
void RowsAVX2(const Lattice &, const TBitmapData &, int y0, int y1);
void RowsAVX512(const Lattice &, const TBitmapData &, int y0, int y1);

} // namespace HaldKernel
