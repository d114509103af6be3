#include "develop/adjustments.h"

#include <algorithm>
#include <cmath>

namespace Adjust
{
namespace
{
constexpr double Knee = RollOffKnee;

// A smooth shoulder for a gain above 1: t (in units of the room above the knee, 1 = white)
// becomes (1 − e^(−k·t)) / k, which has slope 1 at the knee and reaches white exactly where
// the brightest input (the gain times white) lands. k solves (1 − e^(−k·X)) / k = 1.
double rolloffRate(double gain)
{
    const double X = (gain - Knee) / (1 - Knee);
    if (X <= 1)
        return 0;
    double lo = 0, hi = 1;
    while ((1 - std::exp(-hi * X)) / hi > 1)
        hi *= 2;
    for (int i = 0; i < 200; ++i) {
        const double k = (lo + hi) / 2;
        ((1 - std::exp(-k * X)) / k > 1 ? lo : hi) = k;
    }
    return (lo + hi) / 2;
}

double shoulder(double y, double k)
{
    if (k == 0 || y <= Knee)
        return y;
    const double t = (y - Knee) / (1 - Knee);
    return std::min(1.0, Knee + (1 - Knee) * (1 - std::exp(-k * t)) / k);
}

// Highlights act above this encoded value, shadows under the other; each leaves the other
// end as it is. The bumps keep the curve smooth where they begin and monotonic at ±100.
constexpr double HighlightsFrom = 0.25, ShadowsTo = 0.75, BumpScale = 0.9;
} // namespace

double Luminance(const TColour &c)
{
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}

TColour WhiteBalanceGains(const TRecipe &r)
{
    // Temperature moves red against blue, tint green against both, by up to about half a
    // stop each way; a grey keeps its luminance.
    const double t = r.Temperature / 100, m = r.Tint / 100;
    TColour g{std::exp2(0.5 * t), std::exp2(-0.5 * m), std::exp2(-0.5 * t)};
    const double y = Luminance(g);
    for (double &v : g)
        v /= y;
    // The picked colour becomes the grey of its own luminance.
    if (r.Neutral) {
        TColour lin;
        for (int k = 0; k < 3; ++k)
            lin[std::size_t(k)] = std::max(SrgbToLinear((*r.Neutral)[std::size_t(k)] / 255), 1e-4);
        const double L = Luminance(lin);
        for (int k = 0; k < 3; ++k)
            g[std::size_t(k)] *= L / lin[std::size_t(k)];
    }
    return g;
}

TCurves::TCurves(const TRecipe &r)
{
    const TColour wb = WhiteBalanceGains(r);
    const double exposure = std::exp2(r.Exposure);
    for (int k = 0; k < 3; ++k)
        m_gain[std::size_t(k)] = exposure * wb[std::size_t(k)];
    // One shoulder for every colour: the brightest input there is (white through the largest
    // gain) reaches white exactly.
    m_rate = rolloffRate(std::max({m_gain[0], m_gain[1], m_gain[2]}));
    m_gamma = std::exp2(r.Contrast / 100 * 0.85);
    m_highlights = r.Highlights / 100 * BumpScale;
    m_shadows = r.Shadows / 100 * BumpScale;
}

void TCurves::RollOff(TColour &linear) const
{
    const double top = std::max({linear[0], linear[1], linear[2]});
    if (m_rate == 0 || top <= Knee)
        return;
    // The colour scaled as a whole: its channels keep their proportions, so its hue.
    const double scale = shoulder(top, m_rate) / top;
    for (double &v : linear)
        v = std::min(v * scale, 1.0);
}

double TCurves::operator()(int k, double v) const
{
    const std::size_t c = std::size_t(k);
    v = std::clamp(v, 0.0, 1.0);
    if (m_gain[c] != 1)
        v = LinearToSrgb(std::min(SrgbToLinear(v) * m_gain[c], 1.0));
    return Tone(v);
}

double TCurves::Tone(double v) const
{
    v = std::clamp(v, 0.0, 1.0);
    if (m_gamma != 1) {
        constexpr double p = MiddleGrey;
        v = v <= p ? p * std::pow(v / p, m_gamma)
                   : 1 - (1 - p) * std::pow((1 - v) / (1 - p), m_gamma);
    }
    if (m_highlights != 0 && v > HighlightsFrom) {
        const double u = (v - HighlightsFrom) / (1 - HighlightsFrom);
        v += m_highlights * (1 - HighlightsFrom) * u * u * (1 - u);
    }
    if (m_shadows != 0 && v < ShadowsTo) {
        const double u = v / ShadowsTo;
        v += m_shadows * ShadowsTo * u * (1 - u) * (1 - u);
    }
    return std::clamp(v, 0.0, 1.0);
}

TColour Saturate(const TRecipe &r, const TColour &colour)
{
    if (!MixesChannels(r))
        return colour;
    TColour lin;
    for (int k = 0; k < 3; ++k)
        lin[std::size_t(k)] = SrgbToLinear(std::clamp(colour[std::size_t(k)], 0.0, 1.0));
    SaturateLinear(r, lin);
    TColour out;
    for (int k = 0; k < 3; ++k)
        out[std::size_t(k)] = LinearToSrgb(lin[std::size_t(k)]);
    return out;
}

TColour Apply(const TRecipe &r, const TCurves &curves, const TColour &colour)
{
    TColour c;
    if (curves.RollsOff()) {
        for (int k = 0; k < 3; ++k)
            c[std::size_t(k)] =
                SrgbToLinear(std::clamp(colour[std::size_t(k)], 0.0, 1.0)) * curves.Gain(k);
        curves.RollOff(c);
        for (double &v : c)
            v = curves.Tone(LinearToSrgb(v));
    } else {
        for (int k = 0; k < 3; ++k)
            c[std::size_t(k)] = curves(k, colour[std::size_t(k)]);
    }
    return Saturate(r, c);
}
} // namespace Adjust
