#pragma once
// The global model a learned look's lattice is fitted around: a tone curve for each channel, a
// colour matrix, another tone curve for each channel (the shape looks have), or one affine
// transform where colours held out say that carries better. Within the engine only.

#include "engine/latticefit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace LatticeFit
{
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

// The model of the kind asked (Choose: the one colours held out say carries better), fitted
// to the samples (their weights summing to one) merged into 32 parts of the cube a channel; the
// kind used into *chosen.
Global FitGlobal(const std::vector<Sample> &samples, TModel model, TModel *chosen);
} // namespace LatticeFit
