#include "develop/colourchain.h"

#include "colourmix.h"
#include "colourtable.h"

#include "core/codecs.h"
#include "core/srgb.h"
#include "core/threading.h"
#include "engine/cubekernel.h"
#include "engine/deeplook.h"
#include "engine/kernel.h"
#include "engine/lookexport.h"
#include "engine/strength.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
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

std::int16_t toLattice(double v)
{
    return std::int16_t(std::lround(std::clamp(v, -2.0, 2.0) * CubeKernel::One));
}

// The look at each point of an N-point lattice (red fastest; r, g, b each, in Lanes values of
// which the rest are 0), moved back towards the colour by the strength: worked out in doubles
// and held as T, doubles for the look's lattice of 16-bit points, floats in fours for the
// colour mix (which reads these very values). Where the lattice is the look's own, its points
// are read as they are; else sampled. The last one made of each kind is kept: a drag of a
// slider changes only the curves, never these.
// The values in large pages, not cleared (every one is written): a 65-point lattice's 6 MB of
// doubles in small pages cost three milliseconds of faults before the first pixel.
template <typename T, std::size_t Lanes> struct TLatticeValues {
    explicit TLatticeValues(std::size_t count)
        : Memory(Codecs::NewBuffer(count * sizeof(T))), Data(reinterpret_cast<T *>(Memory.get()))
    {
    }
    T operator[](std::size_t i) const { return Data[i]; }
    Codecs::Buffer Memory;
    T *Data;
};

template <typename T, std::size_t Lanes>
std::shared_ptr<const TLatticeValues<T, Lanes>> latticeValues(const TLookData &l, int strength,
                                                              int N)
{
    struct Kept {
        std::weak_ptr<const void> Look; // expired once the look is gone: never another's
        int Strength = -1, N = 0;
        std::shared_ptr<const TLatticeValues<T, Lanes>> Values;
    };
    static std::mutex mutex;
    static Kept kept;
    const std::shared_ptr<const void> identity =
        l.Hald ? std::shared_ptr<const void>(l.Hald) : std::shared_ptr<const void>(l.Cube);
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (identity && kept.Look.lock() == identity && kept.Strength == strength && kept.N == N)
            return kept.Values;
    }
    const std::size_t count = std::size_t(N) * std::size_t(N) * std::size_t(N);
    auto values = std::make_shared<TLatticeValues<T, Lanes>>(count * Lanes);
    const QImage hald = l.Hald ? l.Hald->Image() : QImage();
    const TCubeFile *cube =
        l.Cube && l.Cube->File && l.Cube->File->Size3D == N ? l.Cube->File.get() : nullptr;
    const double s = std::clamp(strength, 0, FullStrength) / 100.0;
    // Each step of a channel and each 8-bit level as a fraction, worked out once.
    std::vector<double> step(static_cast<std::size_t>(N)), level(256);
    for (int i = 0; i < N; ++i)
        step[std::size_t(i)] = double(i) / (N - 1);
    for (int v = 0; v < 256; ++v)
        level[std::size_t(v)] = v / 255.0;
    T *data = values->Data;
    const uchar *haldBits = hald.isNull() ? nullptr : hald.constBits();
    const qsizetype haldPitch = hald.bytesPerLine();
    TParallel::ForBlocks(0, N - 1, 1, [&, N](int first, int last) {
        for (int b = first; b <= last; ++b)
            for (int g = 0; g < N; ++g) {
                // The Hald image's pixel of the row's first point; the others follow it.
                TPoint at = hald.isNull() ? TPoint{}
                                          : LatticeToPixel(0, g, b, N, hald.width(), hald.height());
                for (int red = 0; red < N; ++red) {
                    const double p[3] = {step[std::size_t(red)], step[std::size_t(g)],
                                         step[std::size_t(b)]};
                    const std::size_t i = (std::size_t(b) * N + g) * N + red;
                    std::array<double, 3> out;
                    if (!hald.isNull()) {
                        const QRgb v = reinterpret_cast<const QRgb *>(
                            haldBits + std::min(at.Y, hald.height() - 1) * haldPitch)[at.X];
                        out = {level[std::size_t(qRed(v))], level[std::size_t(qGreen(v))],
                               level[std::size_t(qBlue(v))]};
                        if (++at.X == hald.width()) {
                            at.X = 0;
                            ++at.Y;
                        }
                    } else if (cube) {
                        for (std::size_t k = 0; k < 3; ++k)
                            out[k] = std::clamp(double(cube->Table[i * 3 + k]), 0.0, 1.0);
                    } else {
                        out = LookExport::Sample(l, FullStrength, p[0], p[1], p[2]);
                    }
                    for (std::size_t k = 0; k < Lanes; ++k)
                        data[i * Lanes + k] = k < 3 ? T(p[k] + (out[k] - p[k]) * s) : T(0);
                }
            }
    });
    // The look is held by the key's owner, who may let it go: kept while it is the last one.
    if (identity) {
        std::lock_guard<std::mutex> lock(mutex);
        kept = {identity, strength, N, values};
    }
    return values;
}

} // namespace

