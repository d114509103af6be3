#include "engine/looklearn.h"

#include "core/bitmap.h"
#include "core/types.h"
#include "engine/colourdifference.h"
#include "engine/latticefit.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace LookLearn
{
namespace
{
using LatticeFit::Sample;
using LatticeFit::V3;

// The example is read at most this large: more pixels add time, not colours.
constexpr qint64 WorkingPixels = 4'000'000;
// Colours are gathered in bins of 4 levels (of 256) a channel before the fit.
constexpr int Bins = 64;
// Lattices finer than this are sampled from a fit at this size: an example does not tell more.
constexpr int FitSize = 33;
// Below this the pictures' edges do not match: not one photo.
constexpr double MinEdgeCorrelation = 0.5;
// Above this the colours of the edited photo do not follow from the photo's.
constexpr double MaxMeanDeltaE = 6.0;
// A pixel this far from the first fit (a share of full scale, in the channel furthest off)
// counts half in the second.
constexpr double Outlier = 3.0 / 255;

[[noreturn]] void notTheSame(const QString &before, const QString &after, const QString &why)
{
    throw Exception(QStringLiteral("%1: not the same photo as %2 (%3)")
                        .arg(QDir::toNativeSeparators(after), QFileInfo(before).fileName(), why));
}

QImage working(const QImage &image, QSize size)
{
    const QImage scaled = image.size() == size
                              ? image
                              : image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return scaled.convertToFormat(QImage::Format_RGBX64);
}

const quint16 *row(const QImage &image, int y)
{
    return reinterpret_cast<const quint16 *>(image.constScanLine(y));
}

// The luminance edges of a picture on a small copy: |∂x| + |∂y|.
std::vector<double> edges(const QImage &picture)
{
    const QSize small = picture.size().scaled(192, 192, Qt::KeepAspectRatio).expandedTo({8, 8});
    const QImage s = picture.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int w = s.width(), h = s.height();
    std::vector<double> luma(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const quint16 *p = row(s, y) + 4 * x;
            luma[std::size_t(y) * std::size_t(w) + std::size_t(x)] =
                0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
        }
    std::vector<double> out;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            auto at = [&](int dx, int dy) {
                return luma[std::size_t(y + dy) * std::size_t(w) + std::size_t(x + dx)];
            };
            out.push_back(std::abs(at(1, 0) - at(-1, 0)) + std::abs(at(0, 1) - at(0, -1)));
        }
    return out;
}

double correlation(const std::vector<double> &a, const std::vector<double> &b)
{
    const double n = double(a.size());
    double ma = 0, mb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ma += a[i];
        mb += b[i];
    }
    ma /= n;
    mb /= n;
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    // Two flat pictures have no edges to disagree on.
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : (aa == bb ? 1.0 : 0.0);
}

// How much each pixel of the example counts: less near an edge, where a resampled or
// compressed edited photo (chroma kept at half size, blocks) mixes colours the look never made.
std::vector<float> edgeWeights(const QImage &before)
{
    const int w = before.width(), h = before.height();
    std::vector<float> edge(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const quint16 *b = row(before, y), *below = row(before, y + 1 < h ? y + 1 : y - (y > 0));
        for (int x = 0; x < w; ++x) {
            const int right = x + 1 < w ? 4 : (x > 0 ? -4 : 0);
            int e = 0;
            for (int c = 0; c < 3; ++c)
                e = std::max(e, std::abs(b[4 * x + c] - b[4 * x + right + c]) +
                                    std::abs(b[4 * x + c] - below[4 * x + c]));
            edge[std::size_t(y) * std::size_t(w) + std::size_t(x)] = float(e);
        }
    }
    // The largest edge within two pixels, across then down.
    constexpr int reach = 2;
    std::vector<float> across(edge.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float m = 0;
            for (int d = std::max(0, x - reach); d <= std::min(w - 1, x + reach); ++d)
                m = std::max(m, edge[std::size_t(y) * std::size_t(w) + std::size_t(d)]);
            across[std::size_t(y) * std::size_t(w) + std::size_t(x)] = m;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float m = 0;
            for (int d = std::max(0, y - reach); d <= std::min(h - 1, y + reach); ++d)
                m = std::max(m, across[std::size_t(d) * std::size_t(w) + std::size_t(x)]);
            const float level = m / (257.0f * 12.0f);
            edge[std::size_t(y) * std::size_t(w) + std::size_t(x)] = 1.0f / (1.0f + level * level);
        }
    return edge;
}

