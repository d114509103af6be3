#pragma once
// The colour of an edit that mixes the channels (vibrance, saturation) or rolls bright colours
// off as a whole, for an 8-bit colour: each channel's level to linear light through its curve,
// the roll-off and the saturation there in float, then back to sRGB and through the look's
// lattice (trilinear). Eight colours at a time where the processor has AVX2, each lane's steps
// the one colour's (no fused multiply-add): the same results.

#include "core/bitmap.h"
#include "core/srgb.h"

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

struct TColourMix {
    int N = 2;
    // N³ colours (red fastest), r, g, b and a 0 each (a colour and the next are read in one
    // load), held by PointsOwner.
    static constexpr std::size_t Lanes = 4;
    const float *Points = nullptr;
    std::shared_ptr<const void> PointsOwner;
    std::array<std::array<float, 256>, 3> Curves{}; // each channel's level adjusted, linear light
    Srgb::TEncodeTable<float> Encode{4096};
    float Vibrance = 1, Saturation = 1;
    bool Saturates = true;
    // Where colours roll off as a whole: Curves hold each level through its gain alone; a
    // colour whose brightest channel passes the knee is scaled by Scale (by that channel, in
    // even steps from the knee to the largest gain), then each channel toned (ToneLinear:
    // contrast, highlights and shadows of an encoded value, to linear light, in even steps).
    bool Rolls = false;
    std::vector<float> Scale, ToneLinear;
    // Encode's, Scale's and ToneLinear's values each beside its step to the next (made by
    // ColourMix::Prepare): one load a colour for both.
    std::vector<float> EncodeSteps, ScaleSteps, ToneSteps;
    // A colour that stays under the knee: each channel's level through the whole tone curve
    // (as Curves holds it where nothing rolls off), linear light.
    std::array<std::array<float, 256>, 3> Under{};
    float ScaleFrom = 0, ScaleStep = 1;
};

namespace ColourMix
{
// The steps of the tables, once they are filled.
void Prepare(TColourMix &m);
// An opaque colour's result (opaque).
TAlphaColor One(const TColourMix &m, TAlphaColor colour);
// A run of opaque colours, in place.
void Run(const TColourMix &m, TAlphaColor *colours, std::size_t count);
} // namespace ColourMix
