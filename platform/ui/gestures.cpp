/*
 * Turns wheel, mouse, touchpad and touch events into zoom, pan and double-tap reports for m_sink,
 * and tells m_holdSink when a press held still begins and ends. HandleEvent is the entry point and
 * returns whether it used the event. Zooms and pans go out as a begin, updates and an end; the
 * flags m_pinching, m_panning and m_touchPanning remember which one is open, so that endPinch and
 * endPan close it just once.
 */
#include "ui/gestures.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <cmath>

void GestureRecognizer::emitEvent(std::int16_t id, QPointF location, int flags,
                                  std::int32_t distance)
{
    TGestureEventInfo info;
    info.GestureID = id;
    // Stored positions stay without m_origin; adding it earlier as well would shift them twice.
    const QPointF p = location + m_origin;
    info.Location = TPointF(p.x(), p.y());
    info.Flags.bits = flags;
    info.Distance = distance;
    m_sink(info);
}

GestureRecognizer::GestureRecognizer(Sink sink) : m_sink(std::move(sink))
{
    m_holdTimer.setSingleShot(true);
    m_holdTimer.setInterval(HoldMilliseconds);
    QObject::connect(&m_holdTimer, &QTimer::timeout, [this] {
        m_holding = true;
        if (m_holdSink)
            m_holdSink(true);
    });
}

void GestureRecognizer::startHold(QPointF at)
{
    m_holdPos = at;
    m_holdTimer.start();
}

// A click shorter than HoldMilliseconds only stops the timer: m_holdSink hears false only after it
// was due a true.
void GestureRecognizer::endHold()
{
    m_holdTimer.stop();
    if (!m_holding)
        return;
    m_holding = false;
    if (m_holdSink)
        m_holdSink(false);
}

void GestureRecognizer::ZoomBy(QPointF location, double factor)
{
    // Written as !(factor > 0) so that NaN is rejected too.
    if (!(factor > 0) || !std::isfinite(factor))
        return;
    std::int32_t distance = std::int32_t(std::lround(ZoomBaseDistance * factor));
    // A limited factor is rounded towards no change: a product of 1234.6 when zooming in becomes
    // 1234, and 810.2 when zooming out becomes 811. Rounding to nearest could cross the bound.
    if (m_zoomLimit) {
        if (const double limited = m_zoomLimit(factor); limited != factor)
            // Short of the bound rather than past it, where the step would be skipped.
            distance = std::int32_t(limited > 1 ? std::floor(ZoomBaseDistance * limited)
                                                : std::ceil(ZoomBaseDistance * limited));
    }
    // One step is sent as a whole gesture, so the receiver gets the base distance first and can
    // compare the next one with it.
    emitEvent(igiZoom, location, gfBegin, ZoomBaseDistance);
    emitEvent(igiZoom, location, 0, distance);
    emitEvent(igiZoom, location, gfEnd, distance);
}

void GestureRecognizer::DoubleTap(QPointF location)
{
    emitEvent(igiDoubleTap, location, 0);
}

void GestureRecognizer::endPinch()
{
    if (m_pinching)
        emitEvent(igiZoom, m_pinchCentre, gfEnd, 0);
    m_pinching = false;
}

void GestureRecognizer::endPan()
{
    if (m_panning || m_touchPanning)
        emitEvent(igiPan, m_pressPos, gfEnd);
    m_panning = false;
    m_touchPanning = false;
}

