#pragma once
// The looks in the user's folders: .cube files and Hald images, found recursively, named by
// their TITLE (a .cube's) or their file's name, grouped by the sub-folder they are in.

#include <QList>
#include <QString>

struct TLibraryLook {
    QString File;  // absolute path
    QString Name;  // the .cube's TITLE, or the file's name without extension
    QString Group; // the folder's name, then the sub-folders down to the file: "Film/Kodak"
    // Why it cannot be read, known without reading it (no permission, a name that is not
    // UTF-8, a folder that cannot be listed); empty for the others.
    QString Problem;
};

namespace LookLibrary
{
// Every look under `folder`, by group and then name (case-insensitive, numbers in order),
// regular files only. A look file or a sub-folder that cannot be read is listed with its
// Problem. A vanished folder gives none.
QList<TLibraryLook> Find(const QString &folder);
// The looks by name alone, whatever their group (the contact sheet's order).
void SortByName(QList<TLibraryLook> &looks);
// Whether a file is listed as a look: a regular file that is a .cube, or a picture of a type
// that may hold a look whose size is a Hald image's (read from its header only; the content is
// checked when the look is read).
bool IsLibraryLook(const QString &fileName);
// A .cube's TITLE, from its first lines; empty when it has none.
QString CubeTitle(const QString &fileName);
} // namespace LookLibrary
