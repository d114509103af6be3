#include "engine/looklearn.h"

#include "core/types.h"
#include "engine/colourdifference.h"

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
using V3 = std::array<double, 3>;

// The example is read at most this large: more pixels add time, not colours.
constexpr qint64 WorkingPixels = 4'000'000;
// Colours are gathered in bins of 4 levels (of 256) a channel before the fit.
constexpr int Bins = 64;
// Lattices finer than this are sampled from a fit at this size: an example does not tell more.
constexpr int FitSize = 33;
// How strongly the fit is held smooth (second differences along each channel) and pulled
// towards the global transform where there is no data, against data weighing one per point.
constexpr double Smoothness = 1.0, Pull = 2e-4;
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

struct Sample {
    V3 In, Out;
    double Weight;
};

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

// The example's colours, averaged in bins of the photo's colour, each pixel as it counts.
std::vector<Sample> gather(const QImage &before, const QImage &after,
                           const std::vector<float> &weight, double *coverage)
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
    std::vector<double> cells(16 * 16 * 16); // the weight in each 16th of the cube a channel
    double total = 0;
    for (std::size_t bin = 0; bin < acc.size() / 7; ++bin) {
        const double *s = &acc[bin * 7];
        if (s[0] <= 0)
            continue;
        Sample sample{};
        for (std::size_t c = 0; c < 3; ++c) {
            sample.In[c] = s[1 + c] / s[0] / 65535.0;
            sample.Out[c] = s[4 + c] / s[0] / 65535.0;
        }
        sample.Weight = s[0];
        total += s[0];
        out.push_back(sample);
        const std::size_t r = bin / (Bins * Bins), g = bin / Bins % Bins, bl = bin % Bins;
        cells[(r / 4 * 16 + g / 4) * 16 + bl / 4] += s[0];
    }
    // A part counts as covered with a few of every ten thousand pixels, not a stray one.
    *coverage = double(std::count_if(cells.begin(), cells.end(),
                                     [&](double w) { return w >= 1e-4 * total; })) /
                double(cells.size());
    for (Sample &s : out)
        s.Weight /= total;
    return out;
}

// The global transform: out = M · (r, g, b, 1), weighted least squares held lightly to the
// identity so that a picture of few colours gives a plain one.
struct Affine {
    double M[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    V3 operator()(const V3 &in) const
    {
        V3 out{};
        for (std::size_t c = 0; c < 3; ++c)
            out[c] = M[c][0] * in[0] + M[c][1] * in[1] + M[c][2] * in[2] + M[c][3];
        return out;
    }
};

Affine fitAffine(const std::vector<Sample> &samples)
{
    constexpr double ridge = 1e-3;
    double A[4][4] = {}, B[4][3] = {};
    for (const Sample &s : samples) {
        const double phi[4] = {s.In[0], s.In[1], s.In[2], 1};
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j)
                A[i][j] += s.Weight * phi[i] * phi[j];
            for (int c = 0; c < 3; ++c)
                B[i][c] += s.Weight * phi[i] * s.Out[std::size_t(c)];
        }
    }
    for (int i = 0; i < 4; ++i) {
        A[i][i] += ridge;
        if (i < 3)
            B[i][i] += ridge;
    }
    // Gaussian elimination with partial pivoting on the 4 × 4 system, three right sides.
    for (int k = 0; k < 4; ++k) {
        int p = k;
        for (int i = k + 1; i < 4; ++i)
            if (std::abs(A[i][k]) > std::abs(A[p][k]))
                p = i;
        std::swap(A[k], A[p]);
        std::swap(B[k], B[p]);
        for (int i = k + 1; i < 4; ++i) {
            const double f = A[i][k] / A[k][k];
            for (int j = k; j < 4; ++j)
                A[i][j] -= f * A[k][j];
            for (int c = 0; c < 3; ++c)
                B[i][c] -= f * B[k][c];
        }
    }
    Affine out;
    for (int c = 0; c < 3; ++c)
        for (int k = 3; k >= 0; --k) {
            double v = B[k][c];
            for (int j = k + 1; j < 4; ++j)
                v -= A[k][j] * out.M[c][j];
            out.M[c][k] = v / A[k][k];
        }
    return out;
}

