#pragma once
// The photo through a look, small: the library's tiles and the contact sheet's.

#include "library/lookcache.h"
#include "library/looklibrary.h"

#include <QImage>
#include <QStringList>

namespace LookTiles
{
// The picture made small once, to fit `box`, in the form the engine works on.
QImage SmallCopy(const QImage &picture, QSize box);
// `small` through the look (the engine's exact result), on the calling thread.
QImage Tile(const QImage &small, const TLookData &look);
// What a tile of a look that cannot be read shows: the picture, faded to grey.
QImage Greyed(const QImage &small);

struct TSheet {
    QImage Picture;
    QStringList Failures; // one line per look that could not be read, naming file and fault
};
// The tallest a contact sheet's page is: well within what this program (and JPEG) opens.
constexpr int MaxSheetSide = 8192;
// How many looks one page holds, for a photo of this size, so that it stays within
// MaxSheetSide: more pages, never a taller one.
int LooksPerPage(QSize photo, int columns = 5, int tileWidth = 360);
// One picture of the photo through each of the looks (at most LooksPerPage of them), in a
// grid of `columns`, each tile at most `tileWidth` wide and 1.5 times that tall, with the
// look's name under it; a look that cannot be read shows greyed. Tiles are made over the task
// pool. Needs a GUI application object (for the names' font).
TSheet ContactSheet(const QImage &photo, const QList<TLibraryLook> &looks, TLookCache &cache,
                    int columns = 5, int tileWidth = 360);
} // namespace LookTiles
