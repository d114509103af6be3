// The view's arithmetic on its own, without a window.

#include "app/viewgeometry.h"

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

QTEST_APPLESS_MAIN(tst_ViewGeometry)
#include "tst_viewgeometry.moc"