// A lattice of n³ points (red fastest) fitted to the samples' differences from the global
// transform: data, smoothness and a pull to zero, solved by conjugate gradients.
class LatticeFit
{
public:
    LatticeFit(int n, const std::vector<Sample> &samples, const Affine &global) : m_n(n)
    {
        const std::size_t points = std::size_t(n) * std::size_t(n) * std::size_t(n);
        m_rhs.assign(points, V3{});
        std::vector<int> cellOf(std::size_t(n - 1) * std::size_t(n - 1) * std::size_t(n - 1), -1);
        for (const Sample &s : samples) {
            int lo[3];
            double w[8];
            corners(s.In, lo, w);
            const std::size_t cell =
                (std::size_t(lo[2]) * std::size_t(n - 1) + std::size_t(lo[1])) *
                    std::size_t(n - 1) +
                std::size_t(lo[0]);
            if (cellOf[cell] < 0) {
                cellOf[cell] = int(m_cells.size());
                m_cells.push_back({index(lo[0], lo[1], lo[2]), {}});
            }
            Cell &c = m_cells[std::size_t(cellOf[cell])];
            const V3 g = global(s.In);
            for (int i = 0; i < 8; ++i) {
                for (int j = 0; j < 8; ++j)
                    c.H[i][j] += s.Weight * w[i] * w[j];
                for (std::size_t ch = 0; ch < 3; ++ch)
                    m_rhs[c.Base + offset(i)][ch] += s.Weight * w[i] * (s.Out[ch] - g[ch]);
            }
        }
        // Data weighs one per lattice point in all.
        const double scale = double(points);
        for (Cell &c : m_cells)
            for (auto &r : c.H)
                for (double &v : r)
                    v *= scale;
        for (V3 &r : m_rhs)
            for (double &v : r)
                v *= scale;
        m_diagonal.assign(points, Pull);
        for (const Cell &c : m_cells)
            for (int i = 0; i < 8; ++i)
                m_diagonal[c.Base + offset(i)] += c.H[i][i];
        for (int b = 0; b < n; ++b)
            for (int g = 0; g < n; ++g)
                for (int r = 0; r < n; ++r)
                    m_diagonal[index(r, g, b)] +=
                        Smoothness * (lineDiagonal(r) + lineDiagonal(g) + lineDiagonal(b));
    }

    // Solves from `x` (a first guess) in place.
    void Solve(std::vector<V3> &x, int iterations) const
    {
        const std::size_t points = x.size();
        std::vector<V3> r(points), z(points), p(points), q(points);
        Apply(x, q);
        V3 rz{};
        for (std::size_t i = 0; i < points; ++i)
            for (std::size_t c = 0; c < 3; ++c) {
                r[i][c] = m_rhs[i][c] - q[i][c];
                z[i][c] = r[i][c] / m_diagonal[i];
                p[i][c] = z[i][c];
                rz[c] += r[i][c] * z[i][c];
            }
        const V3 first = rz;
        for (int k = 0; k < iterations; ++k) {
            if (rz[0] <= 1e-10 * first[0] && rz[1] <= 1e-10 * first[1] && rz[2] <= 1e-10 * first[2])
                break;
            Apply(p, q);
            V3 pq{};
            for (std::size_t i = 0; i < points; ++i)
                for (std::size_t c = 0; c < 3; ++c)
                    pq[c] += p[i][c] * q[i][c];
            V3 alpha{}, next{};
            for (std::size_t c = 0; c < 3; ++c)
                alpha[c] = pq[c] > 0 ? rz[c] / pq[c] : 0;
            for (std::size_t i = 0; i < points; ++i)
                for (std::size_t c = 0; c < 3; ++c) {
                    x[i][c] += alpha[c] * p[i][c];
                    r[i][c] -= alpha[c] * q[i][c];
                    z[i][c] = r[i][c] / m_diagonal[i];
                    next[c] += r[i][c] * z[i][c];
                }
            for (std::size_t i = 0; i < points; ++i)
                for (std::size_t c = 0; c < 3; ++c)
                    p[i][c] = z[i][c] + (rz[c] > 0 ? next[c] / rz[c] : 0) * p[i][c];
            rz = next;
        }
    }

private:
    struct Cell {
        std::size_t Base; // the point at the cell's lowest corner
        double H[8][8];   // the data's weights on the corners
    };

