/*
 * Turns weighted colour pairs into a cube lattice: a global transform is fitted first, then a
 * smooth lattice of what that transform leaves unexplained is solved for and added back. The
 * solving starts on a small grid, and Refine carries the result up as the first guess for the next
 * size. The full matrix is never built: the solver's constructor gathers the data by cell, and
 * Solve works through products made from those cells and the neighbour differences. Folds stands
 * apart and groups samples by colour, so that a caller can fit without one group and judge the fit
 * on it.
 */
#include "engine/latticefit.h"

#include "globalmodel.h"

#include <algorithm>
#include <cmath>

namespace LatticeFit
{
namespace
{
// How strongly the fit is held smooth (second differences along each channel) and pulled
// towards the global transform where there is no data, against data weighing one per point.
constexpr double Smoothness = 1.0, Pull = 2e-4;

// A lattice of n³ points (red fastest) fitted to the samples' differences from the global
// transform: data, smoothness and a pull to zero, solved by conjugate gradients.
class Solver
{
public:
    Solver(int n, const std::vector<Sample> &samples, const Global &global) : m_n(n)
    {
        const std::size_t points = std::size_t(n) * std::size_t(n) * std::size_t(n);
        m_rhs.assign(points, V3{});
        // Maps a cell to its place in m_cells, -1 until a sample falls in it, so that empty cells
        // cost no 8 × 8 block and no time in Apply.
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
                // A sample's lattice value is the sum of w[i] times corner i, so its squared error
                // adds w[i] * w[j] to the matrix and w[i] times the target to the right side. The
                // target is what the global transform misses, not the colour itself.
                for (int j = 0; j < 8; ++j)
                    c.H[i][j] += s.Weight * w[i] * w[j];
                for (std::size_t ch = 0; ch < 3; ++ch)
                    m_rhs[c.Base + offset(i)][ch] += s.Weight * w[i] * (s.Out[ch] - g[ch]);
            }
        }
        // Data weighs one per lattice point in all.
        const double scale = double(points);
        // Smoothness and Pull act at every point, so their total grows with the lattice. Scaling
        // the matrix and the right side by the same n³ keeps the balance alike at all sizes;
        // scaling only one would change the solution.
        for (Cell &c : m_cells)
            for (auto &r : c.H)
                for (double &v : r)
                    v *= scale;
        for (V3 &r : m_rhs)
            for (double &v : r)
                v *= scale;
        // The diagonal of the matrix that Apply multiplies by, used to precondition Solve. A term
        // changed in one must be changed in the other.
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
        // The first residual has to come from the given guess, as x is seldom zero once a coarser
        // level has been solved.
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
            // The channels share one matrix but run as three separate solves, each with its own
            // step. The test is on squared norms, so 1e-10 means the residual has shrunk about
            // 100000 times; a channel that starts at zero passes at once.
            if (rz[0] <= 1e-10 * first[0] && rz[1] <= 1e-10 * first[1] && rz[2] <= 1e-10 * first[2])
                break;
            Apply(p, q);
            V3 pq{};
            for (std::size_t i = 0; i < points; ++i)
                for (std::size_t c = 0; c < 3; ++c)
                    pq[c] += p[i][c] * q[i][c];
            V3 alpha{}, next{};
            // A channel that is already exact has a zero direction; a step of 0 leaves it alone
            // while the others go on, where 0 / 0 would spread NaN.
            for (std::size_t c = 0; c < 3; ++c)
                alpha[c] = pq[c] > 0 ? rz[c] / pq[c] : 0;
            for (std::size_t i = 0; i < points; ++i)
                for (std::size_t c = 0; c < 3; ++c) {
                    x[i][c] += alpha[c] * p[i][c];
                    r[i][c] -= alpha[c] * q[i][c];
                    z[i][c] = r[i][c] / m_diagonal[i];
                    next[c] += r[i][c] * z[i][c];
                }
            // Needs both the old rz and the new one, so rz is replaced only afterwards.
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
        // Bit 0 of the corner steps in red, bit 1 in green, bit 2 in blue. With n = 17, corner 5
        // is 1 + 289 = 290 points past the base.
        return index(corner & 1, (corner >> 1) & 1, corner >> 2);
    }
    void corners(const V3 &in, int lo[3], double w[8]) const
    {
        double f[3];
        for (std::size_t c = 0; c < 3; ++c) {
            const double t = std::clamp(in[c], 0.0, 1.0) * (m_n - 1);
            // Full scale belongs to the last cell: with n = 17 an input of 1 gives t = 16, lo = 15
            // and f = 1, so the upper corner still exists.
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
        // Along a line of 5 points this gives 1, 5, 6, 5, 1: a point counts 1 as either end of a
        // difference and 4 (that is, -2 squared) as its middle.
        double d = 0;
        if (i >= 2)
            d += 1;
        if (i >= 1 && i <= m_n - 2)
            d += 4;
        if (i <= m_n - 3)
            d += 1;
        return d;
    }

    // Sets y to the matrix times x, overwriting what y held; the two must be different vectors.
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
                        // The difference is handed back with the same 1, -2, 1 weights that formed
                        // it, which keeps the matrix symmetric, as conjugate gradients require.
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
        // Quarters of each channel make 64 blocks: (0.3, 0.6, 1.0) falls in quarters 1, 2 and 3,
        // block 27. The clamp keeps 1.0 in the last quarter.
        for (std::size_t c = 0; c < 3; ++c)
            block = block * 4 + std::clamp(int(s.In[c] * 4), 0, 3);
        blocks.push_back(block);
    }
    std::vector<int> filled = blocks;
    std::sort(filled.begin(), filled.end());
    filled.erase(std::unique(filled.begin(), filled.end()), filled.end());
    *count = filled.size();
    // Folds go by rank among the filled blocks, not by block number, whose remainder by 4 is just
    // the blue quarter. With blocks 3, 10, 27, 40 and 63 filled, 27 gets fold 2 and 63 gets fold
    // 0.
    for (int &b : blocks)
        b = int((std::lower_bound(filled.begin(), filled.end(), b) - filled.begin()) % 4);
    return blocks;
}

