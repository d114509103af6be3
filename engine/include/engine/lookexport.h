#pragma once
// A look taken elsewhere: the colour function the program applies (the look, then its
// strength) sampled in double precision, written as a 3D .cube file or as a 16-bit Hald image
// that other programs (video editors, FFmpeg's lut3d and haldclut, other photo programs)
// apply to give the same colours.

#include "engine/lookfile.h"

#include "core/filewriter.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <array>
#include <functional>

namespace LookExport
{
constexpr int MinCubeSize = 17, MaxCubeSize = 129, DefaultCubeSize = 65;
constexpr int MinHaldLevel = 2, MaxHaldLevel = 16, DefaultHaldLevel = 8;

// The look at `strength` % for a colour in 0…1 per channel: a lookup image's lattice blended
// trilinearly, a .cube file's own table (its domain, 1D or 3D), then moved from the colour by
// the strength; in double precision, not rounded.
std::array<double, 3> Sample(const TLookData &look, int strength, double r, double g, double b);

// A 3D .cube of size³ points (red fastest), with TITLE and DOMAIN_MIN/MAX.
QByteArray Cube(const TLookData &look, int strength, int size, const QString &title);
// A Hald image of the level (level³ × level³ pixels, level² points a channel), 16 bits.
QImage Hald(const TLookData &look, int strength, int level);

// Writes the look as a .cube or a 16-bit Hald image, by the name's extension, whole or not at
// all (see FileWriter). Throws Exception naming the file and why (FileWriter::EExists when
// `existing` keeps a file of that name).
void Write(const QString &fileName, const TLookData &look, int strength, const QString &title,
           int cubeSize = DefaultCubeSize, int haldLevel = DefaultHaldLevel,
           FileWriter::Existing existing = FileWriter::Existing::Replace);

// Any colour function (0…1 a channel in and out, double precision) sampled and written the same
// ways: a recipe's whole colour (its adjustments, the look, the strength), say. `what` says in a
// comment of the .cube what it is.
using TSampler = std::function<std::array<double, 3>(double r, double g, double b)>;
QByteArray Cube(const TSampler &colour, int size, const QString &title, const QString &what);
QImage Hald(const TSampler &colour, int level);
void Write(const QString &fileName, const TSampler &colour, const QString &title,
           const QString &what, int cubeSize = DefaultCubeSize, int haldLevel = DefaultHaldLevel,
           FileWriter::Existing existing = FileWriter::Existing::Replace);
} // namespace LookExport
