#pragma once
// Full-resolution detail for a zoomed view. The view's own picture is made from the working
// copy (twice the fitting size), which runs out of pixels past 2× zoom; once a zoom or pan
// comes to rest, the visible part alone is made again from the full-resolution picture,
// through the look, on a pool thread, and painted over the view's picture.

#include "core/bitmap.h"
#include "engine/lookfile.h"

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>

struct TDetailRequest {
    QImage Source;      // the full-resolution picture (shared, never written)
    QRect SourcePixels; // the part of it to make
    TLookData Look;     // none for the picture as it is; held while the job runs
    int Strength = 100;
    int Angle = 0; // the view's turn
    QSize Target;  // device pixels of that part in the view
};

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

// The part, through the look at that strength, turned and scaled to Target. Any thread.
QImage RenderDetail(const TDetailRequest &request);
