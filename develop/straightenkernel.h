#pragma once
// Straightening's filter: each pixel of the straightened picture made from the 6 × 6 pixels
// about where it comes from, by Lanczos-3 weights (separable, 1024 phases a pixel).

#include <QImage>
#include <QPointF>
#include <QRectF>

#include <cmath>
#include <numbers>
#include <utility>

namespace StraightenKernel
{
inline double radians(double degrees)
{
    return degrees * std::numbers::pi / 180;
}

// Where a point of the straightened picture comes from in the turned one (both in pixels,
// about the same centre): the straightening turns content clockwise, so the source is the
// point turned back.
inline QPointF source(const QPointF &p, const QPointF &centre, double cosine, double sine)
{
    const double cx = centre.x(), cy = centre.y();
    const double dx = p.x() - cx, dy = p.y() - cy;
    return {cx + dx * cosine + dy * sine, cy - dx * sine + dy * cosine};
}

// A picture's rows, any of them by its number (only those read need be there).
struct TSourceRows {
    const uchar *const *Rows;
    int Width, Height;
};

// The rows of the source that rows [first, last] of a result of `size` read (within the
// source's `height`).
std::pair<int, int> RowsRead(int height, QSize size, int first, int last, double degrees,
                             const QRectF &region, const QPointF &centre);
// Rows [first, last] of the result of `size` (8-bit, as Eight), into `out`, `pitch` apart.
void EightRows(const TSourceRows &in, uchar *out, qsizetype pitch, QSize size, int first, int last,
               double degrees, const QRectF &region, const QPointF &centre);

// The same at 16 bits (RGBA64 premultiplied, as Deep).
void DeepRows(const TSourceRows &in, uchar *out, qsizetype pitch, QSize size, int first, int last,
              double degrees, const QRectF &region, const QPointF &centre);

// `out` (its size the part `region` of the straightened picture is made at) from `in`,
// turned by `degrees` about `centre`. Premultiplied pixels, the alpha last in memory: ARGB32
// and RGB32 words on a little-endian machine (Eight), RGBA64 (Deep).
void Eight(const QImage &in, QImage &out, double degrees, const QRectF &region,
           const QPointF &centre);
void Deep(const QImage &in, QImage &out, double degrees, const QRectF &region,
          const QPointF &centre);
} // namespace StraightenKernel
