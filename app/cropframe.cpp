/*
 * Lays a crop frame over a shown picture and turns mouse drags into a new frame or a straightening
 * angle. The frame is held in picture pixels and mapped to the view through the shown rectangle
 * and the canvas size, so SetPicture has to supply both, not empty, before the mouse or painting
 * is of use. A press chooses the kind of drag and stores its start, each move works out the frame
 * afresh from that start and passes it through accept, and the release ends the drag. Applying,
 * cancelling and straightening are left to callbacks, which may be unset.
 */
#include "app/cropframe.h"

#include "develop/geometry.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{
constexpr double Grip = 10;    // view pixels from an edge that take hold of it
constexpr double Smallest = 8; // picture pixels a side at least
} // namespace

TCropFrame::TCropFrame(QWidget *view) : QWidget(view)
{
    setObjectName(QStringLiteral("cropFrame"));
    // Without tracking, Qt reports moves only while a button is down, and the cursor could not
    // show what a press would take hold of.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    setToolTip(QStringLiteral("Drag the frame or its edges; Ctrl+drag along the horizon to "
                              "straighten; Enter applies, Esc leaves it as it was"));
}

// Leaves the frame itself alone; a caller that changes the canvas or the angle sets a matching
// frame with SetRect, which stores what it is given unchecked.
void TCropFrame::SetPicture(const QRectF &shown, QSize canvas, double degrees)
{
    m_shown = shown;
    m_canvas = canvas;
    m_degrees = degrees;
    update();
}

void TCropFrame::SetRect(const QRectF &rect)
{
    m_rect = rect;
    update();
}

QRect TCropFrame::Rect() const
{
    // The tolerance absorbs floating-point noise: a left edge of 10.0000001 becomes 10, not 11,
    // and a width of 99.9999999 becomes 100, not 99.
    const QRect r(int(std::ceil(m_rect.left() - 1e-6)), int(std::ceil(m_rect.top() - 1e-6)),
                  int(std::floor(m_rect.width() + 1e-6)), int(std::floor(m_rect.height() + 1e-6)));
    return r.intersected(QRect(QPoint(0, 0), m_canvas));
}

void TCropFrame::SetRatio(double ratio)
{
    m_ratio = ratio;
    // A ratio of zero or less means free proportions, and the frame stays as it is.
    if (ratio <= 0 || m_rect.isEmpty())
        return;
    // The frame's area about its centre, in the new proportions (portrait for landscape and
    // back gives the frame it was); made smaller only where the picture is, and moved in.
    const double area = m_rect.width() * m_rect.height();
    // The two sides multiply to the old area and divide to the ratio: 300 x 200 at a ratio of 2/3
    // becomes 200 x 300.
    QSizeF size(std::sqrt(area * ratio), std::sqrt(area / ratio));
    if (!m_canvas.isEmpty()) {
        // Capped at 1, so the frame never grows here. One factor for both sides keeps the ratio:
        // 200 x 300 on a canvas 240 high is scaled by 0.8 to 160 x 240.
        const double fit =
            std::min({1.0, m_canvas.width() / size.width(), m_canvas.height() / size.height()});
        size *= fit;
    }
    QRectF r(QPointF(), size);
    r.moveCenter(m_rect.center());
    if (!m_canvas.isEmpty()) {
        // Relies on the shrinking above: a frame wider than the canvas would give std::clamp an
        // upper bound below its lower one.
        r.moveLeft(std::clamp(r.left(), 0.0, m_canvas.width() - r.width()));
        r.moveTop(std::clamp(r.top(), 0.0, m_canvas.height() - r.height()));
    }
    m_rect = r;
    update();
}

// With the picture shown from x = 50, 400 wide, on a canvas of 2000, a view x of 150 becomes 100 *
// 2000 / 400 = 500. The shown rectangle must not have a zero side.
QPointF TCropFrame::toPicture(const QPointF &p) const
{
    return {(p.x() - m_shown.x()) * m_canvas.width() / m_shown.width(),
            (p.y() - m_shown.y()) * m_canvas.height() / m_shown.height()};
}

QPointF TCropFrame::toView(const QPointF &p) const
{
    return {m_shown.x() + p.x() * m_shown.width() / m_canvas.width(),
            m_shown.y() + p.y() * m_shown.height() / m_canvas.height()};
}

QRectF TCropFrame::viewRect() const
{
    return QRectF(toView(m_rect.topLeft()), toView(m_rect.bottomRight()));
}

