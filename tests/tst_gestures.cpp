// Zoom, pan, double tap and quarter turns: the gesture handler fed directly, and the
// recogniser fed with synthesized mouse, wheel, touch and key input.

#include "fixture.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QWheelEvent>

namespace
{
// Drives the form's zoom, pan, double tap and quarter turn from two sides and compares the
// picture's position and size with worked numbers. The table rows become lists of events passed
// straight to the gesture handler, which isolates its arithmetic. The later tests send wheel,
// mouse, touch and key events to the widgets, so the recogniser has to turn them into the same
// scale and offsets. Each test builds its own form, whose sample starts at 1x as 615 × 385 at (0,
// 18.75) in a frame 615 × 422.5; the expected values follow from that.
struct Ev {
    std::int16_t id;
    int flags;
    std::int32_t distance;
    float x, y;
};
using Sequence = QList<Ev>;

// The default point is the frame's centre, 615 / 2 and 422.5 / 2. The distance sets a starting
// value rather than a scale: later updates count by their ratio to the distance before them.
Ev zoomBegin(int d, float x = 307.5f, float y = 211.25f)
{
    return {igiZoom, gfBegin, d, x, y};
}
Ev zoom(int d, float x = 307.5f, float y = 211.25f)
{
    return {igiZoom, 0, d, x, y};
}
Ev panBegin(float x, float y)
{
    return {igiPan, gfBegin, 0, x, y};
}
Ev pan(float x, float y)
{
    return {igiPan, 0, 0, x, y};
}
} // namespace

// Lets the event lists pass through the data table and QFETCH as a QVariant. The macro has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Sequence)

class tst_Gestures : public QObject
{
    Q_OBJECT

private slots:
    // QTest pairs this with handler() by the _data suffix, so the two must be renamed together.
    void handler_data();
    void handler();
    void turnWhileZoomedKeepsZoom();
    void rotateWithoutPicture();
    void wheelZoomsAboutCursor();
    void dragPansOnlyOverflowingAxis();
    void doubleClickResets();
    void pinchZoomsAboutFingers();
    void keys();
    void keysAndWheelReachTheBounds();
};

void tst_Gestures::handler_data()
{
    QTest::addColumn<Sequence>("events");
    QTest::addColumn<QRectF>("view");
    QTest::addColumn<float>("scale");
    QTest::addColumn<int>("lastDistance"); // -1: not checked
    QTest::addColumn<bool>("handled");     // of the last event

    // A zoom keeps the point under the fingers in place: x = 307.5 − (307.5 − 0) × 1.5 = −153.75
    // and y = 211.25 − (211.25 − 18.75) × 1.5 = −77.5.
    QTest::addRow("zoom 150/100 at the centre")
        << Sequence{zoomBegin(100), zoom(150)} << QRectF(-153.75, -77.5, 922.5, 577.5) << 1.5f
        << 150 << true;
    // The pan moves by the difference from its first event, (+100, −50), added to the zoomed
    // offsets: −153.75 + 100 = −53.75 and −77.5 − 50 = −127.5.
    QTest::addRow("then a pan") << Sequence{zoomBegin(100), zoom(150), panBegin(300, 250),
                                            pan(400, 200)}
                                << QRectF(-53.75, -127.5, 922.5, 577.5) << 1.5f << 150 << true;
    // A move of +200 would put the left edge at 46.25 and show a gap, so x stops at 0.
    QTest::addRow("a pan that clamps")
        << Sequence{zoomBegin(100), zoom(150), panBegin(300, 250), pan(500, 250)}
        << QRectF(0, -77.5, 922.5, 577.5) << 1.5f << -1 << true;
    // Zooming about the picture's own corner alone would leave y at 18.75. At 770 high the picture
    // overflows the frame, so its top is clamped to 0.
    QTest::addRow("zoom at the top-left corner")
        << Sequence{zoomBegin(100, 0, 18.75f), zoom(200, 0, 18.75f)} << QRectF(0, 0, 1230, 770)
        << 2.0f << 200 << true;
    // A step that would leave the range 1x to 5x changes nothing in the view, yet its distance is
    // still remembered, here 80.
    QTest::addRow("pinch inwards at 1x is skipped")
        << Sequence{zoomBegin(100), zoom(80)} << QRectF(0, 18.75, 615, 385) << 1.0f << 80 << true;
    // 96 / 120 = 0.8 would give 0.96x, below the lower bound, so the view stays at 1.2x while the
    // remembered distance moves on to 96.
    QTest::addRow("1.2 then ratio 0.8 is skipped, not pulled to 1")
        << Sequence{zoomBegin(100), zoom(120), zoom(96)} << QRectF(-61.5, -19.75, 738, 462) << 1.2f
        << 96 << true;
    // The upper bound is inclusive: 4 × 500 / 400 is exactly 5.
    QTest::addRow("4x, then exactly 5x")
        << Sequence{zoomBegin(100), zoom(400), zoom(500)} << QRectF(-1230, -751.25, 3075, 1925)
        << 5.0f << 500 << true;
    // 630 / 500 = 1.26 would pass the upper bound, so the 5x view stays while 630 is remembered.
    QTest::addRow("4x, 5x, then 5.04x is skipped")
        << Sequence{zoomBegin(100), zoom(400), zoom(500), zoom(630)}
        << QRectF(-1230, -751.25, 3075, 1925) << 5.0f << 630 << true;
    QTest::addRow("4x alone") << Sequence{zoomBegin(100), zoom(400)}
                              << QRectF(-922.5, -558.75, 2460, 1540) << 4.0f << 400 << true;
    QTest::addRow("double tap after zoom")
        << Sequence{zoomBegin(100), zoom(200), {igiDoubleTap, 0, 0, 5, 5}}
        << QRectF(0, 18.75, 615, 385) << 1.0f << -1 << true;
    QTest::addRow("inertia updates zoom like updates")
        << Sequence{zoomBegin(100), {igiZoom, gfInertia, 150, 307.5f, 211.25f}}
        << QRectF(-153.75, -77.5, 922.5, 577.5) << 1.5f << 150 << true;
    // The odd distance 999 and the point (0, 0) show that an end event is answered without being
    // used: the remembered distance stays 150.
    QTest::addRow("end events only answer")
        << Sequence{zoomBegin(100), zoom(150), {igiZoom, gfEnd, 999, 0, 0}}
        << QRectF(-153.75, -77.5, 922.5, 577.5) << 1.5f << 150 << true;
    // With no earlier distance there is no ratio to apply, so the first update only stores its
    // distance.
    QTest::addRow("update without a first event")
        << Sequence{zoom(150)} << QRectF(0, 18.75, 615, 385) << 1.0f << 150 << true;
    // The sample is as wide as the frame and less high, so neither axis has anything to pan.
    QTest::addRow("at 1x the sample cannot be panned")
        << Sequence{panBegin(100, 100), pan(160, 40)} << QRectF(0, 18.75, 615, 385) << 1.0f << -1
        << true;
    // The distance stays 0 although the event carries 100 and a begin flag, so an unknown id
    // leaves the state untouched.
    QTest::addRow("an unknown gesture is not handled")
        << Sequence{{261, gfBegin, 100, 10, 10}} << QRectF(0, 18.75, 615, 385) << 1.0f << 0
        << false;
}

