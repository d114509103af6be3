#pragma once
// How far apart two sRGB colours look: CIEDE2000 between their CIELAB values (D50, as colour
// management gives them), computed by Little CMS.

#include <array>
#include <vector>

namespace ColourDifference
{
using Rgb = std::array<double, 3>; // sRGB, 0…1 a channel

// CIEDE2000 for each pair a[i], b[i] (the two lists of the same length).
std::vector<double> DeltaE2000(const std::vector<Rgb> &a, const std::vector<Rgb> &b);

struct Summary {
    double Mean = 0, P95 = 0, P999 = 0, Max = 0;
};
// Mean, 95th and 99.9th percentile and largest of the differences (consumes the list's order).
Summary Summarise(std::vector<double> differences);
} // namespace ColourDifference
