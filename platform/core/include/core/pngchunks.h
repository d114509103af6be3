#pragma once
// The chunk structure of a PNG file, checked before anything is decoded: every chunk whose
// data is used must pass its CRC, the file must end with IEND, and the text and profile
// chunks must stay within limits when inflated. The pixel decoder and the metadata reader
// each get a file of their own holding only what they need.

#include <QByteArray>
#include <QStringList>

#include <zlib.h>

namespace PngChunks
{
// The most a single text, profile or EXIF chunk may hold once inflated, and all of them
// together; a chunk beyond either limit is dropped with a warning.
constexpr qint64 MaxMetadataChunkBytes = qint64(16) << 20;
constexpr qint64 MaxMetadataBytes = qint64(64) << 20;

struct Parts {
    // Signature, IHDR, PLTE, tRNS, the image data in one IDAT chunk (so that the decoder
    // reaches the data's check value), IEND.
    QByteArray Pixels;
    // Signature, IHDR, the metadata chunks kept (tEXt, zTXt, iTXt, iCCP, eXIf), IEND.
    QByteArray Metadata;
    qint64 MetadataBytes = 0; // what the kept chunks hold once inflated
    qint64 ImageDataBytes = 0;
    QStringList Warnings; // chunks dropped, and why
};

// Throws Codecs::Failure for a damaged file (a failed CRC on a chunk whose data is used, a
// missing IEND, a chunk cut short, no image data).
Parts Split(const QByteArray &file);

// Inflates what is left of a zlib stream into a scratch buffer, adding what it gives to
// `total`, until the stream ends or fails, its input runs out, or total passes `limit`; zlib's
// last code (Z_BUF_ERROR where the input ran out).
int InflateOn(z_stream &z, qint64 &total, qint64 limit);

// The image data of a file from Split (its one IDAT chunk's); null when there is none.
QByteArrayView ImageData(const QByteArray &pixels);

// The file with a name given to a colour profile chunk that has none (the metadata library
// writes it so, and readers following the standard then drop the profile).
QByteArray WithProfileName(const QByteArray &file);

// The bytes of filtered rows a PNG of this header needs (all seven passes when interlaced).
qint64 RawBytes(quint32 width, quint32 height, int bitDepth, int colourType, bool interlaced);
} // namespace PngChunks
