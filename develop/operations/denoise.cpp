// Noise reduction: non-local means on the luma and the colour apart (the encoded values as
// Y, B − Y and R − Y). Each pixel becomes the mean of the pixels within three of it whose
// neighbourhoods (5 × 5) look like its own, weighted by how alike they are: edges and texture
// repeat along themselves and are kept, noise does not and is averaged away. (A wider search
// gains nothing on photos: bench/detail.py.) The luma's amount
// is the noise it is meant for (100: a standard deviation of 20 levels); the colour's the same
// for the colour blotches, which are weighed by the luma's likeness and the colour's own.
#include "develop/operation.h"

#include "linearlight.h"

#include "core/codecs.h"
#include "core/threading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace Operations
{
namespace
{
constexpr int Patch = 2;  // pixels on each side of a neighbourhood compared
constexpr int Search = 3; // pixels on each side of the pixels averaged
constexpr int TileRows = 64, StripColumns = 1024;
constexpr float NoiseAtFull = 20.0f / 255; // the noise an amount of 100 is meant for
// The likeness scale against the noise (as scikit-image's h = 0.8 σ), and the colour's.
constexpr float LumaScale = 0.8f, ColourScale = 1.6f;

class TDenoise final : public TOperation
{
public:
    TDenoise()
        : TOperation(
              "denoise", TKind::Spatial,
              {
                  {.Key = "denoise",
                   .Caption = "Noise",
                   .Help =
                       "noise reduction of the luma, 0 to 100 (50: for noise of 10 levels), and "
                       "of the colour",
                   .Min = 0,
                   .Max = 100,
                   .Default = 0,
                   .Argument = "N[,COLOUR]",
                   .Then = "denoise_colour"},
                  {.Key = "denoise_colour",
                   .Caption = "Colour noise",
                   .Help = "noise reduction of the colour (its blotches), 0 to 100",
                   .Min = 0,
                   .Max = 100,
                   .Default = 0},
              })
    {
    }
    bool Active(const TRecipe &recipe) const override
    {
        return luma(recipe) > 0 || colour(recipe) > 0;
    }
    int Margin(const TRecipe &, double) const override { return Search + Patch; }
    void Process(const TRecipe &recipe, TRegion &region) const override;

private:
    double luma(const TRecipe &r) const { return Value(r, Parameters()[0]); }
    double colour(const TRecipe &r) const { return Value(r, Parameters()[1]); }
};

// A plane of the region with a border of its edge pixels repeated, so that every neighbour
// read lies in it.
// (In large pages, and not cleared: every value is written before it is read.)
struct TPadded {
    // A pixel's neighbourhood and that of a pixel within the search of one within the search.
    static constexpr int Border = 2 * Search + Patch;
    int Width = 0, Height = 0, Stride = 0;
    Codecs::Buffer V;
    TPadded(int w, int h)
        : Width(w), Height(h), Stride(w + 2 * Border),
          V(Codecs::NewBuffer(sizeof(float) * std::size_t(Stride) * std::size_t(h + 2 * Border)))
    {
    }
    // Row y (−Border to Height + Border), at its pixel 0.
    float *Row(int y)
    {
        return reinterpret_cast<float *>(V.get()) + std::size_t(y + Border) * std::size_t(Stride) +
               Border;
    }
    const float *Row(int y) const
    {
        return reinterpret_cast<const float *>(V.get()) +
               std::size_t(y + Border) * std::size_t(Stride) + Border;
    }
    void RepeatEdges()
    {
        for (int y = 0; y < Height; ++y) {
            float *row = Row(y);
            for (int x = 1; x <= Border; ++x) {
                row[-x] = row[0];
                row[Width - 1 + x] = row[Width - 1];
            }
        }
        for (int y = 1; y <= Border; ++y) {
            std::copy_n(Row(0) - Border, Stride, Row(-y) - Border);
            std::copy_n(Row(Height - 1) - Border, Stride, Row(Height - 1 + y) - Border);
        }
    }
};

struct TWeighing {
    float OffY, InvY, OffC, InvC; // the noise's share of the likeness, and 1 / h²
    bool Luma, Colour;
};

// exp(−x) near enough for weights: (1 − x/16)^16, 0 from 16 on.
inline float falloff(float x)
{
    float v = std::max(1 - x * (1.0f / 16), 0.0f);
    v *= v;
    v *= v;
    v *= v;
    return v * v;
}

// A row's sums of weights and weighted values, for the luma and the colour.
struct TRowSums {
    float *W, *Wc, *Y, *Cb, *Cr;
};

constexpr float PatchArea = (2 * Patch + 1) * (2 * Patch + 1);

// One offset's weights of the luma and the colour for the pixels [from, to) of a row: `rows`
// the five patch rows' squared differences summed along the row.
inline void weighRow(const float *const *rows, const TWeighing &w, float *wY, float *wC, int from,
                     int to)
{
    for (int x = from; x < to; ++x) {
        float s = 0;
        for (int k = 0; k <= 2 * Patch; ++k)
            s += rows[k][x];
        const float likeness = s * (1 / PatchArea);
        wY[x] = falloff(std::max(likeness - w.OffY, 0.0f) * w.InvY);
        wC[x] = falloff(std::max(likeness - w.OffC, 0.0f) * w.InvC);
    }
}

// Several offsets' weighted values of the pixels [from, to) added to a row's sums, the offsets
// in order: for offset i, its weights wY[i], wC[i] and the values it weighs y[i], cb[i], cr[i].
struct TTerms {
    int Count = 0;
    const float *WY[2 * Search + 1], *WC[2 * Search + 1];
    const float *Y[2 * Search + 1], *Cb[2 * Search + 1], *Cr[2 * Search + 1];
};

inline void addRow(const TTerms &t, const TRowSums &sums, int from, int to)
{
    for (int x = from; x < to; ++x) {
        float W = sums.W[x], Y = sums.Y[x], Wc = sums.Wc[x], Cb = sums.Cb[x], Cr = sums.Cr[x];
        for (int i = 0; i < t.Count; ++i) {
            const float wy = t.WY[i][x], wc = t.WC[i][x];
            W += wy;
            Y += wy * t.Y[i][x];
            Wc += wc;
            Cb += wc * t.Cb[i][x];
            Cr += wc * t.Cr[i][x];
        }
        sums.W[x] = W, sums.Y[x] = Y, sums.Wc[x] = Wc, sums.Cb[x] = Cb, sums.Cr[x] = Cr;
    }
}

struct TScalar {
    static void Weigh(const float *const *rows, const TWeighing &w, float *wY, float *wC, int to)
    {
        weighRow(rows, w, wY, wC, 0, to);
    }
    static void Add(const TTerms &t, const TRowSums &sums, int to) { addRow(t, sums, 0, to); }
};

#if defined(__x86_64__) || defined(__i386__)
// falloff(max(likeness − offset, 0) × inverse) for eight pixels.
[[gnu::target("avx2")]] inline __m256 fallAvx2(__m256 likeness, __m256 offset, __m256 inverse)
{
    const __m256 zero = _mm256_setzero_ps();
    const __m256 a = _mm256_mul_ps(_mm256_max_ps(_mm256_sub_ps(likeness, offset), zero), inverse);
    __m256 v = _mm256_max_ps(
        _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(a, _mm256_set1_ps(1.0f / 16))), zero);
    v = _mm256_mul_ps(v, v);
    v = _mm256_mul_ps(v, v);
    v = _mm256_mul_ps(v, v);
    return _mm256_mul_ps(v, v);
}

// The same eight pixels at a time, each step the scalar one's (no fused multiply-add: every
// processor gives the same pixels).
struct TAvx2 {
    [[gnu::target("avx2")]] static void Weigh(const float *const *rows, const TWeighing &w,
                                              float *wY, float *wC, int to)
    {
        const __m256 area = _mm256_set1_ps(1 / PatchArea);
        const __m256 offY = _mm256_set1_ps(w.OffY), invY = _mm256_set1_ps(w.InvY),
                     offC = _mm256_set1_ps(w.OffC), invC = _mm256_set1_ps(w.InvC);
        int x = 0;
        for (; x + 8 <= to; x += 8) {
            __m256 s = _mm256_loadu_ps(rows[0] + x);
            for (int k = 1; k <= 2 * Patch; ++k)
                s = _mm256_add_ps(s, _mm256_loadu_ps(rows[k] + x));
            const __m256 likeness = _mm256_mul_ps(s, area);
            _mm256_storeu_ps(wY + x, fallAvx2(likeness, offY, invY));
            _mm256_storeu_ps(wC + x, fallAvx2(likeness, offC, invC));
        }
        weighRow(rows, w, wY, wC, x, to);
    }
    [[gnu::target("avx2")]] static void Add(const TTerms &t, const TRowSums &sums, int to)
    {
        int x = 0;
        for (; x + 8 <= to; x += 8) {
            __m256 W = _mm256_loadu_ps(sums.W + x), Y = _mm256_loadu_ps(sums.Y + x),
                   Wc = _mm256_loadu_ps(sums.Wc + x), Cb = _mm256_loadu_ps(sums.Cb + x),
                   Cr = _mm256_loadu_ps(sums.Cr + x);
            for (int i = 0; i < t.Count; ++i) {
                const __m256 wy = _mm256_loadu_ps(t.WY[i] + x), wc = _mm256_loadu_ps(t.WC[i] + x);
                W = _mm256_add_ps(W, wy);
                Y = _mm256_add_ps(Y, _mm256_mul_ps(wy, _mm256_loadu_ps(t.Y[i] + x)));
                Wc = _mm256_add_ps(Wc, wc);
                Cb = _mm256_add_ps(Cb, _mm256_mul_ps(wc, _mm256_loadu_ps(t.Cb[i] + x)));
                Cr = _mm256_add_ps(Cr, _mm256_mul_ps(wc, _mm256_loadu_ps(t.Cr[i] + x)));
            }
            _mm256_storeu_ps(sums.W + x, W);
            _mm256_storeu_ps(sums.Y + x, Y);
            _mm256_storeu_ps(sums.Wc + x, Wc);
            _mm256_storeu_ps(sums.Cb + x, Cb);
            _mm256_storeu_ps(sums.Cr + x, Cr);
        }
        addRow(t, sums, x, to);
    }
};

// The same sixteen pixels at a time where the processor has AVX-512. (GCC 12's AVX-512
// headers start vectors from deliberately undefined values, which its own warnings then
// report: a known false positive.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
[[gnu::target("avx512f")]] inline __m512 fallAvx512(__m512 likeness, __m512 offset, __m512 inverse)
{
    const __m512 zero = _mm512_setzero_ps();
    const __m512 a = _mm512_mul_ps(_mm512_max_ps(_mm512_sub_ps(likeness, offset), zero), inverse);
    __m512 v = _mm512_max_ps(
        _mm512_sub_ps(_mm512_set1_ps(1.0f), _mm512_mul_ps(a, _mm512_set1_ps(1.0f / 16))), zero);
    v = _mm512_mul_ps(v, v);
    v = _mm512_mul_ps(v, v);
    v = _mm512_mul_ps(v, v);
    return _mm512_mul_ps(v, v);
}

struct TAvx512 {
    [[gnu::target("avx512f")]] static void Weigh(const float *const *rows, const TWeighing &w,
                                                 float *wY, float *wC, int to)
    {
        const __m512 area = _mm512_set1_ps(1 / PatchArea);
        const __m512 offY = _mm512_set1_ps(w.OffY), invY = _mm512_set1_ps(w.InvY),
                     offC = _mm512_set1_ps(w.OffC), invC = _mm512_set1_ps(w.InvC);
        int x = 0;
        for (; x + 16 <= to; x += 16) {
            __m512 s = _mm512_loadu_ps(rows[0] + x);
            for (int k = 1; k <= 2 * Patch; ++k)
                s = _mm512_add_ps(s, _mm512_loadu_ps(rows[k] + x));
            const __m512 likeness = _mm512_mul_ps(s, area);
            _mm512_storeu_ps(wY + x, fallAvx512(likeness, offY, invY));
            _mm512_storeu_ps(wC + x, fallAvx512(likeness, offC, invC));
        }
        weighRow(rows, w, wY, wC, x, to);
    }
    [[gnu::target("avx512f")]] static void Add(const TTerms &t, const TRowSums &sums, int to)
    {
        int x = 0;
        for (; x + 16 <= to; x += 16) {
            __m512 W = _mm512_loadu_ps(sums.W + x), Y = _mm512_loadu_ps(sums.Y + x),
                   Wc = _mm512_loadu_ps(sums.Wc + x), Cb = _mm512_loadu_ps(sums.Cb + x),
                   Cr = _mm512_loadu_ps(sums.Cr + x);
            for (int i = 0; i < t.Count; ++i) {
                const __m512 wy = _mm512_loadu_ps(t.WY[i] + x), wc = _mm512_loadu_ps(t.WC[i] + x);
                W = _mm512_add_ps(W, wy);
                Y = _mm512_add_ps(Y, _mm512_mul_ps(wy, _mm512_loadu_ps(t.Y[i] + x)));
                Wc = _mm512_add_ps(Wc, wc);
                Cb = _mm512_add_ps(Cb, _mm512_mul_ps(wc, _mm512_loadu_ps(t.Cb[i] + x)));
                Cr = _mm512_add_ps(Cr, _mm512_mul_ps(wc, _mm512_loadu_ps(t.Cr[i] + x)));
            }
            _mm512_storeu_ps(sums.W + x, W);
            _mm512_storeu_ps(sums.Y + x, Y);
            _mm512_storeu_ps(sums.Wc + x, Wc);
            _mm512_storeu_ps(sums.Cb + x, Cb);
            _mm512_storeu_ps(sums.Cr + x, Cr);
        }
        addRow(t, sums, x, to);
    }
};
#pragma GCC diagnostic pop
#endif

// The rows [y0, y1) of the region denoised into Y, Cb, Cr (rows of the region's width). Two
// pixels an offset d apart weigh each other alike (p's neighbourhood against q's is q's
// against p's), so each such pair's weight is worked out once, for half the offsets, and
// given to both: p the value of q, q that of p. The weights are worked out for the rows from
// `Search` above the tile and the columns `Search` beyond it on each side, whose partners may
// lie in it. The offsets of one row apart go together, so that a row's sums are read and
// written once for all of them; the rows' squared differences are kept for the five rows of
// a patch only. Every pixel's sums take the same terms in the same order whatever the tiles.
// What a tile's work holds, kept from one tile to the next (fresh memory is slow to touch).
struct TWork {
    std::vector<float> Diff, Across, Weights, W, Wc, Y, Cb, Cr;
};
// A tile: rows [Y0, Y1), columns [X0, X1).
struct TPart {
    int Y0, Y1, X0, X1;
};

template <typename TKernel>
[[gnu::always_inline]] inline void
denoiseRowsBody(const TPadded &Y, const TPadded &Cb, const TPadded &Cr, const TWeighing &w,
                const TPart &part, float *outY, float *outCb, float *outCr, TWork &work)
{
    constexpr int Offsets = 2 * Search + 1, PatchRows = 2 * Patch + 1;
    const int y0 = part.Y0, y1 = part.Y1, x0 = part.X0;
    const int W = part.X1 - x0, rows = y1 - y0;
    // Row y of a plane at the part's first column.
    auto at = [x0](const TPadded &plane, int y) { return plane.Row(y) + x0; };
    // The pixels weighed: rows [y0 − Search, y1), columns [−Search, W + Search).
    const int pRows = rows + Search, pW = W + 2 * Search, dRows = pRows + 2 * Patch;
    const std::size_t n = std::size_t(rows) * std::size_t(W), weighed = std::size_t(pW);
    std::vector<float> &diff = work.Diff, &across = work.Across, &weights = work.Weights;
    diff.resize(std::size_t(pW + 2 * Patch));
    // For each offset of the row: the last five rows' sums of squared differences along the
    // patch (a ring), and the weights of the row weighed.
    across.resize(std::size_t(Offsets * PatchRows) * weighed);
    weights.resize(std::size_t(2 * Offsets) * weighed);
    auto ring = [&](int i, int r) {
        return across.data() + std::size_t(i * PatchRows + r % PatchRows) * weighed;
    };
    auto wYOf = [&](int i) { return weights.data() + std::size_t(2 * i) * weighed; };
    auto wCOf = [&](int i) { return weights.data() + std::size_t(2 * i + 1) * weighed; };
    // The centre, of weight 1.
    std::vector<float> &sumW = work.W, &sumWc = work.Wc, &sumY = work.Y, &sumCb = work.Cb,
                       &sumCr = work.Cr;
    sumW.assign(n, 1);
    sumWc.assign(n, 1);
    sumY.resize(n);
    sumCb.resize(n);
    sumCr.resize(n);
    for (int r = 0; r < rows; ++r) {
        const std::size_t o = std::size_t(r) * std::size_t(W);
        std::copy_n(at(Y, y0 + r), W, sumY.data() + o);
        std::copy_n(at(Cb, y0 + r), W, sumCb.data() + o);
        std::copy_n(at(Cr, y0 + r), W, sumCr.data() + o);
    }
    auto sumsOf = [&](int r) {
        const std::size_t o = std::size_t(r) * std::size_t(W);
        return TRowSums{sumW.data() + o, sumWc.data() + o, sumY.data() + o, sumCb.data() + o,
                        sumCr.data() + o};
    };
    for (int dy = 0; dy <= Search; ++dy) {
        const int firstDx = dy == 0 ? 1 : -Search, count = Search - firstDx + 1;
        for (int r = 0; r < dRows; ++r) {
            // Squared differences to the pixels (dx, dy) away, summed along each row's patch.
            const int row = y0 - Search - Patch + r;
            for (int i = 0; i < count; ++i) {
                const int dx = firstDx + i;
                const float *a = at(Y, row) - Search - Patch;
                const float *b = at(Y, row + dy) - Search - Patch + dx;
                for (int x = 0; x < pW + 2 * Patch; ++x) {
                    const float d = a[x] - b[x];
                    diff[std::size_t(x)] = d * d;
                }
                float *out = ring(i, r);
                for (int x = 0; x < pW; ++x) {
                    float s = 0;
                    for (int k = 0; k <= 2 * Patch; ++k)
                        s += diff[std::size_t(x + k)];
                    out[x] = s;
                }
            }
            if (r < 2 * Patch)
                continue;
            const int p = row - Patch; // the row weighed; its partners' is p + dy
            for (int i = 0; i < count; ++i) {
                const float *patch[PatchRows];
                for (int k = 0; k < PatchRows; ++k)
                    patch[k] = ring(i, r - 2 * Patch + k);
                TKernel::Weigh(patch, w, wYOf(i), wCOf(i), pW);
            }
            // Columns [0, W) of the weights are the tile's pixels'.
            if (p >= y0) {
                TTerms t;
                t.Count = count;
                for (int i = 0; i < count; ++i) {
                    const int dx = firstDx + i;
                    t.WY[i] = wYOf(i) + Search, t.WC[i] = wCOf(i) + Search;
                    t.Y[i] = at(Y, p + dy) + dx, t.Cb[i] = at(Cb, p + dy) + dx,
                    t.Cr[i] = at(Cr, p + dy) + dx;
                }
                TKernel::Add(t, sumsOf(p - y0), W);
            }
            if (p + dy >= y0 && p + dy < y1) {
                TTerms t;
                t.Count = count;
                for (int i = 0; i < count; ++i) {
                    const int dx = firstDx + i;
                    t.WY[i] = wYOf(i) + Search - dx, t.WC[i] = wCOf(i) + Search - dx;
                    t.Y[i] = at(Y, p) - dx, t.Cb[i] = at(Cb, p) - dx, t.Cr[i] = at(Cr, p) - dx;
                }
                TKernel::Add(t, sumsOf(p + dy - y0), W);
            }
        }
    }
    // The means (the sums' own pointers taken once: the stores could otherwise be theirs).
    const float *__restrict sW = sumW.data(), *__restrict sWc = sumWc.data(),
                            *__restrict sY = sumY.data(), *__restrict sCb = sumCb.data(),
                            *__restrict sCr = sumCr.data();
    for (int r = 0; r < rows; ++r) {
        const std::size_t o = std::size_t(r) * std::size_t(W);
        float *__restrict oY = outY + o, *__restrict oCb = outCb + o, *__restrict oCr = outCr + o;
        const float *y = at(Y, y0 + r), *cb = at(Cb, y0 + r), *cr = at(Cr, y0 + r);
        if (w.Luma)
            for (int x = 0; x < W; ++x)
                oY[x] = sY[o + x] / sW[o + x];
        else
            std::copy_n(y, W, oY);
        if (w.Colour)
            for (int x = 0; x < W; ++x) {
                oCb[x] = sCb[o + x] / sWc[o + x];
                oCr[x] = sCr[o + x] / sWc[o + x];
            }
        else {
            std::copy_n(cb, W, oCb);
            std::copy_n(cr, W, oCr);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same in AVX-512's or AVX2's wider vectors where the processor has them.
[[gnu::target("avx512f")]] void denoiseRowsAvx512(const TPadded &Y, const TPadded &Cb,
                                                  const TPadded &Cr, const TWeighing &w,
                                                  const TPart &part, float *outY, float *outCb,
                                                  float *outCr, TWork &work)
{
    denoiseRowsBody<TAvx512>(Y, Cb, Cr, w, part, outY, outCb, outCr, work);
}
[[gnu::target("avx2")]] void denoiseRowsAvx2(const TPadded &Y, const TPadded &Cb, const TPadded &Cr,
                                             const TWeighing &w, const TPart &part, float *outY,
                                             float *outCb, float *outCr, TWork &work)
{
    denoiseRowsBody<TAvx2>(Y, Cb, Cr, w, part, outY, outCb, outCr, work);
}
#endif

void denoiseRows(const TPadded &Y, const TPadded &Cb, const TPadded &Cr, const TWeighing &w,
                 const TPart &part, float *outY, float *outCb, float *outCr, TWork &work)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx512 = __builtin_cpu_supports("avx512f"),
                      avx2 = __builtin_cpu_supports("avx2");
    if (avx512)
        return denoiseRowsAvx512(Y, Cb, Cr, w, part, outY, outCb, outCr, work);
    if (avx2)
        return denoiseRowsAvx2(Y, Cb, Cr, w, part, outY, outCb, outCr, work);
#endif
    denoiseRowsBody<TScalar>(Y, Cb, Cr, w, part, outY, outCb, outCr, work);
}

// A row's pixels as Y, B − Y and R − Y (0…1), and back (rounded, held to the levels).
[[gnu::always_inline]] inline void toPlanesBody(const uchar *line, bool deep, int W,
                                                float *__restrict py, float *__restrict pcb,
                                                float *__restrict pcr)
{
    if (deep) {
        const auto *p = reinterpret_cast<const quint16 *>(line);
        for (int x = 0; x < W; ++x) {
            const float r = p[4 * x + 0] / 65535.0f, g = p[4 * x + 1] / 65535.0f,
                        b = p[4 * x + 2] / 65535.0f;
            py[x] = 0.2126f * r + 0.7152f * g + 0.0722f * b;
            pcb[x] = b - py[x];
            pcr[x] = r - py[x];
        }
        return;
    }
    for (int x = 0; x < W; ++x) {
        const float r = line[4 * x + 2] / 255.0f, g = line[4 * x + 1] / 255.0f,
                    b = line[4 * x + 0] / 255.0f;
        py[x] = 0.2126f * r + 0.7152f * g + 0.0722f * b;
        pcb[x] = b - py[x];
        pcr[x] = r - py[x];
    }
}

[[gnu::always_inline]] inline void fromPlanesBody(const float *__restrict y,
                                                  const float *__restrict cb,
                                                  const float *__restrict cr, bool deep, int W,
                                                  uchar *__restrict line)
{
    auto level = [](float v, float top) { return std::clamp(v, 0.0f, 1.0f) * top + 0.5f; };
    if (deep) {
        auto *p = reinterpret_cast<quint16 *>(line);
        for (int x = 0; x < W; ++x) {
            const float R = y[x] + cr[x], B = y[x] + cb[x];
            const float G = (y[x] - 0.2126f * R - 0.0722f * B) / 0.7152f;
            p[4 * x + 0] = quint16(level(R, 65535));
            p[4 * x + 1] = quint16(level(G, 65535));
            p[4 * x + 2] = quint16(level(B, 65535));
        }
        return;
    }
    for (int x = 0; x < W; ++x) {
        const float R = y[x] + cr[x], B = y[x] + cb[x];
        const float G = (y[x] - 0.2126f * R - 0.0722f * B) / 0.7152f;
        line[4 * x + 2] = uchar(int(level(R, 255)));
        line[4 * x + 1] = uchar(int(level(G, 255)));
        line[4 * x + 0] = uchar(int(level(B, 255)));
    }
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void toPlanesAvx2(const uchar *line, bool deep, int W, float *py,
                                          float *pcb, float *pcr)
{
    toPlanesBody(line, deep, W, py, pcb, pcr);
}
// An encoded value's level of 255 for eight pixels, as the one pixel's.
[[gnu::target("avx2")]] inline __m256i level8(__m256 v)
{
    const __m256 held = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1));
    return _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(held, _mm256_set1_ps(255)), _mm256_set1_ps(0.5f)));
}

