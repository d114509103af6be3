#include "globalmodel.h"

#include <algorithm>
#include <cmath>

namespace LatticeFit
{
namespace
{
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
} // namespace

Global FitGlobal(const std::vector<Sample> &samples, TModel model, TModel *chosen)
{
    const std::vector<Sample> coarse = coarseSamples(samples);
    if (model == TModel::Choose)
        model = chooseModel(coarse);
    if (chosen)
        *chosen = model;
    const Affine affine = fitAffine(coarse);
    return model == TModel::Shaped ? fitGlobal(coarse, affine) : plain(affine);
}
} // namespace LatticeFit
