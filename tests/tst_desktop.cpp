// The window from the keyboard and the desktop: focus through the busy state, the Tab order,
// keys for the looks, the save name checked first, a cancelled open that keeps the look, and
// the command line and desktop entry.

#include "app/commandline.h"
#include "core/formats.h"
#include "engine/haldclut.h"
#include "fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QRadioButton>

#include <csignal>

namespace
{
// Opaque, with a different value in each channel (0x40, 0x80, 0xC0), so a look that alters or
// swaps channels shows up. Being one flat colour, it also reads the same at the centre after a
// turn.
constexpr QRgb Source = 0xFF4080C0;

// Opens a picture before the window is shown, then waits until the window is active. Without an
// active window, QApplication::focusWidget() is null and the focus tests would have nothing to
// send keys to.
struct WindowFixture : FormFixture {
    WindowFixture()
    {
        open(solidImage(400, 300, Source));
        form->Show();
        QApplication::setActiveWindow(form->Window());
        QVERIFY(QTest::qWaitForWindowActive(form->Window()));
    }
};

// The middle pixel, (200, 150) in a 400 x 300 bitmap, which stays clear of the edges whichever way
// the picture is turned.
QRgb centre(const TBitmap &b)
{
    return b.Image().pixel(b.Image().width() / 2, b.Image().height() / 2);
}

// Gets the expected colour by running a single pixel through the engine with the given table, so
// tests compare with the look's own result and not with a number written here.
QRgb lookOf(TBitmap *lut, QRgb colour)
{
    TBitmap one;
    one.SetImage(solidImage(1, 1, colour));
    ApplyHaldCLUT(&one, lut);
    return one.Image().pixel(0, 0);
}
} // namespace

// Tests of focus, keys and saving drive a form inside this process through WindowFixture. Those
// about displays, signals and start-up failures run the built program, since they depend on a
// process's own environment, exit code or signal handlers.
class tst_Desktop : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and data row, failed ones included. The hook set
    // in unsupportedNameRefusedFirst captures a local by reference, so it must be gone before the
    // engine runs again.
    void cleanup() { EngineHooks::BeforeRows = nullptr; }
    void cancelledOpenKeepsTheLook();
    void clickedLookKeepsFocus();
    void arrowsChangeTheLookAndKeepFocus();
    void tabOrder();
    void digitKeysChooseLooks_data();
    void digitKeysChooseLooks();
    void unsupportedNameRefusedFirst();
    void startup_data();
    void startup();
    void helpWithoutDisplay();
    void noDisplayIsSaid_data();
    void noDisplayIsSaid();
    void failuresAreShownFromTheStart();
    void interruptsAreCaught();
    void installsWhereDesktopsLook();
};

// Cancel the open dialog while chrome is chosen, then turn: the view shows chrome, made again.
void tst_Desktop::cancelledOpenKeepsTheLook()
{
    WindowFixture f;
    f->chrome->SetIsChecked(true);
    f.settle();
    // Taken from the table for look 1 before the dialog is cancelled, to be compared with the view
    // at the end.
    const QRgb chrome = lookOf(f->LookupImage(1), Source);
    f.dialogs->Cancel();
    f->btnChooseClick(nullptr);
    // The slot is empty although chrome is still chosen, so the result found in it after the turn
    // must have been made anew.
    QVERIFY(!f->CacheSlot(1));
    QTest::keyClick(f->Window(), Qt::Key_R);
    QVERIFY(f->AniIndicator1->Visible); // the usual busy state
    f.settle();
    QVERIFY(f->chrome->IsChecked());
    QVERIFY(f->CacheSlot(1));
    QCOMPARE(f->State().RotationAngle, 90);
    const QRgb shown = centre(f->Image1->Bitmap);
    // Red and blue may each be off by one level to allow for rounding: an expected 100 accepts 99
    // to 101.
    QVERIFY2(std::abs(qRed(shown) - qRed(chrome)) <= 1 &&
                 std::abs(qBlue(shown) - qBlue(chrome)) <= 1,
             qPrintable(QString::number(shown, 16)));
    QVERIFY(!f->AniIndicator1->Visible);
}

void tst_Desktop::clickedLookKeepsFocus()
{
    WindowFixture f;
    QTest::mouseClick(f->warm->Button(), Qt::LeftButton, {}, QPoint(10, 25));
    QVERIFY(f->warm->IsChecked());
    // Focus is checked only once the work has ended, so focus lost during the busy state and not
    // given back fails here.
    f.settle();
    QVERIFY(f->warm->IsFocused());
}

void tst_Desktop::arrowsChangeTheLookAndKeepFocus()
{
    WindowFixture f;
    f->chrome->SetIsChecked(true);
    f.settle();
    f->chrome->SetFocus();
    // Keys go to whatever has focus, not to a named button. The second Down therefore reaches cool
    // only if the first left focus on warm and the busy state did not take it away.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QVERIFY(f->warm->IsChecked());
    f.settle();
    QVERIFY(f->warm->IsFocused());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QVERIFY(f->cool->IsChecked());
    f.settle();
    QVERIFY(f->cool->IsFocused());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(f->State().RotationAngle, 0); // Space did not reach the rotate button
}

