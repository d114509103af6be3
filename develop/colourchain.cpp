#include "develop/colourchain.h"

#include "core/threading.h"
#include "engine/cubekernel.h"
#include "engine/deeplook.h"
#include "engine/lookexport.h"
#include "engine/strength.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// The lattice points a channel needs: the look's own where its points sit at even steps of
// 0…1 (a Hald image, a .cube of the whole domain), else enough for a smooth function.
int latticePoints(const TLookData &look)
{
    constexpr int Smooth = 65, Most = 129;
    if (look.Hald)
        return LatticeSize(look.Hald->Width(), look.Hald->Height());
    if (look.Cube && look.Cube->File && look.Cube->File->Size3D) {
        const TCubeFile &f = *look.Cube->File;
        if (f.DomainMin == std::array<double, 3>{0, 0, 0} &&
            f.DomainMax == std::array<double, 3>{1, 1, 1})
            return std::min(f.Size3D, Most);
        return Smooth;
    }
    if (look.Cube)
        return Smooth; // a curve per channel
    return 2;          // no look: the per-channel adjustments alone are exact on 2 points
}

void fillChannel(CubeKernel::ChannelTable &t, int N, std::uint32_t stride,
                 const Adjust::TCurves &curves, int k)
{
    for (int v = 0; v < 256; ++v) {
        const double x = curves(k, v / 255.0) * (N - 1);
        int q = int(std::floor(x));
        double frac = x - q;
        if (q >= N - 1) {
            q = N - 1;
            frac = 0;
        }
        t.off[v] = std::uint32_t(q) * stride;
        t.step[v] = q < N - 1 ? stride : 0;
        const auto w = std::int16_t(std::min(32767L, std::lround(frac * 32768)));
        for (auto &lane : t.weight[v])
            lane = w;
    }
}

std::int16_t toLattice(double v)
{
    return std::int16_t(std::lround(std::clamp(v, -2.0, 2.0) * CubeKernel::One));
}
} // namespace

TColourChain::TColourChain(const TRecipe &recipe, TLookData look)
    : m_recipe(recipe), m_look(std::move(look)), m_adjusts(recipe.AdjustsColour()), m_curves(recipe)
{
    // Vibrance and saturation are worked per pixel (see Apply): in linear light they are far
    // too steep near black for any lattice.
    if (!m_adjusts || Adjust::MixesChannels(recipe))
        return;
    const int N = latticePoints(m_look);
    auto lattice = std::make_shared<CubeKernel::Lattice>();
    lattice->N = N;
    const std::size_t count = std::size_t(N) * std::size_t(N) * std::size_t(N);
    lattice->points.resize((count + 1) * 4);
    std::int16_t *points = lattice->points.data();
    const TRecipe &r = m_recipe;
    const TLookData &l = m_look;
    // Where the lattice is the look's own, its points are read as they are; else sampled.
    const QImage hald = l.Hald ? l.Hald->Image() : QImage();
    const TCubeFile *cube =
        l.Cube && l.Cube->File && l.Cube->File->Size3D == N ? l.Cube->File.get() : nullptr;
    const double s = std::clamp(r.Strength, 0, FullStrength) / 100.0;
    TParallel::ForBlocks(0, N - 1, 1, [&, N](int first, int last) {
        for (int b = first; b <= last; ++b)
            for (int g = 0; g < N; ++g)
                for (int red = 0; red < N; ++red) {
                    const double p[3] = {double(red) / (N - 1), double(g) / (N - 1),
                                         double(b) / (N - 1)};
                    const std::size_t i = (std::size_t(b) * N + g) * N + red;
                    std::array<double, 3> out;
                    if (!hald.isNull()) {
                        const TPoint at = LatticeToPixel(red, g, b, N, hald.width(), hald.height());
                        const QRgb v =
                            reinterpret_cast<const QRgb *>(hald.constScanLine(at.Y))[at.X];
                        out = {qRed(v) / 255.0, qGreen(v) / 255.0, qBlue(v) / 255.0};
                    } else if (cube) {
                        out = {std::clamp(double(cube->Table[i * 3]), 0.0, 1.0),
                               std::clamp(double(cube->Table[i * 3 + 1]), 0.0, 1.0),
                               std::clamp(double(cube->Table[i * 3 + 2]), 0.0, 1.0)};
                    } else {
                        out = LookExport::Sample(l, FullStrength, p[0], p[1], p[2]);
                    }
                    std::int16_t *q = points + i * 4;
                    // Moved back towards the colour by the strength.
                    for (int k = 0; k < 3; ++k)
                        q[2 - k] = toLattice(p[k] + (out[std::size_t(k)] - p[k]) * s);
                    q[3] = CubeKernel::One;
                }
    });
    std::copy_n(points + (count - 1) * 4, 4, points + count * 4);
    fillChannel(lattice->red, N, 1, m_curves, 0);
    fillChannel(lattice->green, N, std::uint32_t(N), m_curves, 1);
    fillChannel(lattice->blue, N, std::uint32_t(N) * std::uint32_t(N), m_curves, 2);
    m_lattice = std::move(lattice);
}

