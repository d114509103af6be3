// The look library in the window: tiles against the engine, the pointer and the keys, Enter and
// Esc, favourites and folders remembered, malformed looks and vanished folders.

#include "core/settings.h"
#include "engine/pipeline.h"
#include "filehelpers.h"
#include "fixture.h"
#include "library/looktiles.h"
#include "ui/librarywindow.h"

#include <QDir>
#include <QListWidget>
#include <QLocale>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

namespace
{
// A .cube that maps (r, g, b) to (1 − r, g², b): far from the identity, smooth.
QByteArray cube(const QByteArray &title, int N)
{
    QByteArray text = "TITLE \"" + title + "\"\nLUT_3D_SIZE " + QByteArray::number(N) + "\n";
    for (int b = 0; b < N; ++b)
        for (int g = 0; g < N; ++g)
            for (int r = 0; r < N; ++r) {
                const double x = r / double(N - 1), y = g / double(N - 1), z = b / double(N - 1);
                text += QByteArray::number(1 - x) + ' ' + QByteArray::number(y * y) + ' ' +
                        QByteArray::number(z) + '\n';
            }
    return text;
}

// A level-4 Hald image (64 × 64) that swaps red and blue.
QImage hald()
{
    QImage image(64, 64, QImage::Format_RGB32);
    for (int i = 0; i < 64 * 64; ++i) {
        const int r = i % 16, g = (i / 16) % 16, b = i / 256;
        image.setPixel(i % 64, i / 64, qRgb(b * 17, g * 17, r * 17));
    }
    return image;
}

QImage gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 90));
    return image;
}

// The view's picture is the working copy scaled to the view: a channel may differ by one.
bool near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 2 && std::abs(qGreen(a) - qGreen(b)) <= 2 &&
           std::abs(qBlue(a) - qBlue(b)) <= 2;
}

struct LibraryFixture : FormFixture {
    QTemporaryDir looks;
    explicit LibraryFixture(bool fresh = true) : FormFixture(fresh)
    {
        QDir(looks.path()).mkpath("Film/Slide");
        writeFile(looks.filePath("Film/portra.cube"), cube("Portra", 17));
        writeFile(looks.filePath("Film/Slide/velvia.cube"), cube("Velvia", 33));
        hald().save(looks.filePath("swap.png"));
        writeFile(looks.filePath("bad.cube"), "TITLE \"Bad\"\nLUT_3D_SIZE 2\n0 0 0\n1 1\n");
        open(gradient(400, 300));
    }
    TLibraryBrowser &library() const { return *form->Library(); }
    TTileGrid *grid() const { return library().Window()->Grid(); }
    int item(const QString &name) const
    {
        for (int i = 0; i < library().Items().size(); ++i)
            if (library().Items()[i].Name == name)
                return i;
        return -1;
    }
    void openLibrary()
    {
        if (!library().Folders().contains(looks.path()))
            library().AddFolder(looks.path());
        form->btnLooks->Click();
        QTRY_COMPARE(library().TilesMade(), 4);
    }
    QRgb viewCentre() const
    {
        const QImage &shown = form->Image1->Bitmap.Image();
        return shown.pixel(shown.width() / 2, shown.height() / 2);
    }
    // What the view shows of its picture's centre through a look.
    QRgb throughLook(const QString &file) const
    {
        TBitmap b;
        b.Assign(form->WorkingCopy());
        ApplyLookAt(b, LoadLookFile(file), 100, TRows::Caller);
        const QImage &image = b.Image();
        return image.pixel(image.width() / 2, image.height() / 2);
    }
};
} // namespace

class tst_Library : public QObject
{
    Q_OBJECT

private slots:
    void tilesAreTheEngineResult();
    void pointerAndKeysPreviewEnterChoosesEscGoesBack();
    void typingFilters();
    void theViewShowsTheHighlightedLook();
    void openingShowsTheChosenLook();
    void favouritesAndFoldersAreRemembered();
    void starSitsOnItsPicture_data();
    void starSitsOnItsPicture();
    void vanishedFolderIsShownMissing();
    void namesInNumberOrder_data();
    void namesInNumberOrder();
    void changedLookFileIsReadAgain_data();
    void changedLookFileIsReadAgain();
    void dialogsOpenOverTheirWindow();
    void windowExportsWhatTheBatchToolDoes();
};

