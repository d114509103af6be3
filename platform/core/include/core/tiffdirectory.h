#pragma once
// The first directory of a classic TIFF-structured file (TIFF, DNG and most camera RAW),
// read from its bytes: the few checks and mends made before a library reads the file.

#include <QByteArray>
#include <QList>
#include <QStringList>

namespace TiffDirectory
{
struct Entry {
    quint16 Tag = 0, Type = 0;
    quint32 Count = 0;
    quint32 Value = 0; // the value itself, or where its data lies when it takes over 4 bytes
    qsizetype At = 0;  // where the entry lies in the file
    // The bytes of the entry's data.
    qint64 DataBytes() const;
};

// The entries of the first directory; none when the file is no classic TIFF or its directory
// lies beyond its end. An entry cut by the end, and those after it, are left out.
QList<Entry> First(const QByteArray &file);

// The file with each entry of the first directory whose data lies past the end renamed to a
// private tag of no data, so that one broken tag costs only itself (the metadata library
// refuses an empty colour profile tag as it refuses a broken one); `dropped` names each.
// Empty when no entry needed it.
QByteArray WithoutBrokenTags(const QByteArray &file, QStringList *dropped);
} // namespace TiffDirectory
