#include "straightenkernel.h"

#include "core/threading.h"
#include "engine/kernel.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace StraightenKernel
{
namespace
{
// Lanczos-3 weights for 1024 phases between two pixels, six taps each, summing to 1.
constexpr int Phases = 1024, Taps = 6;
const std::array<std::array<float, Taps>, Phases + 1> &lanczosTable()
{
    static const auto table = [] {
        std::array<std::array<float, Taps>, Phases + 1> t{};
        auto sinc = [](double x) {
            return x == 0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        };
        for (int p = 0; p <= Phases; ++p) {
            const double f = double(p) / Phases;
            double sum = 0;
            std::array<double, Taps> w{};
            for (int k = 0; k < Taps; ++k) {
                const double x = f - (k - 2);
                w[std::size_t(k)] = std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0;
                sum += w[std::size_t(k)];
            }
            for (int k = 0; k < Taps; ++k)
                t[std::size_t(p)][std::size_t(k)] = float(w[std::size_t(k)] / sum);
        }
        return t;
    }();
    return table;
}

// The same weights across a row for 8-bit pixels, in units of 1/16384 (their sum exactly
// 16384: a flat field stays flat), in pairs for a multiply that adds two taps at once: pair k
// is taps 2k and 2k + 1, repeated for the four channels.
constexpr int One = 16384;
constexpr float ToOne = 1.0f / One;
struct alignas(16) TPairs {
    std::int16_t Pair[Taps / 2][8];
};
const std::array<TPairs, Phases + 1> &pairTable()
{
    static const auto table = [] {
        std::array<TPairs, Phases + 1> t{};
        for (int p = 0; p <= Phases; ++p) {
            const auto &w = lanczosTable()[std::size_t(p)];
            std::array<int, Taps> q{};
            int sum = 0, largest = 0;
            for (int k = 0; k < Taps; ++k) {
                q[std::size_t(k)] = int(std::lround(double(w[std::size_t(k)]) * One));
                sum += q[std::size_t(k)];
                if (q[std::size_t(k)] > q[std::size_t(largest)])
                    largest = k;
            }
            q[std::size_t(largest)] += One - sum;
            for (int k = 0; k < Taps / 2; ++k)
                for (int c = 0; c < 4; ++c) {
                    t[std::size_t(p)].Pair[k][2 * c] = std::int16_t(q[std::size_t(2 * k)]);
                    t[std::size_t(p)].Pair[k][2 * c + 1] = std::int16_t(q[std::size_t(2 * k + 1)]);
                }
        }
        return t;
    }();
    return table;
}

using v4f = float __attribute__((vector_size(16)));

template <typename Channel> inline v4f pixelAt(const Channel *p)
{
    return v4f{float(p[0]), float(p[1]), float(p[2]), float(p[3])};
}
#if defined(__SSE2__)
// The four channels widened in registers: far cheaper than one at a time.
template <> inline v4f pixelAt(const quint16 *p)
{
    const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    return v4f(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, _mm_setzero_si128())));
}
#endif

using Table = std::array<std::array<float, Taps>, Phases + 1>;

// Where along an output row its pixels come from: pixel x from (StartX + x Du, StartY + x Dv).
struct TWalk {
    double StartX, StartY, Du, Dv;
};

// The taps of one pixel: its phases across and down, and its first tap's column and row.
struct TTaps {
    int Px, Py, X0, Y0;
};

inline TTaps tapsAt(const TWalk &walk, int x)
{
    const double u = walk.StartX + x * walk.Du - 0.5, v = walk.StartY + x * walk.Dv - 0.5;
    const double fu = std::floor(u), fv = std::floor(v);
    return {int((u - fu) * Phases + 0.5), int((v - fv) * Phases + 0.5), int(fu) - 2, int(fv) - 2};
}

