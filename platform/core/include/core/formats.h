#pragma once
// The registry of picture formats: one entry for each, carrying what the program knows of it
// (its name, the endings of its files, its MIME types, what a written file keeps, whether it
// may hold a look) and the functions that work it: recognise its first bytes, peek its size in
// its header, load it (pixels, metadata, orientation), encode it, and embed metadata in what
// was encoded. The loader and the writer, the open, save and look dialogs' filters, the batch
// tool's --format, the names a save accepts, the look library's files and the desktop entry's
// types all ask it: a new format is its codec file with its entry, listed once in the table.

#include "core/codecs.h"
#include "core/metadata.h"
#include "core/rowsource.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

enum class TFormatId { Jpeg, Png, Tiff, Webp, Jxl, Heif, Raw, Ppm };

// How a file is to be loaded.
struct TLoadOptions {
    // Above it (0: never), the picture may come smaller by a whole factor, each of its pixels
    // the mean of the file's (JPEG by its DCT, PNG a row at a time).
    qint64 MostPixels = 0;
    bool Quick = false; // a camera RAW at half size, for a first view
    // What the kept metadata takes, set before the size check is called (null: not asked).
    qint64 *MetadataBytes = nullptr;
};

// A file loaded whole, not yet turned upright.
struct TLoaded {
    Codecs::Decoded Pixels;
    TPhotoMetadata Metadata;
    QStringList MetadataWarnings;
    int Orientation = 1; // still to be applied
};

// How a picture is encoded.
struct TEncodeOptions {
    bool Alpha = false;              // transparency written
    int Quality = 90;                // of lossy formats; lossless at 100 where the format has both
    QByteArray IccProfile;           // written in the file (empty: none)
    bool FullChroma = false;         // JPEG: every pixel's colour (4:4:4), else 4:2:0
    QStringList *Warnings = nullptr; // what of the file's extras could not be written
};

struct TFormat {
    TFormatId Id;
    QString Name;          // as the user reads it: "JPEG"
    QStringList Suffixes;  // lower case, the one written first: "jpg", "jpeg"
    QStringList MimeTypes; // what a desktop opens with the program
    // By its first bytes (at least 64 where there are as many), and for RAW its name.
    bool (*Recognise)(const QByteArray &head, const QString &fileName);
    // Throws Codecs::Failure; null for a type only written.
    TLoaded (*Load)(const QByteArray &data, const Codecs::SizeCheck &check,
                    const TLoadOptions &options) = nullptr;
    // The file's rows a band at a time, as Load gives them upright (null where this file
    // needs the whole picture's way; the entry null where the type is never read so). A
    // camera RAW or a HEIF is decoded here. Throws Codecs::Failure.
    std::unique_ptr<TRowSource> (*OpenRows)(const QString &file, const TRowAdmit &admit) = nullptr;
    // The picture's size from the file's header (`head`: its first 64 bytes), without its
    // pixels; empty when it cannot be told so. Null: never told so.
    QSize (*PeekSize)(QFile &file, const QByteArray &head) = nullptr;
    // image: RGBA64 when the type KeepsDeep and the picture is deep, else ARGB32 (straight),
    // premultiplied or RGB32. Throws Codecs::Failure; null for a type only read.
    QByteArray (*Encode)(const QImage &image, const TEncodeOptions &options) = nullptr;
    // The encoded file with the metadata in it (a picture of `size`); what cannot be written
    // is said in `warnings`. Null: the type carries none. Throws Codecs::Failure.
    QByteArray (*Embed)(const QByteArray &encoded, const TPhotoMetadata &metadata, QSize size,
                        QStringList *warnings) = nullptr;
    // The file written a band of rows at a time (null where these rows and metadata need the
    // whole picture's way, which writes it; the entry null where the type is never written
    // so). Throws Codecs::Failure.
    std::unique_ptr<TRowSink> (*WriteRows)(const TRowSinkOptions &options,
                                           const Codecs::FileParts &parts) = nullptr;
    // Its writer in bands holds the whole file it makes (a JPEG's, given its metadata at the
    // end) rather than handing it on as it goes.
    bool RowsHeldWhole = false;
    qint64 ProfileLimit = 0; // the largest colour profile the type carries (0: any)
    // What its encoder holds for each pixel besides the picture, where that is more than a
    // copy of it (the memory a save is given).
    qint64 EncoderBytesPerPixel = 0;
    bool InSaveDialog = false; // offered by the window's save dialog
    bool KeepsDeep = false;    // 16 bits per channel written
    bool KeepsAlpha = false;   // transparency written
    bool HasQuality = false;   // written at a quality (lossless at 100 where it has both)
    bool HoldsLook = false;    // a Hald image in this type is a look
    bool ToldFirst = false;    // recognised before the others (a RAW is often TIFF-structured)

    bool Reads() const { return Load != nullptr; }
    bool Writes() const { return Encode != nullptr; } // a saved photo may be of this type
};

namespace Formats
{
const QList<TFormat> &All();
// The format a name's ending says; null when none.
const TFormat *BySuffix(const QString &fileName);
// The format a file's first bytes say (and, for a camera RAW, its name); null when none.
const TFormat *ByContent(const QByteArray &head, const QString &fileName);
// The entry of a format.
const TFormat &Of(TFormatId id);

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
