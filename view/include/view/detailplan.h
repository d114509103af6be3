#pragma once
// Where full-resolution detail is needed in a zoomed view at rest, from plain numbers.

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>

// What a view at rest needs, from plain numbers: the fitted picture's rectangle (at `at` in the
// frame), the frame, the full-resolution size, the turn, device pixels per unit and the width
// of the view's own picture in device pixels.
struct TDetailPlan {
    bool Needed = false; // false: the view's own picture has pixels enough (or nothing shows)
    QRect SourcePixels;  // the photo's pixels to make
    QRectF ViewPart;     // where they show, in fractions of the fitted picture
    QSize Target;        // device pixels they take in the view
};
TDetailPlan PlanDetail(const QRectF &fitted, QPointF at, QSizeF frame, QSize full, int angle,
                       double deviceScale, int baseWidth);
