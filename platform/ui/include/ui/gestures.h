#pragma once
// Gesture events and the recogniser that makes them from mouse, wheel, touchpad and touch
// input: a zoom or a pan arrives as a first event (gfBegin), updates and a last event
// (gfEnd); a double tap as one event.

#include "core/types.h"

#include <QTimer>

#include <QElapsedTimer>
#include <QPointF>

#include <set>

class QEvent;

enum TInteractiveGestureFlag { gfBegin = 1 << 0, gfInertia = 1 << 1, gfEnd = 1 << 2 };

struct TInteractiveGestureFlags {
    int bits = 0;
    bool contains(TInteractiveGestureFlag f) const { return (bits & f) != 0; }
};

constexpr std::int16_t igiZoom = 259;
constexpr std::int16_t igiPan = 260;
constexpr std::int16_t igiDoubleTap = 265;

struct TGestureEventInfo {
    std::int16_t GestureID = 0;
    TPointF Location;
    TInteractiveGestureFlags Flags;
    std::int32_t Distance = 0;
};

enum class TInteractiveGesture { Zoom, Pan, Rotate, TwoFingerTap, PressAndTap, LongTap, DoubleTap };
using TInteractiveGestures = std::set<TInteractiveGesture>;

class TGestureManager
{
public:
    // Kept for the form's settings: the recogniser uses the desktop's own thresholds
    // (drag distance, double-click time), which users set for every program at once.
    int Sensitivity = 80;
};

// Turns Qt input (in the coordinates of the widget that received it, shifted by `origin`
// into window coordinates) into gesture events for `sink`.
class GestureRecognizer
{
public:
    using Sink = std::function<void(const TGestureEventInfo &)>;
    explicit GestureRecognizer(Sink sink);
    // A press (mouse or one finger) held this long without moving is a hold: the sink hears
    // true then, and false when the press ends.
    static constexpr int HoldMilliseconds = 400;
    using HoldSink = std::function<void(bool holding)>;
    void SetHoldSink(HoldSink sink) { m_holdSink = std::move(sink); }

    // Zoom factor of one wheel notch (120 units of angle).
    static constexpr double WheelNotchFactor = 1.25;
    // Distance of a zoom's first event; updates scale it by the zoom factor.
    static constexpr int ZoomBaseDistance = 100000;

    void SetOrigin(QPointF origin) { m_origin = origin; }
    // Returns true when the event was used.
    bool HandleEvent(QEvent *event);

    // Synthetic sequences, also used for keys.
    void ZoomBy(QPointF location, double factor);
    // Asked for the factor a wheel or key step may take (it may stop the step at a bound).
    void SetZoomLimit(std::function<double(double factor)> limit)
    {
        m_zoomLimit = std::move(limit);
    }
    // A press is being timed: it becomes a hold unless it moves or ends first.
    bool HoldPending() const { return m_holdTimer.isActive(); }
    void DoubleTap(QPointF location);

private:
    void emitEvent(std::int16_t id, QPointF location, int flags, std::int32_t distance = 0);
    void endPinch();
    void endPan();
    void startHold(QPointF at);
    void endHold();

    Sink m_sink;
    HoldSink m_holdSink;
    std::function<double(double)> m_zoomLimit;
    QPointF m_origin;
    QTimer m_holdTimer;
    bool m_holding = false;
    QPointF m_holdPos;

    bool m_mouseDown = false;
    bool m_panning = false;
    QPointF m_pressPos;

    bool m_pinching = false;
    double m_pinchBase = 0; // finger spread or accumulated scale at the first event
    QPointF m_pinchCentre;
    bool m_touchPanning = false;
};
