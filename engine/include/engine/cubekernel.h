#pragma once
// The precise path for .cube looks. A .cube table holds fractions; rounded to the 8 bits of a
// Hald lattice and blended in 8-bit steps its result can stray by 2/255 or more from the
// file's own trilinear value. Here the lattice keeps each value in units of 1/(255·32), the
// blends run in 16-bit lanes with Q15 weights (rounded multiply-high), and only the result is
// rounded to 8 bits: the error before that rounding stays under 0.15/255, so every channel is
// within 1/255 of the float64 evaluation for every colour (the tests check all 2^24). Table
// values are kept as they are between −2 and 2 (the output is clamped to 0…1 only at the end,
// as the file means); beyond that they are held at ±2, so that differences fit 16 bits.

#include "core/bitmap.h"
#include "cubefile.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace CubeKernel
{
constexpr int One = 255 * 32; // 1.0 in lattice units: the 8-bit value is (v + 16) >> 5

struct ChannelTable {
    std::uint32_t off[256];  // lower lattice index times the channel's stride (in points)
    std::uint32_t step[256]; // stride to the upper neighbour; 0 at the top
    alignas(16) std::int16_t weight[256][8]; // the fraction in Q15, repeated for the lanes
};

struct Lattice {
    int N = 0; // 3D lattice points per channel; 0 for a 1D look
    bool OneD = false;
    // Points in file order (red fastest), each four lanes B, G, R, A (A = One), then one more
    // copy of the last, so that a pair of red neighbours can always be loaded together.
    std::vector<std::int16_t> points;
    ChannelTable red, green, blue;
    std::array<std::array<std::uint8_t, 256>, 3> curves{}; // 1D: r, g, b
    // The table as the file gives it, for pictures of 16 bits (see deeplook.h).
    std::shared_ptr<const TCubeFile> File;
};

void Build(const TCubeFile &cube, Lattice &out);
// A channel's table: each 8-bit value v at place(v) along the lattice (0…1, held there), the
// lattice points `stride` apart.
void FillTable(ChannelTable &t, int N, std::uint32_t stride,
               const std::function<double(int)> &place);

// Opaque rows [y0, y1) in place.
void RowsScalar(const Lattice &lattice, const TBitmapData &picture, int y0, int y1);
void RowsSSE41(const Lattice &lattice, const TBitmapData &picture, int y0, int y1);
// The best of the two this CPU runs; translucent pixels by their straight colour, as the Hald
// path does.
void ProcessRows(const Lattice &lattice, const TBitmapData &picture, int y0, int y1);
// Rows spread over the task pool.
void ApplyParallel(const TBitmapData &picture, const Lattice &lattice);
} // namespace CubeKernel
