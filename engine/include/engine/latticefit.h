#pragma once
// A smooth colour function through example colours, as a 3D lattice: a global model (tone
// curves and a colour matrix, or one affine transform: engine/globalmodel.h) plus a lattice of
// what it leaves, fitted by regularised least squares (each sample on its cell's eight corners, second
// differences along each channel held small, a light pull to the global transform where there
// is no data), solved by preconditioned conjugate gradients from coarse to fine.

#include <array>
#include <vector>

namespace LatticeFit
{
using V3 = std::array<double, 3>;

struct Sample {
    V3 In, Out;    // a colour and what it became, 0…1 a channel
    double Weight; // how much it counts (the samples' weights are taken relative to their sum)
};

// The global model the lattice is fitted around: tone curves and a colour matrix (Shaped), or
// one affine transform (Plain), or whichever colours held out say carries better (Choose).
enum class TModel { Choose, Plain, Shaped };

// The function at n³ points (red fastest), clamped to 0…1, from the samples of so many
// examples (each weighs against the smoothness as one example alone would), around the model
// asked (the one used into *chosen).
std::vector<V3> Fit(const std::vector<Sample> &samples, int n, double examples = 1,
                    TModel model = TModel::Choose, TModel *chosen = nullptr);
// For holding colours out: which of four folds each sample falls in (the 4 x 4 x 4 blocks of
// the cube the samples fill, every fourth block in turn), and into *blocks how many blocks
// they fill.
std::vector<int> Folds(const std::vector<Sample> &samples, std::size_t *blocks);
// A lattice's values at the points of another size, trilinearly.
std::vector<V3> Refine(const std::vector<V3> &lattice, int from, int to);
} // namespace LatticeFit
