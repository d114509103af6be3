// The look library on a 24 MP photo with a folder of 300 looks (33³ and 17³ .cube files and
// level-8 Hald images, made here): opening it to the first screenful of tiles painted, to all
// tiles made, a tile under the pointer to the view showing its look, and the memory the library
// holds. Each figure from this one run (the hover, the median of 20).

#include "app/Unit1.h"
#include "common.h"
#include "library/lookcache.h"
#include "ui/dialogs.h"
#include "ui/librarywindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
void writeCube(const QString &path, int n, int seed)
{
    QByteArray text = "TITLE \"Look " + QByteArray::number(seed) + "\"\nLUT_3D_SIZE " +
                      QByteArray::number(n) + "\n";
    const double k = 0.6 + 0.8 * ((seed * 37) % 100) / 100.0;
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const double x = r / double(n - 1), y = g / double(n - 1), z = b / double(n - 1);
                text += QByteArray::number(std::pow(x, k), 'f', 6) + ' ' +
                        QByteArray::number(std::pow(y, 1 / k), 'f', 6) + ' ' +
                        QByteArray::number(z * 0.9 + 0.05, 'f', 6) + '\n';
            }
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text);
}

void writeHald(const QString &path, int seed)
{
    const int level = 8, n = level * level, side = level * level * level;
    QImage image(side, side, QImage::Format_RGB32);
    for (int i = 0; i < side * side; ++i) {
        const int r = i % n, g = (i / n) % n, b = i / (n * n);
        image.setPixel(
            i % side, i / side,
            qRgb((r * 255 / (n - 1) + seed) % 256, g * 255 / (n - 1), 255 - b * 255 / (n - 1)));
    }
    image.save(path);
}

qint64 residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}
// The pointer moved over a widget, straight to it: on the offscreen platform a moved cursor
// reaches whichever window is found at that place first, which may be the main window the
// library lies over (windows cannot be raised there).
void movePointer(QWidget *widget, QPoint at)
{
    QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QTemporaryDir dir;
    const QString looks = dir.filePath("looks");
    for (int i = 0; i < 300; ++i) {
        const QString group = QStringLiteral("%1/pack%2").arg(looks).arg(i / 50);
        QDir().mkpath(group);
        const QString base = QStringLiteral("%1/look%2").arg(group).arg(i, 3, 10, QChar('0'));
        if (i % 3 == 0)
            writeCube(base + ".cube", 33, i);
        else if (i % 3 == 1)
            writeCube(base + ".cube", 17, i);
        else
            writeHald(base + ".png", i);
    }
    const QString photo = dir.filePath("photo.png");
    photoLike(6000, 4000).save(photo);

    Dialogs::Install(std::make_shared<ScriptedDialogs>());
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->DoCreate();
    form->Show();
    form->OpenPicture(photo);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    TLibraryBrowser &library = *form->Library();
    library.AddFolder(looks);
    const qint64 before = residentKiB();

    // Opening to the first screenful painted: every tile on screen made, then a paint.
    QElapsedTimer clock;
    clock.start();
    form->OpenLibrary();
    TTileGrid *grid = library.Window()->Grid();
    if (!QTest::qWaitForWindowExposed(library.Window()))
        std::fprintf(stderr, "the library window was not shown\n");
    // The folder is read in the background: the first screenful is what shows once it has.
    while (grid->Items().size() < 300 || grid->Visible().isEmpty())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const QList<int> firstScreen = grid->Visible();
    auto screenMade = [&] {
        for (int item : firstScreen)
            if (grid->Items()[item].Picture.isNull())
                return false;
        return true;
    };
    while (!screenMade())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    grid->viewport()->repaint();
    const double firstMs = clock.nsecsElapsed() / 1e6;
    while (library.TilesMade() < 300)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double allMs = clock.nsecsElapsed() / 1e6;
    QThreadPool::globalInstance()->waitForDone();
    const qint64 after = residentKiB();

    // A tile under the pointer to the view painted with its look.
    std::vector<double> hovers;
    QList<int> whole; // tiles wholly on screen
    for (int item : firstScreen)
        if (grid->viewport()->rect().contains(grid->TileRect(item)))
            whole << item;
    if (whole.isEmpty()) {
        std::fprintf(stderr, "no tile wholly on screen (%d on screen, viewport %dx%d)\n",
                     int(firstScreen.size()), grid->viewport()->width(),
                     grid->viewport()->height());
        return 1;
    }
    for (int i = 0; i < 20; ++i) {
        const int item = whole[i % whole.size()];
        const qint64 shown = form->Image1->Bitmap.Image().cacheKey();
        clock.restart();
        movePointer(grid->viewport(), grid->TileRect(item).center());
        while (form->Image1->Bitmap.Image().cacheKey() == shown && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (clock.elapsed() >= 5000)
            std::fprintf(stderr, "hover %d: the view did not change (item %d, rect %d,%d %dx%d)\n",
                         i, item, grid->TileRect(item).x(), grid->TileRect(item).y(),
                         grid->TileRect(item).width(), grid->TileRect(item).height());
        form->ImageFrame()->Widget()->repaint();
        hovers.push_back(clock.nsecsElapsed() / 1e6);
        movePointer(grid->viewport(), QPoint(grid->viewport()->width() - 2, 2));
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
    std::sort(hovers.begin(), hovers.end());

    std::printf("looks: 300 (100 33-point and 100 17-point .cube files, 100 level-8 Hald "
                "images); photo 6000 x 4000; first screen: %d tiles\n",
                int(firstScreen.size()));
    std::printf("library_first_screen_ms %.0f\n", firstMs);
    std::printf("library_all_ms %.0f\n", allMs);
    std::printf("library_hover_ms %.1f (median of 20; fastest %.1f, slowest %.1f)\n",
                hovers[hovers.size() / 2], hovers.front(), hovers.back());
    std::printf("library_memory_mb %.0f (resident, after all tiles minus before opening; "
                "parsed looks kept: %d, %.0f MB)\n",
                (after - before) / 1024.0, TLookCache::Shared().Count(),
                TLookCache::Shared().Bytes() / 1048576.0);
    form.reset();
    return 0;
}