// One pixel's weighted sum of its 6 × 6 taps, a row at a time (16 bits).
inline v4f filtered(const TSourceRows &in, const TTaps &t, const Table &table)
{
    using Channel = quint16;
    const int W = in.Width, H = in.Height;
    const auto &wx = table[std::size_t(t.Px)];
    const auto &wy = table[std::size_t(t.Py)];
    // Inside, the taps are six neighbours in a row; at the edges, the edge's pixels stand in
    // for those beyond.
    const bool inside = t.X0 >= 0 && t.X0 + Taps <= W;
    int xs[Taps];
    if (!inside)
        for (int k = 0; k < Taps; ++k)
            xs[k] = std::clamp(t.X0 + k, 0, W - 1);
    v4f acc = {0, 0, 0, 0};
    for (int j = 0; j < Taps; ++j) {
        const auto *row =
            reinterpret_cast<const Channel *>(in.Rows[std::clamp(t.Y0 + j, 0, H - 1)]);
        v4f r = {0, 0, 0, 0};
        if (inside) {
            const Channel *p = row + 4 * t.X0;
            for (int i = 0; i < Taps; ++i)
                r += wx[std::size_t(i)] * pixelAt(p + 4 * i);
        } else {
            for (int i = 0; i < Taps; ++i)
                r += wx[std::size_t(i)] * pixelAt(row + 4 * xs[i]);
        }
        acc += wy[std::size_t(j)] * r;
    }
    return acc;
}

// The same for 8 bits: each row's taps summed exactly in integers (the pairs' weights), the
// rows then weighed in float.
inline v4f filtered8(const TSourceRows &in, const TTaps &t, const Table &table,
                     const std::array<TPairs, Phases + 1> &pairs)
{
    const int W = in.Width, H = in.Height;
    const TPairs &wx = pairs[std::size_t(t.Px)];
    const auto &wy = table[std::size_t(t.Py)];
    int xs[Taps];
    for (int k = 0; k < Taps; ++k)
        xs[k] = std::clamp(t.X0 + k, 0, W - 1);
    v4f acc = {0, 0, 0, 0};
    for (int j = 0; j < Taps; ++j) {
        const uchar *p0 = in.Rows[std::clamp(t.Y0 + j, 0, H - 1)];
        std::int32_t r[4] = {0, 0, 0, 0};
        for (int i = 0; i < Taps; ++i) {
            const int weight = wx.Pair[i / 2][i % 2];
            const uchar *p = p0 + 4 * xs[i];
            for (int c = 0; c < 4; ++c)
                r[c] += weight * p[c];
        }
        const v4f sum = {float(r[0]), float(r[1]), float(r[2]), float(r[3])};
        acc += wy[std::size_t(j)] * sum;
    }
    return acc * ToOne;
}

template <typename Channel> inline void put(Channel *o, v4f acc, float top)
{
    const float alpha = std::clamp(acc[3], 0.0f, top);
    for (int c = 0; c < 3; ++c)
        o[c] = Channel(std::clamp(acc[c], 0.0f, alpha) + 0.5f);
    o[3] = Channel(alpha + 0.5f);
}

// What rows [first, last] of the result are made from: where its pixels come from.
struct TPlan {
    double Cosine, Sine, Sx, Sy;
    QRectF Region;
    QPointF Centre;
    TWalk WalkOf(int y) const
    {
        // Along a row the source moves by a constant step.
        const QPointF start =
            source({Region.x() + 0.5 * Sx, Region.y() + (y + 0.5) * Sy}, Centre, Cosine, Sine);
        return {start.x(), start.y(), Sx * Cosine, -Sx * Sine};
    }
};

TPlan planOf(QSize size, double degrees, const QRectF &region, const QPointF &centre)
{
    return {std::cos(radians(degrees)),
            std::sin(radians(degrees)),
            region.width() / size.width(),
            region.height() / size.height(),
            region,
            centre};
}

// The rows [first, last] of the result in blocks over the cores, `row` making one (its walk
// and where it goes).
template <typename Row>
void eachRow(const TPlan &plan, int first, int last, uchar *out, qsizetype pitch, const Row &row)
{
    TParallel::ForBlocks(first, last,
                         std::max(1, (last - first + 1) / (TParallel::Concurrency() * 8)),
                         [&](int from, int to) {
                             for (int y = from; y <= to; ++y)
                                 row(plan.WalkOf(y), out + (y - first) * pitch);
                         });
}

