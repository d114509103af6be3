#pragma once
// A look learned from one example: a photo and the same photo with the look on it. The look is
// fitted as a smooth 3D lattice (regularised least squares over the example's colours, pulled
// towards one global colour transform where the example has no colours), so colours the
// example lacks are carried smoothly from those it has.

#include "engine/cubefile.h"

#include <QImage>
#include <QString>

namespace LookLearn
{
constexpr int MinCubeSize = 17, MaxCubeSize = 129, DefaultCubeSize = 33;

struct TLearned {
    TCubeFile Cube;        // the look as a 3D table of the size asked, titled
    double MeanDeltaE = 0; // CIEDE2000 of the learned look against the example's own colours
    double P95DeltaE = 0;
    double Coverage = 0; // the share of the colour cube the example's colours fall in (0…1)
};

// Learns the look that takes `before` to `after` (any sizes of one proportion: `after` is
// resampled to `before`'s). The names are the files', for messages and the title. Throws
// Exception "<after>: not the same photo as <before> (why)" when the two are not one photo
// (another picture, a crop, a turn).
TLearned Learn(const QImage &before, const QImage &after, const QString &beforeName,
               const QString &afterName, int cubeSize = DefaultCubeSize);

// The lines the batch tool prints about a fit.
QString Report(const TLearned &learned);
} // namespace LookLearn
