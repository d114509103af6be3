/*
 * Renders a photo through looks at a small size and arranges the results as a contact sheet.
 * ContactSheet scales the photo once, lets pool tasks make one tile per look from that shared
 * copy, then paints tiles and names on the calling thread. A look that fails does not stop the
 * sheet: it leaves a greyed tile and a line of text.
 */
#include "library/looktiles.h"

#include "core/threading.h"
#include "engine/pipeline.h"
#include "engine/strength.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace LookTiles
{
QImage SmallCopy(const QImage &picture, QSize box)
{
    QImage small = picture.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    small.convertTo(QImage::Format_ARGB32_Premultiplied);
    // At ratio 1 an image unit is one pixel, which the sheet's layout counts on.
    small.setDevicePixelRatio(1.0);
    return small;
}

QImage Tile(const QImage &small, const TLookData &look)
{
    TBitmap tile;
    tile.SetImage(small);
    // Works on the calling thread because ContactSheet already runs this inside pool tasks. The
    // bitmap shares the pixels of `small` until a write mapping takes a private copy, so tasks can
    // start from the same image.
    ApplyLookAt(tile, look, FullStrength, TRows::Caller);
    return tile.Image();
}

QImage Greyed(const QImage &small)
{
    // The 8-bit grey format drops colour and transparency; the wash painted over it then lowers
    // the contrast.
    QImage grey = small.convertToFormat(QImage::Format_Grayscale8)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&grey);
    p.fillRect(grey.rect(), QColor(128, 128, 128, 150));
    return grey;
}

namespace
{
constexpr int SheetMargin = 16, SheetCaption = 30;

// A tile fits this box: a portrait 2:3 photo fills it, a taller one is narrower.
QSize tileBox(int tileWidth)
{
    return QSize(tileWidth, tileWidth * 3 / 2);
}
} // namespace

int LooksPerPage(QSize photo, int columns, int tileWidth)
{
    // At the default width a 2:3 portrait makes a 360 × 540 tile and a cell 540 + 30 + 16 = 586
    // high. (8192 - 16) / 586 gives 13 rows, so 65 looks in five columns.
    const QSize tile = photo.scaled(tileBox(tileWidth), Qt::KeepAspectRatio);
    const int cellH = std::max(1, tile.height()) + SheetCaption + SheetMargin;
    const int rows = std::max(1, (MaxSheetSide - SheetMargin) / cellH);
    return rows * std::max(1, columns);
}

TSheet ContactSheet(const QImage &photo, const QList<TLibraryLook> &looks, TLookCache &cache,
                    int columns, int tileWidth)
{
    TSheet sheet;
    const int n = int(looks.size());
    // Fewer looks than columns make a narrower sheet. The outer max leaves one column for an empty
    // list, since columns is a divisor below.
    columns = std::max(1, std::min(columns, n));
    const QImage small = SmallCopy(photo, tileBox(tileWidth));
    const int tileHeight = small.height();
    // Sized before the tasks start; each task writes only at its own index, so no lock is needed.
    std::vector<QImage> tiles(std::size_t(std::max(n, 0)));
    std::vector<QString> failures(tiles.size());
    if (n > 0)
        TParallel::For(0, n - 1, [&](int i) {
            // A look whose problem is already known goes straight to its error, without touching
            // the cache or the file.
            const TLookCache::Entry entry = looks[i].Problem.isEmpty()
                                                ? cache.Get(looks[i].File)
                                                : TLookCache::Entry{{}, looks[i].Problem};
            if (!entry.Error.isEmpty()) {
                failures[std::size_t(i)] = entry.Error;
                tiles[std::size_t(i)] = Greyed(small);
                return;
            }
            try {
                tiles[std::size_t(i)] = Tile(small, entry.Look);
            } catch (const std::exception &e) {
                failures[std::size_t(i)] =
                    looks[i].File + QStringLiteral(": ") + ExceptionMessage(e);
                tiles[std::size_t(i)] = Greyed(small);
            }
        });
    // Collected after the tasks, so the lines follow the order of the looks and not the order in
    // which tiles were finished.
    for (const QString &f : failures)
        if (!f.isEmpty())
            sheet.Failures << f;

    const int margin = SheetMargin, caption = SheetCaption;
    // Rounds up: 7 looks in 5 columns need (7 + 4) / 5 = 2 rows. An empty list still gives a sheet
    // one row high.
    const int rows = n ? (n + columns - 1) / columns : 1;
    const int cellW = small.width() + margin, cellH = tileHeight + caption + margin;
    sheet.Picture = QImage(margin + columns * cellW, margin + rows * cellH, QImage::Format_RGB32);
    sheet.Picture.fill(QColor(250, 250, 250));
    QPainter p(&sheet.Picture);
    QFont font = p.font();
    font.setPixelSize(16);
    p.setFont(font);
    const QFontMetrics metrics(font);
    for (int i = 0; i < n; ++i) {
        const int x = margin + (i % columns) * cellW, y = margin + (i / columns) * cellH;
        p.drawImage(QPoint(x, y), tiles[std::size_t(i)]);
        const QString name = metrics.elidedText(looks[i].Name, Qt::ElideRight, small.width());
        p.setPen(failures[std::size_t(i)].isEmpty() ? QColor(20, 20, 20) : QColor(150, 30, 30));
        p.drawText(QRect(x, y + tileHeight + 4, small.width(), caption - 4),
                   Qt::AlignHCenter | Qt::AlignTop, name);
    }
    return sheet;
}
} // namespace LookTiles