void deepRows(const TSourceRows &in, const TPlan &plan, int w, int first, int last, uchar *out,
              qsizetype pitch)
{
    const auto &table = lanczosTable();
    eachRow(plan, first, last, out, pitch, [&](const TWalk &walk, uchar *to) {
        auto *line = reinterpret_cast<quint16 *>(to);
        for (int x = 0; x < w; ++x)
            put(line + 4 * x, filtered(in, tapsAt(walk, x), table), 65535);
    });
}

void eightRow(const TWalk &walk, const TSourceRows &in, uchar *to, int w)
{
    const auto &table = lanczosTable();
    const auto &pairs = pairTable();
    for (int x = 0; x < w; ++x)
        put<quint8>(to + 4 * x, filtered8(in, tapsAt(walk, x), table, pairs), 255);
}

#if defined(__x86_64__) || defined(__i386__)
// Two 8-bit pixels at a time in AVX2's lanes, each step the one pixel's: a row's taps in pairs
// by a multiply that adds two at once (exact in integers), the rows weighed in float in the
// same order (no fused multiply-add): the same pixels.
// A pair's six rows of taps, each row's in integers, the rows weighed in float (the same
// steps as filtered8()): where the second pixel's taps start a pixel on in the same rows, one
// load reaches a pair of taps of both.
[[gnu::target("avx2")]] inline __m256 weighRows(const __m256i *sums,
                                                const std::array<float, Taps> &wyA,
                                                const std::array<float, Taps> &wyB)
{
    __m256 acc = _mm256_setzero_ps();
#pragma GCC unroll 6
    for (int j = 0; j < Taps; ++j) {
        const __m256 wy =
            _mm256_set_m128(_mm_set1_ps(wyB[std::size_t(j)]), _mm_set1_ps(wyA[std::size_t(j)]));
        acc = _mm256_add_ps(acc, _mm256_mul_ps(wy, _mm256_cvtepi32_ps(sums[j])));
    }
    return acc;
}

[[gnu::target("avx2")]] inline __m256 rowsNextTo(const uchar *const *rows, int offset,
                                                 const __m256i *wx,
                                                 const std::array<float, Taps> &wyA,
                                                 const std::array<float, Taps> &wyB)
{
    const __m128i nextTo = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 4, 8, 5, 9, 6, 10, 7, 11);
    __m256i sums[Taps];
#pragma GCC unroll 6
    for (int j = 0; j < Taps; ++j) {
        const uchar *p = rows[j] + offset;
        __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 3
        for (int k = 0; k < Taps / 2; ++k) {
            const __m128i bytes = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8 * k)), nextTo);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_cvtepu8_epi16(bytes), wx[k]));
        }
        sums[j] = sum;
    }
    return weighRows(sums, wyA, wyB);
}

[[gnu::target("avx2")]] inline __m256
rowsApart(const uchar *const *rowsA, const uchar *const *rowsB, int offsetA, int offsetB,
          const __m256i *wx, const std::array<float, Taps> &wyA, const std::array<float, Taps> &wyB)
{
    const __m128i apart = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    __m256i sums[Taps];
#pragma GCC unroll 6
    for (int j = 0; j < Taps; ++j) {
        const uchar *pa = rowsA[j] + offsetA, *pb = rowsB[j] + offsetB;
        __m256i sum = _mm256_setzero_si256();
#pragma GCC unroll 3
        for (int k = 0; k < Taps / 2; ++k) {
            const __m128i bytes = _mm_shuffle_epi8(
                _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(pa + 8 * k)),
                                   _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pb + 8 * k))),
                apart);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_cvtepu8_epi16(bytes), wx[k]));
        }
        sums[j] = sum;
    }
    return weighRows(sums, wyA, wyB);
}

// The source rows a run of pixels reads, from those last found where they still cover them.
struct TKeptRows {
    static constexpr int Kept = Taps + 2;
    const uchar *Rows[Kept];
    int From = std::numeric_limits<int>::min() / 2;
    // Rows [low, high] (high - low < Kept), the first of them at Rows[low - From].
    void Cover(const TSourceRows &in, int low, int high)
    {
        if (low >= From && high < From + Kept)
            return;
        From = low - 1;
        for (int k = 0; k < Kept; ++k)
            Rows[k] = in.Rows[std::clamp(From + k, 0, in.Height - 1)];
    }
    const uchar *const *At(int y) const { return Rows + (y - From); }
};