void tst_Gestures::handler()
{
    QFETCH(Sequence, events);
    QFETCH(QRectF, view);
    QFETCH(float, scale);
    QFETCH(int, lastDistance);
    QFETCH(bool, handled);
    FormFixture f;
    bool lastHandled = false;
    for (const Ev &e : events) {
        TGestureEventInfo info;
        info.GestureID = e.id;
        info.Flags.bits = e.flags;
        info.Distance = e.distance;
        info.Location = TPointF(e.x, e.y);
        // Cleared before each call, so that the final check sees the last event's answer and not
        // one left from an earlier event.
        lastHandled = false;
        f->Image1Gesture(f->Image1, info, lastHandled);
    }
    QCOMPARE(lastHandled, handled);
    QCOMPARE(f->Image1->Position.X.Value(), float(view.x()));
    QCOMPARE(f->Image1->Position.Y.Value(), float(view.y()));
    QCOMPARE(f->Image1->Width.Value(), float(view.width()));
    QCOMPARE(f->Image1->Height.Value(), float(view.height()));
    QCOMPARE(f->State().CurrentScale, scale);
    if (lastDistance >= 0)
        QCOMPARE(f->State().LastDistance, lastDistance);
    // The remembered offsets are compared when the picture is zoomed or a double tap came last;
    // other rows ending at 1x check the displayed position alone.
    if (scale != 1.0f || events.last().id == igiDoubleTap) {
        QCOMPARE(f->State().CurrentOffsetX, float(view.x()));
        QCOMPARE(f->State().CurrentOffsetY, float(view.y()));
    }
}

