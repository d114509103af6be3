// The zoomed view shows the photo's own detail once it comes to rest, whatever look was
// chosen before; sizes and positions stay as the view computes them.

#include "fixture.h"

#include <QApplication>
#include <QWheelEvent>
#include <QWidget>

namespace
{
// Fine detail: a checkerboard of 4-pixel squares, dark and light. Fitted into the view it is
// an even grey (a quarter of a view pixel per photo pixel); at 5x each square is 4.6 pixels.
QImage checkerboard(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = (x / 4 + y / 4) % 2 ? qRgb(230, 230, 230) : qRgb(30, 30, 30);
    }
    return image;
}

// Mean difference of horizontal neighbours in the middle of the view: near 0 for the blurred
// checkerboard, about 200 / 4.6 for a sharp one.
double sharpness(QWidget *view)
{
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    int n = 0;
    for (int y = shot.height() / 3; y < 2 * shot.height() / 3; ++y)
        for (int x = shot.width() / 3; x < 2 * shot.width() / 3; ++x, ++n)
            sum += std::abs(qGreen(shot.pixel(x + 1, y)) - qGreen(shot.pixel(x, y)));
    return sum / n;
}

void zoomWithWheel(QWidget *view, int notches)
{
    for (int i = 0; i < notches; ++i) {
        QWheelEvent wheel(QPointF(307.5, 211), view->mapToGlobal(QPointF(307.5, 211)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &wheel);
    }
}
} // namespace

class tst_Sharpness : public QObject
{
    Q_OBJECT

private slots:
    void zoomedViewShowsRealDetail_data();
    void zoomedViewShowsRealDetail();
    void detailFollowsTheTurnAndIsDroppedAtFit();
};

void tst_Sharpness::zoomedViewShowsRealDetail_data()
{
    QTest::addColumn<QString>("before");
    QTest::addRow("fresh photo") << "";
    QTest::addRow("after a look, back to original") << "chrome";
    QTest::addRow("with a look") << "warm";
    QTest::addRow("edited: turned, straightened, darker, with a look") << "edited";
}

void tst_Sharpness::zoomedViewShowsRealDetail()
{
    QFETCH(QString, before);
    FormFixture f;
    f.open(checkerboard(2560, 1600));
    f->Show();
    if (before == "chrome") {
        f->chrome->SetIsChecked(true);
        f.settle();
        f->original->SetIsChecked(true);
    } else if (before == "warm") {
        f->warm->SetIsChecked(true);
        f.settle();
    } else if (before == "edited") {
        f->warm->SetIsChecked(true);
        f.settle();
        TRecipe edit;
        edit.Turns = 1;
        edit.Straighten = 2;
        edit.Exposure = -0.5;
        f->SetEdit(edit, true);
        f.settle();
    }
    QWidget *view = f->ImageFrame()->Widget();
    zoomWithWheel(view, 7); // 1.25^7: 4.77x
    const float width = f->Image1->Width;
    QVERIFY(f->State().CurrentScale > 4.7f);
    QTRY_VERIFY_WITH_TIMEOUT(f->Image1->HasDetail(), 5000);
    const double sharp = sharpness(view);
    QVERIFY2(sharp > 30, qPrintable(QString::number(sharp)));
    QCOMPARE(f->Image1->Width.Value(), width); // sizes as the view computes them
}

void tst_Sharpness::detailFollowsTheTurnAndIsDroppedAtFit()
{
    FormFixture f;
    f.open(checkerboard(1600, 2560));
    f->Show();
    f->btnRotateClick(nullptr);
    QWidget *view = f->ImageFrame()->Widget();
    zoomWithWheel(view, 7);
    QTRY_VERIFY_WITH_TIMEOUT(f->Image1->HasDetail(), 5000);
    QVERIFY(sharpness(view) > 30);
    QTest::keyClick(f->Window(), Qt::Key_0); // back to the fitting size
    QTRY_VERIFY_WITH_TIMEOUT(!f->Image1->HasDetail(), 5000);
}

QTEST_MAIN(tst_Sharpness)
#include "tst_sharpness.moc"