// put() for a register of pixels' sums: the alpha within 0…255, the colours within 0…alpha,
// rounded.
[[gnu::target("avx2")]] inline __m256i levelsOf(__m256 acc)
{
    const __m256 mean = _mm256_mul_ps(acc, _mm256_set1_ps(ToOne));
    const __m256 zero = _mm256_setzero_ps();
    const __m256 alpha =
        _mm256_permute_ps(_mm256_min_ps(_mm256_max_ps(mean, zero), _mm256_set1_ps(255)), 0xFF);
    return _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_min_ps(_mm256_max_ps(mean, zero), alpha), _mm256_set1_ps(0.5f)));
}

// Pixels x and x + 1 (taps a and b, both inside the row) into `to`.
[[gnu::target("avx2")]] inline void pairAvx2(const TSourceRows &in, const TTaps &a, const TTaps &b,
                                             TKeptRows &kept, uchar *to)
{
    const auto &table = lanczosTable();
    const auto &pairs = pairTable();
    __m256i wx[Taps / 2];
#pragma GCC unroll 3
    for (int k = 0; k < Taps / 2; ++k)
        wx[k] = _mm256_set_m128i(
            _mm_load_si128(reinterpret_cast<const __m128i *>(pairs[std::size_t(b.Px)].Pair[k])),
            _mm_load_si128(reinterpret_cast<const __m128i *>(pairs[std::size_t(a.Px)].Pair[k])));
    const auto &wyA = table[std::size_t(a.Py)], &wyB = table[std::size_t(b.Py)];
    kept.Cover(in, std::min(a.Y0, b.Y0), std::max(a.Y0, b.Y0) + Taps - 1);
    const uchar *const *rowsA = kept.At(a.Y0), *const *rowsB = kept.At(b.Y0);
    // One load a pair of taps reaches the second pixel's too where its taps start a pixel
    // on in the same rows and a pixel more lies in the row.
    const __m256 acc = b.X0 == a.X0 + 1 && b.Y0 == a.Y0 && a.X0 + Taps + 2 <= in.Width
                           ? rowsNextTo(rowsA, 4 * a.X0, wx, wyA, wyB)
                           : rowsApart(rowsA, rowsB, 4 * a.X0, 4 * b.X0, wx, wyA, wyB);
    const __m256i levels = levelsOf(acc);
    const __m128i words =
        _mm_packus_epi32(_mm256_castsi256_si128(levels), _mm256_extracti128_si256(levels, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to), _mm_packus_epi16(words, words));
}

inline bool inside(const TTaps &t, int width)
{
    return t.X0 >= 0 && t.X0 + Taps <= width;
}

[[gnu::target("avx2")]] void eightRowAvx2(const TWalk &walk, const TSourceRows &in, uchar *to,
                                          int w)
{
    const auto &table = lanczosTable();
    const auto &pairs = pairTable();
    TKeptRows kept;
    int x = 0;
    for (; x + 1 < w; x += 2) {
        const TTaps a = tapsAt(walk, x), b = tapsAt(walk, x + 1);
        if (!inside(a, in.Width) || !inside(b, in.Width)) {
            put<quint8>(to + 4 * x, filtered8(in, a, table, pairs), 255);
            put<quint8>(to + 4 * x + 4, filtered8(in, b, table, pairs), 255);
            continue;
        }
        pairAvx2(in, a, b, kept, to + 4 * x);
    }
    for (; x < w; ++x)
        put<quint8>(to + 4 * x, filtered8(in, tapsAt(walk, x), table, pairs), 255);
}

