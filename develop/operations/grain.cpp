// Film grain: the light of each pixel moved up or down by a fine, smooth noise, in linear
// light, the same for the three channels (as film's silver grains). The noise is a function of
// the place in the picture alone, measured on the full-resolution picture (a working copy made
// smaller sees the same grains, softened to its pixels), their size a share of the picture's:
// the same recipe gives the same grain on every run, and a smaller export looks as the view
// does.
#include "develop/operation.h"

#include "linearlight.h"

#include "core/threading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace Operations
{
namespace
{
constexpr float StopsAtFull = 0.4f; // the grain's reach at an amount of 100, in stops

class TGrain final : public TOperation
{
public:
    TGrain()
        : TOperation(
              "grain", TKind::Spatial,
              {
                  {.Key = "grain",
                   .Caption = "Grain",
                   .Help = "film grain, 0 to 100",
                   .Min = 0,
                   .Max = 100,
                   .Default = 0,
                   .Argument = "N[,SIZE]",
                   .Then = "grain_size"},
                  {.Key = "grain_size",
                   .Caption = "Grain size",
                   .Help =
                       "the grains' size, 0 (finest) to 100, default 25; a share of the picture, "
                       "so a smaller export has the same grain",
                   .Min = 0,
                   .Max = 100,
                   .Default = 25},
              })
    {
    }
    bool Active(const TRecipe &recipe) const override { return Value(recipe, Parameters()[0]) > 0; }
    void Process(const TRecipe &recipe, TRegion &region) const override;
};

std::uint32_t mix(std::uint32_t h)
{
    h ^= h >> 16;
    h *= 0x7feb352dU;
    h ^= h >> 15;
    h *= 0x846ca68bU;
    h ^= h >> 16;
    return h;
}

// Smooth noise about 0 at a place measured in grains: the values of the grains' corners
// blended by a smooth step.
class TNoise
{
public:
    explicit TNoise(std::uint32_t seed) : m_seed(seed) {}
    // Two layers of grains on lattices turned against the picture's rows and each other, so
    // no row or column of the lattice shows.
    float operator()(float u, float v) const
    {
        return 0.8f * layer(0.866f * u - 0.5f * v, 0.5f * u + 0.866f * v) +
               0.6f * layer(0.6f * u + 0.8f * v + 17.0f, -0.8f * u + 0.6f * v + 5.0f);
    }

private:
    float layer(float u, float v) const
    {
        const float fu = std::floor(u), fv = std::floor(v);
        const auto i = std::int32_t(fu), j = std::int32_t(fv);
        float tu = u - fu, tv = v - fv;
        tu = tu * tu * (3 - 2 * tu);
        tv = tv * tv * (3 - 2 * tv);
        const float a = corner(i, j), b = corner(i + 1, j), c = corner(i, j + 1),
                    d = corner(i + 1, j + 1);
        return (a + (b - a) * tu) + ((c + (d - c) * tu) - (a + (b - a) * tu)) * tv;
    }
    float corner(std::int32_t i, std::int32_t j) const
    {
        const std::uint32_t h =
            mix(std::uint32_t(i) * 0x9E3779B1U ^ std::uint32_t(j) * 0x85EBCA77U ^ m_seed);
        return float(h >> 8) * (2.0f / 16777216.0f) - 1;
    }
    std::uint32_t m_seed;
};

void TGrain::Process(const TRecipe &recipe, TRegion &region) const
{
    QImage &picture = region.Pixels;
    if (picture.isNull() || region.Whole.isEmpty())
        return;
    const QImage::Format format = picture.format(), straight = LinearLight::StraightFormat(picture);
    if (format != straight)
        picture.convertTo(straight);
    // The full-resolution picture's size, and a grain's width in its pixels: from a pixel and
    // a half (size 0) up, a share of the long edge.
    const double scale = region.Scale > 0 ? region.Scale : 1;
    const double longEdge = std::max(region.Whole.width(), region.Whole.height()) / scale;
    const float grain =
        float(std::max(1.5, (1.5 + Value(recipe, Parameters()[1]) / 100 * 6) * longEdge / 6000));
    // Grains in one of this picture's pixels: averaged where they are smaller than it, so a
    // smaller copy shows the grain softer, as it would look from afar.
    const float perPixel = float(1 / scale) / grain;
    const float spread =
        StopsAtFull * float(Value(recipe, Parameters()[0]) / 100) * std::min(1.0f, 1 / perPixel);
    // One seed for every picture: the same recipe gives the same grain on every run, and a
    // working copy (whose size is the photo's rounded) the photo's.
    const TNoise noise(0x2545F491U);
    // 2^(spread × n) for the noise's whole range (−1.4 to 1.4), in even steps.
    constexpr int Steps = 1024;
    constexpr float Range = 1.4f;
    std::array<float, Steps + 2> powers{};
    for (int i = 0; i <= Steps; ++i)
        powers[std::size_t(i)] = std::exp2(spread * Range * (2 * float(i) / Steps - 1));
    powers[Steps + 1] = powers[Steps];
    auto power = [&powers](float n) {
        const float at = std::clamp((n / Range + 1) / 2, 0.0f, 1.0f) * float(Steps);
        const auto i = std::size_t(at);
        return powers[i] + (powers[i + 1] - powers[i]) * (at - float(i));
    };
    const bool deep = picture.depth() == 64;
    const int width = picture.width();
    uchar *bits = picture.bits(); // once: bits() on a shared picture would copy it
    const qsizetype pitch = picture.bytesPerLine();
    const QPoint at = region.Origin;
    const std::array<float, 256> &linear8 = LinearLight::FromLevel8();
    const std::vector<float> &linear16 = LinearLight::FromLevel16();
    const LinearLight::TEncode &encode8 = LinearLight::Encode8();
    const LinearLight::TEncode &encode16 = LinearLight::Encode16();
    TParallel::ForBlocks(0, picture.height() - 1, 16, [&](int first, int last) {
        for (int y = first; y <= last; ++y)
            for (int x = 0; x < width; ++x) {
                // The pixel's centre in grains of the full-resolution picture.
                const float u = (float(at.x() + x) + 0.5f) * perPixel,
                            v = (float(at.y() + y) + 0.5f) * perPixel;
                const float gain = power(noise(u, v));
                if (deep) {
                    QRgba64 &p = reinterpret_cast<QRgba64 *>(bits + y * pitch)[x];
                    p.setRed(
                        quint16(LinearLight::ToLevel(encode16(linear16[p.red()] * gain), 65535)));
                    p.setGreen(
                        quint16(LinearLight::ToLevel(encode16(linear16[p.green()] * gain), 65535)));
                    p.setBlue(
                        quint16(LinearLight::ToLevel(encode16(linear16[p.blue()] * gain), 65535)));
                } else {
                    QRgb &p = reinterpret_cast<QRgb *>(bits + y * pitch)[x];
                    p = (p & 0xFF000000u) |
                        LinearLight::ToLevel(encode8(linear8[qRed(p)] * gain), 255) << 16 |
                        LinearLight::ToLevel(encode8(linear8[qGreen(p)] * gain), 255) << 8 |
                        LinearLight::ToLevel(encode8(linear8[qBlue(p)] * gain), 255);
                }
            }
    });
    if (format != straight)
        picture.convertTo(format);
}

const TGrain instance;
} // namespace
const TOperation &Grain = instance;
} // namespace Operations
