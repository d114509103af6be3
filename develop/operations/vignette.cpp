// The vignette: the picture as cropped made darker (or lighter) towards its corners, in
// linear light. Its amount is in stops at the corners: −100 takes them two stops down, 100
// two up; the midpoint is how far out, as a share of the way from the centre to the corners,
// it begins. Each pixel's change depends on its place alone, so it needs no margin.
#include "develop/operation.h"

#include "linearlight.h"

#include "core/threading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace Operations
{
namespace
{
constexpr double StopsAtCorner = 2;

class TVignette final : public TOperation
{
public:
    TVignette()
        : TOperation(
              "vignette", TKind::Spatial,
              {
                  {.Key = "vignette",
                   .Caption = "Vignette",
                   .Help = "the corners darker (below 0) or lighter, -100 to 100 (two stops)",
                   .Min = -100,
                   .Max = 100,
                   .Default = 0},
                  {.Key = "vignette_midpoint",
                   .Caption = "Midpoint",
                   .Help =
                       "where the vignette begins, 0 (the centre) to 100 (the corners), default 50",
                   .Min = 0,
                   .Max = 100,
                   .Default = 50},
              })
    {
    }
    bool Active(const TRecipe &recipe) const override
    {
        return Value(recipe, Parameters()[0]) != 0;
    }
    void Process(const TRecipe &recipe, TRegion &region) const override;
};

// The gain of light at a pixel: 1 inside the midpoint, rising smoothly to the corner's.
class TGain
{
public:
    TGain(const TRecipe &recipe, QSize whole, const std::vector<TParameter> &p)
        : m_cx(float(whole.width()) / 2), m_cy(float(whole.height()) / 2),
          m_reach2(m_cx * m_cx + m_cy * m_cy)
    {
        // The gain by the square of the distance (a share of the corner's), in even steps:
        // no root nor power a pixel.
        const double stops = Value(recipe, p[0]) / 100 * StopsAtCorner;
        const double start = Value(recipe, p[1]) / 100;
        for (std::size_t i = 0; i < m_table.size(); ++i) {
            const double d = std::sqrt(double(i) / Steps);
            const double t =
                d <= start ? 0 : std::min(1.0, (d - start) / std::max(1 - start, 1e-6));
            m_table[i] = float(std::exp2(stops * t * t * (3 - 2 * t)));
        }
        m_table.back() = m_table[Steps];
        while (m_inside + 1 < m_table.size() && m_table[m_inside + 1] == 1)
            ++m_inside;
    }
    // The gain at a pixel; exactly 1 inside the midpoint.
    float operator()(int x, int y) const
    {
        const float dx = float(x) + 0.5f - m_cx, dy = float(y) + 0.5f - m_cy;
        const float at = std::min((dx * dx + dy * dy) / m_reach2, 1.0f) * float(Steps);
        const auto i = std::size_t(at);
        if (i < m_inside)
            return 1;
        return m_table[i] + (m_table[i + 1] - m_table[i]) * (at - float(i));
    }

private:
    static constexpr int Steps = 4096;
    float m_cx, m_cy, m_reach2;
    std::array<float, Steps + 2> m_table{};
    std::size_t m_inside = 0; // the steps wholly inside the midpoint
};

void TVignette::Process(const TRecipe &recipe, TRegion &region) const
{
    QImage &picture = region.Pixels;
    const QImage::Format format = picture.format(), straight = LinearLight::StraightFormat(picture);
    if (format != straight)
        picture.convertTo(straight);
    const TGain gain(recipe, region.Whole, Parameters());
    const int width = picture.width();
    uchar *bits = picture.bits(); // once: bits() on a shared picture would copy it
    const qsizetype pitch = picture.bytesPerLine();
    const QPoint at = region.Origin;
    if (picture.depth() == 64) {
        const std::vector<float> &toLinear = LinearLight::FromLevel16();
        const LinearLight::TEncode &encode = LinearLight::Encode16();
        auto channel = [&](quint16 v, float g) {
            return quint16(LinearLight::ToLevel(encode(toLinear[v] * g), 65535));
        };
        TParallel::ForBlocks(0, picture.height() - 1, 16, [&](int first, int last) {
            for (int y = first; y <= last; ++y) {
                auto *line = reinterpret_cast<QRgba64 *>(bits + y * pitch);
                for (int x = 0; x < width; ++x) {
                    const float g = gain(at.x() + x, at.y() + y);
                    if (g == 1)
                        continue;
                    QRgba64 &p = line[x];
                    p.setRed(channel(p.red(), g));
                    p.setGreen(channel(p.green(), g));
                    p.setBlue(channel(p.blue(), g));
                }
            }
        });
    } else {
        const std::array<float, 256> &toLinear = LinearLight::FromLevel8();
        const LinearLight::TEncode &encode = LinearLight::Encode8();
        auto channel = [&](QRgb v, float g) {
            return QRgb(LinearLight::ToLevel(encode(toLinear[v & 0xFF] * g), 255));
        };
        TParallel::ForBlocks(0, picture.height() - 1, 16, [&](int first, int last) {
            for (int y = first; y <= last; ++y) {
                auto *line = reinterpret_cast<QRgb *>(bits + y * pitch);
                for (int x = 0; x < width; ++x) {
                    const float g = gain(at.x() + x, at.y() + y);
                    if (g == 1)
                        continue;
                    const QRgb p = line[x];
                    line[x] = (p & 0xFF000000u) | channel(p >> 16, g) << 16 |
                              channel(p >> 8, g) << 8 | channel(p, g);
                }
            }
        });
    }
    if (format != straight)
        picture.convertTo(format);
}

const TVignette instance;
} // namespace
const TOperation &Vignette = instance;
} // namespace Operations