// The example's colours, averaged in bins of the photo's colour, each pixel as it counts, the
// example's weights summing to one; the weight each 16th of the cube a channel has, added to
// `cells`.
std::vector<Sample> gather(const QImage &before, const QImage &after,
                           const std::vector<float> &weight, std::vector<double> &cells)
{
    std::vector<double> acc(std::size_t(Bins) * Bins * Bins * 7);
    const int w = before.width(), h = before.height();
    for (int y = 0; y < h; ++y) {
        const quint16 *b = row(before, y), *a = row(after, y);
        for (int x = 0; x < w; ++x) {
            const double v = weight[std::size_t(y) * std::size_t(w) + std::size_t(x)];
            const std::size_t bin =
                (std::size_t(b[4 * x] >> 10) * Bins + std::size_t(b[4 * x + 1] >> 10)) * Bins +
                std::size_t(b[4 * x + 2] >> 10);
            double *s = &acc[bin * 7];
            s[0] += v;
            for (int c = 0; c < 3; ++c) {
                s[1 + c] += v * b[4 * x + c];
                s[4 + c] += v * a[4 * x + c];
            }
        }
    }
    std::vector<Sample> out;
    double total = 0;
    for (std::size_t bin = 0; bin < acc.size() / 7; ++bin)
        total += acc[bin * 7];
    for (std::size_t bin = 0; bin < acc.size() / 7; ++bin) {
        const double *s = &acc[bin * 7];
        if (s[0] <= 0)
            continue;
        Sample sample{};
        for (std::size_t c = 0; c < 3; ++c) {
            sample.In[c] = s[1 + c] / s[0] / 65535.0;
            sample.Out[c] = s[4 + c] / s[0] / 65535.0;
        }
        sample.Weight = s[0] / total;
        out.push_back(sample);
        const std::size_t r = bin / (Bins * Bins), g = bin / Bins % Bins, bl = bin % Bins;
        cells[(r / 4 * 16 + g / 4) * 16 + bl / 4] += sample.Weight;
    }
    return out;
}

// The share of the cube the examples cover: a part counts with a few of every ten thousand
// pixels of an example (each example's weights sum to one), not a stray one.
double coverageOf(const std::vector<double> &cells)
{
    return double(std::count_if(cells.begin(), cells.end(), [](double w) { return w >= 1e-4; })) /
           double(cells.size());
}

// A lattice as a .cube's table.
TCubeFile cubeOf(const std::vector<V3> &lattice, int size)
{
    TCubeFile cube;
    cube.Size3D = size;
    cube.Table.reserve(lattice.size() * 3);
    for (const V3 &v : lattice)
        for (const double c : v)
            cube.Table.push_back(float(c));
    return cube;
}

// The error to expect outside the examples' colours: the look fitted without a quarter of the
// blocks they fill (every fourth, in turn), judged on each block left out.
double heldOut(const std::vector<Sample> &samples, int size, double examples,
               LatticeFit::TModel model)
{
    std::size_t blocks = 0;
    const std::vector<int> folds = LatticeFit::Folds(samples, &blocks);
    if (blocks < 4)
        return 0;
    double error = 0, weight = 0;
    for (int fold = 0; fold < 4; ++fold) {
        std::vector<Sample> kept;
        std::vector<const Sample *> out;
        for (std::size_t i = 0; i < samples.size(); ++i)
            if (folds[i] == fold)
                out.push_back(&samples[i]);
            else
                kept.push_back(samples[i]);
        const TCubeFile cube = cubeOf(LatticeFit::Fit(kept, size, examples, model), size);
        std::vector<ColourDifference::Rgb> looked, wanted;
        std::vector<double> weights;
        for (const Sample *s : out) {
            looked.push_back(cube.Evaluate(s->In[0], s->In[1], s->In[2]));
            wanted.push_back({s->Out[0], s->Out[1], s->Out[2]});
            weights.push_back(s->Weight);
        }
        const std::vector<double> d = ColourDifference::DeltaE2000(looked, wanted);
        for (std::size_t i = 0; i < d.size(); ++i) {
            error += weights[i] * d[i];
            weight += weights[i];
        }
    }
    return weight > 0 ? error / weight : 0;
}

