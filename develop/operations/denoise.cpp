// Noise reduction: non-local means on the luma and the colour apart (the encoded values as
// Y, B − Y and R − Y). Each pixel becomes the mean of the pixels within three of it whose
// neighbourhoods (5 × 5) look like its own, weighted by how alike they are: edges and texture
// repeat along themselves and are kept, noise does not and is averaged away. (A wider search
// gains nothing on photos: bench/detail.py.) The luma's amount
// is the noise it is meant for (100: a standard deviation of 20 levels); the colour's the same
// for the colour blotches, which are weighed by the luma's likeness and the colour's own.
#include "develop/operation.h"

#include "linearlight.h"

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
constexpr int TileRows = 64;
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
struct TPadded {
    static constexpr int Border = Search + Patch;
    int Width = 0, Height = 0, Stride = 0;
    std::vector<float> V;
    TPadded(int w, int h)
        : Width(w), Height(h), Stride(w + 2 * Border),
          V(std::size_t(Stride) * std::size_t(h + 2 * Border))
    {
    }
    // Row y (−Border to Height + Border), at its pixel 0.
    float *Row(int y) { return V.data() + std::size_t(y + Border) * std::size_t(Stride) + Border; }
    const float *Row(int y) const
    {
        return V.data() + std::size_t(y + Border) * std::size_t(Stride) + Border;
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

// One offset's weights for the pixels [from, to) of a row, added to the row's sums: `col` the
// patch rows' sums along the row, five rows `stride` apart; s* the offset pixels' values.
inline void weighRow(const float *col, std::size_t stride, const float *sy, const float *scb,
                     const float *scr, const TWeighing &w, bool centre, const TRowSums &sums,
                     int from, int to)
{
    for (int x = from; x < to; ++x) {
        float s = 0;
        for (int k = 0; k <= 2 * Patch; ++k)
            s += col[std::size_t(k) * stride + std::size_t(x)];
        const float likeness = s * (1 / PatchArea);
        const float wY = centre ? 1.0f : falloff(std::max(likeness - w.OffY, 0.0f) * w.InvY);
        const float wC = centre ? 1.0f : falloff(std::max(likeness - w.OffC, 0.0f) * w.InvC);
        sums.W[x] += wY;
        sums.Y[x] += wY * sy[x];
        sums.Wc[x] += wC;
        sums.Cb[x] += wC * scb[x];
        sums.Cr[x] += wC * scr[x];
    }
}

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

[[gnu::target("avx2")]] inline void addAvx2(float *sum, __m256 v)
{
    _mm256_storeu_ps(sum, _mm256_add_ps(_mm256_loadu_ps(sum), v));
}

// The same eight pixels at a time, each step the scalar one's (no fused multiply-add: every
// processor gives the same pixels).
[[gnu::target("avx2")]] void weighRowAvx2(const float *col, std::size_t stride, const float *sy,
                                          const float *scb, const float *scr, const TWeighing &w,
                                          bool centre, const TRowSums &sums, int to)
{
    int x = 0;
    if (!centre) {
        const __m256 area = _mm256_set1_ps(1 / PatchArea);
        const __m256 offY = _mm256_set1_ps(w.OffY), invY = _mm256_set1_ps(w.InvY),
                     offC = _mm256_set1_ps(w.OffC), invC = _mm256_set1_ps(w.InvC);
        for (; x + 8 <= to; x += 8) {
            __m256 s = _mm256_loadu_ps(col + x);
            for (int k = 1; k <= 2 * Patch; ++k)
                s = _mm256_add_ps(s, _mm256_loadu_ps(col + std::size_t(k) * stride + x));
            const __m256 likeness = _mm256_mul_ps(s, area);
            const __m256 wY = fallAvx2(likeness, offY, invY), wC = fallAvx2(likeness, offC, invC);
            addAvx2(sums.W + x, wY);
            addAvx2(sums.Y + x, _mm256_mul_ps(wY, _mm256_loadu_ps(sy + x)));
            addAvx2(sums.Wc + x, wC);
            addAvx2(sums.Cb + x, _mm256_mul_ps(wC, _mm256_loadu_ps(scb + x)));
            addAvx2(sums.Cr + x, _mm256_mul_ps(wC, _mm256_loadu_ps(scr + x)));
        }
    }
    weighRow(col, stride, sy, scb, scr, w, centre, sums, x, to);
}
#endif

// The rows [y0, y1) of the region denoised into Y, Cb, Cr (rows of the region's width). The
// loops run along rows with no edge to mind, for the compiler to make vector code of them;
// `weigh` adds one offset's weights to a row's sums.
template <typename TWeigh>
[[gnu::always_inline]] inline void
denoiseRowsBody(const TPadded &Y, const TPadded &Cb, const TPadded &Cr, const TWeighing &w, int y0,
                int y1, float *outY, float *outCb, float *outCr, TWeigh weigh)
{
    const int W = Y.Width, rows = y1 - y0, dRows = rows + 2 * Patch;
    const std::size_t n = std::size_t(rows) * std::size_t(W);
    std::vector<float> diff(std::size_t(W + 2 * Patch)),
        across(std::size_t(dRows) * std::size_t(W));
    std::vector<float> sumW(n, 0), sumWc(n, 0), sumY(n, 0), sumCb(n, 0), sumCr(n, 0);
    for (int dy = -Search; dy <= Search; ++dy)
        for (int dx = -Search; dx <= Search; ++dx) {
            // Squared differences to the pixel (dx, dy) away, summed along each row's patch.
            for (int r = 0; r < dRows; ++r) {
                const float *a = Y.Row(y0 - Patch + r) - Patch;
                const float *b = Y.Row(y0 - Patch + r + dy) - Patch + dx;
                for (int x = 0; x < W + 2 * Patch; ++x) {
                    const float d = a[x] - b[x];
                    diff[std::size_t(x)] = d * d;
                }
                float *out = across.data() + std::size_t(r) * std::size_t(W);
                for (int x = 0; x < W; ++x) {
                    float s = 0;
                    for (int k = 0; k <= 2 * Patch; ++k)
                        s += diff[std::size_t(x + k)];
                    out[x] = s;
                }
            }
            const bool centre = dx == 0 && dy == 0;
            for (int r = 0; r < rows; ++r) {
                const std::size_t o = std::size_t(r) * std::size_t(W);
                weigh(across.data() + o, std::size_t(W), Y.Row(y0 + r + dy) + dx,
                      Cb.Row(y0 + r + dy) + dx, Cr.Row(y0 + r + dy) + dx, w, centre,
                      TRowSums{sumW.data() + o, sumWc.data() + o, sumY.data() + o, sumCb.data() + o,
                               sumCr.data() + o},
                      W);
            }
        }
    for (int r = 0; r < rows; ++r) {
        const float *y = Y.Row(y0 + r), *cb = Cb.Row(y0 + r), *cr = Cr.Row(y0 + r);
        for (int x = 0; x < W; ++x) {
            const std::size_t o = std::size_t(r) * std::size_t(W) + std::size_t(x);
            outY[o] = w.Luma ? sumY[o] / sumW[o] : y[x];
            outCb[o] = w.Colour ? sumCb[o] / sumWc[o] : cb[x];
            outCr[o] = w.Colour ? sumCr[o] / sumWc[o] : cr[x];
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same in AVX2's wider vectors where the processor has them.
[[gnu::target("avx2")]] void denoiseRowsAvx2(const TPadded &Y, const TPadded &Cb, const TPadded &Cr,
                                             const TWeighing &w, int y0, int y1, float *outY,
                                             float *outCb, float *outCr)
{
    denoiseRowsBody(Y, Cb, Cr, w, y0, y1, outY, outCb, outCr, weighRowAvx2);
}
#endif

void denoiseRows(const TPadded &Y, const TPadded &Cb, const TPadded &Cr, const TWeighing &w, int y0,
                 int y1, float *outY, float *outCb, float *outCr)
{
#if defined(__x86_64__) || defined(__i386__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return denoiseRowsAvx2(Y, Cb, Cr, w, y0, y1, outY, outCb, outCr);
#endif
    denoiseRowsBody(
        Y, Cb, Cr, w, y0, y1, outY, outCb, outCr,
        [](const float *col, std::size_t stride, const float *sy, const float *scb,
           const float *scr, const TWeighing &weighing, bool centre, const TRowSums &sums,
           int to) { weighRow(col, stride, sy, scb, scr, weighing, centre, sums, 0, to); });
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
        for (int y = first; y <= last; ++y) {
            float *py = Y.Row(y), *pcb = Cb.Row(y), *pcr = Cr.Row(y);
            for (int x = 0; x < W; ++x) {
                float c[3];
                if (deep) {
                    const QRgba64 p = reinterpret_cast<const QRgba64 *>(bits + y * pitch)[x];
                    c[0] = p.red() / 65535.0f, c[1] = p.green() / 65535.0f,
                    c[2] = p.blue() / 65535.0f;
                } else {
                    const QRgb p = reinterpret_cast<const QRgb *>(bits + y * pitch)[x];
                    c[0] = qRed(p) / 255.0f, c[1] = qGreen(p) / 255.0f, c[2] = qBlue(p) / 255.0f;
                }
                py[x] = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
                pcb[x] = c[2] - py[x];
                pcr[x] = c[0] - py[x];
            }
        }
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
    const int tiles = (H + TileRows - 1) / TileRows;
    TParallel::ForBlocks(0, tiles - 1, 1, [&](int firstTile, int lastTile) {
        std::vector<float> outY, outCb, outCr;
        for (int tile = firstTile; tile <= lastTile; ++tile) {
            const int y0 = tile * TileRows, y1 = std::min(H, y0 + TileRows);
            const std::size_t n = std::size_t(y1 - y0) * std::size_t(W);
            outY.resize(n);
            outCb.resize(n);
            outCr.resize(n);
            denoiseRows(Y, Cb, Cr, weighing, y0, y1, outY.data(), outCb.data(), outCr.data());
            // Back to the channels.
            for (int y = y0; y < y1; ++y)
                for (int x = 0; x < W; ++x) {
                    const std::size_t o = std::size_t(y - y0) * std::size_t(W) + std::size_t(x);
                    const float R = outY[o] + outCr[o], B = outY[o] + outCb[o];
                    const float G = (outY[o] - 0.2126f * R - 0.0722f * B) / 0.7152f;
                    if (deep) {
                        QRgba64 &p = reinterpret_cast<QRgba64 *>(bits + y * pitch)[x];
                        p.setRed(quint16(LinearLight::ToLevel(R, 65535)));
                        p.setGreen(quint16(LinearLight::ToLevel(G, 65535)));
                        p.setBlue(quint16(LinearLight::ToLevel(B, 65535)));
                    } else {
                        QRgb &p = reinterpret_cast<QRgb *>(bits + y * pitch)[x];
                        p = (p & 0xFF000000u) | LinearLight::ToLevel(R, 255) << 16 |
                            LinearLight::ToLevel(G, 255) << 8 | LinearLight::ToLevel(B, 255);
                    }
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