Adjust::TColour TColourChain::Evaluate(const Adjust::TColour &colour) const
{
    const Adjust::TColour c = Adjust::Apply(m_recipe, m_curves, colour);
    return LookExport::Sample(m_look, m_recipe.Strength, c[0], c[1], c[2]);
}

TApplyOutcome TColourChain::Apply(TBitmap &picture, TRows rows) const
{
    if (!m_adjusts)
        return ApplyLookAt(picture, m_look, m_recipe.Strength, rows);
    if (!m_lattice) {
        // Through 16 bits: the adjusted colour keeps its fraction for the look.
        if (picture.IsEmpty())
            return TApplyOutcome::NotMapped;
        const QImage::Format format = picture.Image().format();
        QImage deep = picture.Image().convertToFormat(QImage::Format_RGBA64);
        picture.SetImage(QImage());
        ApplyDeep(deep);
        picture.SetImage(deep.convertToFormat(format));
        return TApplyOutcome::Applied;
    }
    TScopedMap pixels(picture, TMapAccess::ReadWrite);
    if (!pixels)
        return TApplyOutcome::NotMapped;
    if (rows == TRows::Pool)
        CubeKernel::ApplyParallel(pixels.Data(), *m_lattice);
    else
        CubeKernel::ProcessRows(*m_lattice, pixels.Data(), 0, pixels.Data().Height);
    return TApplyOutcome::Applied;
}

TApplyOutcome TColourChain::Apply(QImage &picture, TRows rows) const
{
    TBitmap bitmap;
    bitmap.SetImage(std::move(picture));
    const TApplyOutcome outcome = Apply(bitmap, rows);
    picture = bitmap.Image();
    return outcome;
}

TApplyOutcome TColourChain::ApplyDeep(QImage &picture) const
{
    if (!m_adjusts)
        return ApplyLookDeep(picture, m_look, m_recipe.Strength);
    if (picture.isNull())
        return TApplyOutcome::NotMapped;
    if (picture.format() != QImage::Format_RGBA64)
        picture.convertTo(QImage::Format_RGBA64);
    // Each channel's curve for every 16-bit value, in linear light where saturation follows.
    const bool mixes = Adjust::MixesChannels(m_recipe);
    std::vector<double> curve(3 * 65536);
    TParallel::ForBlocks(0, 3 * 256 - 1, 16, [&](int first, int last) {
        for (int i = first * 256; i < (last + 1) * 256; ++i) {
            const double v = m_curves(i >> 16, (i & 0xFFFF) / 65535.0);
            curve[std::size_t(i)] = mixes ? Adjust::SrgbToLinear(v) : v;
        }
    });
    // Linear light back to sRGB, in fine even steps (linear between them: far under 16 bits).
    constexpr int Steps = 65536;
    std::vector<double> encode;
    if (mixes) {
        encode.resize(Steps + 2);
        for (int i = 0; i <= Steps; ++i)
            encode[std::size_t(i)] = Adjust::LinearToSrgb(double(i) / Steps);
        encode[Steps + 1] = encode[Steps];
    }
    auto toSrgb = [&](double l) {
        const double x = std::clamp(l, 0.0, 1.0) * Steps;
        const int i = int(x);
        return encode[std::size_t(i)] +
               (encode[std::size_t(i) + 1] - encode[std::size_t(i)]) * (x - i);
    };
    const TRecipe &r = m_recipe;
    auto to16 = [](double v) { return quint16(std::lround(std::clamp(v, 0.0, 1.0) * 65535)); };
    const int width = picture.width();
    // Taken once here: scanLine() on a shared picture would copy it, and not from two threads.
    uchar *bits = picture.bits();
    const qsizetype pitch = picture.bytesPerLine();
    TParallel::ForBlocks(0, picture.height() - 1, 16, [&](int first, int last) {
        for (int y = first; y <= last; ++y) {
            auto *line = reinterpret_cast<QRgba64 *>(bits + y * pitch);
            for (int x = 0; x < width; ++x) {
                QRgba64 &p = line[x];
                if (p.alpha() == 0)
                    continue;
                double c[3] = {curve[p.red()], curve[65536 + p.green()],
                               curve[2 * 65536 + p.blue()]};
                if (mixes) {
                    Adjust::TColour lin{c[0], c[1], c[2]};
                    Adjust::SaturateLinear(r, lin);
                    for (int k = 0; k < 3; ++k)
                        c[k] = toSrgb(lin[std::size_t(k)]);
                }
                p.setRed(to16(c[0]));
                p.setGreen(to16(c[1]));
                p.setBlue(to16(c[2]));
            }
        }
    });
    ApplyLookDeep(picture, m_look, m_recipe.Strength);
    return TApplyOutcome::Applied;
}