[[gnu::target("avx2")]] void fromPlanesAvx2(const float *y, const float *cb, const float *cr,
                                            bool deep, int W, uchar *line)
{
    if (deep)
        return fromPlanesBody(y, cb, cr, deep, W, line);
    // Eight pixels at a time, each step the one pixel's; the alpha kept.
    int x = 0;
    for (; x + 8 <= W; x += 8) {
        const __m256 Y = _mm256_loadu_ps(y + x);
        const __m256 R = _mm256_add_ps(Y, _mm256_loadu_ps(cr + x));
        const __m256 B = _mm256_add_ps(Y, _mm256_loadu_ps(cb + x));
        const __m256 G =
            _mm256_div_ps(_mm256_sub_ps(_mm256_sub_ps(Y, _mm256_mul_ps(_mm256_set1_ps(0.2126f), R)),
                                        _mm256_mul_ps(_mm256_set1_ps(0.0722f), B)),
                          _mm256_set1_ps(0.7152f));
        auto *at = reinterpret_cast<__m256i *>(line + 4 * x);
        const __m256i alpha =
            _mm256_and_si256(_mm256_loadu_si256(at), _mm256_set1_epi32(int(0xFF000000u)));
        _mm256_storeu_si256(
            at, _mm256_or_si256(
                    alpha,
                    _mm256_or_si256(_mm256_slli_epi32(level8(R), 16),
                                    _mm256_or_si256(_mm256_slli_epi32(level8(G), 8), level8(B)))));
    }
    fromPlanesBody(y + x, cb + x, cr + x, deep, W - x, line + 4 * x);
}
#endif

