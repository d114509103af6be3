// The windows on a laptop's screen (1366 × 768, windows framed): the main window made to fit
// with every control inside it, and the look library wholly on screen, beside the main window
// where there is room, at its remembered size.

#include "app/developpanel.h"
#include "app/librarybrowser.h"
#include "app/photostrip.h"
#include "filehelpers.h"
#include "fixture.h"
#include "ui/librarywindow.h"
#include "ui/placement.h"

#include "core/settings.h"

#include <QAbstractSlider>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>

class tst_Placement : public QObject
{
    Q_OBJECT

private slots:
    void besideOrOver_data();
    void besideOrOver();
    void clearOfOurWindows_data();
    void clearOfOurWindows();
    void fitKeepsProportions_data();
    void fitKeepsProportions();
    void mainWindowFitsTheScreen();
    void libraryWindowIsWhollyOnScreen();
    void ourWindowsClearOfThePhoto();
    void framedWindowMovedBackOnScreen_data();
    void framedWindowMovedBackOnScreen();
};

namespace
{
QRect available()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Every control of the window that is shown lies inside its client area.
void verifyInside(QWidget *window)
{
    for (QWidget *child : window->findChildren<QWidget *>()) {
        if (!child->isVisibleTo(window) || child->isWindow())
            continue;
        const QRect at(child->mapTo(window, QPoint(0, 0)), child->size());
        QVERIFY2(window->rect().contains(at),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4×%5 outside %6×%7")
                                .arg(child->metaObject()->className())
                                .arg(at.x())
                                .arg(at.y())
                                .arg(at.width())
                                .arg(at.height())
                                .arg(window->width())
                                .arg(window->height())));
    }
}

// No two of the window's shown buttons and sliders share a pixel: each can be seen and clicked.
void verifyApart(QWidget *window)
{
    QList<QWidget *> controls;
    for (QWidget *child : window->findChildren<QWidget *>())
        if (child->isVisibleTo(window) && !child->isWindow() &&
            (qobject_cast<QAbstractButton *>(child) || qobject_cast<QAbstractSlider *>(child)))
            controls << child;
    auto area = [window](QWidget *w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
    auto name = [](QWidget *w) {
        auto *b = qobject_cast<QAbstractButton *>(w);
        return b ? b->text() : QString::fromLatin1(w->metaObject()->className());
    };
    for (int i = 0; i < controls.size(); ++i)
        for (int j = i + 1; j < controls.size(); ++j)
            QVERIFY2(!area(controls[i]).intersects(area(controls[j])),
                     qPrintable(QStringLiteral("\"%1\" and \"%2\" overlap")
                                    .arg(name(controls[i]), name(controls[j]))));
}
} // namespace

void tst_Placement::besideOrOver_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("expected");
    // On a 1600 × 1200 screen.
    // Room on the right: level with the main window, 8 pixels off.
    QTest::newRow("right") << QRect(0, 100, 625, 880) << QSize(908, 672)
                           << QRect(633, 100, 908, 672);
    // Main window in the middle of 1600: 487 on each side; the left has no room either.
    QTest::newRow("neither side: over it, on screen")
        << QRect(487, 160, 625, 880) << QSize(908, 672) << QRect(345, 263, 908, 672);
    // Main window on the right: the left has room.
    QTest::newRow("left") << QRect(975, 0, 625, 880) << QSize(908, 672) << QRect(59, 0, 908, 672);
    // Low on the screen: moved up to stay on it.
    QTest::newRow("kept above the bottom")
        << QRect(0, 700, 625, 480) << QSize(908, 672) << QRect(633, 528, 908, 672);
    // Larger than the screen: clamped to it.
    QTest::newRow("clamped") << QRect(0, 0, 625, 880) << QSize(2000, 1500)
                             << QRect(0, 0, 1600, 1200);
}

void tst_Placement::besideOrOver()
{
    QFETCH(QRect, main);
    QFETCH(QSize, frame);
    QFETCH(QRect, expected);
    const QRect screen(0, 0, 1600, 1200);
    const QRect placed = Placement::Beside(frame, main, screen);
    QCOMPARE(placed, expected);
    QVERIFY(screen.contains(placed));
}