// The example's pixels (every k-th) through the learned look against the edited photo.
ColourDifference::Summary difference(const QImage &before, const QImage &after,
                                     const TCubeFile &cube)
{
    const qint64 pixels = qint64(before.width()) * before.height();
    const int step = int(std::max<qint64>(1, pixels / 250'000));
    std::vector<ColourDifference::Rgb> looked, wanted;
    for (qint64 i = 0; i < pixels; i += step) {
        const int x = int(i % before.width()), y = int(i / before.width());
        const quint16 *b = row(before, y) + 4 * x, *a = row(after, y) + 4 * x;
        looked.push_back(cube.Evaluate(b[0] / 65535.0, b[1] / 65535.0, b[2] / 65535.0));
        wanted.push_back({a[0] / 65535.0, a[1] / 65535.0, a[2] / 65535.0});
    }
    return ColourDifference::Summarise(ColourDifference::DeltaE2000(looked, wanted));
}
} // namespace

namespace
{
// An example read for learning: both pictures at one size, the pixels' weights.
struct TPrepared {
    QImage Before, After;
    std::vector<float> Weight;
    QString BeforeName, AfterName;
};

TPrepared prepare(const TExample &example)
{
    const QImage &beforeImage = example.Before, &afterImage = example.After;
    const QString &beforeName = example.BeforeName, &afterName = example.AfterName;
    const QSize bs = beforeImage.size(), as = afterImage.size();
    if (bs.isEmpty() || as.isEmpty())
        notTheSame(beforeName, afterName, QStringLiteral("a picture is empty"));
    const double proportion = double(bs.width()) / bs.height() / (double(as.width()) / as.height());
    // A resized photo keeps its proportion to a pixel's rounding.
    const double slack = 1.5 / std::min({bs.width(), bs.height(), as.width(), as.height()});
    if (std::abs(proportion - 1) > std::max(0.01, slack))
        notTheSame(beforeName, afterName,
                   QStringLiteral("%1 × %2 pixels against %3 × %4: cropped or turned?")
                       .arg(as.width())
                       .arg(as.height())
                       .arg(bs.width())
                       .arg(bs.height()));
    // Both are read at the smaller one's size, each pixel an average over the same part of
    // the scene (a larger photo's grain, kept, would pair colours the edited one has smoothed).
    QSize size =
        qint64(as.width()) * as.height() < qint64(bs.width()) * bs.height()
            ? QSize(as.width(), int(std::lround(double(as.width()) * bs.height() / bs.width())))
            : bs;
    const qint64 pixels = qint64(size.width()) * size.height();
    if (pixels > WorkingPixels)
        size = (QSizeF(size) * std::sqrt(double(WorkingPixels) / double(pixels))).toSize();
    TPrepared out{working(beforeImage, size), working(afterImage, size), {}, beforeName, afterName};
    if (correlation(edges(out.Before), edges(out.After)) < MinEdgeCorrelation)
        notTheSame(beforeName, afterName,
                   QStringLiteral("its edges are in other places: another picture, cropped or "
                                  "turned?"));
    out.Weight = edgeWeights(out.Before);
    return out;
}

// Every example's colours, each example counting the same.
std::vector<Sample> gatherAll(const std::vector<TPrepared> &examples, std::vector<double> &cells)
{
    cells.assign(16 * 16 * 16, 0);
    std::vector<Sample> all;
    for (const TPrepared &e : examples) {
        const std::vector<Sample> some = gather(e.Before, e.After, e.Weight, cells);
        all.insert(all.end(), some.begin(), some.end());
    }
    return all;
}
} // namespace

TLearned Learn(const std::vector<TExample> &given, int cubeSize)
{
    cubeSize = std::clamp(cubeSize, MinCubeSize, MaxCubeSize);
    if (given.empty())
        throw Exception(QStringLiteral("no example to learn a look from"));
    std::vector<TPrepared> examples;
    for (const TExample &e : given)
        examples.push_back(prepare(e));

    TLearned out;
    out.Examples = int(examples.size());
    const int fit = std::min(cubeSize, FitSize);
    // The first fit only tells which pixels to trust: a coarse lattice does.
    const int coarse = std::min(fit, 17);
    std::vector<double> cells;
    const double count = double(examples.size());
    // The kind of global model is chosen once, on the first fit's colours.
    LatticeFit::TModel model = LatticeFit::TModel::Choose;
    const TCubeFile first =
        cubeOf(LatticeFit::Fit(gatherAll(examples, cells), coarse, count, model, &model), coarse);
    // Once more with the pixels the first fit cannot explain counting less: an edited photo
    // compressed or resampled leaves colours smeared over blocks and edges.
    for (TPrepared &e : examples)
        for (int y = 0; y < e.Before.height(); ++y) {
            const quint16 *b = row(e.Before, y), *a = row(e.After, y);
            for (int i = 0; i < e.Before.width(); ++i) {
                const V3 v = first.Evaluate(b[4 * i] / 65535.0, b[4 * i + 1] / 65535.0,
                                            b[4 * i + 2] / 65535.0);
                double off = 0;
                for (std::size_t c = 0; c < 3; ++c)
                    off = std::max(off, std::abs(v[c] - a[4 * i + c] / 65535.0));
                off /= Outlier;
                e.Weight[std::size_t(y) * std::size_t(e.Before.width()) + std::size_t(i)] *=
                    float(1 / (1 + off * off));
            }
        }
    const std::vector<Sample> samples = gatherAll(examples, cells);
    out.Coverage = coverageOf(cells);
    std::vector<V3> x = LatticeFit::Fit(samples, fit, count, model);
    if (cubeSize != fit)
        x = LatticeFit::Refine(x, fit, cubeSize);
    out.Cube = cubeOf(x, cubeSize);
    // Named after the photo it was learned on: IMG_5-look.
    out.Cube.Title =
        QFileInfo(examples.front().BeforeName).completeBaseName() + QStringLiteral("-look");
    out.OutsideDeltaE = heldOut(samples, coarse, count, model);
    double mean = 0, p95 = 0;
    for (const TPrepared &e : examples) {
        const ColourDifference::Summary d = difference(e.Before, e.After, out.Cube);
        if (d.Mean > MaxMeanDeltaE)
            notTheSame(e.BeforeName, e.AfterName,
                       QStringLiteral("its colours do not follow from the photo's: a mean "
                                      "difference of %1 remains")
                           .arg(d.Mean, 0, 'f', 1));
        mean += d.Mean / double(examples.size());
        p95 = std::max(p95, d.P95);
    }
    out.MeanDeltaE = mean;
    out.P95DeltaE = p95;
    return out;
}

QImage ReadExample(const QString &fileName)
{
    BitmapCodecs::Photo photo =
        BitmapCodecs::DecodePhoto(fileName, {}, BitmapCodecs::TDetail::Sampled);
    return photo.Deep.isNull() ? std::move(photo.Image) : std::move(photo.Deep);
}

TLearned Learn(const QImage &before, const QImage &after, const QString &beforeName,
               const QString &afterName, int cubeSize)
{
    return Learn(std::vector<TExample>{{before, after, beforeName, afterName}}, cubeSize);
}

QString Report(const TLearned &learned)
{
    const QString examples = learned.Examples == 1
                                 ? QStringLiteral("the example")
                                 : QStringLiteral("the %1 examples").arg(learned.Examples);
    return QStringLiteral("fit on %1: mean CIEDE2000 %2, 95th percentile %3\n"
                          "%4 cover%5 %6 % of the colour cube; where they have no colours, "
                          "expect about %7 (add an example with those colours to do better)\n")
        .arg(examples)
        .arg(learned.MeanDeltaE, 0, 'f', 2)
        .arg(learned.P95DeltaE, 0, 'f', 2)
        .arg(examples.left(1).toUpper() + examples.mid(1), learned.Examples == 1 ? "s" : "")
        .arg(learned.Coverage * 100, 0, 'f', 1)
        .arg(learned.OutsideDeltaE, 0, 'f', 1);
}
} // namespace LookLearn