void toPlanes(const uchar *line, bool deep, int W, float *py, float *pcb, float *pcr)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return toPlanesAvx2(line, deep, W, py, pcb, pcr);
#endif
    toPlanesBody(line, deep, W, py, pcb, pcr);
}

void fromPlanes(const float *y, const float *cb, const float *cr, bool deep, int W, uchar *line)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return fromPlanesAvx2(y, cb, cr, deep, W, line);
#endif
    fromPlanesBody(y, cb, cr, deep, W, line);
}

void TDenoise::Process(const TRecipe &recipe, TRegion &region) const
{
    QImage &picture = region.Pixels;
    if (picture.isNull())
        return;
    const QImage::Format format = picture.format(), straight = LinearLight::StraightFormat(picture);
    if (format != straight)
        picture.convertTo(straight);
    const bool deep = picture.depth() == 64;
    const int W = picture.width(), H = picture.height();
    uchar *bits = picture.bits(); // once: bits() on a shared picture would copy it
    const qsizetype pitch = picture.bytesPerLine();

    TPadded Y(W, H), Cb(W, H), Cr(W, H);
    TParallel::ForBlocks(0, H - 1, 16, [&](int first, int last) {
        for (int y = first; y <= last; ++y)
            toPlanes(bits + y * pitch, deep, W, Y.Row(y), Cb.Row(y), Cr.Row(y));
    });
    Y.RepeatEdges();
    Cb.RepeatEdges();
    Cr.RepeatEdges();

    // Likeness is the mean squared difference of the neighbourhoods, less what the noise alone
    // gives (twice its variance), over h².
    const float sigmaY = float(luma(recipe) / 100) * NoiseAtFull;
    const float sigmaC = float(colour(recipe) / 100) * NoiseAtFull;
    const float hY = LumaScale * sigmaY, hC = ColourScale * sigmaC;
    const TWeighing weighing{2 * sigmaY * sigmaY, hY > 0 ? 1 / (hY * hY) : 0,
                             2 * sigmaC * sigmaC, hC > 0 ? 1 / (hC * hC) : 0,
                             sigmaY > 0,          sigmaC > 0};
    // Tiles of rows and columns (a tile's sums, weights and rows of differences held near the
    // processor), a few a block, for each block's work to be kept from tile to tile.
    const int across = std::max(1, (W + StripColumns - 1) / StripColumns);
    const int tiles = (H + TileRows - 1) / TileRows * across;
    const int grain = std::max(1, tiles / (4 * TParallel::Concurrency()));
    const int bytes = deep ? 8 : 4;
    TParallel::ForBlocks(0, tiles - 1, grain, [&](int firstTile, int lastTile) {
        std::vector<float> outY, outCb, outCr;
        TWork work;
        for (int tile = firstTile; tile <= lastTile; ++tile) {
            const int y0 = tile / across * TileRows, strip = tile % across;
            const TPart part{y0, std::min(H, y0 + TileRows), W * strip / across,
                             W * (strip + 1) / across};
            const int w = part.X1 - part.X0;
            const std::size_t n = std::size_t(part.Y1 - y0) * std::size_t(w);
            outY.resize(n);
            outCb.resize(n);
            outCr.resize(n);
            denoiseRows(Y, Cb, Cr, weighing, part, outY.data(), outCb.data(), outCr.data(), work);
            // Back to the channels.
            for (int y = y0; y < part.Y1; ++y) {
                const std::size_t o = std::size_t(y - y0) * std::size_t(w);
                fromPlanes(outY.data() + o, outCb.data() + o, outCr.data() + o, deep, w,
                           bits + y * pitch + part.X0 * bytes);
            }
        }
    });
    if (format != straight)
        picture.convertTo(format);
}

const TDenoise instance;
} // namespace
const TOperation &Denoise = instance;
} // namespace Operations