void tst_Library::tilesAreTheEngineResult()
{
    LibraryFixture f;
    f.openLibrary();
    QVERIFY(f.library().Window()->isVisible());
    const QStringList names = {"Bad", "Portra", "Velvia", "swap"}; // by group, then name
    QCOMPARE(f.library().Items().size(), 4);
    const QImage small = LookTiles::SmallCopy(f->WorkingCopy()->Image(), QSize(160, 107));
    for (const QString &name : names) {
        const int i = f.item(name);
        QVERIFY2(i >= 0, qPrintable(name));
        const TTileItem &tile = f.grid()->Items()[i];
        if (name == "Bad") {
            QVERIFY(tile.Greyed);
            QVERIFY2(tile.Tip.contains("bad.cube") && tile.Tip.contains("line 4"),
                     qPrintable(tile.Tip));
            continue;
        }
        QVERIFY(!tile.Greyed);
        const QImage expected = LookTiles::Tile(small, LoadLookFile(f.library().Items()[i].File));
        QVERIFY2(tile.Picture == expected, qPrintable(name));
    }
    QCOMPARE(f.grid()->Items()[f.item("Velvia")].Group,
             QFileInfo(f.looks.path()).fileName() + "/Film/Slide");
    // A new photo while the library is open: its tiles are made again, from the new photo.
    f.open(gradient(300, 300).mirrored(true, false));
    const QImage next = LookTiles::SmallCopy(f->WorkingCopy()->Image(), QSize(160, 107));
    const int portra = f.item("Portra");
    QTRY_COMPARE(f.library().TilesMade(), 4);
    QVERIFY(f.grid()->Items()[portra].Picture ==
            LookTiles::Tile(next, LoadLookFile(f.library().Items()[portra].File)));
}

void tst_Library::pointerAndKeysPreviewEnterChoosesEscGoesBack()
{
    LibraryFixture f;
    f->warm->SetIsChecked(true);
    f.settle();
    const QRgb warm = f.viewCentre();
    f.openLibrary();
    TTileGrid *grid = f.grid();
    const int portra = f.item("Portra");
    // The pointer over a tile: the view shows that look.
    QTest::mouseMove(grid->viewport(), f.grid()->TileRect(portra).center());
    QTRY_VERIFY(near(f.viewCentre(), f.throughLook(f.library().Items()[portra].File)));
    // Off the tiles: the chosen look again.
    QTest::mouseMove(grid->viewport(),
                     QPoint(grid->viewport()->width() - 2, grid->viewport()->height() - 2));
    QTRY_COMPARE(f.viewCentre(), warm);
    // The keys move through the tiles, each shown in turn.
    grid->SetCurrent(portra);
    QTest::keyClick(grid, Qt::Key_Right);
    const int next = grid->Current();
    QVERIFY(next != portra);
    QTRY_VERIFY(near(f.viewCentre(), f.throughLook(f.library().Items()[next].File)));
    // Esc without a choice: the look chosen before, and the library closes.
    QTest::keyClick(grid, Qt::Key_Escape);
    f.settle();
    QVERIFY(f->warm->IsChecked());
    QCOMPARE(f.viewCentre(), warm);
    QVERIFY(!f.library().Window()->isVisible());
    // Enter: it becomes the own look, chosen.
    f->btnLooks->Click();
    grid->SetCurrent(next);
    QTest::keyClick(grid, Qt::Key_Return);
    f.settle();
    QVERIFY(f->ownLook->IsChecked());
    const QString chosen = f.library().Items()[next].File;
    QCOMPARE(f->ownLook->Text.Value(), f.library().Items()[next].Name);
    QVERIFY(near(f.viewCentre(), f.throughLook(chosen)));
    // Browsing on, then Esc: the chosen look stays, as it shows; only the browsing is undone.
    grid->SetCurrent(f.item("swap"));
    QTRY_VERIFY(!near(f.viewCentre(), f.throughLook(chosen)));
    QTest::keyClick(grid, Qt::Key_Escape);
    f.settle();
    QVERIFY(f->ownLook->IsChecked());
    QCOMPARE(QFileInfo(Settings::Value("ownLook")).absoluteFilePath(), chosen);
    QTRY_VERIFY(near(f.viewCentre(), f.throughLook(chosen)));
    QVERIFY(!f.library().Window()->isVisible());
}