    std::size_t index(int r, int g, int b) const
    {
        return (std::size_t(b) * std::size_t(m_n) + std::size_t(g)) * std::size_t(m_n) +
               std::size_t(r);
    }
    std::size_t offset(int corner) const
    {
        return index(corner & 1, (corner >> 1) & 1, corner >> 2);
    }
    void corners(const V3 &in, int lo[3], double w[8]) const
    {
        double f[3];
        for (std::size_t c = 0; c < 3; ++c) {
            const double t = std::clamp(in[c], 0.0, 1.0) * (m_n - 1);
            lo[c] = std::min(int(t), m_n - 2);
            f[c] = t - lo[c];
        }
        for (int k = 0; k < 8; ++k)
            w[k] =
                (k & 1 ? f[0] : 1 - f[0]) * (k & 2 ? f[1] : 1 - f[1]) * (k & 4 ? f[2] : 1 - f[2]);
    }
    // Σ of the squared weights a point has in the second differences along one line.
    double lineDiagonal(int i) const
    {
        double d = 0;
        if (i >= 2)
            d += 1;
        if (i >= 1 && i <= m_n - 2)
            d += 4;
        if (i <= m_n - 3)
            d += 1;
        return d;
    }

    void Apply(const std::vector<V3> &x, std::vector<V3> &y) const
    {
        for (std::size_t i = 0; i < x.size(); ++i)
            for (std::size_t c = 0; c < 3; ++c)
                y[i][c] = Pull * x[i][c];
        for (const Cell &cell : m_cells) {
            V3 v[8];
            for (int i = 0; i < 8; ++i)
                v[i] = x[cell.Base + offset(i)];
            for (int i = 0; i < 8; ++i) {
                V3 sum{};
                for (int j = 0; j < 8; ++j)
                    for (std::size_t c = 0; c < 3; ++c)
                        sum[c] += cell.H[i][j] * v[j][c];
                V3 &out = y[cell.Base + offset(i)];
                for (std::size_t c = 0; c < 3; ++c)
                    out[c] += sum[c];
            }
        }
        // Second differences along red, green and blue lines.
        const std::size_t n = std::size_t(m_n);
        for (const std::size_t stride : {std::size_t(1), n, n * n})
            for (std::size_t line = 0; line < n * n; ++line) {
                // The line's first point: its place across the axis, the axis at zero.
                const std::size_t first = line / stride * stride * n + line % stride;
                for (std::size_t k = 1; k + 1 < n; ++k) {
                    const std::size_t i = first + k * stride;
                    for (std::size_t c = 0; c < 3; ++c) {
                        const double d =
                            Smoothness * (x[i - stride][c] - 2 * x[i][c] + x[i + stride][c]);
                        y[i - stride][c] += d;
                        y[i][c] -= 2 * d;
                        y[i + stride][c] += d;
                    }
                }
            }
    }

    int m_n;
    std::vector<Cell> m_cells;
    std::vector<V3> m_rhs;
    std::vector<double> m_diagonal;
};

// A lattice's values at the points of a finer one, trilinearly.
std::vector<V3> refine(const std::vector<V3> &coarse, int from, int to)
{
    std::vector<V3> out(std::size_t(to) * std::size_t(to) * std::size_t(to));
    for (int b = 0; b < to; ++b)
        for (int g = 0; g < to; ++g)
            for (int r = 0; r < to; ++r) {
                int lo[3];
                double f[3];
                const int at[3] = {r, g, b};
                for (int c = 0; c < 3; ++c) {
                    const double t = double(at[c]) * (from - 1) / (to - 1);
                    lo[c] = std::min(int(t), from - 2);
                    f[c] = t - lo[c];
                }
                V3 v{};
                for (int k = 0; k < 8; ++k) {
                    const double w = (k & 1 ? f[0] : 1 - f[0]) * (k & 2 ? f[1] : 1 - f[1]) *
                                     (k & 4 ? f[2] : 1 - f[2]);
                    const std::size_t i = (std::size_t(lo[2] + (k >> 2)) * std::size_t(from) +
                                           std::size_t(lo[1] + ((k >> 1) & 1))) *
                                              std::size_t(from) +
                                          std::size_t(lo[0] + (k & 1));
                    for (std::size_t c = 0; c < 3; ++c)
                        v[c] += w * coarse[i][c];
                }
                out[(std::size_t(b) * std::size_t(to) + std::size_t(g)) * std::size_t(to) +
                    std::size_t(r)] = v;
            }
    return out;
}