void tst_Gestures::turnWhileZoomedKeepsZoom()
{
    FormFixture f;
    bool handled = false;
    // The fields here run id, location, flags, distance, unlike the order in Ev.
    TGestureEventInfo begin{igiZoom, TPointF(307.5, 211.25), {gfBegin}, 100};
    TGestureEventInfo update{igiZoom, TPointF(307.5, 211.25), {0}, 150};
    f->Image1Gesture(nullptr, begin, handled);
    f->Image1Gesture(nullptr, update, handled);
    f->btnRotateClick(nullptr);
    QCOMPARE(f->State().RotationAngle, 90);
    QCOMPARE(f->State().CurrentScale, 1.5f);
    // The turned sample (943 × 1507) at fit 0.28035831 × 1.5: 397 × 634, the remembered
    // offsets (−153.75, −77.5) clamped: centred across, kept down.
    QCOMPARE(f->Image1->Width.Value(), 397.0f);
    QCOMPARE(f->Image1->Height.Value(), 634.0f);
    // (615 − 397) / 2 = 109, as the turned picture is now narrower than the frame.
    QCOMPARE(f->Image1->Position.X.Value(), 109.0f);
    QCOMPARE(f->Image1->Position.Y.Value(), -77.5f);
    // The initial size is the fit at 1x and must not take in the current zoom.
    QCOMPARE(f->State().InitialWidth, 264.0f);
    QCOMPARE(f->State().InitialHeight, 422.0f);
}

void tst_Gestures::rotateWithoutPicture()
{
    FormFixture f;
    // Taking the bitmap out leaves the form with a null picture, which is the case under test; it
    // is put back before the fixture goes away.
    std::unique_ptr<TBitmap> kept = std::move(f.access().img());
    f->btnRotateClick(nullptr);
    QCOMPARE(f.dialogs->Messages, QStringList{"No image loaded to rotate."});
    QCOMPARE(f->State().RotationAngle, 0);
    f.access().img() = std::move(kept);
}

// Events go to this widget because their coordinates are then in the frame's system, the one the
// picture's position uses.
static QWidget *frame(const FormFixture &f)
{
    return f->ImageFrame()->Widget();
}