void tst_Library::typingFilters()
{
    LibraryFixture f;
    f.openLibrary();
    QTest::keyClicks(f.grid(), "VEL");
    QCOMPARE(f.grid()->Filter(), QStringLiteral("VEL"));
    QCOMPARE(f.grid()->Visible(), QList<int>{f.item("Velvia")});
    QTest::keyClick(f.grid(), Qt::Key_Backspace);
    QCOMPARE(f.grid()->Filter(), QStringLiteral("VE"));
    QTest::keyClick(f.grid(), Qt::Key_Backspace);
    QTest::keyClick(f.grid(), Qt::Key_Backspace);
    QCOMPARE(f.grid()->Visible().size(), 4);
}

// Whatever is highlighted, by typing too, is what the view shows: Enter chooses a look the
// user saw.
void tst_Library::theViewShowsTheHighlightedLook()
{
    LibraryFixture f;
    f->warm->SetIsChecked(true);
    f.settle();
    f.openLibrary();
    QCOMPARE(f.grid()->Current(), -1); // warm is not one of the library's
    QTest::keyClicks(f.grid(), "vel");
    QCOMPARE(f.grid()->Current(), f.item("Velvia"));
    const QString velvia = f.library().Items()[f.item("Velvia")].File;
    QTRY_VERIFY(near(f.viewCentre(), f.throughLook(velvia)));
    QTest::keyClick(f.grid(), Qt::Key_Return);
    f.settle();
    QCOMPARE(QFileInfo(Settings::Value("ownLook")).absoluteFilePath(), velvia);
}

// With nothing highlighted and no pointer over a tile, the view shows the chosen look, also
// when a library look was chosen before and another look since.
void tst_Library::openingShowsTheChosenLook()
{
    LibraryFixture f;
    f.openLibrary();
    const int portra = f.item("Portra");
    const QString file = f.library().Items()[portra].File;
    f.grid()->SetCurrent(portra);
    QTest::keyClick(f.grid(), Qt::Key_Return);
    QTest::keyClick(f.grid(), Qt::Key_Escape);
    f.settle();
    QVERIFY(near(f.viewCentre(), f.throughLook(file)));
    // Opened again with it chosen: it is highlighted, and shown.
    f->btnLooks->Click();
    f.settle();
    QCOMPARE(f.grid()->Current(), portra);
    QVERIFY(near(f.viewCentre(), f.throughLook(file)));
    QTest::keyClick(f.grid(), Qt::Key_Escape);
    // Chrome chosen since: opening the library highlights nothing and shows chrome.
    f->chrome->SetIsChecked(true);
    f.settle();
    const QRgb chrome = f.viewCentre();
    f->btnLooks->Click();
    f.settle();
    QCOMPARE(f.grid()->Current(), -1);
    QCOMPARE(f.viewCentre(), chrome);
    QVERIFY(f->chrome->IsChecked());
}

