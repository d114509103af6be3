/*
 * Stateless arithmetic that places, zooms and turns a picture. LimitZoom trims a factor to the
 * bounds beforehand, because Zoom refuses a step that passes them rather than shortening it.
 * ToSource and FromSource undo each other for the same angle, apart from rounding.
 */
#include "view/viewgeometry.h"

#include <algorithm>
#include <cmath>

float ViewGeometry::FitScale(float frameWidth, float frameHeight, int w, int h)
{
    const float sx = float(double(frameWidth) / double(w));
    const float sy = float(double(frameHeight) / double(h));
    // The smaller scale wins so both sides fit: 2000 × 2000 pixels in a 1000 × 500 frame give
    // 0.25.
    return sy > sx ? sx : sy;
}

float ViewGeometry::Centred(float frame, float size)
{
    return float((double(frame) - double(size)) / 2);
}

float ViewGeometry::ClampAxis(float pos, float size, float frame)
{
    // Keeps pos between frame − size and 0: with frame 100 and size 300, 20 becomes 0 and −250
    // becomes −200.
    if (size > frame) {
        const float inner = pos < 0 ? pos : 0.0f;
        return float(std::max(double(frame) - double(size), double(inner)));
    }
    return Centred(frame, size);
}

double ViewGeometry::LimitZoom(float scale, double factor)
{
    // Also catches NaN, and keeps the division below from dividing by zero.
    if (!(scale > 0))
        return factor;
    // At scale 4, a factor of 2 is cut to 5 / 4 = 1.25.
    return std::clamp(double(scale) * factor, MinScale, MaxScale) / double(scale);
}

ViewGeometry::ZoomStep ViewGeometry::Zoom(float W, float H, float x, float y, float scale,
                                          double ratio, TPointF location)
{
    ZoomStep step;
    double s = double(scale) * ratio;
    // Compared in ten-thousandths, so that 1× and 5× themselves are reached.
    if (!(s * 10000 >= 10000 && s * 10000 <= 50000))
        return step;
    // A step limited to a bound (the keys and the wheel) lands on it exactly.
    for (const double bound : {MinScale, MaxScale})
        if (s != bound && std::abs(s - bound) < 1e-4) {
            // The ratio changes along with s, so the width and height computed below match the
            // stored scale.
            s = bound;
            ratio = bound / double(scale);
        }
    const double nW = double(W) * ratio, nH = double(H) * ratio;
    // The share of the width left of location, times the change in width: W 100, x 0, location 25
    // and ratio 2 give 0.25 × (100 − 200) = −25. Zoom does not clamp the resulting position to a
    // frame.
    const double dx = (double(location.X) - double(x)) / double(W) * (double(W) - nW);
    const double dy = (double(location.Y) - double(y)) / double(H) * (double(H) - nH);
    step.Applied = true;
    step.Width = float(nW);
    step.Height = float(nH);
    step.X = float(double(x) + dx);
    step.Y = float(double(y) + dy);
    step.Scale = float(s);
    return step;
}

// Turned a quarter clockwise, the stored point (x, y) is shown at (1 − y, x).
QRectF ViewGeometry::ToSource(const QRectF &v, int angle)
{
    // Adding 360 handles negative turns, as % keeps the sign: −90 becomes 270. Angles that aren't
    // quarter turns fall through to the unturned case.
    switch (((angle % 360) + 360) % 360) {
    case 90:
        return {v.top(), 1 - v.right(), v.height(), v.width()};
    case 180:
        return {1 - v.right(), 1 - v.bottom(), v.width(), v.height()};
    case 270:
        return {1 - v.bottom(), v.left(), v.height(), v.width()};
    default:
        return v;
    }
}

QRectF ViewGeometry::FromSource(const QRectF &s, int angle)
{
    switch (((angle % 360) + 360) % 360) {
    case 90:
        return {1 - s.bottom(), s.left(), s.height(), s.width()};
    case 180:
        return {1 - s.right(), 1 - s.bottom(), s.width(), s.height()};
    case 270:
        return {s.top(), 1 - s.right(), s.height(), s.width()};
    default:
        return s;
    }
}
