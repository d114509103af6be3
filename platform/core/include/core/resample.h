#pragma once
// Pictures made smaller for sharing: a Lanczos filter (three lobes) in linear light, so that
// fine detail stays sharp, fine patterns do not alias, and light and dark average as light
// does (a black and white stripe pattern becomes the grey it looks from afar, not a darker
// one).

#include <QImage>
#include <QSize>

namespace Resample
{
// The size with its long edge at most `longEdge` pixels, proportions kept (never larger than
// `size`; each side at least 1).
QSize WithLongEdge(QSize size, int longEdge);
// The picture at `size` (8 bits a channel: RGB32 / ARGB32, premultiplied or not; 16 bits:
// RGBA64 kinds), in the picture's own format. The sRGB curve is undone before filtering and
// done again after; alpha is filtered with the colours premultiplied.
QImage Lanczos(const QImage &picture, QSize size);
} // namespace Resample
