/*
 * Applies a parsed cube to 8-bit pictures with integer arithmetic. Build turns the cube into a
 * Lattice once: either three 256-entry curves for a 1D table, or 16-bit lattice points with a
 * position table for each channel. ProcessRows then runs a row range through the SSE4.1 or the
 * scalar kernel, and ApplyParallel spreads the rows over threads, which share the lattice
 * read-only. The two kernels must round alike, or the same picture would differ between
 * processors.
 */
#include "engine/cubekernel.h"

#include "core/threading.h"
#include "engine/kernel.h"

#include <algorithm>
#include <cmath>

namespace CubeKernel
{
namespace
{
// The limit of ±2 keeps the difference of two points within 4 · One, which matters because
// RowsSSE41 subtracts them in 16 bits.
std::int16_t toLattice(float v)
{
    return std::int16_t(std::lround(std::clamp(double(v), -2.0, 2.0) * One));
}

// lo + round((hi − lo)·w / 2^15), as _mm_mulhrs_epi16 does it.
inline int blend(int lo, int hi, int w)
{
    // Adding 16384, half of 2^15, rounds to nearest: from 1000 to 2000 with weight 16384 gives
    // 1000 + 500 = 1500.
    return lo + (((hi - lo) * w + 16384) >> 15);
}
} // namespace

void FillTable(ChannelTable &t, int N, std::uint32_t stride,
               const std::function<double(int)> &place)
{
    for (int v = 0; v < 256; ++v) {
        // With N = 33, value 128 on a 0…1 domain lies at 128 / 255 · 32 ≈ 16.063: point 16, with a
        // weight of about 0.063 · 32768 = 2056.
        const double x = std::clamp(place(v), 0.0, 1.0) * (N - 1);
        int q = int(std::floor(x));
        double frac = x - q;
        if (q >= N - 1) {
            q = N - 1;
            frac = 0;
        }
        t.off[v] = std::uint32_t(q) * stride;
        // At the last point the step is 0, so the scalar kernel reads the same point twice and not
        // one beyond the lattice.
        t.step[v] = q < N - 1 ? stride : 0;
        // A fraction close to 1 could round to 32768, which a signed 16-bit lane cannot hold.
        const auto w = std::int16_t(std::min(32767L, std::lround(frac * 32768)));
        // The weight is repeated across the lanes so that the SSE kernel can load it as a whole
        // register.
        for (auto &lane : t.weight[v])
            lane = w;
    }
}

void Build(const TCubeFile &cube, Lattice &out)
{
    out = Lattice();
    if (cube.Size1D) {
        out.OneD = true;
        for (int v = 0; v < 256; ++v) {
            // In a 1D table each output depends on its own channel alone, so one grey input yields
            // an entry for all three curves.
            const auto c = cube.Evaluate(v / 255.0, v / 255.0, v / 255.0);
            for (int k = 0; k < 3; ++k)
                out.curves[std::size_t(k)][std::size_t(v)] =
                    std::uint8_t(std::lround(c[std::size_t(k)] * 255));
        }
        return;
    }
    const int N = cube.Size3D;
    out.N = N;
    const std::size_t count = std::size_t(N) * std::size_t(N) * std::size_t(N);
    out.points.resize((count + 1) * 4);
    for (std::size_t i = 0; i < count; ++i) {
        // Stored as blue, green, red, the byte order of a pixel from its lowest byte up, while the
        // cube's table has red first.
        out.points[i * 4 + 0] = toLattice(cube.Table[i * 3 + 2]);
        out.points[i * 4 + 1] = toLattice(cube.Table[i * 3 + 1]);
        out.points[i * 4 + 2] = toLattice(cube.Table[i * 3 + 0]);
        out.points[i * 4 + 3] = One;
    }
    // RowsSSE41 loads two points at a time, so a load at the last point reads one further; this
    // spare copy keeps that read inside the vector.
    std::copy_n(out.points.begin() + std::ptrdiff_t(count - 1) * 4, 4,
                out.points.begin() + std::ptrdiff_t(count) * 4);
    // Each 8-bit value's place in the domain.
    auto inDomain = [&cube](int k) {
        return [lo = cube.DomainMin[std::size_t(k)], hi = cube.DomainMax[std::size_t(k)]](int v) {
            return (v / 255.0 - lo) / (hi - lo);
        };
    };
    FillTable(out.red, N, 1, inDomain(0));
    FillTable(out.green, N, std::uint32_t(N), inDomain(1));
    FillTable(out.blue, N, std::uint32_t(N) * std::uint32_t(N), inDomain(2));
}

void RowsScalar(const Lattice &lat, const TBitmapData &pic, int y0, int y1)
{
    for (int y = y0; y < y1; ++y) {
        TAlphaColor *line = pic.Line(y);
        for (int x = 0; x < pic.Width; ++x) {
            const TAlphaColor c = line[x];
            const unsigned R = (c >> 16) & 0xFF, G = (c >> 8) & 0xFF, B = c & 0xFF;
            if (lat.OneD) {
                line[x] = 0xFF000000u | TAlphaColor(lat.curves[0][R]) << 16 |
                          TAlphaColor(lat.curves[1][G]) << 8 | lat.curves[2][B];
                continue;
            }
            const std::uint32_t base = lat.red.off[R] + lat.green.off[G] + lat.blue.off[B];
            const std::uint32_t sr = lat.red.step[R], sg = lat.green.step[G], sb = lat.blue.step[B];
            const int wr = lat.red.weight[R][0], wg = lat.green.weight[G][0],
                      wb = lat.blue.weight[B][0];
            const std::int16_t *P = lat.points.data();
            TAlphaColor out = 0xFF000000u;
            for (int lane = 0; lane < 3; ++lane) {
                auto at = [&](std::uint32_t i) {
                    return int(P[std::size_t(i) * 4 + std::size_t(lane)]);
                };
                // Red is blended first, then green, then blue, with rounding at each stage;
                // another order could change the last bit and part from the SSE kernel.
                const int e0 = blend(at(base), at(base + sr), wr);
                const int e1 = blend(at(base + sg), at(base + sg + sr), wr);
                const int e2 = blend(at(base + sb), at(base + sb + sr), wr);
                const int e3 = blend(at(base + sb + sg), at(base + sb + sg + sr), wr);
                const int v = blend(blend(e0, e1, wg), blend(e2, e3, wg), wb);
                // Divides by 32 with rounding, so 4100 becomes 4116 >> 5 = 128. The clamp comes
                // last, as lattice values may lie outside the visible range.
                out |= TAlphaColor(std::clamp((v + 16) >> 5, 0, 255)) << (8 * lane);
            }
            line[x] = out;
        }
    }
}

void ProcessRows(const Lattice &lattice, const TBitmapData &picture, int y0, int y1)
{
    if ((!lattice.OneD && lattice.N <= 0) || y1 <= y0 || picture.Width <= 0)
        return;
#if defined(__x86_64__) || defined(__i386__)
    static const bool sse = __builtin_cpu_supports("sse4.1");
#endif
    HaldKernel::ProcessStraight(picture, y0, y1, [&](const TBitmapData &rows, int first, int last) {
#if defined(__x86_64__) || defined(__i386__)
        // The SSE kernel reads lattice points and has no path for curves, so 1D tables stay with
        // the scalar one.
        if (sse && !lattice.OneD)
            return RowsSSE41(lattice, rows, first, last);
#endif
        RowsScalar(lattice, rows, first, last);
    });
}

void ApplyParallel(const TBitmapData &picture, const Lattice &lattice)
{
    // About eight blocks per thread: 4000 rows on 8 threads give blocks of 62 rows, and the floor
    // of 1 serves small pictures.
    const int grain = std::max(1, picture.Height / (TParallel::Concurrency() * 8));
    TParallel::ForBlocks(0, picture.Height - 1, grain, [&](int first, int last) {
        // ForBlocks hands out an inclusive last row, while ProcessRows takes an exclusive end.
        ProcessRows(lattice, picture, first, last + 1);
    });
}
} // namespace CubeKernel