void tst_Gestures::wheelZoomsAboutCursor()
{
    FormFixture f;
    const QPointF at(100, 100);
    // The cursor's place as a fraction of the picture's width, 100 / 615. It must be the same
    // after the zoom: (100 + 25) / 768.75.
    const double before = (at.x() - f->Image1->Position.X) / f->Image1->Width;
    // One notch is an angle delta of 120 and scales by 1.25. The pixel delta is left null, so the
    // angle alone carries the step.
    QWheelEvent wheel(at, frame(f)->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(frame(f), &wheel);
    QCOMPARE(f->State().CurrentScale, 1.25f);
    QCOMPARE(f->Image1->Width.Value(), 768.75f);
    const double after = (at.x() - f->Image1->Position.X) / f->Image1->Width;
    QVERIFY(qFuzzyCompare(before, after));
    // 100 − (100 − 18.75) × 1.25 = −1.5625.
    QCOMPARE(f->Image1->Position.Y.Value(), -1.5625f);

    QWheelEvent back(at, frame(f)->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(frame(f), &back);
    QCOMPARE(f->State().CurrentScale, 1.0f);
}

// `button` is the one that caused the event and `buttons` those held afterwards, so a move passes
// NoButton with the left one held and a release passes none held. sendEvent delivers at once, so
// callers can check the state on the next line.
static void mouse(QWidget *w, QEvent::Type type, QPointF at, Qt::MouseButton button,
                  Qt::MouseButtons buttons)
{
    QMouseEvent e(type, at, w->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void tst_Gestures::dragPansOnlyOverflowingAxis()
{
    FormFixture f;
    // At 5 : 1 the picture overflows the frame's width after one notch while staying far below its
    // height, which gives one axis to pan and one to keep.
    f.open(solidImage(2000, 400, 0xFF808080));
    QWheelEvent wheel(QPointF(307.5, 200), QPointF(), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(frame(f), &wheel);
    const float x0 = f->Image1->Position.X, y0 = f->Image1->Position.Y;
    QVERIFY(f->Image1->Width > 615 && f->Image1->Height < 422.5f);
    mouse(frame(f), QEvent::MouseButtonPress, {200, 200}, Qt::LeftButton, Qt::LeftButton);
    mouse(frame(f), QEvent::MouseMove, {230, 230}, Qt::NoButton, Qt::LeftButton);
    mouse(frame(f), QEvent::MouseMove, {250, 260}, Qt::NoButton, Qt::LeftButton);
    mouse(frame(f), QEvent::MouseButtonRelease, {250, 260}, Qt::LeftButton, Qt::NoButton);
    // The two moves of 30 and 20 add up to 50, the whole way from the press.
    QCOMPARE(f->Image1->Position.X.Value(), x0 + 50);
    QCOMPARE(f->Image1->Position.Y.Value(), y0); // not taller than the frame: stays centred
    // Dragged far right: stops at the edge.
    mouse(frame(f), QEvent::MouseButtonPress, {100, 200}, Qt::LeftButton, Qt::LeftButton);
    mouse(frame(f), QEvent::MouseMove, {600, 200}, Qt::NoButton, Qt::LeftButton);
    mouse(frame(f), QEvent::MouseButtonRelease, {600, 200}, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(f->Image1->Position.X.Value(), 0.0f);
}

void tst_Gestures::doubleClickResets()
{
    FormFixture f;
    // Two notches in one event; the check below expects more than 1.5x, as 1.25² = 1.5625.
    QWheelEvent wheel(QPointF(50, 50), QPointF(), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(frame(f), &wheel);
    QVERIFY(f->State().CurrentScale > 1.5f);
    mouse(frame(f), QEvent::MouseButtonDblClick, {10, 10}, Qt::LeftButton, Qt::LeftButton);
    QCOMPARE(f->State().CurrentScale, 1.0f);
    QCOMPARE(f->Image1->Width.Value(), 615.0f);
    QCOMPARE(f->Image1->Position.Y.Value(), 18.75f);
}

void tst_Gestures::pinchZoomsAboutFingers()
{
    FormFixture f;
    // The other input tests send events straight to a widget; touch is delivered through the
    // window, which therefore has to be on screen first.
    f->Window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(f->Window()));
    std::unique_ptr<QPointingDevice> owned(QTest::createTouchDevice());
    QPointingDevice *device = owned.get();
    QWidget *w = frame(f);
    // A touch sequence is sent when its temporary dies at the end of the statement, so both
    // fingers arrive in one event. Splitting a line would make it two events.
    QTest::touchEvent(w, device).press(0, {200, 200}).press(1, {300, 200});
    // The spacing grows from 100 to 200 about an unmoved midpoint (250, 200), which gives 2x.
    QTest::touchEvent(w, device).move(0, {150, 200}).move(1, {350, 200});
    QTest::touchEvent(w, device).release(0, {150, 200}).release(1, {350, 200});
    QCOMPARE(f->State().CurrentScale, 2.0f);
    QCOMPARE(f->Image1->Width.Value(), 1230.0f);
    QCOMPARE(f->Image1->Position.X.Value(), -250.0f); // 250 − (250 − 0) × 2
    QCOMPARE(f->Image1->Position.Y.Value(), -162.5f); // 200 − (200 − 18.75) × 2

    // One finger drags the zoomed picture.
    QTest::touchEvent(w, device).press(0, {300, 300});
    QTest::touchEvent(w, device).move(0, {320, 290});
    QTest::touchEvent(w, device).release(0, {320, 290});
    QCOMPARE(f->Image1->Position.X.Value(), -230.0f);
    QCOMPARE(f->Image1->Position.Y.Value(), -172.5f);
}

void tst_Gestures::keys()
{
    FormFixture f;
    // Keys go to the window rather than the frame, with empty text, so the key code alone decides.
    auto key = [&](int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString());
        QApplication::sendEvent(f->Window(), &press);
    };
    key(Qt::Key_Plus);
    QCOMPARE(f->State().CurrentScale, 1.25f);
    // About the view's centre: the picture stays centred.
    QCOMPARE(f->Image1->Position.X.Value(), (615 - f->Image1->Width) / 2);
    key(Qt::Key_Minus);
    QCOMPARE(f->State().CurrentScale, 1.0f);
    // Zooms in again so that the 0 key has something to reset.
    key(Qt::Key_Plus);
    key(Qt::Key_0);
    QCOMPARE(f->State().CurrentScale, 1.0f);
    QCOMPARE(f->Image1->Width.Value(), 615.0f);
    key(Qt::Key_R);
    QCOMPARE(f->State().RotationAngle, 90);
}

// Steps of the keys and the wheel stop on 5x and 1x instead of skipping the step that would
// pass them (1.25^7 is 4.77x).
void tst_Gestures::keysAndWheelReachTheBounds()
{
    FormFixture f;
    auto key = [&](int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString());
        QApplication::sendEvent(f->Window(), &press);
    };
    for (int i = 0; i < 7; ++i)
        key(Qt::Key_Plus);
    QVERIFY(f->State().CurrentScale < 4.8f);
    // The eighth step would reach 5.96x; it lands on 5x, unlike a pinch past the bound, which is
    // skipped.
    key(Qt::Key_Plus);
    QCOMPARE(f->State().CurrentScale, 5.0f);
    QCOMPARE(f->Image1->Width.Value(), 615.0f * 5);
    key(Qt::Key_Plus);
    QCOMPARE(f->State().CurrentScale, 5.0f);

    QWidget *w = frame(f);
    // Seven notches down from 5x leave about 1.05x, and the eighth would fall to 0.84x, so it has
    // to stop on 1x.
    for (int i = 0; i < 8; ++i) {
        QWheelEvent wheel(QPointF(300, 200), w->mapToGlobal(QPointF(300, 200)), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &wheel);
    }
    QCOMPARE(f->State().CurrentScale, 1.0f);
    QCOMPARE(f->Image1->Width.Value(), 615.0f);
}

QTEST_MAIN(tst_Gestures)
#include "tst_gestures.moc"
