#pragma once
// .cube look files, as grading tools, cameras and LUT packs write them: TITLE, LUT_3D_SIZE
// (2 to 256) or LUT_1D_SIZE (2 to 65536), DOMAIN_MIN / DOMAIN_MAX, '#' comments, blank lines,
// CRLF, numbers in any decimal or exponent form; table rows red fastest.

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <array>
#include <vector>

struct TCubeFile {
    QString Title;
    int Size3D = 0; // lattice points per channel of a 3D table, or 0
    int Size1D = 0; // entries of a 1D table (a curve per channel), or 0
    std::array<double, 3> DomainMin{0, 0, 0};
    std::array<double, 3> DomainMax{1, 1, 1};
    std::vector<float> Table; // r, g, b per row, in the file's order

    // The look's colour for an input in 0…1 per channel, in float64: the input mapped through
    // the domain, trilinear (3D) or linear (1D) interpolation, clamped to 0…1.
    std::array<double, 3> Evaluate(double r, double g, double b) const;
};

// Throws Exception "Cannot load <name>: line N: <what is wrong>" (or without a line where the
// whole file is at fault); nothing is returned for a file in error.
TCubeFile ParseCube(const QByteArray &text, const QString &name);
// The same, read from a device as it goes (never held whole).
TCubeFile ParseCube(QIODevice &in, const QString &name);