// Trilinear resampling between lattice sizes, both at least 2. From 17 to 33, even points are
// copied and odd ones lie halfway between neighbours.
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
    // The global fit sees weights that sum to one, whatever the caller's scale; a total of zero
    // gives zero weights instead of a division by zero.
    for (Sample &s : samples)
        s.Weight = total > 0 ? s.Weight / total : 0;
    const Global global = FitGlobal(samples, model, chosen);
    // Each example's colours weigh as much against the smoothness as one example's alone:
    // another example adds its colours without loosening the fit of the first's.
    for (Sample &s : samples)
        s.Weight *= examples;
    // Each size is about half the one before, down to 9 or less: 33, 17, 9. An odd size keeps its
    // coarser points on the finer grid.
    std::vector<int> sizes{fit};
    while (sizes.back() > 9)
        sizes.push_back((sizes.back() + 1) / 2);
    // Zeros here mean the global transform unchanged, the first guess at the coarsest size.
    std::vector<V3> x(std::size_t(sizes.back()) * std::size_t(sizes.back()) *
                      std::size_t(sizes.back()));
    // Runs from the last, coarsest size to sizes[0], so x has n³ points by the time Solve gets it.
    for (std::size_t level = sizes.size(); level-- > 0;) {
        const int n = sizes[level];
        if (level + 1 < sizes.size())
            x = Refine(x, sizes[level + 1], n);
        Solver(n, samples, global).Solve(x, level == 0 ? 200 : 150);
    }
    // The solved values are only differences, so the global transform is added at each point's own
    // colour before clamping to the valid range.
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
