/*
 * Plans which stored pixels a zoomed picture needs and at what size, taking the visible area from
 * frame units to fractions of the view, through ToSource to whole stored pixels, then back through
 * FromSource.
 */
#include "view/detailplan.h"

#include "view/viewgeometry.h"

#include <algorithm>
#include <cmath>

TDetailPlan PlanDetail(const QRectF &fitted, QPointF at, QSizeF frame, QSize full, int angle,
                       double deviceScale, int baseWidth)
{
    TDetailPlan plan;
    // A shortfall of up to 5% is tolerated: a picture fitted 1000 units wide at device scale 2
    // needs no detail once baseWidth reaches 1900.
    if (fitted.isEmpty() || full.isEmpty() || baseWidth >= 0.95 * fitted.width() * deviceScale)
        return plan;
    // The visible part of the fitted picture, in fractions of it.
    const QRectF frameInPicture(-at.x() - fitted.x(), -at.y() - fitted.y(), frame.width(),
                                frame.height());
    const QRectF visible = frameInPicture.intersected(QRectF(QPointF(0, 0), fitted.size()));
    if (visible.isEmpty())
        return plan;
    const QRectF viewPart(visible.x() / fitted.width(), visible.y() / fitted.height(),
                          visible.width() / fitted.width(), visible.height() / fitted.height());
    const QRectF sourcePart = ViewGeometry::ToSource(viewPart, angle);
    // toAlignedRect rounds outwards, so pixels showing only in part are included; the intersection
    // drops what that adds beyond the photo.
    plan.SourcePixels =
        QRectF(sourcePart.x() * full.width(), sourcePart.y() * full.height(),
               sourcePart.width() * full.width(), sourcePart.height() * full.height())
            .toAlignedRect()
            .intersected(QRect(QPoint(0, 0), full));
    if (plan.SourcePixels.isEmpty())
        return plan;
    // The whole pixels taken, as a part of the view.
    const QRect &p = plan.SourcePixels;
    // Taken from the rounded pixels, not from viewPart, which can be slightly smaller; otherwise
    // the detail would sit out of line with the picture beneath.
    plan.ViewPart = ViewGeometry::FromSource(
        QRectF(double(p.x()) / full.width(), double(p.y()) / full.height(),
               double(p.width()) / full.width(), double(p.height()) / full.height()),
        angle);
    plan.Target = QSize(
        std::max(1, int(std::lround(plan.ViewPart.width() * fitted.width() * deviceScale))),
        std::max(1, int(std::lround(plan.ViewPart.height() * fitted.height() * deviceScale))));
    // Set last, so every early return above reports false.
    plan.Needed = true;
    return plan;
}