// The look at n³ points: the global transform plus a smooth lattice fitted to what it leaves,
// solved coarse to fine; clamped to 0…1.
std::vector<V3> solve(const std::vector<Sample> &samples, int fit)
{
    const Affine global = fitAffine(samples);
    std::vector<int> sizes{fit};
    while (sizes.back() > 9)
        sizes.push_back((sizes.back() + 1) / 2);
    std::vector<V3> x(std::size_t(sizes.back()) * std::size_t(sizes.back()) *
                      std::size_t(sizes.back()));
    for (std::size_t level = sizes.size(); level-- > 0;) {
        const int n = sizes[level];
        if (level + 1 < sizes.size())
            x = refine(x, sizes[level + 1], n);
        LatticeFit(n, samples, global).Solve(x, level == 0 ? 200 : 150);
    }
    for (int b = 0; b < fit; ++b)
        for (int g = 0; g < fit; ++g)
            for (int r = 0; r < fit; ++r) {
                V3 &v = x[(std::size_t(b) * std::size_t(fit) + std::size_t(g)) * std::size_t(fit) +
                          std::size_t(r)];
                const V3 base =
                    global({r / double(fit - 1), g / double(fit - 1), b / double(fit - 1)});
                for (std::size_t c = 0; c < 3; ++c)
                    v[c] = std::clamp(v[c] + base[c], 0.0, 1.0);
            }
    return x;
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

TLearned Learn(const QImage &beforeImage, const QImage &afterImage, const QString &beforeName,
               const QString &afterName, int cubeSize)
{
    cubeSize = std::clamp(cubeSize, MinCubeSize, MaxCubeSize);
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
    const QImage before = working(beforeImage, size), after = working(afterImage, size);
    if (correlation(edges(before), edges(after)) < MinEdgeCorrelation)
        notTheSame(beforeName, afterName,
                   QStringLiteral("its edges are in other places: another picture, cropped or "
                                  "turned?"));

    TLearned out;
    std::vector<float> weight = edgeWeights(before);
    const int fit = std::min(cubeSize, FitSize);
    // The first fit only tells which pixels to trust: a coarse lattice does.
    const int coarse = std::min(fit, 17);
    const std::vector<V3> x0 = solve(gather(before, after, weight, &out.Coverage), coarse);
    // Once more with the pixels the first fit cannot explain counting less: an edited photo
    // compressed or resampled leaves colours smeared over blocks and edges.
    TCubeFile first;
    first.Size3D = coarse;
    for (const V3 &v : x0)
        first.Table.insert(first.Table.end(), {float(v[0]), float(v[1]), float(v[2])});
    for (int y = 0; y < before.height(); ++y) {
        const quint16 *b = row(before, y), *a = row(after, y);
        for (int i = 0; i < before.width(); ++i) {
            const V3 v =
                first.Evaluate(b[4 * i] / 65535.0, b[4 * i + 1] / 65535.0, b[4 * i + 2] / 65535.0);
            double off = 0;
            for (std::size_t c = 0; c < 3; ++c)
                off = std::max(off, std::abs(v[c] - a[4 * i + c] / 65535.0));
            off /= Outlier;
            weight[std::size_t(y) * std::size_t(before.width()) + std::size_t(i)] *=
                float(1 / (1 + off * off));
        }
    }
    double coverage = 0;
    std::vector<V3> x = solve(gather(before, after, weight, &coverage), fit);
    if (cubeSize != fit)
        x = refine(x, fit, cubeSize);
    out.Cube.Title = QFileInfo(afterName).completeBaseName();
    out.Cube.Size3D = cubeSize;
    out.Cube.Table.reserve(x.size() * 3);
    for (const V3 &v : x)
        for (const double c : v)
            out.Cube.Table.push_back(float(c));
    const ColourDifference::Summary d = difference(before, after, out.Cube);
    if (d.Mean > MaxMeanDeltaE)
        notTheSame(beforeName, afterName,
                   QStringLiteral("its colours do not follow from the photo's: a mean "
                                  "difference of %1 remains")
                       .arg(d.Mean, 0, 'f', 1));
    out.MeanDeltaE = d.Mean;
    out.P95DeltaE = d.P95;
    return out;
}

QString Report(const TLearned &learned)
{
    return QStringLiteral("fit on the example: mean CIEDE2000 %1, 95th percentile %2\n"
                          "the example covers %3 % of the colour cube\n")
        .arg(learned.MeanDeltaE, 0, 'f', 2)
        .arg(learned.P95DeltaE, 0, 'f', 2)
        .arg(learned.Coverage * 100, 0, 'f', 1);
}
} // namespace LookLearn