void tst_Desktop::tabOrder()
{
    WindowFixture f;
    f->chrome->SetIsChecked(true);
    f.settle(); // the save button is shown
    // The frame is the last entry in the list below, so its twelve Tabs make a full circle: the
    // first must reach original and the last must come back here.
    f->ImageFrame()->Widget()->setFocus();
    // The looks are one stop (arrows and 1 to 5 move among them), hidden buttons none.
    const QList<QWidget *> expected = {
        f->original->Widget(),  f->btnOwnLook->Widget(), f->btnLearn->Widget(),
        f->btnLooks->Widget(),  f->btnEdit->Widget(),    f->trkStrength->Widget(),
        f->btnChoose->Widget(), f->btnSave->Widget(),    f->btnRotate->Widget(),
        f->btnStrip->Widget(),  f->btnExport->Widget(),  f->ImageFrame()->Widget()};
    for (QWidget *next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Null for a stop that is not a button, such as the frame; the failure message then gives
        // the widget's class name in place of its text.
        auto *b = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
        QVERIFY2(QApplication::focusWidget() == next,
                 qPrintable(QString("step %1: %2")
                                .arg(expected.indexOf(next))
                                .arg(b ? b->text()
                                       : QApplication::focusWidget()->metaObject()->className())));
    }
}

void tst_Desktop::digitKeysChooseLooks_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("look");
    // Qt's digit key codes are consecutive, and looks count from 0: row "3" sends Key_3 and
    // expects look 2.
    for (int i = 0; i < 5; ++i)
        QTest::addRow("%d", i + 1) << int(Qt::Key_1) + i << i;
}

void tst_Desktop::digitKeysChooseLooks()
{
    QFETCH(int, key);
    QFETCH(int, look);
    WindowFixture f;
    // The row for key 1 expects look 0. Choosing landscape first makes sure the key itself has to
    // change the look for the check to pass.
    if (look == 0)
        f->landscape->SetIsChecked(true);
    f.settle();
    QTest::keyClick(f->Window(), Qt::Key(key));
    f.settle();
    QCOMPARE(int(f->CurrentLook()), look);
}

// The name is checked before the full-resolution work, and the message offers what the
// dialog offers.
void tst_Desktop::unsupportedNameRefusedFirst()
{
    WindowFixture f;
    f->warm->SetIsChecked(true);
    f.settle();
    int rows = 0;
    // Set only after warm has settled, so the preview's own rows are not counted and a count of 0
    // means that the save did no engine work.
    EngineHooks::BeforeRows = [&](int) { ++rows; };
    QTemporaryDir dir;
    f.dialogs->Answer(dir.filePath("photo.bmp"));
    f->btnSave->Click();
    QCOMPARE(f.dialogs->Errors.size(), 1);
    QVERIFY2(f.dialogs->Errors[0].contains("photo.bmp") &&
                 f.dialogs->Errors[0].contains(".png, .jpg, .jpeg, .tif, .tiff, .webp or .jxl") &&
                 !f.dialogs->Errors[0].contains("ppm"),
             qPrintable(f.dialogs->Errors[0]));
    QCOMPARE(rows, 0);
    QVERIFY(!f->AniIndicator1->Visible);
}

void tst_Desktop::startup_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("help");
    QTest::addColumn<QString>("photo");
    QTest::addColumn<bool>("error");
    QTest::addRow("nothing") << QStringList{"lutlook"} << false << "" << false;
    QTest::addRow("a photo") << QStringList{"lutlook", "/p/a.jpg"} << false << "/p/a.jpg" << false;
    QTest::addRow("--help") << QStringList{"lutlook", "--help"} << true << "" << false;
    QTest::addRow("-h") << QStringList{"lutlook", "-h"} << true << "" << false;
    QTest::addRow("a photo named like an option")
        << QStringList{"lutlook", "--", "-odd.png"} << false << "-odd.png" << false;
    // The value after -platform has to be passed over with its option; otherwise "xcb" would be
    // taken for the photo and b.png for a second one.
    QTest::addRow("Qt's own option")
        << QStringList{"lutlook", "-platform", "xcb", "b.png"} << false << "b.png" << false;
    QTest::addRow("unknown option") << QStringList{"lutlook", "--fast"} << false << "" << true;
    // A second photo is an error, yet the first name is still kept in Photo.
    QTest::addRow("two photos") << QStringList{"lutlook", "a.png", "b.png"} << false << "a.png"
                                << true;
}

void tst_Desktop::startup()
{
    QFETCH(QStringList, args);
    QFETCH(bool, help);
    QFETCH(QString, photo);
    QFETCH(bool, error);
    const TStartup s = ParseStartup(args);
    QCOMPARE(s.Help, help);
    QCOMPARE(s.Photo, photo);
    // Only whether there is an error is compared, so its wording can change freely.
    QCOMPARE(!s.Error.isEmpty(), error);
}