struct TColourChain::Made {
    TLookData Look;
    std::shared_ptr<CubeKernel::Lattice> Cube;
    std::shared_ptr<const TColourMix> Mix;
    // With adjustments, every 8-bit colour's result as the two above give it, once worked out.
    std::unique_ptr<TColourTable> Table;
};

TColourChain::TColourChain(const TRecipe &recipe, TLookData look)
    : m_recipe(recipe), m_adjusts(recipe.AdjustsColour()), m_curves(recipe)
{
    std::promise<std::shared_ptr<const Made>> made;
    made.set_value(Make(recipe, std::move(look)));
    m_made = made.get_future().share();
}

TColourChain::TColourChain(const TRecipe &recipe, std::function<TLookData()> load)
    : m_recipe(recipe), m_adjusts(recipe.AdjustsColour()), m_curves(recipe)
{
    m_made = std::async(std::launch::async, [recipe, load = std::move(load)] {
                 return Make(recipe, load());
             }).share();
}

std::shared_ptr<const TColourChain::Made> TColourChain::Make(const TRecipe &recipe, TLookData look)
{
    auto made = std::make_shared<Made>();
    made->Look = std::move(look);
    if (!recipe.AdjustsColour()) {
        // The chain is applied band after band (or photo after photo): the look's lattice is
        // made once, not at each.
        if (made->Look.Hald && !made->Look.Lattice)
            made->Look.Lattice = MakeLattice(made->Look.Hald.get());
        return made;
    }
    const Adjust::TCurves curves(recipe);
    const int N = latticePoints(made->Look);
    const std::size_t count = std::size_t(N) * std::size_t(N) * std::size_t(N);
    // The look's lattice with each channel's curve as its place along it: one lookup a pixel
    // for every colour the channels do not mix.
    auto perChannel = [&] {
        const std::shared_ptr<const TLatticeValues<double, 3>> kept =
            latticeValues<double, 3>(made->Look, recipe.Strength, N);
        const TLatticeValues<double, 3> &values = *kept;
        auto lattice = std::make_shared<CubeKernel::Lattice>();
        lattice->N = N;
        lattice->points.resize((count + 1) * 4);
        std::int16_t *points = lattice->points.data();
        TParallel::ForBlocks(0, N - 1, 1, [&, N](int first, int last) {
            const std::size_t plane = std::size_t(N) * std::size_t(N);
            for (std::size_t i = std::size_t(first) * plane; i < std::size_t(last + 1) * plane;
                 ++i) {
                for (std::size_t k = 0; k < 3; ++k)
                    points[i * 4 + 2 - k] = toLattice(values[i * 3 + k]);
                points[i * 4 + 3] = CubeKernel::One;
            }
        });
        std::copy_n(points + (count - 1) * 4, 4, points + count * 4);
        // The per-channel adjustments: each 8-bit value's place along the look's lattice.
        auto curve = [&curves](int k) {
            return [&curves, k](int v) { return curves(k, v / 255.0); };
        };
        CubeKernel::FillTable(lattice->red, N, 1, curve(0));
        CubeKernel::FillTable(lattice->green, N, std::uint32_t(N), curve(1));
        CubeKernel::FillTable(lattice->blue, N, std::uint32_t(N) * std::uint32_t(N), curve(2));
        return lattice;
    };
    if (Adjust::MixesChannels(recipe) || curves.RollsOff()) {
        // Vibrance and saturation (in linear light far too steep near black for any lattice),
        // and the roll-off of a colour as a whole, are worked per pixel, in float, before the
        // look's lattice.
        auto mixed = std::make_shared<TColourMix>();
        mixed->N = N;
        auto points = latticeValues<float, TColourMix::Lanes>(made->Look, recipe.Strength, N);
        mixed->Points = points->Data;
        mixed->PointsOwner = std::move(points);
        mixed->Rolls = curves.RollsOff();
        for (int k = 0; k < 3; ++k)
            for (int v = 0; v < 256; ++v)
                mixed->Curves[std::size_t(k)][std::size_t(v)] =
                    mixed->Rolls ? float(Adjust::SrgbToLinear(v / 255.0) * curves.Gain(k))
                                 : float(Adjust::SrgbToLinear(curves(k, v / 255.0)));
        if (mixed->Rolls) {
            for (int k = 0; k < 3; ++k)
                for (int v = 0; v < 256; ++v)
                    mixed->Under[std::size_t(k)][std::size_t(v)] =
                        float(Adjust::SrgbToLinear(curves(k, v / 255.0)));
            constexpr int Steps = 4096;
            const double top = std::max({curves.Gain(0), curves.Gain(1), curves.Gain(2)});
            mixed->ScaleFrom = float(Adjust::RollOffKnee);
            mixed->ScaleStep = float((top - Adjust::RollOffKnee) / Steps);
            mixed->Scale.resize(Steps + 2);
            for (int i = 0; i <= Steps; ++i) {
                const double m = Adjust::RollOffKnee + (top - Adjust::RollOffKnee) * i / Steps;
                Adjust::TColour c{m, 0, 0};
                curves.RollOff(c);
                mixed->Scale[std::size_t(i)] = float(c[0] / m);
            }
            mixed->Scale[Steps + 1] = mixed->Scale[Steps];
            mixed->ToneLinear.resize(Steps + 2);
            for (int i = 0; i <= Steps; ++i)
                mixed->ToneLinear[std::size_t(i)] =
                    float(Adjust::SrgbToLinear(curves.Tone(double(i) / Steps)));
            mixed->ToneLinear[Steps + 1] = mixed->ToneLinear[Steps];
        }
        mixed->Vibrance = float(1 + recipe.Vibrance / 100);
        mixed->Saturation = float(1 + recipe.Saturation / 100);
        mixed->Saturates = Adjust::MixesChannels(recipe);
        ColourMix::Prepare(*mixed);
        // Where only the roll-off mixes the channels, a colour whose brightest channel stays
        // under the knee goes through the look's lattice as before: only the others are
        // worked per pixel.
        if (!mixed->Saturates)
            made->Cube = perChannel();
        made->Mix = std::move(mixed);
    } else {
        made->Cube = perChannel();
    }
    const Made *m = made.get();
    made->Table = std::make_unique<TColourTable>(
        [m](TAlphaColor *colours, std::size_t count) { Work(*m, colours, count); });
    return made;
}

