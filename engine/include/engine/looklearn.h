#pragma once
// A look learned from examples: each a photo and the same photo with the look on it. The look
// is fitted as a smooth 3D lattice (regularised least squares over the examples' colours)
// around a global model of the shape looks have (a tone curve for each channel, then a colour
// matrix), which carries the look's character into the colours the examples lack.

#include "engine/cubefile.h"

#include <QImage>
#include <QString>

#include <vector>

namespace LookLearn
{
constexpr int MinCubeSize = 17, MaxCubeSize = 129, DefaultCubeSize = 33;

struct TLearned {
    TCubeFile Cube;        // the look as a 3D table of the size asked, titled
    double MeanDeltaE = 0; // CIEDE2000 of the learned look against the examples' own colours
    double P95DeltaE = 0;
    double Coverage = 0; // the share of the colour cube the examples' colours fall in (0…1)
    // The error to expect where the examples have no colours: the look learned without a part
    // of their colours, judged on that part (mean CIEDE2000).
    double OutsideDeltaE = 0;
    int Examples = 1;
};

// One example: the photo and the same photo with the look (any sizes of one proportion: the
// larger is read at the smaller's size), with their files' names for messages and the title.
struct TExample {
    QImage Before, After;
    QString BeforeName, AfterName;
};

// Learns the look that takes each example's `before` to its `after`, each example counting the
// same. Throws Exception "<after>: not the same photo as <before> (why)" when a pair is not one
// photo (another picture, a crop, a turn).
TLearned Learn(const std::vector<TExample> &examples, int cubeSize = DefaultCubeSize);
TLearned Learn(const QImage &before, const QImage &after, const QString &beforeName,
               const QString &afterName, int cubeSize = DefaultCubeSize);

// A photo file read as learning uses it: at about 4 MP, 16 bits where it has them (see
// BitmapCodecs::TDetail::Sampled). Throws Exception naming the file.
QImage ReadExample(const QString &fileName);

// The lines the batch tool prints about a fit.
QString Report(const TLearned &learned);
} // namespace LookLearn