// Measures in view pixels, so the edges are equally easy to catch at any zoom. Corners are tested
// before edges, since a point near a corner is near two edges as well.
TCropFrame::Drag TCropFrame::hit(const QPointF &p) const
{
    const QRectF r = viewRect();
    const bool left = std::abs(p.x() - r.left()) < Grip, right = std::abs(p.x() - r.right()) < Grip;
    const bool top = std::abs(p.y() - r.top()) < Grip, bottom = std::abs(p.y() - r.bottom()) < Grip;
    // These two limit an edge's grip to the frame's own extent; otherwise a press far above the
    // frame but in line with its left side would resize it.
    const bool across = p.x() > r.left() - Grip && p.x() < r.right() + Grip;
    const bool along = p.y() > r.top() - Grip && p.y() < r.bottom() + Grip;
    if (top && left)
        return Drag::TopLeft;
    if (top && right)
        return Drag::TopRight;
    if (bottom && left)
        return Drag::BottomLeft;
    if (bottom && right)
        return Drag::BottomRight;
    if (m_ratio <= 0) { // with a ratio the corners resize, the edges move nothing
        if (left && along)
            return Drag::Left;
        if (right && along)
            return Drag::Right;
        if (top && across)
            return Drag::Top;
        if (bottom && across)
            return Drag::Bottom;
    }
    return r.contains(p) ? Drag::Move : Drag::None;
}

// Takes the whole rectangle or nothing: on false the frame is unchanged, which lets callers try
// one candidate after another.
bool TCropFrame::accept(const QRectF &rect)
{
    if (rect.width() < Smallest || rect.height() < Smallest ||
        !Geometry::Inside(rect, m_canvas, m_degrees))
        return false;
    m_rect = rect;
    return true;
}

void TCropFrame::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    setFocus();
    if (event->modifiers() & Qt::ControlModifier) {
        m_drag = Drag::Line;
        // The line stays in view coordinates, as only its angle is used and it is painted as
        // drawn.
        m_lineStart = m_lineEnd = event->position();
        return;
    }
    m_drag = hit(event->position());
    // The start is kept in picture pixels beside the frame of that moment, so moves do not add up
    // rounding errors and returning the pointer restores the frame.
    m_from = toPicture(event->position());
    m_fromRect = m_rect;
    update();
}

void TCropFrame::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF at = event->position();
    if (m_drag == Drag::None) {
        switch (hit(at)) {
        case Drag::Move:
            setCursor(Qt::SizeAllCursor);
            break;
        case Drag::Left:
        case Drag::Right:
            setCursor(Qt::SizeHorCursor);
            break;
        case Drag::Top:
        case Drag::Bottom:
            setCursor(Qt::SizeVerCursor);
            break;
        case Drag::TopLeft:
        case Drag::BottomRight:
            setCursor(Qt::SizeFDiagCursor);
            break;
        case Drag::TopRight:
        case Drag::BottomLeft:
            setCursor(Qt::SizeBDiagCursor);
            break;
        default:
            unsetCursor();
        }
        return;
    }
    if (m_drag == Drag::Line) {
        m_lineEnd = at;
        update();
        return;
    }
    const QPointF p = toPicture(at);
    const QPointF d = p - m_from;
    QRectF r = m_fromRect;
    if (m_drag == Drag::Move) {
        // Moved as far as the picture lets it, each way on its own.
        if (!accept(r.translated(d)) && !accept(r.translated(d.x(), 0)))
            accept(r.translated(0, d.y()));
        update();
        return;
    }
    const bool left = m_drag == Drag::Left || m_drag == Drag::TopLeft || m_drag == Drag::BottomLeft;
    const bool right =
        m_drag == Drag::Right || m_drag == Drag::TopRight || m_drag == Drag::BottomRight;
    const bool top = m_drag == Drag::Top || m_drag == Drag::TopLeft || m_drag == Drag::TopRight;
    const bool bottom =
        m_drag == Drag::Bottom || m_drag == Drag::BottomLeft || m_drag == Drag::BottomRight;
    // Each edge stops short of the opposite one, so the frame cannot turn inside out when the
    // pointer crosses it.
    if (left)
        r.setLeft(std::min(r.left() + d.x(), r.right() - Smallest));
    if (right)
        r.setRight(std::max(r.right() + d.x(), r.left() + Smallest));
    if (top)
        r.setTop(std::min(r.top() + d.y(), r.bottom() - Smallest));
    if (bottom)
        r.setBottom(std::max(r.bottom() + d.y(), r.top() + Smallest));
    if (m_ratio > 0) {
        // The corner opposite stays; the height follows the width.
        const double h = r.width() / m_ratio;
        if (top)
            r.setTop(r.bottom() - h);
        else
            r.setBottom(r.top() + h);
    }
    // Beyond the picture, the frame stops where it still fits.
    if (!accept(r)) {
        // Bisects between the frame at the press (0) and the wanted one (1), with lo the largest
        // share found to fit. If 40 of 100 pixels fit, 0.5 fails, 0.25 and 0.375 pass, and lo
        // closes in on 0.4. Moving both corners by the same share keeps the ratio when the two
        // frames have it.
        double lo = 0, hi = 1;
        for (int i = 0; i < 30; ++i) {
            const double m = (lo + hi) / 2;
            const QRectF between(m_fromRect.topLeft() + (r.topLeft() - m_fromRect.topLeft()) * m,
                                 m_fromRect.bottomRight() +
                                     (r.bottomRight() - m_fromRect.bottomRight()) * m);
            (Geometry::Inside(between, m_canvas, m_degrees) ? lo : hi) = m;
        }
        // The search tested only the position; accept also checks the smallest size, and if it
        // refuses, the frame of the last accepted move stays.
        accept(
            QRectF(m_fromRect.topLeft() + (r.topLeft() - m_fromRect.topLeft()) * lo,
                   m_fromRect.bottomRight() + (r.bottomRight() - m_fromRect.bottomRight()) * lo));
    }
    update();
}