void TColourChain::Work(const Made &made, TAlphaColor *colours, std::size_t count)
{
    if (!made.Mix) {
        const TBitmapData run{reinterpret_cast<uchar *>(colours), qsizetype(count * 4), int(count),
                              1, TMapAccess::ReadWrite};
        CubeKernel::ProcessRows(*made.Cube, run, 0, 1);
        return;
    }
    const TColourMix &m = *made.Mix;
    if (!made.Cube) {
        ColourMix::Run(m, colours, count);
        return;
    }
    // The look's lattice, but for the colours that roll off, worked alone.
    std::vector<std::size_t> bright;
    std::vector<TAlphaColor> rolled;
    for (std::size_t i = 0; i < count; ++i) {
        const TAlphaColor c = colours[i];
        if (std::max({m.Curves[0][(c >> 16) & 0xFF], m.Curves[1][(c >> 8) & 0xFF],
                      m.Curves[2][c & 0xFF]}) > m.ScaleFrom) {
            bright.push_back(i);
            rolled.push_back(c);
        }
    }
    const TBitmapData run{reinterpret_cast<uchar *>(colours), qsizetype(count * 4), int(count), 1,
                          TMapAccess::ReadWrite};
    CubeKernel::ProcessRows(*made.Cube, run, 0, 1);
    ColourMix::Run(m, rolled.data(), rolled.size());
    for (std::size_t i = 0; i < bright.size(); ++i)
        colours[bright[i]] = rolled[i];
}

Adjust::TColour TColourChain::Evaluate(const Adjust::TColour &colour) const
{
    const Adjust::TColour c = Adjust::Apply(m_recipe, m_curves, colour);
    return LookExport::Sample(made().Look, m_recipe.Strength, c[0], c[1], c[2]);
}

