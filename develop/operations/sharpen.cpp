// Capture sharpening: the detail the lens and the sensor's filter blurred away, brought back
// by Richardson–Lucy deconvolution of the luma (the encoded values' Rec. 709 mix) with a
// Gaussian of the radius, as raw developers' capture sharpening does; each channel gets the
// luma's change, so colours keep their differences. The amount is how far it goes (its
// iterations). No pixel is taken more than a twentieth of the step past the lightest or
// darkest of its neighbours as they were (within twice the blur's reach), so a hard edge
// gains no halo; changes below the noise of a flat area are left out.
//
// On 8-bit photos blurred by σ = 1 it gains as much as 20 iterations of Richardson–Lucy with
// the true blur on each channel (bench/detail.py).
#include "develop/operation.h"

#include "linearlight.h"

#include "core/threading.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Operations
{
namespace
{
constexpr int MostIterations = 30;
// Rows of a band a tall picture is sharpened in (with its margin above and below).
constexpr int StripRows = 1024;
// Below this blur (in the picture's own pixels, as a working copy makes it smaller) there is
// nothing left to bring back.
constexpr double SmallestSigma = 0.3;
// Changes of luma under this (a fifth of an 8-bit level) are the noise of a flat area: left out.
constexpr float Threshold = 0.2f / 255;
// How far past its neighbours' lightest and darkest a pixel may go, as a share of their step.
constexpr float Overshoot = 0.05f;

struct TPlane {
    int Width = 0, Height = 0;
    std::vector<float> V;
    float &at(int x, int y) { return V[std::size_t(y) * std::size_t(Width) + std::size_t(x)]; }
    float at(int x, int y) const { return V[std::size_t(y) * std::size_t(Width) + std::size_t(x)]; }
};

class TSharpen final : public TOperation
{
public:
    TSharpen()
        : TOperation("sharpen", TKind::Spatial,
                     {
                         {.Key = "sharpen",
                          .Caption = "Sharpen",
                          .Help = "capture sharpening: the detail the lens blurred brought back "
                                  "(deconvolution of the luma), 0 to 100, and the blur's radius",
                          .Min = 0,
                          .Max = 100,
                          .Default = 0,
                          .Argument = "N[,RADIUS]",
                          .Then = "sharpen_radius"},
                         {.Key = "sharpen_radius",
                          .Caption = "Radius",
                          .Help = "the blur sharpening undoes, in pixels: 0.5 to 3 (default 1)",
                          .Min = 0.5,
                          .Max = 3,
                          .Default = 1,
                          .Steps = 10,
                          .Unit = " px"},
                     })
    {
    }
    bool Active(const TRecipe &recipe) const override { return amount(recipe) > 0; }
    int Margin(const TRecipe &recipe, double scale) const override
    {
        const double sigma = sigmaAt(recipe, scale);
        if (sigma < SmallestSigma)
            return 0;
        // Each iteration reads a blur's reach twice; the halo's bounds their own.
        return iterations(recipe) * 2 * reach(sigma) + bounds(sigma);
    }
    void Process(const TRecipe &recipe, TRegion &region) const override;

private:
    // The work on a part of the picture held whole (its planes a few times its size).
    void processWhole(const TRecipe &recipe, QImage &picture, double sigma) const;
    double amount(const TRecipe &r) const { return Value(r, Parameters()[0]); }
    int iterations(const TRecipe &r) const
    {
        return std::max(1, int(std::ceil(amount(r) / 100 * MostIterations)));
    }
    double sigmaAt(const TRecipe &r, double scale) const
    {
        return Value(r, Parameters()[1]) * scale;
    }
    static int reach(double sigma) { return int(std::ceil(3 * sigma)); }
    // The neighbours whose lightest and darkest bound a pixel: within this many on each side.
    static int bounds(double sigma) { return int(std::ceil(4 * sigma)); }
};

// A Gaussian of `sigma`, its taps from the middle out, summing to one.
std::vector<float> gaussian(double sigma, int reach)
{
    std::vector<double> w(std::size_t(reach) + 1);
    double sum = 0;
    for (int i = 0; i <= reach; ++i) {
        w[std::size_t(i)] = std::exp(-0.5 * i * i / (sigma * sigma));
        sum += i ? 2 * w[std::size_t(i)] : w[0];
    }
    std::vector<float> out(w.size());
    for (std::size_t i = 0; i < w.size(); ++i)
        out[i] = float(w[i] / sum);
    return out;
}

// out := in blurred by the Gaussian, the edges held (the region's as the picture's).
void blur(const TPlane &in, TPlane &out, TPlane &across, const std::vector<float> &taps)
{
    const int W = in.Width, H = in.Height, r = int(taps.size()) - 1;
    TParallel::ForBlocks(0, H - 1, 8, [&](int first, int last) {
        std::vector<float> row(std::size_t(W + 2 * r));
        for (int y = first; y <= last; ++y) {
            for (int x = -r; x < W + r; ++x)
                row[std::size_t(x + r)] = in.at(std::clamp(x, 0, W - 1), y);
            // Tap by tap along the whole row (vector code), each pixel's sum in the same order.
            float *o = &across.at(0, y);
            const float *c = row.data() + r;
            const float t0 = taps[0];
            for (int x = 0; x < W; ++x)
                o[x] = t0 * c[x];
            for (int i = 1; i <= r; ++i) {
                const float t = taps[std::size_t(i)];
                const float *right = c + i, *left = c - i;
                for (int x = 0; x < W; ++x)
                    o[x] += t * (right[x] + left[x]);
            }
        }
    });
    TParallel::ForBlocks(0, H - 1, 8, [&](int first, int last) {
        for (int y = first; y <= last; ++y) {
            float *o = &out.at(0, y);
            const float *mid = &across.at(0, y);
            for (int x = 0; x < W; ++x)
                o[x] = taps[0] * mid[x];
            for (int i = 1; i <= r; ++i) {
                const float *up = &across.at(0, std::max(y - i, 0));
                const float *down = &across.at(0, std::min(y + i, H - 1));
                const float t = taps[std::size_t(i)];
                for (int x = 0; x < W; ++x)
                    o[x] += t * (up[x] + down[x]);
            }
        }
    });
}

void TSharpen::Process(const TRecipe &recipe, TRegion &region) const
{
    const double sigma = sigmaAt(recipe, region.Scale);
    QImage &picture = region.Pixels;
    if (sigma < SmallestSigma || picture.isNull())
        return;
    // A tall picture in bands of rows, each with the rows its margin reads (cut off after):
    // its planes are then those of a band, not of the whole picture.
    const int margin = Margin(recipe, region.Scale), H = picture.height();
    const int band = std::max(StripRows, 2 * margin);
    if (H <= band + 2 * margin) {
        processWhole(recipe, picture, sigma);
        return;
    }
    // Each band reads the rows as they were: those above it, already sharpened, are kept
    // from before.
    QImage above;
    for (int y0 = 0; y0 < H; y0 += band) {
        const int y1 = std::min(H, y0 + band);
        const int a0 = std::max(0, y0 - margin), a1 = std::min(H, y1 + margin);
        QImage part = picture.copy(0, a0, picture.width(), a1 - a0);
        const qsizetype bytes = qsizetype(part.bytesPerLine());
        for (int y = a0; y < y0; ++y)
            std::memcpy(part.scanLine(y - a0), above.constScanLine(y - (y0 - above.height())),
                        std::size_t(bytes));
        above = picture.copy(0, std::max(0, y1 - margin), picture.width(),
                             y1 - std::max(0, y1 - margin));
        processWhole(recipe, part, sigma);
        for (int y = y0; y < y1; ++y)
            std::memcpy(picture.scanLine(y), part.constScanLine(y - a0), std::size_t(bytes));
    }
}

void TSharpen::processWhole(const TRecipe &recipe, QImage &picture, double sigma) const
{
    const QImage::Format format = picture.format(), straight = LinearLight::StraightFormat(picture);
    if (format != straight)
        picture.convertTo(straight);
    const bool deep = picture.depth() == 64;
    const int W = picture.width(), H = picture.height();
    uchar *bits = picture.bits(); // once: bits() on a shared picture would copy it
    const qsizetype pitch = picture.bytesPerLine();
    auto coloursOf = [&](int x, int y, float *rgb) {
        if (deep) {
            const QRgba64 p = reinterpret_cast<const QRgba64 *>(bits + y * pitch)[x];
            rgb[0] = p.red() / 65535.0f, rgb[1] = p.green() / 65535.0f,
            rgb[2] = p.blue() / 65535.0f;
        } else {
            const QRgb p = reinterpret_cast<const QRgb *>(bits + y * pitch)[x];
            rgb[0] = qRed(p) / 255.0f, rgb[1] = qGreen(p) / 255.0f, rgb[2] = qBlue(p) / 255.0f;
        }
    };

    // The luma as it is (observed), the estimate, and room for the blurs.
    TPlane seen{W, H, std::vector<float>(std::size_t(W) * std::size_t(H))};
    TParallel::ForBlocks(0, H - 1, 16, [&](int first, int last) {
        for (int y = first; y <= last; ++y)
            for (int x = 0; x < W; ++x) {
                float c[3];
                coloursOf(x, y, c);
                seen.at(x, y) = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
            }
    });
    TPlane estimate = seen, blurred = seen, ratio = seen, across = seen;
    const std::vector<float> taps = gaussian(sigma, reach(sigma));
    constexpr float Tiny = 1e-6f;
    for (int i = 0, n = iterations(recipe); i < n; ++i) {
        blur(estimate, blurred, across, taps);
        TParallel::ForBlocks(0, H - 1, 16, [&](int first, int last) {
            for (std::size_t k = std::size_t(first) * W; k < std::size_t(last + 1) * W; ++k)
                ratio.V[k] = seen.V[k] / std::max(blurred.V[k], Tiny);
        });
        blur(ratio, blurred, across, taps);
        TParallel::ForBlocks(0, H - 1, 16, [&](int first, int last) {
            for (std::size_t k = std::size_t(first) * W; k < std::size_t(last + 1) * W; ++k)
                estimate.V[k] *= blurred.V[k];
        });
    }

    // Each pixel's channels moved by its luma's change, held near its neighbours' as they
    // were; small changes (noise) left out.
    const int near = bounds(sigma);
    TParallel::ForBlocks(0, H - 1, 16, [&](int first, int last) {
        std::vector<float> rowLow(static_cast<std::size_t>(W)),
            rowHigh(static_cast<std::size_t>(W));
        for (int y = first; y <= last; ++y) {
            // The lightest and darkest within `near`: down the columns, then along the row.
            for (int x = 0; x < W; ++x) {
                float lo = seen.at(x, y), hi = lo;
                for (int dy = std::max(0, y - near); dy <= std::min(H - 1, y + near); ++dy) {
                    lo = std::min(lo, seen.at(x, dy));
                    hi = std::max(hi, seen.at(x, dy));
                }
                rowLow[std::size_t(x)] = lo;
                rowHigh[std::size_t(x)] = hi;
            }
            for (int x = 0; x < W; ++x) {
                float lo = rowLow[std::size_t(x)], hi = rowHigh[std::size_t(x)];
                for (int dx = std::max(0, x - near); dx <= std::min(W - 1, x + near); ++dx) {
                    lo = std::min(lo, rowLow[std::size_t(dx)]);
                    hi = std::max(hi, rowHigh[std::size_t(dx)]);
                }
                const float was = seen.at(x, y), room = Overshoot * (hi - lo);
                float change = std::clamp(estimate.at(x, y), lo - room, hi + room) - was;
                change = change > 0 ? std::max(change - Threshold, 0.0f)
                                    : std::min(change + Threshold, 0.0f);
                if (change == 0)
                    continue;
                float c[3];
                coloursOf(x, y, c);
                if (deep) {
                    QRgba64 &p = reinterpret_cast<QRgba64 *>(bits + y * pitch)[x];
                    p.setRed(quint16(LinearLight::ToLevel(c[0] + change, 65535)));
                    p.setGreen(quint16(LinearLight::ToLevel(c[1] + change, 65535)));
                    p.setBlue(quint16(LinearLight::ToLevel(c[2] + change, 65535)));
                } else {
                    QRgb &p = reinterpret_cast<QRgb *>(bits + y * pitch)[x];
                    p = (p & 0xFF000000u) | LinearLight::ToLevel(c[0] + change, 255) << 16 |
                        LinearLight::ToLevel(c[1] + change, 255) << 8 |
                        LinearLight::ToLevel(c[2] + change, 255);
                }
            }
        }
    });
    if (format != straight)
        picture.convertTo(format);
}

const TSharpen instance;
} // namespace
const TOperation &Sharpen = instance;
} // namespace Operations
