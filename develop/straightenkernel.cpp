#include "straightenkernel.h"

#include "core/threading.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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
template <typename Channel>
inline v4f filtered(const uchar *inBits, qsizetype inPitch, int W, int H, const TTaps &t)
{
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
            reinterpret_cast<const Channel *>(inBits + std::clamp(t.Y0 + j, 0, H - 1) * inPitch);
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

// The rows of `out` in blocks over the cores, `row` making one (its walk and its pixels).
template <typename Row>
void eachRow(const QImage &in, QImage &out, double degrees, const QRectF &region,
             const QPointF &centre, const Row &row)
{
    const double cosine = std::cos(radians(degrees)), sine = std::sin(radians(degrees));
    const int w = out.width(), h = out.height();
    const double sx = region.width() / w, sy = region.height() / h;
    // Taken once here: scanLine() may copy a shared picture, and not from two threads.
    uchar *outBits = out.bits();
    const uchar *inBits = in.constBits();
    const qsizetype outPitch = out.bytesPerLine();
    TParallel::ForBlocks(
        0, h - 1, std::max(1, h / (TParallel::Concurrency() * 8)), [&](int first, int last) {
            for (int y = first; y <= last; ++y) {
                // Along a row the source moves by a constant step.
                const QPointF start = source({region.x() + 0.5 * sx, region.y() + (y + 0.5) * sy},
                                             centre, cosine, sine);
                row(TWalk{start.x(), start.y(), sx * cosine, -sx * sine}, inBits,
                    outBits + y * outPitch);
            }
        });
}

template <typename Channel>
void straighten(const QImage &in, QImage &out, double degrees, const QRectF &region,
                const QPointF &centre)
{
    const auto &table = lanczosTable();
    const int W = in.width(), H = in.height(), w = out.width();
    const qsizetype inPitch = in.bytesPerLine();
    const float top = float((1 << (8 * sizeof(Channel))) - 1);
    eachRow(in, out, degrees, region, centre,
            [&](const TWalk &walk, const uchar *inBits, uchar *to) {
                auto *line = reinterpret_cast<Channel *>(to);
                for (int x = 0; x < w; ++x)
                    put(line + 4 * x,
                        filtered<Channel>(inBits, inPitch, W, H, tapsAt(walk, x, table)), top);
            });
}

#if defined(__x86_64__) || defined(__i386__)
// Two 8-bit pixels at a time in AVX2's eight lanes, each lane's steps the scalar one's (no
// fused multiply-add): the same pixels, in about half the time.
[[gnu::target("avx2")]] void eightRowAvx2(const TWalk &walk, const uchar *inBits, uchar *to, int W,
                                          int H, int w, qsizetype inPitch, const Table &table)
{
    int x = 0;
    for (; x + 1 < w; x += 2) {
        const TTaps a = tapsAt(walk, x, table), b = tapsAt(walk, x + 1, table);
        if (a.X0 < 0 || a.X0 + Taps > W || b.X0 < 0 || b.X0 + Taps > W) {
            put<quint8>(to + 4 * x, filtered<quint8>(inBits, inPitch, W, H, a), 255);
            put<quint8>(to + 4 * x + 4, filtered<quint8>(inBits, inPitch, W, H, b), 255);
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
            const uchar *pa = inBits + std::clamp(a.Y0 + j, 0, H - 1) * inPitch + 4 * a.X0;
            const uchar *pb = inBits + std::clamp(b.Y0 + j, 0, H - 1) * inPitch + 4 * b.X0;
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
        put<quint8>(to + 4 * x, filtered<quint8>(inBits, inPitch, W, H, tapsAt(walk, x, table)),
                    255);
}

void straightenEightAvx2(const QImage &in, QImage &out, double degrees, const QRectF &region,
                         const QPointF &centre)
{
    const auto &table = lanczosTable();
    const int W = in.width(), H = in.height(), w = out.width();
    const qsizetype inPitch = in.bytesPerLine();
    eachRow(in, out, degrees, region, centre,
            [&](const TWalk &walk, const uchar *inBits, uchar *to) {
                eightRowAvx2(walk, inBits, to, W, H, w, inPitch, table);
            });
}
#endif
} // namespace

void Eight(const QImage &in, QImage &out, double degrees, const QRectF &region,
           const QPointF &centre)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return straightenEightAvx2(in, out, degrees, region, centre);
#endif
    straighten<quint8>(in, out, degrees, region, centre);
}

void Deep(const QImage &in, QImage &out, double degrees, const QRectF &region,
          const QPointF &centre)
{
    straighten<quint16>(in, out, degrees, region, centre);
}
} // namespace StraightenKernel