void TCropFrame::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Remembered before the reset, because what follows depends on the kind of drag that just
    // ended.
    const Drag was = m_drag;
    m_drag = Drag::None;
    update();
    if (was != Drag::Line)
        return;
    const QPointF d = m_lineEnd - m_lineStart;
    // A line under 10 view pixels is too short to give a dependable angle and is dropped.
    if (std::hypot(d.x(), d.y()) < 10)
        return;
    // A line rising by a to the right is levelled by turning the content a clockwise; a line
    // nearer upright is made upright.
    double a = std::atan2(-d.y(), d.x()) * 180 / std::numbers::pi;
    // The direction of drawing does not matter: a line at 170 degrees is the same as one at -10.
    // The angle ends above -90 and at most 90.
    while (a > 90)
        a -= 180;
    while (a <= -90)
        a += 180;
    // Measures steep lines from the vertical: 80 becomes -10, so the result lies between -45 and
    // 45.
    if (a > 45)
        a -= 90;
    else if (a < -45)
        a += 90;
    if (OnStraighten)
        OnStraighten(a);
}

// The keys handled here stop at the frame; the base class ignores the others, which lets Qt pass
// them on to the parent widget.
void TCropFrame::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_C:
        if (OnApply)
            OnApply();
        return;
    case Qt::Key_Escape:
        if (OnCancel)
            OnCancel();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TCropFrame::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = viewRect();
    // Under the path's default odd-even fill the inner rectangle is a hole, so the shade covers
    // just what the crop would cut away.
    QPainterPath outside;
    outside.addRect(QRectF(rect()));
    outside.addRect(r);
    p.fillPath(outside, QColor(0, 0, 0, 150));
    if (Dragging() && m_drag != Drag::Line) {
        p.setPen(QPen(QColor(255, 255, 255, 140), 1));
        // Guides at one and two thirds: 100 and 200 across a frame 300 wide.
        for (int i = 1; i < 3; ++i) {
            p.drawLine(QPointF(r.left() + r.width() * i / 3, r.top()),
                       QPointF(r.left() + r.width() * i / 3, r.bottom()));
            p.drawLine(QPointF(r.left(), r.top() + r.height() * i / 3),
                       QPointF(r.right(), r.top() + r.height() * i / 3));
        }
    }
    p.setPen(QPen(Qt::white, 1.5));
    p.drawRect(r);
    // Handles: the corners, and the edges' middles while no ratio is kept.
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(30, 30, 30), 1));
    auto handle = [&](QPointF c) { p.drawRect(QRectF(c - QPointF(4, 4), QSizeF(8, 8))); };
    for (QPointF c : {r.topLeft(), r.topRight(), r.bottomLeft(), r.bottomRight()})
        handle(c);
    if (m_ratio <= 0)
        for (QPointF c : {QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.bottom()),
                          QPointF(r.left(), r.center().y()), QPointF(r.right(), r.center().y())})
            handle(c);
    if (m_drag == Drag::Line) {
        p.setPen(QPen(QColor(255, 220, 0), 2));
        p.drawLine(m_lineStart, m_lineEnd);
    }
}
