#pragma once
// The looks in the user's folders: .cube files and Hald images, found recursively, named by
// their TITLE (a .cube's) or their file's name, grouped by the sub-folder they are in.

#include <QList>
#include <QString>

struct TLibraryLook {
    QString File;  // absolute path
    QString Name;  // the .cube's TITLE, or the file's name without extension
    QString Group; // the folder's name, then the sub-folders down to the file: "Film/Kodak"
};

namespace LookLibrary
{
// Every look under `folder`, by group and then name (case-insensitive, numbers in order).
// An unreadable or vanished folder gives none.
QList<TLibraryLook> Find(const QString &folder);
// The looks by name alone, whatever their group (the contact sheet's order).
void SortByName(QList<TLibraryLook> &looks);
// Whether a file is listed as a look: a .cube, or a picture whose size is a Hald image's
// (read from its header only; the content is checked when the look is read).
bool IsLibraryLook(const QString &fileName);
// A .cube's TITLE, from its first lines; empty when it has none.
QString CubeTitle(const QString &fileName);
} // namespace LookLibrary