// Four pixels at a time where the processor has AVX-512, each 128-bit lane one pixel's four
// channels: for each row and pair of taps one load reaches all four pixels' taps (theirs start
// at most six pixels on from the first's), spread to their lanes by one permute; where their
// rows start one apart, each lane takes its sums from its own rows. The same steps, in the same
// order, as the two-pixel path: the same pixels.
#define STRAIGHTEN_AVX512 "avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi"
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The sums of rows 0…Count - 1 for the four lanes, each row's taps in pairs.
template <int Count>
[[gnu::target(STRAIGHTEN_AVX512)]] inline void
rowSums(const uchar *const *rows, int offset, __m512i toLanes, const __m512i *wx, __m512i *sums)
{
#pragma GCC unroll 7
    for (int j = 0; j < Count; ++j) {
        __m512i sum = _mm512_setzero_si512();
#pragma GCC unroll 3
        for (int k = 0; k < Taps / 2; ++k) {
            // Each word's low byte picked (its index is the word's) and its high byte zero.
            const __m512i bytes = _mm512_castsi256_si512(
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(rows[j] + offset + 8 * k)));
            const __m512i taps =
                _mm512_maskz_permutexvar_epi8(0x5555555555555555ull, toLanes, bytes);
            sum = _mm512_add_epi32(sum, _mm512_madd_epi16(taps, wx[k]));
        }
        sums[j] = sum;
    }
}

[[gnu::target(STRAIGHTEN_AVX512)]] void eightRowAvx512(const TWalk &walk, const TSourceRows &in,
                                                       uchar *to, int w)
{
    const auto &table = lanczosTable();
    const auto &pairs = pairTable();
    TKeptRows kept;
    // Word 8i + 2c of the permuted taps is channel c of pixel i's first tap of the pair, word
    // 8i + 2c + 1 that of its second, for taps starting a pixel apart; lane i's words move on
    // by four for each pixel further its taps start.
    alignas(64) std::int16_t spread[32];
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c) {
            spread[8 * i + 2 * c] = std::int16_t(4 * i + c);
            spread[8 * i + 2 * c + 1] = std::int16_t(4 * i + 4 + c);
        }
    const __m512i apart = _mm512_load_si512(spread);
    // Row j's weight of pixel i in each of lane i's four floats: pixels 0 and 1's weights are
    // floats 0…5 and 8…13 of the first register, 2 and 3's of the second.
    __m512i weightOf[Taps];
    for (int j = 0; j < Taps; ++j) {
        alignas(64) std::int32_t at[16];
        for (int i = 0; i < 4; ++i)
            for (int c = 0; c < 4; ++c)
                at[4 * i + c] = 16 * (i / 2) + 8 * (i % 2) + j;
        weightOf[j] = _mm512_load_si512(at);
    }
    const __mmask8 six = 0x3F;
    int x = 0;
    for (; x + 3 < w; x += 4) {
        // tapsAt() for the four, their steps side by side.
        TTaps t[4];
        {
            const __m256d at = _mm256_add_pd(_mm256_set1_pd(double(x)), _mm256_setr_pd(0, 1, 2, 3));
            const __m256d u =
                _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(walk.StartX),
                                            _mm256_mul_pd(at, _mm256_set1_pd(walk.Du))),
                              _mm256_set1_pd(0.5));
            const __m256d v =
                _mm256_sub_pd(_mm256_add_pd(_mm256_set1_pd(walk.StartY),
                                            _mm256_mul_pd(at, _mm256_set1_pd(walk.Dv))),
                              _mm256_set1_pd(0.5));
            const __m256d fu = _mm256_floor_pd(u), fv = _mm256_floor_pd(v);
            const __m256d phases = _mm256_set1_pd(Phases), half = _mm256_set1_pd(0.5);
            const __m128i px = _mm256_cvttpd_epi32(
                _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(u, fu), phases), half));
            const __m128i py = _mm256_cvttpd_epi32(
                _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(v, fv), phases), half));
            const __m128i two = _mm_set1_epi32(2);
            const __m128i x0 = _mm_sub_epi32(_mm256_cvttpd_epi32(fu), two);
            const __m128i y0 = _mm_sub_epi32(_mm256_cvttpd_epi32(fv), two);
            // Interleaved into TTaps' order: Px, Py, X0, Y0 of each pixel.
            const __m128i a = _mm_unpacklo_epi32(px, py), b = _mm_unpackhi_epi32(px, py);
            const __m128i c = _mm_unpacklo_epi32(x0, y0), d = _mm_unpackhi_epi32(x0, y0);
            static_assert(sizeof(TTaps) == 16);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(&t[0]), _mm_unpacklo_epi64(a, c));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(&t[1]), _mm_unpackhi_epi64(a, c));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(&t[2]), _mm_unpacklo_epi64(b, d));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(&t[3]), _mm_unpackhi_epi64(b, d));
        }
        const int low = std::min(std::min(t[0].Y0, t[1].Y0), std::min(t[2].Y0, t[3].Y0));
        const int high = std::max(std::max(t[0].Y0, t[1].Y0), std::max(t[2].Y0, t[3].Y0));
        bool together = high - low <= 1 && t[0].X0 >= 0 && t[0].X0 + 12 <= in.Width;
        for (int i = 1; i < 4; ++i)
            together = together && t[i].X0 >= t[0].X0 && t[i].X0 - t[0].X0 <= 6;
        if (!together) {
            for (int i = 0; i < 4; i += 2) {
                if (!inside(t[i], in.Width) || !inside(t[i + 1], in.Width)) {
                    put<quint8>(to + 4 * (x + i), filtered8(in, t[i], table, pairs), 255);
                    put<quint8>(to + 4 * (x + i) + 4, filtered8(in, t[i + 1], table, pairs), 255);
                } else {
                    pairAvx2(in, t[i], t[i + 1], kept, to + 4 * (x + i));
                }
            }
            continue;
        }
        __m512i toLanes = apart;
        if (t[1].X0 != t[0].X0 + 1 || t[2].X0 != t[0].X0 + 2 || t[3].X0 != t[0].X0 + 3) {
            alignas(64) std::int16_t moved[32];
            for (int i = 0; i < 4; ++i)
                for (int k = 0; k < 8; ++k)
                    moved[8 * i + k] =
                        std::int16_t(spread[8 * i + k] + 4 * (t[i].X0 - t[0].X0 - i));
            toLanes = _mm512_load_si512(moved);
        }
        __m512i wx[Taps / 2];