void tst_Placement::clearOfOurWindows_data()
{
    QTest::addColumn<QList<QRect>>("others");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("expected");
    // On 1366 × 768, the main window in the middle (416 to 949), the edit panel right of it.
    const QRect panel(958, 0, 348, 552);
    QTest::newRow("nothing else: right")
        << QList<QRect>{} << QSize(308, 480) << QRect(958, 0, 308, 480);
    QTest::newRow("the panel on the right: left")
        << QList<QRect>{panel} << QSize(308, 480) << QRect(100, 0, 308, 480);
    QTest::newRow("too wide for the left: the room it has")
        << QList<QRect>{panel} << QSize(500, 480) << QRect(0, 0, 408, 480);
    // Both sides taken: beside it all the same (over another of ours, not over the photo),
    // narrowed to the room a side has.
    QTest::newRow("no side clear: beside")
        << QList<QRect>{panel, QRect(0, 0, 400, 600)} << QSize(308, 480) << QRect(958, 0, 308, 480);
    QTest::newRow("no side clear, too wide: stacked beside, narrowed")
        << QList<QRect>{panel, QRect(0, 0, 400, 600)} << QSize(900, 640) << QRect(958, 0, 408, 640);
}

// A window is not put over another of the program's where a side has room.
void tst_Placement::clearOfOurWindows()
{
    QFETCH(QList<QRect>, others);
    QFETCH(QSize, frame);
    QFETCH(QRect, expected);
    const QRect screen(0, 0, 1366, 768), main(416, 0, 534, 768);
    QCOMPARE(Placement::BesideClear(frame, main, screen, others, QSize(200, 200)), expected);
}

void tst_Placement::fitKeepsProportions_data()
{
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("room: as designed") << QRect(0, 0, 1920, 1200) << QSize(617, 845);
    QTest::newRow("1366 × 768") << QRect(0, 0, 1366, 768) << QSize(534, 732);
    QTest::newRow("a panel at the top") << QRect(0, 32, 1366, 736) << QSize(511, 700);
}

void tst_Placement::fitKeepsProportions()
{
    QFETCH(QRect, screen);
    QFETCH(QSize, expected);
    const QMargins frame(4, 32, 4, 4);
    const QSize fitted = Placement::Fit(QSize(617, 845), screen, frame);
    QCOMPARE(fitted, expected);
    QVERIFY(screen.size().shrunkBy(frame).expandedTo(fitted) == screen.size().shrunkBy(frame));
}

// On a 768-pixel screen the window is made smaller than designed, whole (on a large one it
// has its designed size): every control, the strength slider included, lies inside it, apart
// from the others, and the frame inside the screen's area.
void tst_Placement::mainWindowFitsTheScreen()
{
    FormFixture f;
    QWidget *window = f->Widget();
    if (available().height() >= 845 + 36)
        QCOMPARE(window->height(), 845);
    else
        QVERIFY(window->height() < 845);
    QVERIFY(window->height() + 36 <= available().height());
    QCOMPARE(f->State().ScreenHeight, float(window->height()));
    // The designed proportions.
    QVERIFY(qAbs(double(window->width()) / window->height() - 617.0 / 845) < 0.01);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    verifyInside(window);
    QVERIFY(available().contains(window->frameGeometry()));
    QVERIFY(f->trkStrength->Widget()->geometry().bottom() < window->height());
    f->chrome->SetIsChecked(true); // the save button shown
    f.settle();
    verifyApart(window);
}

