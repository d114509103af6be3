#pragma once
// The colour adjustments of a recipe, in double precision: what every render of them
// approximates, and what the tests hold them to. Colours are sRGB-encoded, 0…1 a channel.
//
// In this order: gains in linear light, per channel (exposure 2^EV, white balance); a colour
// whose brightest channel would pass 80 % rolled off smoothly as a whole, its channels scaled
// together so that its hue stays (everything that stays at or under 80 % linear is exactly the
// gain times the original); then, on each encoded value, contrast about middle grey (sRGB
// 118), highlights and shadows. Then across channels, in linear light with the Rec. 709
// luminance kept: vibrance, then saturation. Greys stay grey throughout (the white balance
// aside, whose task is to move them).

#include "develop/recipe.h"

#include "core/srgb.h"

#include <algorithm>
#include <array>

namespace Adjust
{
using TColour = std::array<double, 3>;

inline double SrgbToLinear(double v)
{
    return Srgb::ToLinear(v);
}
inline double LinearToSrgb(double l)
{
    return Srgb::FromLinear(l);
}
double Luminance(const TColour &linear); // Rec. 709

// Linear light at or under which a gain is exact: above it a colour rolls off towards white.
constexpr double RollOffKnee = 0.8;

// Middle grey, kept by contrast: sRGB 118 (18 % linear).
constexpr double MiddleGrey = 118.0 / 255.0;

// The tone part of a recipe (gains, roll-off, contrast, highlights, shadows), set up once.
class TCurves
{
public:
    explicit TCurves(const TRecipe &recipe);
    // Whether a colour can pass white (a gain above 1): then the roll-off works across the
    // channels, and the parts below are used in turn; else the tone is per channel.
    bool RollsOff() const { return m_rate != 0; }
    // Channel k (0 red, 1 green, 2 blue) of an encoded value, where nothing rolls off.
    double operator()(int k, double v) const;
    // The parts in their order: a channel's gain; the roll-off of a colour in linear light
    // after its gains; contrast, highlights and shadows on an encoded channel.
    double Gain(int k) const { return m_gain[std::size_t(k)]; }
    void RollOff(TColour &linear) const;
    double Tone(double v) const;

private:
    TColour m_gain{1, 1, 1};
    double m_rate = 0;  // the roll-off's, 0 where nothing passes white
    double m_gamma = 1; // contrast
    double m_highlights = 0, m_shadows = 0;
};

// The white balance's gains alone: temperature and tint, a grey keeping its luminance; then
// the neutral colour's, which make it the grey of its own luminance.
TColour WhiteBalanceGains(const TRecipe &recipe);

// Vibrance, then saturation, on an encoded colour.
TColour Saturate(const TRecipe &recipe, const TColour &colour);

// The same on a colour in linear light (double, or float for the pixel loops), given the
// recipe's vibrance and saturation as factors: 1 + amount / 100.
template <typename Real> inline void SaturateLinear(Real vibrance, Real saturation, Real *lin)
{
    const Real L = Real(0.2126) * lin[0] + Real(0.7152) * lin[1] + Real(0.0722) * lin[2];
    const Real hi = std::max({lin[0], lin[1], lin[2]}), lo = std::min({lin[0], lin[1], lin[2]});
    // Vibrance acts most on colours that have little colour yet.
    const Real chroma = hi > 0 ? (hi - lo) / hi : 0;
    Real s = (1 + (vibrance - 1) * (1 - chroma)) * saturation;
    // No further than the edge of the colours there are: hue and luminance stay. The channel
    // that goes furthest from the luminance reaches an edge first: the brightest towards
    // white, the darkest towards black.
    if (s > 1) {
        if (hi > L)
            s = std::min(s, (1 - L) / (hi - L));
        if (lo < L)
            s = std::min(s, L / (L - lo));
        s = std::max(s, Real(1));
    }
    for (int k = 0; k < 3; ++k)
        lin[k] = std::clamp(L + (lin[k] - L) * s, Real(0), Real(1));
}
inline void SaturateLinear(const TRecipe &r, TColour &linear)
{
    SaturateLinear(1 + r.Vibrance / 100, 1 + r.Saturation / 100, linear.data());
}
// Whether the recipe changes colours across channels (vibrance or saturation).
inline bool MixesChannels(const TRecipe &r)
{
    return r.Saturation != 0 || r.Vibrance != 0;
}

// Every adjustment of the recipe on an encoded colour (not the look).
TColour Apply(const TRecipe &recipe, const TCurves &curves, const TColour &colour);
} // namespace Adjust