#pragma GCC unroll 3
        for (int k = 0; k < Taps / 2; ++k) {
            __m128i pair[4];
#pragma GCC unroll 4
            for (int i = 0; i < 4; ++i)
                pair[i] = _mm_load_si128(
                    reinterpret_cast<const __m128i *>(pairs[std::size_t(t[i].Px)].Pair[k]));
            wx[k] = _mm512_inserti64x4(_mm512_castsi256_si512(_mm256_set_m128i(pair[1], pair[0])),
                                       _mm256_set_m128i(pair[3], pair[2]), 1);
        }
        __m256 row[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            row[i] = _mm256_maskz_loadu_ps(six, table[std::size_t(t[i].Py)].data());
        const __m512 wy01 = _mm512_insertf32x8(_mm512_castps256_ps512(row[0]), row[1], 1),
                     wy23 = _mm512_insertf32x8(_mm512_castps256_ps512(row[2]), row[3], 1);
        kept.Cover(in, low, high + Taps - 1);
        const uchar *const *rows = kept.At(low);
        const int offset = 4 * t[0].X0;
        // Each row's sums for every lane; a lane whose rows start one lower takes the next's.
        __m512i sums[Taps + 1];
        if (high == low)
            rowSums<Taps>(rows, offset, toLanes, wx, sums);
        else
            rowSums<Taps + 1>(rows, offset, toLanes, wx, sums);
        if (high > low) {
            const __mmask16 lower =
                __mmask16((t[0].Y0 > low ? 0x000F : 0) | (t[1].Y0 > low ? 0x00F0 : 0) |
                          (t[2].Y0 > low ? 0x0F00 : 0) | (t[3].Y0 > low ? 0xF000 : 0));
            for (int j = 0; j < Taps; ++j)
                sums[j] = _mm512_mask_blend_epi32(lower, sums[j], sums[j + 1]);
        }
        __m512 acc = _mm512_setzero_ps();
#pragma GCC unroll 6
        for (int j = 0; j < Taps; ++j) {
            const __m512 wy = _mm512_permutex2var_ps(wy01, weightOf[j], wy23);
            acc = _mm512_add_ps(acc, _mm512_mul_ps(wy, _mm512_cvtepi32_ps(sums[j])));
        }
        const __m512 mean = _mm512_mul_ps(acc, _mm512_set1_ps(ToOne));
        const __m512 zero = _mm512_setzero_ps();
        const __m512 alpha =
            _mm512_permute_ps(_mm512_min_ps(_mm512_max_ps(mean, zero), _mm512_set1_ps(255)), 0xFF);
        const __m512i levels = _mm512_cvttps_epi32(
            _mm512_add_ps(_mm512_min_ps(_mm512_max_ps(mean, zero), alpha), _mm512_set1_ps(0.5f)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 4 * x), _mm512_cvtepi32_epi8(levels));
    }
    for (; x < w; ++x)
        put<quint8>(to + 4 * x, filtered8(in, tapsAt(walk, x), table, pairs), 255);
}
#pragma GCC diagnostic pop

