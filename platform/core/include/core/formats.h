#pragma once
// The one table of picture formats: for each, its name, the endings of its files, its MIME
// types, how its first bytes are recognised, whether it is read and written, what a written
// file keeps, and whether it may hold a look (a Hald image). The loader and the writer, the
// open, save and look dialogs' filters, the batch tool's --format, the names a save accepts,
// the look library's files and the desktop entry's types all come from it: a new format is a
// row here and a codec file.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

enum class TFormatId { Jpeg, Png, Tiff, Webp, Heif, Raw, Ppm };

struct TFormat {
    TFormatId Id;
    QString Name;          // as the user reads it: "JPEG"
    QStringList Suffixes;  // lower case, the one written first: "jpg", "jpeg"
    QStringList MimeTypes; // what a desktop opens with the program
    // By its first bytes (at least 64 where there are as many), and for RAW its name.
    bool (*Recognise)(const QByteArray &head, const QString &fileName);
    bool Reads = true;
    bool Writes = false;       // a saved photo may be of this type
    bool InSaveDialog = false; // offered by the window's save dialog
    bool KeepsDeep = false;    // 16 bits per channel written
    bool KeepsAlpha = false;   // transparency written
    bool HoldsLook = false;    // a Hald image in this type is a look
};

namespace Formats
{
const QList<TFormat> &All();
// The format a name's ending says; null when none.
const TFormat *BySuffix(const QString &fileName);
// The format a file's first bytes say (and, for a camera RAW, its name); null when none.
const TFormat *ByContent(const QByteArray &head, const QString &fileName);

// "Image Files|*.jpg;*.jpeg;..." — every type read.
QString OpenFilter();
// "PNG Image|*.png|JPEG Image|*.jpg|..." — the window's save types, in order.
QString SaveFilter();
// The save types' first endings, in the save filter's order: "png", "jpg", "tif", "webp".
QStringList SaveSuffixes();
// ".png, .jpg, .jpeg, .tif, .tiff or .webp" — as a refusal says it.
QString WritableNames();
// "Looks (.cube, Hald images)|*.cube;*.png;*.tif;*.tiff;..."
QString LookFilter();
// The endings a Hald image may have.
QStringList LookPictureSuffixes();
// Every MIME type read, for the desktop entry.
QStringList MimeTypes();
} // namespace Formats
