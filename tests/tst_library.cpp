// The look library in the window: tiles against the engine, the pointer and the keys, Enter and
// Esc, favourites and folders remembered, malformed looks and vanished folders.

#include "engine/pipeline.h"
#include "filehelpers.h"
#include "fixture.h"
#include "library/looktiles.h"
#include "ui/librarywindow.h"

#include <QDir>
#include <QListWidget>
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
    void favouritesAndFoldersAreRemembered();
    void vanishedFolderIsShownMissing();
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
    // Enter: it becomes the own look, chosen.
    QTest::keyClick(grid, Qt::Key_Return);
    f.settle();
    QVERIFY(f->ownLook->IsChecked());
    QCOMPARE(f->ownLook->Text.Value(), f.library().Items()[next].Name);
    QVERIFY(near(f.viewCentre(), f.throughLook(f.library().Items()[next].File)));
    // Esc: the look chosen before the library opened, and the library closes.
    QTest::keyClick(grid, Qt::Key_Escape);
    f.settle();
    QVERIFY(f->warm->IsChecked());
    QCOMPARE(f.viewCentre(), warm);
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
        // A click on its star: it heads the grid, under "★ favourites", and stays in its group.
        const QRect tile = f.grid()->TileRect(i);
        QTest::mouseClick(f.grid()->viewport(), Qt::LeftButton, {},
                          QPoint(tile.left() + 160 - 12, tile.top() + 12));
        QCOMPARE(f.library().Items().size(), 5);
        QCOMPARE(f.library().Items()[0].Group, TLibraryBrowser::FavouritesGroup);
        QCOMPARE(f.library().Items()[0].File, velvia);
        QVERIFY(f.grid()->Items()[0].Starred);
    }
    LibraryFixture again(false); // the next run, same settings
    QVERIFY(again.library().Folders().contains(folder));
    QVERIFY(again.library().IsFavourite(velvia));
    QDir(folder).removeRecursively();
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

QTEST_MAIN(tst_Library)
#include "tst_library.moc"
