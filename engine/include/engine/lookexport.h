#pragma once
// A look taken elsewhere: the colour function the program applies (the look, then its
// strength) sampled in double precision, written as a 3D .cube file or as a 16-bit Hald image
// that other programs (video editors, FFmpeg's lut3d and haldclut, other photo programs)
// apply to give the same colours.

#include "engine/lookfile.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <array>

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
} // namespace LookExport