// The library opens wholly inside the screen's area (its buttons reachable), at the size it
// was left at, clamped to the screen.
void tst_Placement::libraryWindowIsWhollyOnScreen()
{
    QTemporaryDir looks;
    FormFixture f;
    f->Widget()->move(available().center() - f->Widget()->rect().center());
    f->Widget()->show();
    QVERIFY(QTest::qWaitForWindowExposed(f->Widget()));
    f->Library()->AddFolder(looks.path());
    f->btnLooks->Click();
    TLibraryWindow *library = f->Library()->Window();
    QVERIFY(QTest::qWaitForWindowExposed(library));
    QVERIFY2(available().contains(library->frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3×%4")
                            .arg(library->frameGeometry().x())
                            .arg(library->frameGeometry().y())
                            .arg(library->frameGeometry().width())
                            .arg(library->frameGeometry().height())));
    for (QPushButton *button : library->findChildren<QPushButton *>()) {
        const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
        QVERIFY2(available().contains(at), qPrintable(button->text()));
    }
    // Beside the main window, not over the photo whose preview it drives: a side of this
    // laptop's screen has room for it, narrowed.
    QVERIFY2(!library->frameGeometry().intersects(f->Widget()->frameGeometry()),
             qPrintable(QStringLiteral("%1,%2 %3×%4")
                            .arg(library->frameGeometry().x())
                            .arg(library->frameGeometry().y())
                            .arg(library->frameGeometry().width())
                            .arg(library->frameGeometry().height())));
    verifyInside(library);
    // Made smaller by the user, closed, opened again: that size, or narrower where only that
    // keeps it beside the main window.
    library->resize(700, 500);
    library->close();
    QCOMPARE(Settings::Value(QStringLiteral("lookLibrarySize")), QStringLiteral("700x500"));
    f->btnLooks->Click();
    QVERIFY(QTest::qWaitForWindowExposed(library));
    QCOMPARE(library->height(), 500);
    QVERIFY(library->width() <= 700);
    QVERIFY(!library->frameGeometry().intersects(f->Widget()->frameGeometry()));
    QVERIFY(available().contains(library->frameGeometry()));
    library->close();
    // A size remembered from a larger screen is clamped to this one.
    Settings::SetValue(QStringLiteral("lookLibrarySize"), QStringLiteral("3000x2000"));
    f->btnLooks->Click();
    QVERIFY(QTest::qWaitForWindowExposed(library));
    QVERIFY(available().contains(library->frameGeometry()));
}

QTEST_MAIN(tst_Placement)
// The edit panel, the strip and the look library, opened one after the other beside the
// photo: each wholly on screen, frame and title bar included; the panel and the strip clear of
// the main window and of each other, the library at least clear of the main window.
void tst_Placement::ourWindowsClearOfThePhoto()
{
    QTemporaryDir looks;
    FormFixture f;
    f->Widget()->move(available().center() - f->Widget()->rect().center());
    f->Widget()->show();
    QVERIFY(QTest::qWaitForWindowExposed(f->Widget()));
    const QString photo = looks.filePath("IMG_1.png");
    photoLike(300, 200).save(photo);
    f->OpenPicture(photo);
    f.settle();
    f->OpenDevelop();
    QVERIFY(QTest::qWaitForWindowExposed(f->DevelopPanel()));
    f->OpenStrip();
    QVERIFY(QTest::qWaitForWindowExposed(f->Strip()));
    f->Library()->AddFolder(looks.path());
    f->OpenLibrary();
    QWidget *library = f->Library()->Window();
    QVERIFY(QTest::qWaitForWindowExposed(library));
    QTest::qWait(500); // the moves made once the frames are known
    const QRect main = f->Widget()->frameGeometry();
    auto text = [](const QRect &r) {
        return QString("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    for (QWidget *w :
         {static_cast<QWidget *>(f->DevelopPanel()), static_cast<QWidget *>(f->Strip()), library}) {
        QVERIFY2(available().contains(w->frameGeometry()),
                 qPrintable(w->windowTitle() + " at " + text(w->frameGeometry())));
        QVERIFY2(!w->frameGeometry().intersects(main),
                 qPrintable(w->windowTitle() + " at " + text(w->frameGeometry()) + " over " +
                            text(main)));
        verifyInside(w);
    }
    QVERIFY2(!f->DevelopPanel()->frameGeometry().intersects(f->Strip()->frameGeometry()),
             qPrintable(text(f->DevelopPanel()->frameGeometry()) + " and " +
                        text(f->Strip()->frameGeometry())));
}

void tst_Placement::framedWindowMovedBackOnScreen_data()
{
    QTest::addColumn<QPoint>("at");
    QTest::newRow("title bar above the screen") << QPoint(200, -30);
    QTest::newRow("past the left") << QPoint(-120, 100);
    QTest::newRow("past the bottom right") << QPoint(5000, 5000);
}

// A window the window manager placed with its frame off the screen comes back, whole.
void tst_Placement::framedWindowMovedBackOnScreen()
{
    QFETCH(QPoint, at);
    QWidget window;
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.move(at);
    Placement::KeepOnScreen(&window, available());
    QVERIFY2(available().contains(window.frameGeometry()),
             qPrintable(
                 QString("%1,%2").arg(window.frameGeometry().x()).arg(window.frameGeometry().y())));
}

#include "tst_placement.moc"
