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
// One picture of the photo through every look, in a grid of `columns`, each tile
// `tileWidth` wide with the look's name under it; a look that cannot be read shows greyed.
// Tiles are made over the task pool. Needs a GUI application object (for the names' font).
TSheet ContactSheet(const QImage &photo, const QList<TLibraryLook> &looks, TLookCache &cache,
                    int columns = 5, int tileWidth = 360);
} // namespace LookTiles
