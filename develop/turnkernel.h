#pragma once
// A band of rows put turned by quarter turns (and mirrored) into the turned picture.

#include <QSize>
#include <QtGlobal>

namespace TurnKernel
{
// Puts `rows` rows of a picture of `kept` size (32-bit pixels, or 64-bit where `deep`), its
// first row `top`, `stride` bytes apart, into the picture turned clockwise by `turns` quarter
// turns (1 to 3) and then mirrored left to right where `flip`: `out`, its rows `outStride`
// bytes apart.
void Place(const uchar *band, qsizetype stride, int top, int rows, QSize kept, int turns, bool flip,
           bool deep, uchar *out, qsizetype outStride);
} // namespace TurnKernel