#endif
} // namespace

std::pair<int, int> RowsRead(int height, QSize size, int first, int last, double degrees,
                             const QRectF &region, const QPointF &centre)
{
    const TPlan plan = planOf(size, degrees, region, centre);
    double low = 1e300, high = -1e300;
    for (const int y : {first, last}) {
        const TWalk walk = plan.WalkOf(y);
        for (const int x : {0, size.width() - 1}) {
            const double v = walk.StartY + x * walk.Dv - 0.5;
            low = std::min(low, v), high = std::max(high, v);
        }
    }
    // The taps two rows above and three below, and a row more each way for rounding.
    const int lo = int(std::floor(low)) - 3, hi = int(std::floor(high)) + 4;
    return {std::clamp(lo, 0, height - 1), std::clamp(hi, 0, height - 1)};
}

void EightRows(const TSourceRows &in, uchar *out, qsizetype pitch, QSize size, int first, int last,
               double degrees, const QRectF &region, const QPointF &centre)
{
    const TPlan plan = planOf(size, degrees, region, centre);
#if defined(__x86_64__) || defined(__i386__)
    // The engine's choice of processor path (tests choose each in turn).
    static const bool avx512 = __builtin_cpu_supports("avx512vl") &&
                               __builtin_cpu_supports("avx512dq") &&
                               __builtin_cpu_supports("avx512vbmi");
    const HaldKernel::Variant variant = HaldKernel::Current();
    if (variant == HaldKernel::Variant::AVX512 && avx512) {
        eachRow(plan, first, last, out, pitch,
                [&](const TWalk &walk, uchar *to) { eightRowAvx512(walk, in, to, size.width()); });
        return;
    }
    if (variant >= HaldKernel::Variant::AVX2) {
        eachRow(plan, first, last, out, pitch,
                [&](const TWalk &walk, uchar *to) { eightRowAvx2(walk, in, to, size.width()); });
        return;
    }
#endif
    eachRow(plan, first, last, out, pitch,
            [&](const TWalk &walk, uchar *to) { eightRow(walk, in, to, size.width()); });
}

void DeepRows(const TSourceRows &in, uchar *out, qsizetype pitch, QSize size, int first, int last,
              double degrees, const QRectF &region, const QPointF &centre)
{
    deepRows(in, planOf(size, degrees, region, centre), size.width(), first, last, out, pitch);
}

namespace
{
std::vector<const uchar *> rowsOf(const QImage &in)
{
    std::vector<const uchar *> rows(std::size_t(in.height()));
    const uchar *bits = in.constBits();
    for (int y = 0; y < in.height(); ++y)
        rows[std::size_t(y)] = bits + y * in.bytesPerLine();
    return rows;
}
} // namespace

void Eight(const QImage &in, QImage &out, double degrees, const QRectF &region,
           const QPointF &centre)
{
    const std::vector<const uchar *> rows = rowsOf(in);
    EightRows({rows.data(), in.width(), in.height()}, out.bits(), out.bytesPerLine(), out.size(), 0,
              out.height() - 1, degrees, region, centre);
}

void Deep(const QImage &in, QImage &out, double degrees, const QRectF &region,
          const QPointF &centre)
{
    const std::vector<const uchar *> rows = rowsOf(in);
    DeepRows({rows.data(), in.width(), in.height()}, out.bits(), out.bytesPerLine(), out.size(), 0,
             out.height() - 1, degrees, region, centre);
}
} // namespace StraightenKernel
