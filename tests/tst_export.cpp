// Exporting many photos from the window: the names they get, each photo through its own edit,
// names taken never replaced without asking, a cancel that leaves only whole files, the edit
// pasted onto the photos selected in the strip, and the same files as the batch tool writes.
#include "filehelpers.h"
#include "fixture.h"

#include "app/developpanel.h"
#include "app/exportdialog.h"
#include "app/photostrip.h"
#include "core/bitmap.h"
#include "develop/recipestore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSpinBox>
#include <QThread>

namespace
{
// A shoot of photos with soft detail (a gradient and a few stripes), each a little different.
struct Shoot {
    QTemporaryDir dir;
    QStringList photos;
    explicit Shoot(int count = 3, QSize size = QSize(400, 300))
    {
        for (int i = 0; i < count; ++i) {
            QImage image(size, QImage::Format_RGB32);
            for (int y = 0; y < size.height(); ++y)
                for (int x = 0; x < size.width(); ++x)
                    image.setPixel(x, y,
                                   qRgb((x * 255 / size.width() + i * 20) % 256,
                                        y * 255 / size.height(), (x / 8) % 2 ? 200 : 60));
            const QString name = dir.filePath(QStringLiteral("p%1.jpg").arg(i + 1));
            image.save(name, "JPEG", 95);
            photos << name;
        }
    }
    QString path(const QString &name) const { return dir.filePath(name); }
};

QStringList namesIn(const QString &folder)
{
    QStringList names = entries(folder);
    names.sort();
    return names;
}

// The export dialog set to a folder, a type, a long edge and a pattern, the rest as it is.
void choose(TExportDialog *d, const QString &folder, const QString &type, int longEdge,
            const QString &pattern)
{
    TExportChoices c = d->Choices();
    c.Folder = folder;
    c.Type = type;
    c.LongEdge = longEdge;
    c.Pattern = pattern;
    d->SetChoices(c);
}

void runExport(FormFixture &f)
{
    f->ExportDialog()->findChild<QPushButton *>(QStringLiteral("exportStart"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(
        !f->ExportDialog()->Running() && !f->ExportDialog()->Summary().isEmpty(), 60000);
    f.settle();
}

// The window showing the shoot's first photo through chrome, the strip open with every photo
// selected.
void openShoot(FormFixture &f, const Shoot &shoot)
{
    f->Show();
    f->OpenPicture(shoot.photos.first());
    f.settle();
    f->LookRadio(int(TLookId::Chrome))->SetIsChecked(true);
    f.settle();
    f->btnStrip->Click();
    f->Strip()->List()->selectAll();
}
} // namespace

class tst_Export : public QObject
{
    Q_OBJECT

private slots:
    void namesOfAnExport_data();
    void namesOfAnExport();
    void eachPhotoWithItsOwnEdit();
    void takenNamesAsked_data();
    void takenNamesAsked();
    void cancelLeavesOnlyWholeFiles();
    void pasteOntoTheSelected_data();
    void pasteOntoTheSelected();
    void windowKeysInTheStrip();
    void enterExportsAgain();
    void dialogOverItsWindowHoldsStill();
    // Runs the batch tool (a process): last, with no pool work after it.
    void sameFilesAsTheBatchTool();
};

void tst_Export::namesOfAnExport_data()
{
    QTest::addColumn<QStringList>("photos"); // name:look, in the shoot's folder
    QTest::addColumn<bool>("sameFolder");    // exported into the photos' own folder
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("name and look")
        << QStringList{"IMG_1.jpg:chrome", "IMG_2.CR2:bw"} << false << "{name}-{look}"
        << "jpg" << QStringList{"IMG_1-chrome.jpg", "IMG_2-bw.jpg"};
    QTest::newRow("numbers as long as the count")
        << QStringList{"a.jpg:chrome", "b.jpg:chrome", "c.jpg:chrome", "d.jpg:chrome",
                       "e.jpg:chrome", "f.jpg:chrome", "g.jpg:chrome", "h.jpg:chrome",
                       "i.jpg:chrome", "j.jpg:chrome"}
        << false << "trip-{n}"
        << "png"
        << QStringList{"trip-01.png", "trip-02.png", "trip-03.png", "trip-04.png", "trip-05.png",
                       "trip-06.png", "trip-07.png", "trip-08.png", "trip-09.png", "trip-10.png"};
    QTest::newRow("two the same: the later numbered")
        << QStringList{"a.jpg:chrome", "a.png:chrome", "b.jpg:chrome"} << false << "{look}"
        << "webp" << QStringList{"chrome.webp", "chrome-2.webp", "chrome-3.webp"};
    QTest::newRow("own look: its file's name")
        << QStringList{"a.jpg:/looks/Film stock.cube"} << false << "{name} ({look})"
        << "tif" << QStringList{"a (Film stock).tif"};
    QTest::newRow("never the photo itself") << QStringList{"a.jpg:original"} << true << "{name}"
                                            << "jpg" << QStringList{"a-2.jpg"};
    QTest::newRow("empty pattern: the name") << QStringList{"a.jpg:original"} << false << "  "
                                             << "png" << QStringList{"a.png"};
    QTest::newRow("a slash is no folder") << QStringList{"a.jpg:original"} << false << "{name}/x"
                                          << "png" << QStringList{"a_x.png"};
}

void tst_Export::namesOfAnExport()
{
    QFETCH(QStringList, photos);
    QFETCH(bool, sameFolder);
    QFETCH(QString, pattern);
    QFETCH(QString, type);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    QList<TExportItem> items;
    for (const QString &p : photos) {
        const QString name = p.section(QLatin1Char(':'), 0, 0);
        const QString look = p.section(QLatin1Char(':'), 1);
        TExportItem item{dir.filePath(name), {}};
        if (look.startsWith(QLatin1Char('/')))
            item.Recipe.LookFile = look;
        else
            item.Recipe.Look = look;
        if (sameFolder)
            writeFile(item.Photo, "a photo");
        items << item;
    }
    TExportChoices choices;
    choices.Folder = sameFolder ? dir.path() : dir.filePath(QStringLiteral("out"));
    choices.Pattern = pattern;
    choices.Type = type;
    QStringList names;
    for (const QString &o : Export::Plan(items, choices).Outputs) {
        QCOMPARE(QFileInfo(o).absolutePath(), QFileInfo(choices.Folder).absoluteFilePath());
        names << QFileInfo(o).fileName();
    }
    QCOMPARE(names, expected);
}

// The photos selected in the strip, each through its own recipe (the one shown with its look,
// one turned and left without a look when it was last open, one given a look), made smaller;
// the dialog on screen, its choices remembered.
void tst_Export::eachPhotoWithItsOwnEdit()
{
    Shoot shoot;
    FormFixture f;
    TRecipe turned;
    turned.Turns = 1;
    RecipeStore::Remember(shoot.photos[1], turned);
    TRecipe ownLook;
    ownLook.Look = QStringLiteral("warm");
    RecipeStore::Remember(shoot.photos[2], ownLook); // given by a paste: kept
    openShoot(f, shoot);
    QTest::keyClick(f->Window(), Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    TExportDialog *d = f->ExportDialog();
    QVERIFY(d->isVisible());
    QVERIFY(f->Widget()->screen()->availableGeometry().contains(d->frameGeometry()));
    const QString out = shoot.path("for the web");
    choose(d, out, "png", 100, "{n}-{name}-{look}");
    runExport(f);
    QVERIFY2(d->Summary().startsWith("3 photos exported to"), qPrintable(d->Summary()));
    // Its labels' shortcuts underline a letter: no & is seen.
    for (const QLabel *label : d->findChildren<QLabel *>())
        QVERIFY2(!label->text().contains('&') || label->buddy(), qPrintable(label->text()));
    QCOMPARE(namesIn(out), (QStringList{"1-p1-chrome.png", "2-p2-original.png", "3-p3-warm.png"}));
    QCOMPARE(QImage(out + "/1-p1-chrome.png").size(), QSize(100, 75));
    QCOMPARE(QImage(out + "/2-p2-original.png").size(), QSize(75, 100));
    QCOMPARE(QImage(out + "/3-p3-warm.png").size(), QSize(100, 75));
    // Remembered for the next time.
    QCOMPARE(TExportChoices::Remembered().Pattern, QString("{n}-{name}-{look}"));
    QCOMPARE(TExportChoices::Remembered().LongEdge, 100);
    QCOMPARE(TExportChoices::Remembered().Type, QString("png"));
}

void tst_Export::takenNamesAsked_data()
{
    QTest::addColumn<int>("reply"); // Keep both, Skip, Replace, Cancel
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("oldKept");
    QTest::newRow("keep both") << 0
                               << QStringList{"p1-chrome-2.png", "p1-chrome.png", "p2-chrome.png"}
                               << true;
    QTest::newRow("skip") << 1 << QStringList{"p1-chrome.png", "p2-chrome.png"} << true;
    QTest::newRow("replace") << 2 << QStringList{"p1-chrome.png", "p2-chrome.png"} << false;
    QTest::newRow("cancel") << 3 << QStringList{"p1-chrome.png"} << true;
}

void tst_Export::takenNamesAsked()
{
    QFETCH(int, reply);
    QFETCH(QStringList, names);
    QFETCH(bool, oldKept);
    Shoot shoot(2);
    FormFixture f;
    openShoot(f, shoot);
    const QString out = shoot.path("out");
    QDir().mkpath(out);
    const QByteArray old = encoded(solidImage(5, 5, 0xFF00FF00), "PNG");
    writeFile(out + "/p1-chrome.png", old);
    f->OpenExport();
    choose(f->ExportDialog(), out, "png", 0, "{name}-{look}");
    f.dialogs->Replies << reply;
    f->ExportDialog()->findChild<QPushButton *>(QStringLiteral("exportStart"))->click();
    QCOMPARE(f.dialogs->Questions.size(), 1);
    QCOMPARE(f.dialogs->Questions.first(),
             QString("p1-chrome.png exists in %1.").arg(QDir::toNativeSeparators(out)));
    if (reply != 3)
        QTRY_VERIFY_WITH_TIMEOUT(!f->ExportDialog()->Summary().isEmpty(), 60000);
    f.settle();
    QCOMPARE(namesIn(out), names);
    QCOMPARE(readFile(out + "/p1-chrome.png") == old, oldKept);
    if (reply == 1)
        QVERIFY(f->ExportDialog()->Summary().contains("Skipped"));
    if (reply == 3)
        QVERIFY(f->ExportDialog()->Summary().isEmpty());
}

// Cancelled at once: the photos being written are finished whole, the others not started;
// nothing else is left in the folder and the summary counts what is there.
void tst_Export::cancelLeavesOnlyWholeFiles()
{
    // Each photo slow to start: the cancel comes while the first ones are under way.
    TExportRun::Hooks::BeforePhoto = [] { QThread::msleep(200); };
    auto restore = qScopeGuard([] { TExportRun::Hooks::BeforePhoto = {}; });
    Shoot shoot(40, QSize(900, 600));
    FormFixture f;
    openShoot(f, shoot);
    f->OpenExport();
    TExportDialog *d = f->ExportDialog();
    const QString out = shoot.path("out");
    choose(d, out, "jpg", 0, "{name}");
    d->findChild<QPushButton *>(QStringLiteral("exportStart"))->click();
    QTest::keyClick(d, Qt::Key_Escape);
    QVERIFY(d->isVisible()); // Escape stops the run, the dialog stays with its summary
    QTRY_VERIFY_WITH_TIMEOUT(!d->Summary().isEmpty(), 60000);
    f.settle();
    const QStringList written = namesIn(out);
    for (const QString &name : written) {
        QVERIFY2(name.endsWith(".jpg") && !name.startsWith('.'), qPrintable(name));
        QCOMPARE(BitmapCodecs::Decode(out + "/" + name).size(), QSize(900, 600));
    }
    QVERIFY(written.size() < 40);
    QVERIFY2(
        d->Summary().startsWith(QString("Cancelled: %1 of 40 photos exported").arg(written.size())),
        qPrintable(d->Summary()));
    QTest::keyClick(d, Qt::Key_Escape); // Close
    QVERIFY(!d->isVisible());
}

void tst_Export::pasteOntoTheSelected_data()
{
    QTest::addColumn<bool>("look");
    QTest::addColumn<bool>("colour");
    QTest::newRow("look and colour") << true << true;
    QTest::newRow("colour alone") << false << true;
    QTest::newRow("look alone") << true << false;
}

// The edit copied from one photo pasted onto two others selected in the strip (not onto the
// one shown, which is not selected): each keeps the chosen parts as its own edit, a photo not
// selected gets nothing.
void tst_Export::pasteOntoTheSelected()
{
    QFETCH(bool, look);
    QFETCH(bool, colour);
    Shoot shoot(4);
    FormFixture f;
    openShoot(f, shoot);
    f->btnEdit->Click();
    f->DevelopPanel()->findChild<QCheckBox *>(QStringLiteral("look"))->setChecked(look);
    f->DevelopPanel()->findChild<QCheckBox *>(QStringLiteral("colour"))->setChecked(colour);
    TRecipe edit;
    edit.Exposure = 1;
    edit.Turns = 2; // geometry is not ticked: it stays behind
    f->SetEdit(edit, true);
    QTest::keyClick(f->Window(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QListWidget *list = f->Strip()->List();
    list->clearSelection();
    list->item(1)->setSelected(true);
    list->item(3)->setSelected(true);
    QTest::keyClick(f->Strip(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    f.settle();
    for (int i : {1, 3}) {
        const std::optional<TRecipe> pasted = RecipeStore::Recall(shoot.photos[i]);
        QVERIFY(pasted);
        QCOMPARE(pasted->Exposure, colour ? 1.0 : 0.0);
        QCOMPARE(pasted->Look, look ? QString("chrome") : QString("original"));
        QCOMPARE(pasted->Turns, 0);
    }
    QVERIFY(!RecipeStore::Recall(shoot.photos[2]));
    QCOMPARE(f->Photo().Edit().Exposure, 1.0); // the shown one as it was
    QCOMPARE(f->Photo().Edit().Turns, 2);
}

// Ctrl+Shift+V and Ctrl+Shift+E pressed while the strip is the active window do what they do
// in the main window: paste onto the photos selected, export them.
void tst_Export::windowKeysInTheStrip()
{
    Shoot shoot(3);
    FormFixture f;
    openShoot(f, shoot);
    TRecipe edit;
    edit.Exposure = 1;
    f->SetEdit(edit, true);
    QTest::keyClick(f->Window(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QListWidget *list = f->Strip()->List();
    list->clearSelection();
    list->item(2)->setSelected(true);
    QApplication::setActiveWindow(f->Strip());
    QTest::keyClick(list, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    f.settle();
    QVERIFY(RecipeStore::Recall(shoot.photos[2]));
    QCOMPARE(RecipeStore::Recall(shoot.photos[2])->Exposure, 1.0);
    QApplication::setActiveWindow(f->Strip());
    QTest::keyClick(list, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(f->ExportDialog()->isVisible());
}

// Export… opens over the window it is called from, the main one or the strip, wholly on
// screen; its fields stay where they are when the export starts and when it ends.
void tst_Export::dialogOverItsWindowHoldsStill()
{
    Shoot shoot(2);
    FormFixture f;
    openShoot(f, shoot);
    TExportDialog *d = f->ExportDialog();
    const QRect screen = f->Widget()->screen()->availableGeometry();
    // Centred on the window, then held inside the screen.
    auto centredOn = [&](const QWidget *w) {
        QRect expected(QPoint(0, 0), d->frameGeometry().size());
        expected.moveCenter(w->frameGeometry().center());
        expected.moveLeft(
            std::clamp(expected.left(), screen.left(), screen.right() + 1 - expected.width()));
        expected.moveTop(
            std::clamp(expected.top(), screen.top(), screen.bottom() + 1 - expected.height()));
        const QPoint off = d->frameGeometry().topLeft() - expected.topLeft();
        return screen.contains(d->frameGeometry()) && off.manhattanLength() <= 4;
    };
    QApplication::setActiveWindow(f->Widget());
    f->btnExport->Click();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QVERIFY2(centredOn(f->Widget()), "over the main window");
    d->findChild<QPushButton *>(QStringLiteral("exportCancel"))->click();
    f.settle();
    f->Strip()->ExportButton()->click();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QVERIFY2(centredOn(f->Strip()), "over the strip");
    // Its types from the table of formats, JPEG first; the quality asked for the lossy ones.
    auto *types = d->findChild<QComboBox *>(QStringLiteral("exportType"));
    QCOMPARE(types->itemData(0).toString(), QStringLiteral("jpg"));
    QWidget *quality = d->findChild<QWidget *>(QStringLiteral("exportQuality"));
    for (const auto &[suffix, asked] : {std::pair{"jxl", true}, std::pair{"png", false}}) {
        types->setCurrentIndex(types->findData(QString::fromLatin1(suffix)));
        QVERIFY2(types->currentIndex() > 0, suffix);
        QCOMPARE(quality->isEnabled(), asked);
    }
    choose(d, shoot.path("out"), "jpg", 0, "{name}");
    QWidget *type = types;
    const QPoint before = type->mapTo(d, QPoint(0, 0));
    const QSize size = d->size();
    runExport(f);
    QCOMPARE(type->mapTo(d, QPoint(0, 0)), before);
    QCOMPARE(d->size(), size);
}

// After one export the dialog is closed; opened again, Enter exports again (it does not
// close the dialog from where the run left the focus).
void tst_Export::enterExportsAgain()
{
    Shoot shoot(2);
    FormFixture f;
    openShoot(f, shoot);
    for (const char *folder : {"first", "second"}) {
        f->OpenExport();
        TExportDialog *d = f->ExportDialog();
        QVERIFY(QTest::qWaitForWindowExposed(d));
        choose(d, shoot.path(folder), "jpg", 0, "{name}");
        QApplication::setActiveWindow(d);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!d->Running() && !d->Summary().isEmpty(), 60000);
        QCOMPARE(namesIn(shoot.path(folder)), (QStringList{"p1.jpg", "p2.jpg"}));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); // Close
        QVERIFY(!d->isVisible());
        f.settle();
    }
}

// One photo exported from the window and by lutlook-batch with the same options: the same
// bytes.
void tst_Export::sameFilesAsTheBatchTool()
{
    Shoot shoot(1);
    FormFixture f;
    openShoot(f, shoot);
    TRecipe edit;
    edit.Exposure = 0.5;
    edit.Turns = 1;
    f->SetEdit(edit, true);
    f->OpenExport();
    TExportDialog *d = f->ExportDialog();
    TExportChoices c = d->Choices();
    c.Folder = shoot.path("window");
    c.Type = "jpg";
    c.Quality = 85;
    c.LongEdge = 120;
    c.Pattern = "{name}-{look}";
    c.ToSrgb = false;
    c.KeepMetadata = true;
    d->SetChoices(c);
    runExport(f);
    QProcess batch;
    batch.start(LUTLOOK_BATCH,
                {"--look", "chrome", "--exposure", "0.5", "--turn", "90", "--long-edge", "120",
                 "--quality", "85", "--name", "{name}-{look}", "--format", "jpg", "--out-dir",
                 shoot.path("batch"), shoot.photos.first()});
    QVERIFY(batch.waitForFinished(60000));
    QCOMPARE(batch.exitCode(), 0);
    const QByteArray fromWindow = readFile(shoot.path("window/p1-chrome.jpg"));
    QVERIFY(!fromWindow.isEmpty());
    QCOMPARE(fromWindow, readFile(shoot.path("batch/p1-chrome.jpg")));
}

QTEST_MAIN(tst_Export)
#include "tst_export.moc"
