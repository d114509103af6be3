#pragma once
// The colour adjustments of a recipe, in double precision: what every render of them
// approximates, and what the tests hold them to. Colours are sRGB-encoded, 0…1 a channel.
//
// Per channel, in this order: gains in linear light (exposure 2^EV, white balance), values
// that would pass white rolled off smoothly (everything that stays at or under 80 % linear
// is exactly the gain times the original); then, on the encoded value, contrast about middle
// grey (sRGB 118), highlights and shadows. Then across channels, in linear light with the
// Rec. 709 luminance kept: vibrance, then saturation. Greys stay grey throughout (the white
// balance aside, whose task is to move them).

#include "develop/recipe.h"

#include <array>

namespace Adjust
{
using TColour = std::array<double, 3>;

double SrgbToLinear(double v);
double LinearToSrgb(double l);
double Luminance(const TColour &linear); // Rec. 709

// Middle grey, kept by contrast: sRGB 118 (18 % linear).
constexpr double MiddleGrey = 118.0 / 255.0;

// The per-channel part of a recipe, set up once.
class TCurves
{
public:
    explicit TCurves(const TRecipe &recipe);
    // Channel k (0 red, 1 green, 2 blue) of an encoded value.
    double operator()(int k, double v) const;
    // The gains in linear light, per channel (exposure and white balance together).
    const TColour &Gains() const { return m_gain; }
    // Whether every channel is left as it is.
    bool Identity() const { return m_identity; }

private:
    TColour m_gain{1, 1, 1};
    TColour m_rolloff{0, 0, 0}; // the roll-off's rate per channel, 0 where nothing passes white
    double m_gamma = 1;         // contrast
    double m_highlights = 0, m_shadows = 0;
    bool m_identity = true;
};

// The white balance's gains alone: temperature and tint, a grey keeping its luminance; then
// the neutral colour's, which make it the grey of its own luminance.
TColour WhiteBalanceGains(const TRecipe &recipe);

// Vibrance, then saturation, on an encoded colour; and on a colour in linear light.
TColour Saturate(const TRecipe &recipe, const TColour &colour);
void SaturateLinear(const TRecipe &recipe, TColour &linear);
// Whether the recipe changes colours across channels (vibrance or saturation).
inline bool MixesChannels(const TRecipe &r)
{
    return r.Saturation != 0 || r.Vibrance != 0;
}

// Every adjustment of the recipe on an encoded colour (not the look).
TColour Apply(const TRecipe &recipe, const TCurves &curves, const TColour &colour);
} // namespace Adjust