void tst_Desktop::noDisplayIsSaid_data()
{
    QTest::addColumn<QString>("display"); // empty: none set
    QTest::addColumn<QString>("says");
    QTest::addRow("none set") << ""
                              << "DISPLAY is not set";
    // This row relies on no display server answering at number 97.
    QTest::addRow("out of reach") << ":97"
                                  << "cannot reach the display :97";
}

// Without a display the window says so and how to run it, and ends with 2 (Qt alone aborts).
void tst_Desktop::noDisplayIsSaid()
{
    QFETCH(QString, display);
    QFETCH(QString, says);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // A platform such as offscreen, set for the test run itself, would be inherited and let the
    // window start without a display.
    env.remove("QT_QPA_PLATFORM");
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(LUTLOOK), {});
    QVERIFY(p.waitForFinished(30000));
    // An abort counts as a crash exit, and the exit code means something only after a normal one,
    // so this is checked first.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QVERIFY2(err.contains(says) && err.contains("xvfb-run lutlook"), qPrintable(err));
}

// `lutlook missing.jpg`, as a file manager starts it: the failure is shown in the window,
// though no dialog has been opened yet.
void tst_Desktop::failuresAreShownFromTheStart()
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LUTLOOK_TEST_REPORT_AND_QUIT", "1");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(LUTLOOK), {"/nonexistent/missing.jpg"});
    if (!p.waitForFinished(15000)) { // still waiting for someone to see a failure no one saw
        p.kill();
        p.waitForFinished();
    }
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    QVERIFY2(out.contains("shown: Cannot load") && out.contains("missing.jpg"), qPrintable(out));
}

// The window removes a save's named temporary file when SIGTERM, SIGHUP or SIGINT ends it (a
// session ending during a save to a memory card): the real program catches all three.
void tst_Desktop::interruptsAreCaught()
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(LUTLOOK), {});
    QVERIFY(p.waitForStarted());
    quint64 caught = 0;
    // A started process has not necessarily installed its handlers yet, so its status is read
    // every 50 ms, up to 100 times, until SIGTERM is among the caught signals.
    for (int i = 0; i < 100 && (caught & (1u << (SIGTERM - 1))) == 0; ++i) {
        QTest::qWait(50);
        QFile status(QStringLiteral("/proc/%1/status").arg(p.processId()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        // Linux gives the caught signals as a hexadecimal mask in which bit n - 1 stands for
        // signal n. SIGHUP (1), SIGINT (2) and SIGTERM (15) are bits 0, 1 and 14, so all three
        // together give 4003.
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("SigCgt:"))
                caught = line.mid(7).trimmed().toULongLong(nullptr, 16);
    }
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        QVERIFY2(caught & (quint64(1) << (sig - 1)), qPrintable(QString::number(sig)));
    // SIGKILL cannot be caught, so the program ends whatever its handlers do.
    p.kill();
    p.waitForFinished();
}

void tst_Desktop::helpWithoutDisplay()
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With no display to be found, exit code 0 shows that the help is answered before a window is
    // needed; without --help the same environment ends with 2.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(LUTLOOK), {"--help"});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(p.readAllStandardOutput().startsWith("Usage: lutlook [PHOTO]"));
}

void tst_Desktop::installsWhereDesktopsLook()
{
    QTemporaryDir prefix;
    QProcess p;
    p.start(QStringLiteral("cmake"),
            {"--install", QStringLiteral(LUTLOOK_BUILD_DIR), "--prefix", prefix.path()});
    QVERIFY(p.waitForFinished(120000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    QVERIFY(QFileInfo(prefix.filePath("bin/lutlook")).isExecutable());
    QVERIFY(QFileInfo(prefix.filePath("bin/lutlook-batch")).isExecutable());
    QVERIFY(QFile::exists(prefix.filePath("share/icons/hicolor/scalable/apps/lutlook.svg")));
    QFile desktop(prefix.filePath("share/applications/lutlook.desktop"));
    QVERIFY(desktop.open(QIODevice::ReadOnly));
    const QByteArray entry = desktop.readAll();
    // In a desktop entry %f stands for a single file, which matches the one photo the command line
    // accepts.
    QVERIFY(entry.contains("Exec=lutlook %f"));
    // Every type the program opens, from its table of formats.
    QVERIFY(entry.contains("MimeType=" + Formats::MimeTypes().join(';').toLatin1() + ";\n"));
    // These are spelled out because the check above follows the table: a type dropped from the
    // table would pass there but fails here.
    for (const char *type : {"image/jpeg;", "image/png;", "image/heic;", "image/x-nikon-nef;"})
        QVERIFY2(entry.contains(type), type);
    QVERIFY(entry.contains("Icon=lutlook"));
}

QTEST_MAIN(tst_Desktop)
#include "tst_desktop.moc"
