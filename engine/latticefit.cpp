#include "engine/latticefit.h"

#include <algorithm>
#include <cmath>

namespace LatticeFit
{
namespace
{
// How strongly the fit is held smooth (second differences along each channel) and pulled
// towards the global transform where there is no data, against data weighing one per point.
constexpr double Smoothness = 1.0, Pull = 2e-4;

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

// Solves A x = b in place (n unknowns, A symmetric positive definite or nearly), by Gaussian
// elimination with partial pivoting; x = b on return.
void solve(std::vector<double> &A, std::vector<double> &b, int n)
{
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::abs(A[std::size_t(i * n + k)]) > std::abs(A[std::size_t(p * n + k)]))
                p = i;
        if (p != k) {
            for (int j = 0; j < n; ++j)
                std::swap(A[std::size_t(k * n + j)], A[std::size_t(p * n + j)]);
            std::swap(b[std::size_t(k)], b[std::size_t(p)]);
        }
        const double pivot = A[std::size_t(k * n + k)];
        if (std::abs(pivot) < 1e-300)
            continue;
        for (int i = k + 1; i < n; ++i) {
            const double f = A[std::size_t(i * n + k)] / pivot;
            if (f == 0)
                continue;
            for (int j = k; j < n; ++j)
                A[std::size_t(i * n + j)] -= f * A[std::size_t(k * n + j)];
            b[std::size_t(i)] -= f * b[std::size_t(k)];
        }
    }
    for (int k = n - 1; k >= 0; --k) {
        double v = b[std::size_t(k)];
        for (int j = k + 1; j < n; ++j)
            v -= A[std::size_t(k * n + j)] * b[std::size_t(j)];
        const double pivot = A[std::size_t(k * n + k)];
        b[std::size_t(k)] = std::abs(pivot) < 1e-300 ? 0 : v / pivot;
    }
}

// A tone curve: values at evenly spaced knots from Lo to Hi, straight between them and beyond
// the ends (continuing the end's slope).
struct Curve {
    double Lo = 0, Hi = 1;
    std::vector<double> V;

    static Curve Identity(double lo, double hi, int knots)
    {
        Curve c{lo, hi, std::vector<double>(std::size_t(knots))};
        for (int j = 0; j < knots; ++j)
            c.V[std::size_t(j)] = lo + (hi - lo) * j / (knots - 1);
        return c;
    }
    // The two knots a value lies between (or beyond), and their weights (which may pass 0…1
    // beyond the ends).
    void Hat(double x, int &j, double &w0, double &w1) const
    {
        const int k = int(V.size());
        const double t = (x - Lo) / (Hi - Lo) * (k - 1);
        j = std::clamp(int(std::floor(t)), 0, k - 2);
        w1 = t - j;
        w0 = 1 - w1;
    }
    double operator()(double x) const
    {
        int j;
        double w0, w1;
        Hat(x, j, w0, w1);
        return w0 * V[std::size_t(j)] + w1 * V[std::size_t(j) + 1];
    }
    double Slope(double x) const
    {
        int j;
        double w0, w1;
        Hat(x, j, w0, w1);
        return (V[std::size_t(j) + 1] - V[std::size_t(j)]) * (double(V.size()) - 1) / (Hi - Lo);
    }
};

