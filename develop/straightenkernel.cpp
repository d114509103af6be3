#include "straightenkernel.h"

#include "core/threading.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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

using v4f = float __attribute__((vector_size(16)));

template <typename Channel> inline v4f pixelAt(const Channel *p)
{
    return v4f{float(p[0]), float(p[1]), float(p[2]), float(p[3])};
}
#if defined(__SSE2__)
// The four channels widened in registers: far cheaper than one at a time.
template <> inline v4f pixelAt(const quint8 *p)
{
    std::int32_t word;
    std::memcpy(&word, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_cvtsi32_si128(word);
    return v4f(_mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero)));
}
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

// The taps of one pixel: its weights across and down, and its first tap's column and row.
struct TTaps {
    const std::array<float, Taps> *Wx, *Wy;
    int X0, Y0;
};

inline TTaps tapsAt(const TWalk &walk, int x, const Table &table)
{
    const double u = walk.StartX + x * walk.Du - 0.5, v = walk.StartY + x * walk.Dv - 0.5;
    const double fu = std::floor(u), fv = std::floor(v);
    return {&table[std::size_t((u - fu) * Phases + 0.5)],
            &table[std::size_t((v - fv) * Phases + 0.5)], int(fu) - 2, int(fv) - 2};
}

// One pixel's weighted sum of its 6 × 6 taps, a row at a time.
template <typename Channel> inline v4f filtered(const TSourceRows &in, const TTaps &t)
{
    const int W = in.Width, H = in.Height;
    const auto &wx = *t.Wx;
    const auto &wy = *t.Wy;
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

template <typename Channel>
void straighten(const TSourceRows &in, const TPlan &plan, int w, int first, int last, uchar *out,
                qsizetype pitch)
{
    const auto &table = lanczosTable();
    const float top = float((1 << (8 * sizeof(Channel))) - 1);
    eachRow(plan, first, last, out, pitch, [&](const TWalk &walk, uchar *to) {
        auto *line = reinterpret_cast<Channel *>(to);
        for (int x = 0; x < w; ++x)
            put(line + 4 * x, filtered<Channel>(in, tapsAt(walk, x, table)), top);
    });
}

#if defined(__x86_64__) || defined(__i386__)
// Two 8-bit pixels at a time in AVX2's eight lanes, each lane's steps the scalar one's (no
// fused multiply-add): the same pixels, in about half the time.
[[gnu::target("avx2")]] void eightRowAvx2(const TWalk &walk, const TSourceRows &in, uchar *to,
                                          int w, const Table &table)
{
    const int W = in.Width, H = in.Height;
    int x = 0;
    for (; x + 1 < w; x += 2) {
        const TTaps a = tapsAt(walk, x, table), b = tapsAt(walk, x + 1, table);
        if (a.X0 < 0 || a.X0 + Taps > W || b.X0 < 0 || b.X0 + Taps > W) {
            put<quint8>(to + 4 * x, filtered<quint8>(in, a), 255);
            put<quint8>(to + 4 * x + 4, filtered<quint8>(in, b), 255);
            continue;
        }
        __m256 wx[Taps], wy[Taps];
        for (int k = 0; k < Taps; ++k) {
            wx[k] = _mm256_set_m128(_mm_set1_ps((*b.Wx)[std::size_t(k)]),
                                    _mm_set1_ps((*a.Wx)[std::size_t(k)]));
            wy[k] = _mm256_set_m128(_mm_set1_ps((*b.Wy)[std::size_t(k)]),
                                    _mm_set1_ps((*a.Wy)[std::size_t(k)]));
        }
        __m256 acc = _mm256_setzero_ps();
        for (int j = 0; j < Taps; ++j) {
            const uchar *pa = in.Rows[std::clamp(a.Y0 + j, 0, H - 1)] + 4 * a.X0;
            const uchar *pb = in.Rows[std::clamp(b.Y0 + j, 0, H - 1)] + 4 * b.X0;
            __m256 r = _mm256_setzero_ps();
            if (pb == pa + 4) { // side by side, as most are: one load a tap
                for (int i = 0; i < Taps; ++i) {
                    const __m128i bytes =
                        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(pa + 4 * i));
                    const __m256 p = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
                    r = _mm256_add_ps(r, _mm256_mul_ps(wx[i], p));
                }
                acc = _mm256_add_ps(acc, _mm256_mul_ps(wy[j], r));
                continue;
            }
            for (int i = 0; i < Taps; ++i) {
                std::int32_t pixelA, pixelB;
                std::memcpy(&pixelA, pa + 4 * i, 4);
                std::memcpy(&pixelB, pb + 4 * i, 4);
                const __m128i bytes = _mm_insert_epi32(_mm_cvtsi32_si128(pixelA), pixelB, 1);
                const __m256 p = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
                r = _mm256_add_ps(r, _mm256_mul_ps(wx[i], p));
            }
            acc = _mm256_add_ps(acc, _mm256_mul_ps(wy[j], r));
        }
        // put() for both: the alpha within 0…255, the colours within 0…alpha, rounded.
        const __m256 zero = _mm256_setzero_ps();
        const __m256 alpha =
            _mm256_permute_ps(_mm256_min_ps(_mm256_max_ps(acc, zero), _mm256_set1_ps(255)), 0xFF);
        const __m256i levels = _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_min_ps(_mm256_max_ps(acc, zero), alpha), _mm256_set1_ps(0.5f)));
        const __m128i words =
            _mm_packus_epi32(_mm256_castsi256_si128(levels), _mm256_extracti128_si256(levels, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(to + 4 * x), _mm_packus_epi16(words, words));
    }
    for (; x < w; ++x)
        put<quint8>(to + 4 * x, filtered<quint8>(in, tapsAt(walk, x, table)), 255);
}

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
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        const auto &table = lanczosTable();
        eachRow(plan, first, last, out, pitch, [&](const TWalk &walk, uchar *to) {
            eightRowAvx2(walk, in, to, size.width(), table);
        });
        return;
    }
#endif
    straighten<quint8>(in, plan, size.width(), first, last, out, pitch);
}

void DeepRows(const TSourceRows &in, uchar *out, qsizetype pitch, QSize size, int first, int last,
              double degrees, const QRectF &region, const QPointF &centre)
{
    straighten<quint16>(in, planOf(size, degrees, region, centre), size.width(), first, last, out,
                        pitch);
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
