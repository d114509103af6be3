#pragma once
// Each format's entry in the registry, made in its codec file; the table lists them.

#include "core/formats.h"

namespace FormatEntries
{
TFormat Png();
TFormat Jpeg();
TFormat Tiff();
TFormat Webp();
TFormat Jxl();
TFormat Heif();
TFormat Raw();
TFormat Ppm();

// Their rows a band at a time (rowsources).
std::unique_ptr<TRowSource> JpegRows(const QString &input, const TRowAdmit &admit);
std::unique_ptr<TRowSource> TiffRows(const QString &input, const TRowAdmit &admit);
std::unique_ptr<TRowSource> RawRows(const QString &input, const TRowAdmit &admit);
std::unique_ptr<TRowSource> HeifRows(const QString &input, const TRowAdmit &admit);
std::unique_ptr<TRowSource> PpmRows(const QString &input, const TRowAdmit &admit);

// Their files written a band at a time (rowsinks).
std::unique_ptr<TRowSink> JpegSink(const TRowSinkOptions &options, const Codecs::FileParts &parts);
std::unique_ptr<TRowSink> TiffSink(const TRowSinkOptions &options, const Codecs::FileParts &parts);
std::unique_ptr<TRowSink> PpmSink(const TRowSinkOptions &options, const Codecs::FileParts &parts);

// A picture decoded with its metadata's parts as its file held them (EXIF, XMP, profile), as
// the registry gives it: the metadata read from them, the warnings of both.
TLoaded WithParts(Codecs::Decoded pixels);

// The metadata put into an encoded JPEG, PNG, TIFF or WebP by the metadata library.
QByteArray EmbedByLibrary(const QByteArray &encoded, const TPhotoMetadata &metadata, QSize size,
                          QStringList *warnings);
} // namespace FormatEntries