// The shape looks have: a tone curve for each channel, a colour matrix, and another tone curve
// for each channel (a faded film: curves, less saturation, an S-curve; a sepia: the colour
// through one brightness, toned; a teal-and-orange grade: a matrix). Fitted to all the
// examples' colours, it carries their character to the colours they lack.
struct Global {
    Curve F[3], G[3];
    double M[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

    V3 Inner(const V3 &in) const
    {
        const V3 f{F[0](in[0]), F[1](in[1]), F[2](in[2])};
        V3 z{};
        for (std::size_t c = 0; c < 3; ++c)
            z[c] = M[c][0] * f[0] + M[c][1] * f[1] + M[c][2] * f[2] + M[c][3];
        return z;
    }
    V3 operator()(const V3 &in) const
    {
        const V3 z = Inner(in);
        return {G[0](z[0]), G[1](z[1]), G[2](z[2])};
    }
};

constexpr int InKnots = 9, OutKnots = 13;
// Against data whose weights sum to one: how smooth the curves are held, how strongly they are
// held straight where the colours do not reach, and the matrix near where it was at each step.
constexpr double CurveSmoothness = 2e-4, CurveRidge = 3e-5, MatrixRidge = 1e-6;

double misfit(const Global &model, const std::vector<Sample> &samples)
{
    double e = 0;
    for (const Sample &s : samples) {
        const V3 v = model(s.In);
        for (std::size_t c = 0; c < 3; ++c)
            e += s.Weight * (v[c] - s.Out[c]) * (v[c] - s.Out[c]);
    }
    return e;
}

// Second differences of a curve's knots (unknowns from `first`), held small, into A.
void smoothCurve(std::vector<double> &A, int n, int first, int knots, double weight)
{
    for (int j = 1; j + 1 < knots; ++j) {
        const int at[3] = {first + j - 1, first + j, first + j + 1};
        const double k[3] = {1, -2, 1};
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                A[std::size_t(at[a] * n + at[b])] += weight * k[a] * k[b];
    }
}

// The output curves, the matrix and the input curves, each fitted in turn with the others
// held (linearised through the output curves), a few rounds; the best model seen is kept.
Global fitGlobal(const std::vector<Sample> &samples, const Affine &affine)
{
    Global model;
    for (std::size_t c = 0; c < 3; ++c) {
        model.F[c] = Curve::Identity(0, 1, InKnots);
        for (int k = 0; k < 4; ++k)
            model.M[c][k] = affine.M[c][k];
    }
    // The output curves reach over what the matrix gives, with room beyond.
    for (std::size_t c = 0; c < 3; ++c) {
        double lo = 0, hi = 1;
        for (int corner = 0; corner < 8; ++corner) {
            const V3 z =
                model.Inner({double(corner & 1), double((corner >> 1) & 1), double(corner >> 2)});
            lo = std::min(lo, z[c]);
            hi = std::max(hi, z[c]);
        }
        model.G[c] = Curve::Identity(lo, hi, OutKnots);
    }
    // Where the colours say nothing of a curve, it stays straight: the plain transform.
    const Curve straightF = Curve::Identity(0, 1, InKnots);
    const Curve straightG[3] = {model.G[0], model.G[1], model.G[2]};
    Global best = model;
    double bestMisfit = misfit(model, samples);
    for (int round = 0; round < 12; ++round) {
        // The output curves, given what goes into them.
        for (std::size_t c = 0; c < 3; ++c) {
            const int n = OutKnots;
            std::vector<double> A(std::size_t(n) * std::size_t(n)), b(static_cast<std::size_t>(n));
            for (const Sample &s : samples) {
                int j;
                double w0, w1;
                model.G[c].Hat(model.Inner(s.In)[c], j, w0, w1);
                const double w[2] = {w0, w1};
                for (int p = 0; p < 2; ++p) {
                    for (int q = 0; q < 2; ++q)
                        A[std::size_t((j + p) * n + j + q)] += s.Weight * w[p] * w[q];
                    b[std::size_t(j + p)] += s.Weight * w[p] * s.Out[c];
                }
            }
            smoothCurve(A, n, 0, n, CurveSmoothness);
            for (int j = 0; j < n; ++j) {
                A[std::size_t(j * n + j)] += CurveRidge;
                b[std::size_t(j)] += CurveRidge * straightG[c].V[std::size_t(j)];
            }
            solve(A, b, n);
            model.G[c].V = b;
        }
        // The matrix, through the output curves' slopes where it stands.
        for (std::size_t c = 0; c < 3; ++c) {
            std::vector<double> A(16), b(4);
            for (const Sample &s : samples) {
                const V3 f{model.F[0](s.In[0]), model.F[1](s.In[1]), model.F[2](s.In[2])};
                const double z = model.Inner(s.In)[c];
                const double slope = model.G[c].Slope(z);
                const double phi[4] = {slope * f[0], slope * f[1], slope * f[2], slope};
                const double target = s.Out[c] - model.G[c](z) + slope * z;
                for (int i = 0; i < 4; ++i) {
                    for (int k = 0; k < 4; ++k)
                        A[std::size_t(i * 4 + k)] += s.Weight * phi[i] * phi[k];
                    b[std::size_t(i)] += s.Weight * phi[i] * target;
                }
            }
            for (int i = 0; i < 4; ++i) {
                A[std::size_t(i * 4 + i)] += MatrixRidge;
                b[std::size_t(i)] += MatrixRidge * model.M[c][i];
            }
            solve(A, b, 4);
            for (int i = 0; i < 4; ++i)
                model.M[c][i] = b[std::size_t(i)];
        }
        // The input curves, all three together (each reaches every channel through the
        // matrix).
        {
            const int n = 3 * InKnots;
            std::vector<double> A(std::size_t(n) * std::size_t(n)), b(static_cast<std::size_t>(n));
            for (const Sample &s : samples) {
                const V3 z = model.Inner(s.In);
                int j[3];
                double w[3][2];
                for (std::size_t k = 0; k < 3; ++k)
                    model.F[k].Hat(s.In[k], j[k], w[k][0], w[k][1]);
                for (std::size_t c = 0; c < 3; ++c) {
                    const double slope = model.G[c].Slope(z[c]);
                    const double target =
                        s.Out[c] - model.G[c](z[c]) + slope * (z[c] - model.M[c][3]);
                    int at[6];
                    double coef[6];
                    for (std::size_t k = 0; k < 3; ++k)
                        for (int p = 0; p < 2; ++p) {
                            at[k * 2 + std::size_t(p)] = int(k) * InKnots + j[k] + p;
                            coef[k * 2 + std::size_t(p)] = slope * model.M[c][k] * w[k][p];
                        }
                    for (int p = 0; p < 6; ++p) {
                        for (int q = 0; q < 6; ++q)
                            A[std::size_t(at[p] * n + at[q])] += s.Weight * coef[p] * coef[q];
                        b[std::size_t(at[p])] += s.Weight * coef[p] * target;
                    }
                }
            }
            for (int k = 0; k < 3; ++k) {
                smoothCurve(A, n, k * InKnots, InKnots, CurveSmoothness);
                for (int j = 0; j < InKnots; ++j) {
                    const int i = k * InKnots + j;
                    A[std::size_t(i * n + i)] += CurveRidge;
                    b[std::size_t(i)] += CurveRidge * straightF.V[std::size_t(j)];
                }
            }
            solve(A, b, n);
            for (int k = 0; k < 3; ++k)
                for (int j = 0; j < InKnots; ++j)
                    model.F[k].V[std::size_t(j)] = b[std::size_t(k * InKnots + j)];
        }
        const double e = misfit(model, samples);
        if (e < bestMisfit) {
            bestMisfit = e;
            best = model;
        }
    }
    return best;
}

// The samples merged into 32 parts of the cube a channel (their weighted means): the global
// model is smooth, and a few thousand colours tell it as much as all of them.
std::vector<Sample> coarseSamples(const std::vector<Sample> &samples)
{
    constexpr int parts = 32;
    std::vector<Sample> cells(std::size_t(parts) * parts * parts, Sample{{}, {}, 0});
    for (const Sample &s : samples) {
        std::size_t cell = 0;
        for (std::size_t c = 0; c < 3; ++c)
            cell = cell * parts + std::size_t(std::clamp(int(s.In[c] * parts), 0, parts - 1));
        Sample &to = cells[cell];
        for (std::size_t c = 0; c < 3; ++c) {
            to.In[c] += s.Weight * s.In[c];
            to.Out[c] += s.Weight * s.Out[c];
        }
        to.Weight += s.Weight;
    }
    std::vector<Sample> out;
    for (Sample &s : cells)
        if (s.Weight > 0) {
            for (std::size_t c = 0; c < 3; ++c) {
                s.In[c] /= s.Weight;
                s.Out[c] /= s.Weight;
            }
            out.push_back(s);
        }
    return out;
}

// The affine transform as a model of that shape (straight curves).
Global plain(const Affine &affine)
{
    Global model;
    for (std::size_t c = 0; c < 3; ++c) {
        model.F[c] = Curve::Identity(0, 1, 2);
        model.G[c] = Curve::Identity(0, 1, 2);
        for (int k = 0; k < 4; ++k)
            model.M[c][k] = affine.M[c][k];
    }
    return model;
}

// The model that carries the colours best to those not seen: each kind fitted without a
// quarter of the parts of the cube the colours fill (4 x 4 x 4 blocks, every fourth in turn)
// and judged on that quarter. A look whose example says little beyond its own colours keeps
// the plain transform.
// Which of the two models carries the colours to those not seen better (see above).
TModel chooseModel(const std::vector<Sample> &samples)
{
    std::size_t filled = 0;
    const std::vector<int> folds = Folds(samples, &filled);
    if (filled < 8)
        return TModel::Plain;
    double errorPlain = 0, errorShaped = 0;
    for (int fold = 0; fold < 4; ++fold) {
        std::vector<Sample> kept, out;
        for (std::size_t i = 0; i < samples.size(); ++i)
            (folds[i] == fold ? out : kept).push_back(samples[i]);
        double total = 0;
        for (const Sample &s : kept)
            total += s.Weight;
        for (Sample &s : kept)
            s.Weight /= total;
        const Affine a = fitAffine(kept);
        errorPlain += misfit(plain(a), out);
        errorShaped += misfit(fitGlobal(kept, a), out);
    }
    return errorShaped < errorPlain ? TModel::Shaped : TModel::Plain;
}

Global globalOf(const std::vector<Sample> &samples, TModel model)
{
    const Affine affine = fitAffine(samples);
    return model == TModel::Shaped ? fitGlobal(samples, affine) : plain(affine);
}

// A lattice of n³ points (red fastest) fitted to the samples' differences from the global
// transform: data, smoothness and a pull to zero, solved by conjugate gradients.
class Solver
{
public:
    Solver(int n, const std::vector<Sample> &samples, const Global &global) : m_n(n)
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

} // namespace

std::vector<int> Folds(const std::vector<Sample> &samples, std::size_t *count)
{
    std::vector<int> blocks;
    for (const Sample &s : samples) {
        int block = 0;
        for (std::size_t c = 0; c < 3; ++c)
            block = block * 4 + std::clamp(int(s.In[c] * 4), 0, 3);
        blocks.push_back(block);
    }
    std::vector<int> filled = blocks;
    std::sort(filled.begin(), filled.end());
    filled.erase(std::unique(filled.begin(), filled.end()), filled.end());
    *count = filled.size();
    for (int &b : blocks)
        b = int((std::lower_bound(filled.begin(), filled.end(), b) - filled.begin()) % 4);
    return blocks;
}

std::vector<V3> Refine(const std::vector<V3> &coarse, int from, int to)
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

std::vector<V3> Fit(const std::vector<Sample> &given, int fit, double examples, TModel model,
                    TModel *chosen)
{
    std::vector<Sample> samples = given;
    double total = 0;
    for (const Sample &s : samples)
        total += s.Weight;
    for (Sample &s : samples)
        s.Weight = total > 0 ? s.Weight / total : 0;
    const std::vector<Sample> coarse = coarseSamples(samples);
    if (model == TModel::Choose)
        model = chooseModel(coarse);
    if (chosen)
        *chosen = model;
    const Global global = globalOf(coarse, model);
    // Each example's colours weigh as much against the smoothness as one example's alone:
    // another example adds its colours without loosening the fit of the first's.
    for (Sample &s : samples)
        s.Weight *= examples;
    std::vector<int> sizes{fit};
    while (sizes.back() > 9)
        sizes.push_back((sizes.back() + 1) / 2);
    std::vector<V3> x(std::size_t(sizes.back()) * std::size_t(sizes.back()) *
                      std::size_t(sizes.back()));
    for (std::size_t level = sizes.size(); level-- > 0;) {
        const int n = sizes[level];
        if (level + 1 < sizes.size())
            x = Refine(x, sizes[level + 1], n);
        Solver(n, samples, global).Solve(x, level == 0 ? 200 : 150);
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
} // namespace LatticeFit