void tst_Library::favouritesAndFoldersAreRemembered()
{
    QString folder, velvia;
    {
        LibraryFixture f;
        f.openLibrary();
        folder = f.looks.path();
        f.looks.setAutoRemove(false);
        const int i = f.item("Velvia");
        velvia = f.library().Items()[i].File;
        // A click on its star marks it at once; the tiles stay where they are under the
        // pointer (a second click lands on the same look)...
        const QRect tile = f.grid()->TileRect(i);
        const QPoint star = f.grid()->StarRect(i).center();
        QTest::mouseMove(f.grid()->viewport(), star);
        QTest::mouseClick(f.grid()->viewport(), Qt::LeftButton, {}, star);
        QVERIFY(f.library().IsFavourite(velvia));
        QVERIFY(f.grid()->Items()[i].Starred);
        QCOMPARE(f.library().Items().size(), 4);
        QCOMPARE(f.grid()->TileRect(i), tile);
        // ...until the pointer leaves the grid: then it heads the grid, under "★ favourites",
        // and stays in its group.
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(f.grid(), &leave);
        QCOMPARE(f.library().Items().size(), 5);
        QCOMPARE(f.library().Items()[0].Group, TLibraryBrowser::FavouritesGroup);
        QCOMPARE(f.library().Items()[0].File, velvia);
        QVERIFY(f.grid()->Items()[0].Starred);
        // A look that cannot be read gets no star.
        const int bad = f.item("Bad");
        const QRect greyed = f.grid()->TileRect(bad);
        QTest::mouseClick(f.grid()->viewport(), Qt::LeftButton, {},
                          QPoint(greyed.left() + 160 - 12, greyed.top() + 12));
        QVERIFY(!f.library().IsFavourite(f.library().Items()[bad].File));
    }
    LibraryFixture again(false); // the next run, same settings
    QVERIFY(again.library().Folders().contains(folder));
    QVERIFY(again.library().IsFavourite(velvia));
    QDir(folder).removeRecursively();
}

void tst_Library::starSitsOnItsPicture_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::newRow("lying") << QSize(160, 107);
    QTest::newRow("standing") << QSize(72, 107);
    QTest::newRow("square") << QSize(107, 107);
}

// A tile's star lies in its picture's top right corner, whichever way the photo stands, and a
// click there marks it.
void tst_Library::starSitsOnItsPicture()
{
    QFETCH(QSize, picture);
    TTileGrid grid;
    grid.resize(600, 400);
    grid.SetTileSize(QSize(160, 107));
    QImage image(picture, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    grid.SetItems({TTileItem{"one", "looks", {}, false, false, image}});
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    int marked = -1;
    grid.OnStar = [&marked](int item) { marked = item; };
    const QRect tile = grid.TileRect(0), star = grid.StarRect(0);
    const QRect drawn(tile.left() + (160 - picture.width()) / 2,
                      tile.top() + (107 - picture.height()) / 2, picture.width(), picture.height());
    QVERIFY2(drawn.contains(star), qPrintable(QString("%1,%2 not in %3,%4 %5x%6")
                                                  .arg(star.x())
                                                  .arg(star.y())
                                                  .arg(drawn.x())
                                                  .arg(drawn.y())
                                                  .arg(drawn.width())
                                                  .arg(drawn.height())));
    QVERIFY(star.right() >= drawn.right() - 4);
    QTest::mouseMove(grid.viewport(), star.center());
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, star.center());
    QCOMPARE(marked, 0);
}

void tst_Library::vanishedFolderIsShownMissing()
{
    LibraryFixture f;
    f.openLibrary();
    QVERIFY(QDir(f.looks.path()).removeRecursively());
    auto *folders = f.library().Window()->findChild<QListWidget *>();
    QTRY_VERIFY(folders->count() == 1 && folders->item(0)->text().contains("(missing)"));
    QVERIFY(f.library().Items().isEmpty());
}

// Numbers as numbers, letters without regard to case, under the C locale too (where a
// collator has no numeric mode).
void tst_Library::namesInNumberOrder_data()
{
    QTest::addColumn<QStringList>("names"); // in the expected order
    QTest::newRow("numbers") << QStringList{"look 8", "look 16", "look 100"};
    QTest::newRow("case") << QStringList{"alpha", "Beta", "gamma", "Zeta"};
    QTest::newRow("zeros and digits in the middle")
        << QStringList{"film 2 warm", "film 02 warm2", "film 10", "film 10b"};
    QTest::newRow("a number before letters") << QStringList{"x", "x1", "x2a", "x12", "xa"};
    QTest::newRow("long numbers") << QStringList{"n 99999999999999999998", "n 99999999999999999999",
                                                 "n 100000000000000000000"};
}

