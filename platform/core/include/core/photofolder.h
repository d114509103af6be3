#pragma once
// The photos of a folder in the order a file manager shows them (numbers as numbers), for
// stepping from one photo to the next.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace PhotoFolder
{
// The files of the folder of a type the program reads (by name), in natural order, as full
// paths.
QStringList Photos(const QString &folder);
// The photo after (direction 1) or before (-1) `current` in its folder, or an empty string at
// either end (stepping stops there). A `current` no longer in the folder is placed where its
// name would be.
QString Beside(const QString &current, int direction);
// The same within a list made by Photos (a folder listed once for several steps).
QString Beside(const QStringList &photos, const QString &current, int direction);
// A name whose bytes were not UTF-8 reaches the program with them replaced (U+FFFD), as the
// folder lists it: the bytes of the one file in its folder so listed, or empty when there is
// none or more than one.
QByteArray NameBytes(const QString &fileName);
} // namespace PhotoFolder
