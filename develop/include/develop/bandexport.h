#pragma once
// A JPEG or an 8-bit PPM written as a JPEG or a PPM, or a TIFF as a TIFF, in bands of rows:
// decoded, coloured and encoded a few rows at a time (on three threads side by side when the
// photo has the cores to itself), so the whole picture is never held (nor, for a PPM or a
// TIFF, either file). A camera RAW or a HEIF without alpha, to a JPEG or a PPM, is decoded
// whole by its library and made into our rows a band at a time. The same file, byte for byte,
// as the whole picture gives.

#include "develop/photoexport.h"

namespace PhotoExport
{
// Writes as Write does, where nothing needs the whole picture: a JPEG upright as stored, a
// PPM, a camera RAW or a HEIF without alpha, to a JPEG or a PPM; an upright RGB TIFF in strips,
// whose metadata is at most an orientation and a profile (or is left out), to a TIFF; cropped
// or mirrored or not, but with no turn or straightening, no smaller size and no conversion to
// sRGB. Returns false, having written
// nothing, where something does (a TIFF found damaged half-way included: the whole picture's way
// says why).
bool WriteInBands(const QString &input, const QString &output, const TRecipe &recipe,
                  const TColourChain &colour, const TSettings &settings, TMemoryBudget &budget,
                  FileWriter::TWrittenFiles &written, TRows rows, QStringList *warnings);

// A photo already decoded whole (a HEIC, a RAW...) written as a JPEG, when nothing but its
// colour is to change and it has the cores to itself: coloured in place a band at a time
// while the bands before are encoded, instead of one step after the other. The same bytes as
// Write. Returns false, having written nothing, otherwise.
bool WritePictureInBands(QImage &picture, const QString &output, const TRecipe &recipe,
                         const TColourChain &colour, const TSettings &settings,
                         const TPhotoMetadata &metadata, FileWriter::TWrittenFiles &written,
                         TRows rows, QStringList *warnings);
} // namespace PhotoExport