void tst_Library::namesInNumberOrder()
{
    QFETCH(QStringList, names);
    const QLocale before;
    QLocale::setDefault(QLocale::c());
    QTemporaryDir dir;
    QStringList reversed = names;
    std::reverse(reversed.begin(), reversed.end());
    for (const QString &name : reversed)
        writeFile(dir.filePath(name + ".cube"),
                  "LUT_3D_SIZE 2\n" + QByteArray(8, 0).replace('\0', "0 0 0\n"));
    QList<TLibraryLook> looks = LookLibrary::Find(dir.path());
    QStringList found;
    for (const TLibraryLook &look : looks)
        found << look.Name;
    QCOMPARE(found, names);
    // The contact sheet's order.
    std::reverse(looks.begin(), looks.end());
    LookLibrary::SortByName(looks);
    found.clear();
    for (const TLibraryLook &look : looks)
        found << look.Name;
    QCOMPARE(found, names);
    QLocale::setDefault(before);
}

// A look file changed on disk is read again: by its size, or by its time alone.
void tst_Library::changedLookFileIsReadAgain_data()
{
    QTest::addColumn<bool>("sameSize");
    QTest::newRow("size changed") << false;
    QTest::newRow("same size, time changed") << true;
}

void tst_Library::changedLookFileIsReadAgain()
{
    QFETCH(bool, sameSize);
    QTemporaryDir dir;
    const QString path = dir.filePath("look.cube");
    writeFile(path, "TITLE \"One\"\n" + cube("", 2).mid(cube("", 2).indexOf("LUT_3D")));
    TLookCache cache;
    QCOMPARE(cache.Get(path).Look.Name, QStringLiteral("One"));
    QCOMPARE(cache.Get(path).Look.Name, QStringLiteral("One")); // kept
    writeFile(path, (sameSize ? "TITLE \"Two\"\n" : "TITLE \"Three\"\n") +
                        cube("", 2).mid(cube("", 2).indexOf("LUT_3D")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60),
                             QFileDevice::FileModificationTime));
    file.close();
    QCOMPARE(cache.Get(path).Look.Name, sameSize ? QStringLiteral("Two") : QStringLiteral("Three"));
    QCOMPARE(cache.Count(), 1);
}

// A dialog started from the look library's window opens over it, not over the main window.
void tst_Library::dialogsOpenOverTheirWindow()
{
    LibraryFixture f;
    f->Widget()->show();
    QVERIFY(QTest::qWaitForWindowExposed(f->Widget()));
    f.openLibrary();
    QWidget *library = f.library().Window();
    QApplication::setActiveWindow(library);
    QTRY_COMPARE(QApplication::activeWindow(), library);
    QCOMPARE(Dialogs::ParentWindow(), library);
    QApplication::setActiveWindow(f->Widget());
    QTRY_COMPARE(QApplication::activeWindow(), f->Widget());
    QCOMPARE(Dialogs::ParentWindow(), f->Widget());
}

// "Export look…" writes the chosen look at its strength, byte for byte what the batch tool
// writes for the same look and strength.
void tst_Library::windowExportsWhatTheBatchToolDoes()
{
    LibraryFixture f;
    f->chrome->SetIsChecked(true);
    f->SetStrength(70);
    f.settle();
    QTemporaryDir dir;
    const QString fromWindow = dir.filePath("window.cube"), fromBatch = dir.filePath("batch.cube");
    f.dialogs->Answer(fromWindow);
    f.openLibrary();
    for (QPushButton *button : f.library().Window()->findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("Export look…"))
            button->click();
    QVERIFY2(f.dialogs->Errors.isEmpty(), qPrintable(f.dialogs->Errors.join('\n')));
    QVERIFY(f.dialogs->Requests.last().Filter.contains("*.cube"));
    QProcess p;
    p.start(QStringLiteral(LUTLOOK_BATCH),
            {"--export-look", fromBatch, "--look", "chrome", "--strength", "70"});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(QFileInfo(fromWindow).isFile());
    QCOMPARE(readFile(fromWindow), readFile(fromBatch));
}

QTEST_MAIN(tst_Library)
#include "tst_library.moc"