TApplyOutcome TColourChain::Apply(TBitmap &picture, TRows rows) const
{
    const Made &m = made();
    if (!m_adjusts)
        return ApplyLookAt(picture, m.Look, m_recipe.Strength, rows);
    TScopedMap pixels(picture, TMapAccess::ReadWrite);
    if (!pixels)
        return TApplyOutcome::NotMapped;
    const TBitmapData data = pixels.Data();
    const TColourTable *table = m.Table.get();
    if (const std::size_t expected = m_expected.exchange(0))
        table->Expect(expected);
    const std::function<void(int, int)> rowsOf = [table, data](int first, int last) {
        HaldKernel::ProcessStraight(
            data, first, last + 1,
            [table](const TBitmapData &rows, int y0, int y1) { table->Rows(rows, y0, y1); });
    };
    if (rows == TRows::Caller) {
        rowsOf(0, data.Height - 1);
    } else {
        const int grain = std::max(1, data.Height / (TParallel::Concurrency() * 8));
        TParallel::ForBlocks(0, data.Height - 1, grain, rowsOf);
    }
    return TApplyOutcome::Applied;
}

TApplyOutcome TColourChain::Apply(QImage &picture, TRows rows) const
{
    made(); // a look that fails to load leaves the picture where it is
    TBitmap bitmap;
    bitmap.SetImage(std::move(picture));
    const TApplyOutcome outcome = Apply(bitmap, rows);
    picture = bitmap.Image();
    return outcome;
}

TApplyOutcome TColourChain::ApplyDeep(QImage &picture) const
{
    const TLookData &look = made().Look;
    if (!m_adjusts)
        return ApplyLookDeep(picture, look, m_recipe.Strength);
    if (picture.isNull())
        return TApplyOutcome::NotMapped;
    if (picture.format() != QImage::Format_RGBA64)
        picture.convertTo(QImage::Format_RGBA64);
    // Each channel's curve for every 16-bit value, in linear light where saturation follows;
    // where colours roll off as a whole, its gain alone (linear light) and then, after the
    // roll-off, the tone of an encoded value in fine even steps.
    const bool mixes = Adjust::MixesChannels(m_recipe), rolls = m_curves.RollsOff();
    std::vector<double> curve(3 * 65536);
    TParallel::ForBlocks(0, 3 * 256 - 1, 16, [&](int first, int last) {
        for (int i = first * 256; i < (last + 1) * 256; ++i) {
            const int k = i >> 16;
            const double level = (i & 0xFFFF) / 65535.0;
            if (rolls) {
                curve[std::size_t(i)] = Adjust::SrgbToLinear(level) * m_curves.Gain(k);
                continue;
            }
            const double v = m_curves(k, level);
            curve[std::size_t(i)] = mixes ? Adjust::SrgbToLinear(v) : v;
        }
    });
    constexpr int ToneSteps = 65536;
    std::vector<double> tone(rolls ? ToneSteps + 2 : 0);
    for (int i = 0; rolls && i <= ToneSteps; ++i) {
        const double v = m_curves.Tone(double(i) / ToneSteps);
        tone[std::size_t(i)] = mixes ? Adjust::SrgbToLinear(v) : v;
    }
    if (rolls)
        tone[ToneSteps + 1] = tone[ToneSteps];
    // Back to sRGB in finer steps: far under a 16-bit level.
    const std::optional<Srgb::TEncodeTable<double>> toSrgb =
        mixes || rolls ? std::optional<Srgb::TEncodeTable<double>>(65536) : std::nullopt;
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
                if (rolls) {
                    Adjust::TColour lin{c[0], c[1], c[2]};
                    m_curves.RollOff(lin);
                    for (int k = 0; k < 3; ++k) {
                        const double at = (*toSrgb)(lin[std::size_t(k)]) * ToneSteps;
                        const std::size_t i = std::size_t(at);
                        c[k] = tone[i] + (tone[i + 1] - tone[i]) * (at - double(i));
                    }
                }
                if (mixes) {
                    Adjust::SaturateLinear(1 + r.Vibrance / 100, 1 + r.Saturation / 100, c);
                    for (double &v : c)
                        v = (*toSrgb)(v);
                }
                p.setRed(to16(c[0]));
                p.setGreen(to16(c[1]));
                p.setBlue(to16(c[2]));
            }
        }
    });
    ApplyLookDeep(picture, look, m_recipe.Strength);
    return TApplyOutcome::Applied;
}
