// The view's arithmetic on its own, without a window.

#include "view/detailplan.h"
#include "view/viewgeometry.h"

#include <QTest>

class tst_ViewGeometry : public QObject
{
    Q_OBJECT

private slots:
    void clampAxis_data();
    void clampAxis();
    void zoomStaysBetweenOneAndFive_data();
    void zoomStaysBetweenOneAndFive();
    void zoomKeepsThePointUnderTheFingers();
    void fitScale();
    void turnsMapBack_data();
    void turnsMapBack();
    void detailPlan();
};

void tst_ViewGeometry::clampAxis_data()
{
    QTest::addColumn<float>("pos");
    QTest::addColumn<float>("size");
    QTest::addColumn<float>("expected");
    // In a frame of 615: larger pictures cover it, smaller ones are centred.
    QTest::addRow("larger, gap at the left") << 30.0f << 1000.0f << 0.0f;
    QTest::addRow("larger, gap at the right") << -500.0f << 1000.0f << -385.0f;
    QTest::addRow("larger, inside") << -100.5f << 1000.0f << -100.5f;
    QTest::addRow("smaller, anywhere") << -100.0f << 300.0f << 157.5f;
    QTest::addRow("same size") << 12.0f << 615.0f << 0.0f;
}

void tst_ViewGeometry::clampAxis()
{
    QFETCH(float, pos);
    QFETCH(float, size);
    QFETCH(float, expected);
    QCOMPARE(ViewGeometry::ClampAxis(pos, size, 615), expected);
}

void tst_ViewGeometry::zoomStaysBetweenOneAndFive_data()
{
    QTest::addColumn<float>("scale");
    QTest::addColumn<double>("ratio");
    QTest::addColumn<bool>("applied");
    QTest::addRow("in from 1x") << 1.0f << 1.25 << true;
    QTest::addRow("out below 1x") << 1.0f << 0.8 << false;
    QTest::addRow("up to exactly 5x") << 4.0f << 1.25 << true;
    QTest::addRow("past 5x") << 4.5f << 1.25 << false;
}

void tst_ViewGeometry::zoomStaysBetweenOneAndFive()
{
    QFETCH(float, scale);
    QFETCH(double, ratio);
    QFETCH(bool, applied);
    const auto step = ViewGeometry::Zoom(400, 300, 0, 0, scale, ratio, TPointF(200, 150));
    QCOMPARE(step.Applied, applied);
    if (applied)
        QCOMPARE(step.Scale, float(double(scale) * ratio));
}

void tst_ViewGeometry::zoomKeepsThePointUnderTheFingers()
{
    // The point a quarter in from the left stays where it was.
    const auto step = ViewGeometry::Zoom(400, 300, 10, 20, 1, 2, TPointF(110, 95));
    QVERIFY(step.Applied);
    QCOMPARE(step.Width, 800.0f);
    QCOMPARE(step.Height, 600.0f);
    QCOMPARE(step.X, -90.0f);
    QCOMPARE(step.Y, -55.0f);
}

void tst_ViewGeometry::fitScale()
{
    QCOMPARE(ViewGeometry::FitScale(615, 422.5f, 1507, 943), float(615.0 / 1507));
    QCOMPARE(ViewGeometry::FitScale(615, 422.5f, 100, 1000), float(422.5 / 1000));
}

void tst_ViewGeometry::turnsMapBack_data()
{
    QTest::addColumn<int>("angle");
    QTest::addColumn<QRectF>("source");
    const QRectF view(0.1, 0.2, 0.3, 0.5);
    QTest::addRow("0") << 0 << view;
    QTest::addRow("90") << 90 << QRectF(0.2, 0.6, 0.5, 0.3);
    QTest::addRow("180") << 180 << QRectF(0.6, 0.3, 0.3, 0.5);
    QTest::addRow("270") << 270 << QRectF(0.3, 0.1, 0.5, 0.3);
}

// A quarter turn clockwise shows the stored top-left corner at the top right.
void tst_ViewGeometry::turnsMapBack()
{
    QFETCH(int, angle);
    QFETCH(QRectF, source);
    const QRectF view(0.1, 0.2, 0.3, 0.5);
    const QRectF got = ViewGeometry::ToSource(view, angle);
    QVERIFY2(
        qFuzzyCompare(got.x() + 1, source.x() + 1) && qFuzzyCompare(got.y() + 1, source.y() + 1) &&
            qFuzzyCompare(got.width(), source.width()) &&
            qFuzzyCompare(got.height(), source.height()),
        qPrintable(
            QString("%1 %2 %3 %4").arg(got.x()).arg(got.y()).arg(got.width()).arg(got.height())));
    const QRectF back = ViewGeometry::FromSource(got, angle);
    QVERIFY(qFuzzyCompare(back.x() + 1, view.x() + 1) && qFuzzyCompare(back.width(), view.width()));
}

// At 5x on a 6000 x 4000 photo only the visible fifth is made, at the screen's pixels.
void tst_ViewGeometry::detailPlan()
{
    const QRectF fitted(0, 0, 615 * 5, 410 * 5);
    const QPointF at(-1230, -820); // the middle of the picture in a 615 x 410 frame
    const TDetailPlan plan =
        PlanDetail(fitted, at, QSizeF(615, 410), QSize(6000, 4000), 0, 1.0, 615);
    QVERIFY(plan.Needed);
    QCOMPARE(plan.SourcePixels, QRect(2400, 1600, 1200, 800));
    QCOMPARE(plan.Target, QSize(615, 410));
    // At the fitting size the view's own picture is enough.
    QVERIFY(!PlanDetail(QRectF(0, 0, 615, 410), QPointF(0, 0), QSizeF(615, 410), QSize(6000, 4000),
                        0, 1.0, 615)
                 .Needed);
}

QTEST_APPLESS_MAIN(tst_ViewGeometry)
#include "tst_viewgeometry.moc"
