#pragma once
// The arithmetic of the picture view, without a window: the fitting size, zoom steps between
// 1× and 5× about a point, where a picture may be panned to, and centring. Sizes and
// positions are 32-bit floats; each expression is formed in double precision, left to right,
// and stored as a float, so the results are exactly those the view's tests expect.

#include "core/types.h"

#include <QRectF>

namespace ViewGeometry
{
// The scale that fits w × h pixels into a frame, aspect kept.
float FitScale(float frameWidth, float frameHeight, int w, int h);

// Where a picture of `size` stands centred in a frame along one axis.
float Centred(float frame, float size);

// Where a picture at `pos` may stand along one axis: one larger than the frame covers it
// (never a gap at either edge), a smaller one is centred.
float ClampAxis(float pos, float size, float frame);

constexpr double MinScale = 1, MaxScale = 5;

// The factor of a zoom step from `scale` by `factor` that stops at 1× and 5× instead of
// passing them (the keys and the wheel; a pinch past a bound is skipped instead).
double LimitZoom(float scale, double factor);

struct ZoomStep {
    bool Applied = false; // false when the step would leave 1× to 5×
    float Width = 0, Height = 0, X = 0, Y = 0, Scale = 0;
};
// The view of size W × H at (x, y), at zoom `scale`, zoomed by `ratio` about `location`:
// the point under `location` stays under it.
ZoomStep Zoom(float W, float H, float x, float y, float scale, double ratio, TPointF location);
// A part of the picture as the view shows it, turned clockwise by angle (0, 90, 180, 270),
// and the same part of the stored picture; both in fractions of width and height.
QRectF ToSource(const QRectF &viewPart, int angle);
QRectF FromSource(const QRectF &sourcePart, int angle);
} // namespace ViewGeometry