bool GestureRecognizer::HandleEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Wheel: {
        auto *we = static_cast<QWheelEvent *>(event);
        // Touchpads scroll in pixels; wheels in eighths of a degree, 120 per notch.
        const double steps =
            !we->pixelDelta().isNull() ? we->pixelDelta().y() / 60.0 : we->angleDelta().y() / 120.0;
        if (steps == 0)
            return false;
        // Steps multiply: two notches (240) square the factor, and one notch back gives its
        // inverse, so up and down cancel out. A touchpad delta of 30 pixels counts as half a step.
        ZoomBy(we->position(), std::pow(WheelNotchFactor, steps));
        return true;
    }
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        // Mouse events synthesized from touches are skipped, as the touch cases below follow the
        // fingers themselves.
        if (me->button() != Qt::LeftButton || me->source() != Qt::MouseEventNotSynthesized)
            return false;
        m_mouseDown = true;
        m_panning = false;
        m_pressPos = me->position();
        startHold(m_pressPos);
        return true;
    }
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (!m_mouseDown || me->source() != Qt::MouseEventNotSynthesized)
            return false;
        if (!m_panning) {
            if ((me->position() - m_pressPos).manhattanLength() < QApplication::startDragDistance())
                return true;
            m_holdTimer.stop(); // moved: not a hold (a hold already begun goes on)
            m_panning = true;
            // Begins at the press point, so the first update also covers the distance moved before
            // the threshold was reached.
            emitEvent(igiPan, m_pressPos, gfBegin);
        }
        emitEvent(igiPan, me->position(), 0);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton || !m_mouseDown)
            return false;
        m_mouseDown = false;
        endHold();
        if (m_panning) {
            // endPan reports m_pressPos, so the release point has to be stored first.
            m_pressPos = me->position();
            endPan();
        }
        return true;
    }
    case QEvent::MouseButtonDblClick: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton)
            return false;
        // The release that follows a double click then finds no button down and is not used.
        m_mouseDown = false;
        endHold();
        DoubleTap(me->position());
        return true;
    }
    case QEvent::NativeGesture: {
        auto *ne = static_cast<QNativeGestureEvent *>(event);
        switch (ne->gestureType()) {
        case Qt::BeginNativeGesture:
            return true;
        case Qt::ZoomNativeGesture:
            if (!m_pinching) {
                m_pinching = true;
                m_pinchBase = 1.0;
                m_pinchCentre = ne->position();
                emitEvent(igiZoom, m_pinchCentre, gfBegin, ZoomBaseDistance);
            }
            // Each event carries a relative change, so they are multiplied up: two of 0.1 give
            // 1.1, then 1.21 times the base distance.
            m_pinchBase *= 1.0 + ne->value();
            emitEvent(igiZoom, m_pinchCentre, 0,
                      std::int32_t(std::lround(ZoomBaseDistance * m_pinchBase)));
            return true;
        case Qt::SmartZoomNativeGesture:
            DoubleTap(ne->position());
            return true;
        case Qt::EndNativeGesture:
            endPinch();
            return true;
        default:
            return false;
        }
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto *te = static_cast<QTouchEvent *>(event);
        QList<QPointF> down;
        for (const QEventPoint &p : te->points())
            if (p.state() != QEventPoint::Released)
                down << p.position();
        if (event->type() == QEvent::TouchEnd || event->type() == QEvent::TouchCancel)
            down.clear();
        // The hold timer starts only when a touch begins with one finger. A second finger or the
        // last release ends the hold; moving too far stops only the timer, so a hold already begun
        // goes on.
        if (event->type() == QEvent::TouchBegin && down.size() == 1)
            startHold(down[0]);
        else if (down.size() != 1)
            endHold();
        else if ((down[0] - m_holdPos).manhattanLength() >= QApplication::startDragDistance())
            m_holdTimer.stop();
        if (down.size() >= 2) {
            if (m_touchPanning) {
                m_pressPos = down[0];
                endPan();
            }
            const QPointF centre = (down[0] + down[1]) / 2;
            const double spread = QLineF(down[0], down[1]).length();
            if (!m_pinching) {
                m_pinching = true;
                m_pinchBase = spread;
                m_pinchCentre = centre;
                // Here the distance is the finger spread times 100, not a multiple of
                // ZoomBaseDistance: going from 200 to 300 pixels sends 20000, then 30000, a ratio
                // of 1.5.
                emitEvent(igiZoom, centre, gfBegin, std::int32_t(std::lround(spread * 100)));
            } else {
                m_pinchCentre = centre;
                emitEvent(igiZoom, centre, 0, std::int32_t(std::lround(spread * 100)));
            }
        } else if (down.size() == 1) {
            // When a pinch drops to one finger, this event only closes the zoom. The pan begins
            // with the next event, at that finger's position then, so the picture's pan does not
            // start from the pinch centre.
            if (m_pinching)
                endPinch();
            else if (!m_touchPanning) {
                m_touchPanning = true;
                m_pressPos = down[0];
                emitEvent(igiPan, down[0], gfBegin);
            } else {
                m_pressPos = down[0];
                emitEvent(igiPan, down[0], 0);
            }
        } else {
            endPinch();
            endPan();
        }
        return true;
    }
    default:
        return false;
    }
}
