#include "turnkernel.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace TurnKernel
{
namespace
{
// Where pixel (u, y) of the kept picture lands in the turned and mirrored one.
struct TPlace {
    int X, Y;
};
inline TPlace placeOf(int u, int y, QSize kept, int turns, bool flip)
{
    const int w = kept.width(), h = kept.height();
    TPlace p;
    switch (turns) {
    case 1:
        p = {h - 1 - y, u};
        break;
    case 2:
        p = {w - 1 - u, h - 1 - y};
        break;
    default:
        p = {y, w - 1 - u};
    }
    if (flip)
        p.X = (turns == 2 ? w : h) - 1 - p.X;
    return p;
}

// Pixel by pixel, in tiles that stay in the cache.
template <typename Pixel>
void placeEach(const uchar *band, qsizetype stride, int top, int rows, int u0, int u1, QSize kept,
               int turns, bool flip, uchar *out, qsizetype outStride)
{
    constexpr int Tile = 64;
    for (int t0 = u0; t0 < u1; t0 += Tile) {
        const int t1 = std::min(u1, t0 + Tile);
        for (int v = 0; v < rows; ++v) {
            const auto *in = reinterpret_cast<const Pixel *>(band + qsizetype(v) * stride);
            for (int u = t0; u < t1; ++u) {
                const TPlace p = placeOf(u, top + v, kept, turns, flip);
                reinterpret_cast<Pixel *>(out + qsizetype(p.Y) * outStride)[p.X] = in[u];
            }
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// A quarter turn's 8 × 8 blocks of 32-bit pixels turned in registers: the eight rows read, the
// block transposed, each of its rows written where placeOf() puts it (reversed where the turn
// or the mirror runs it right to left).
[[gnu::target("avx2")]] void placeQuartersAvx2(const uchar *band, qsizetype stride, int top,
                                               int rows, QSize kept, int turns, bool flip,
                                               uchar *out, qsizetype outStride)
{
    const int w = kept.width();
    const int blockRows = rows / 8 * 8, blockColumns = w / 8 * 8;
    const bool reversed = (turns == 1) != flip;
    const __m256i backwards = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    for (int v = 0; v < blockRows; v += 8) {
        const uchar *in = band + qsizetype(v) * stride;
        // The leftmost of the block's pixels in each row written: that of the last row read
        // where it runs backwards.
        const int x = placeOf(0, top + v + (reversed ? 7 : 0), kept, turns, flip).X;
        for (int u = 0; u < blockColumns; u += 8) {
            __m256i r[8];
            for (int i = 0; i < 8; ++i)
                r[i] = _mm256_loadu_si256(
                    reinterpret_cast<const __m256i *>(in + qsizetype(i) * stride + 4 * u));
            const __m256i a0 = _mm256_unpacklo_epi32(r[0], r[1]),
                          a1 = _mm256_unpackhi_epi32(r[0], r[1]),
                          a2 = _mm256_unpacklo_epi32(r[2], r[3]),
                          a3 = _mm256_unpackhi_epi32(r[2], r[3]),
                          a4 = _mm256_unpacklo_epi32(r[4], r[5]),
                          a5 = _mm256_unpackhi_epi32(r[4], r[5]),
                          a6 = _mm256_unpacklo_epi32(r[6], r[7]),
                          a7 = _mm256_unpackhi_epi32(r[6], r[7]);
            const __m256i b0 = _mm256_unpacklo_epi64(a0, a2), b1 = _mm256_unpackhi_epi64(a0, a2),
                          b2 = _mm256_unpacklo_epi64(a1, a3), b3 = _mm256_unpackhi_epi64(a1, a3),
                          b4 = _mm256_unpacklo_epi64(a4, a6), b5 = _mm256_unpackhi_epi64(a4, a6),
                          b6 = _mm256_unpacklo_epi64(a5, a7), b7 = _mm256_unpackhi_epi64(a5, a7);
            // Column c of the block: rows 0…7 of it, in order.
            __m256i c[8] = {
                _mm256_permute2x128_si256(b0, b4, 0x20), _mm256_permute2x128_si256(b1, b5, 0x20),
                _mm256_permute2x128_si256(b2, b6, 0x20), _mm256_permute2x128_si256(b3, b7, 0x20),
                _mm256_permute2x128_si256(b0, b4, 0x31), _mm256_permute2x128_si256(b1, b5, 0x31),
                _mm256_permute2x128_si256(b2, b6, 0x31), _mm256_permute2x128_si256(b3, b7, 0x31)};
            for (int i = 0; i < 8; ++i) {
                const int y = placeOf(u + i, top + v, kept, turns, flip).Y;
                const __m256i line = reversed ? _mm256_permutevar8x32_epi32(c[i], backwards) : c[i];
                _mm256_storeu_si256(
                    reinterpret_cast<__m256i *>(out + qsizetype(y) * outStride + 4 * qsizetype(x)),
                    line);
            }
        }
    }
    // What the blocks leave: the columns at the right, and the last rows.
    if (blockColumns < w)
        placeEach<quint32>(band, stride, top, blockRows, blockColumns, w, kept, turns, flip, out,
                           outStride);
    if (blockRows < rows)
        placeEach<quint32>(band + qsizetype(blockRows) * stride, stride, top + blockRows,
                           rows - blockRows, 0, w, kept, turns, flip, out, outStride);
}
#endif
} // namespace

void Place(const uchar *band, qsizetype stride, int top, int rows, QSize kept, int turns, bool flip,
           bool deep, uchar *out, qsizetype outStride)
{
    if (deep) {
        placeEach<quint64>(band, stride, top, rows, 0, kept.width(), kept, turns, flip, out,
                           outStride);
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && turns != 2) {
        placeQuartersAvx2(band, stride, top, rows, kept, turns, flip, out, outStride);
        return;
    }
#endif
    placeEach<quint32>(band, stride, top, rows, 0, kept.width(), kept, turns, flip, out, outStride);
}
} // namespace TurnKernel
