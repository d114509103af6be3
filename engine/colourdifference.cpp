/*
 * Measures how far apart two lists of sRGB colours look, as CIEDE2000 values, and condenses such a
 * list into a mean, two high percentiles and a maximum. Both lists go through one shared lcms2
 * transform to CIELAB and are then compared pair by pair. Summarise works on the resulting numbers
 * alone.
 */
#include "engine/colourdifference.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numeric>

namespace ColourDifference
{
namespace
{
struct TransformDeleter {
    void operator()(void *t) const { cmsDeleteTransform(t); }
};

// sRGB (double, 0…1) to CIELAB, built once; without a cache, so that threads may share it.
cmsHTRANSFORM toLab()
{
    static const std::unique_ptr<void, TransformDeleter> transform([] {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
        cmsHTRANSFORM t =
            cmsCreateTransform(srgb, TYPE_RGB_DBL, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC,
                               cmsFLAGS_NOOPTIMIZE | cmsFLAGS_NOCACHE);
        cmsCloseProfile(srgb);
        cmsCloseProfile(lab);
        return t;
    }());
    return transform.get();
}

std::vector<cmsCIELab> labOf(const std::vector<Rgb> &colours)
{
    // Values outside 0…1 are clipped first, so two colours that differ only beyond the sRGB range
    // compare as equal.
    std::vector<Rgb> clamped(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i)
        for (std::size_t c = 0; c < 3; ++c)
            clamped[i][c] = std::clamp(colours[i][c], 0.0, 1.0);
    std::vector<cmsCIELab> out(colours.size());
    if (!colours.empty())
        cmsDoTransform(toLab(), clamped.data(), out.data(), cmsUInt32Number(colours.size()));
    return out;
}
} // namespace

std::vector<double> DeltaE2000(const std::vector<Rgb> &a, const std::vector<Rgb> &b)
{
    const std::vector<cmsCIELab> la = labOf(a), lb = labOf(b);
    // If the lists differ in length, the surplus colours of the longer one are left out.
    std::vector<double> out(std::min(la.size(), lb.size()));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = cmsCIE2000DeltaE(&la[i], &lb[i], 1, 1, 1);
    return out;
}

Summary Summarise(std::vector<double> d)
{
    Summary s;
    if (d.empty())
        return s;
    s.Mean = std::accumulate(d.begin(), d.end(), 0.0) / double(d.size());
    auto at = [&](double share) {
        // With 10 values, 0.95 gives index 9 and so does 0.999; the upper bound keeps the index
        // inside the list.
        const std::size_t k = std::min(d.size() - 1, std::size_t(share * double(d.size())));
        // Reorders d, which is the function's own copy; neither the later percentile nor the
        // maximum depends on the order.
        std::nth_element(d.begin(), d.begin() + std::ptrdiff_t(k), d.end());
        return d[k];
    };
    s.P95 = at(0.95);
    s.P999 = at(0.999);
    s.Max = *std::max_element(d.begin(), d.end());
    return s;
}
} // namespace ColourDifference
