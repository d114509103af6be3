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

// The metadata put into an encoded JPEG, PNG, TIFF or WebP by the metadata library.
QByteArray EmbedByLibrary(const QByteArray &encoded, const TPhotoMetadata &metadata, QSize size,
                          QStringList *warnings);
} // namespace FormatEntries
