#pragma once
// What the ways of writing a photo in bands share: bands of rows through three stages (made,
// painted, written) to the output's writer of rows, and the steps on a band.

#include "core/bitmap.h"
#include "develop/colourchain.h"
#include "develop/lens.h"
#include "develop/recipe.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>

namespace PhotoExport::Bands
{
constexpr int BandRows = 64; // rows of a band; a whole number of JPEG block rows
constexpr int Slots = 6;     // bands in flight

// Thrown by a stage when the whole picture's way is to write the photo after all.
struct TWholeWay {
};

QString Native(const QString &name);

// Bands through the three stages: side by side when the photo has the cores to itself (a
// failure in one stops the others), else one band through all three at a time.
void Run(int bands, TRows rows, const std::function<void(int)> &decode,
         const std::function<void(int)> &paint, const std::function<void(int)> &encode);
// Bands through the stages to the output's writer of rows (for a JPEG the same bytes as the
// whole picture's encoder, the metadata put in at the end), the file written atomically;
// `first`, when given, runs once the writer is made and before the bands. False, with nothing
// written, where the writer leaves these rows and metadata to the whole picture's way.
bool WriteRows(const QString &output, int w, int h, bool deep, int quality,
               BitmapCodecs::SaveOptions &options, TRows rows,
               const std::function<void(int)> &decode, const std::function<void(int)> &paint,
               const std::function<uchar *(int)> &band, qsizetype stride, QStringList *warnings,
               const std::function<void()> &first = {});

// A picture held whole (`band(b)`: its band b, `stride` bytes a row) to the output's writer,
// each band painted first (`paint(b, rows)`: the band's rows on the pool or on the caller
// alone); `first` runs once the writer is made. Where the writer takes a picture in parts (a
// JPEG), parts of it are painted and written side by side; else as WriteRows, bands in turn.
// The same bytes either way.
bool WriteHeld(const QString &output, int w, int h, bool deep, int quality,
               BitmapCodecs::SaveOptions &options, TRows rows, const std::function<void()> &first,
               const std::function<void(int, TRows)> &paint,
               const std::function<uchar *(int)> &band, qsizetype stride, QStringList *warnings);

// A band of `count` rows, `w` wide, as a decoded photo is held: opaque, premultiplied; or at
// 16 bits.
QImage Image(uchar *band, int w, int count, qsizetype stride, bool deep);
// What was made of a band in a new picture (not in place) put back in it.
void PutBack(const QImage &made, uchar *band, qsizetype stride);
// A band's rows mirrored left to right.
void Mirror(uchar *band, int w, int count, qsizetype stride, bool deep);
// The recipe's colour on a band.
void Colour(uchar *band, int w, int count, qsizetype stride, bool deep, const TColourChain &colour,
            TRows rows);
// The operations on the finished picture, by each pixel's place in it (none here reads
// neighbours): the band's first row is row `top` of the result, of `whole` size.
void Place(uchar *band, int w, int count, qsizetype stride, bool deep, const TRecipe &recipe,
           int top, QSize whole);

// A straightened photo of `photo` size (not turned), its rows read (`read`: the next rows into
// a place) in bands; as WriteRows.
bool WriteStraightened(const QString &output, const TRecipe &recipe, const TColourChain &colour,
                       QSize photo, bool deep, int quality, BitmapCodecs::SaveOptions &options,
                       TRows rows, const std::function<void(uchar *, int)> &read,
                       QStringList *warnings);
// A photo corrected for `lens`, its part `kept` (of a photo of `photo` size, the corrected
// picture's) written, not turned or straightened and with no operation reading neighbours; its
// rows read (`read`: the next rows, whole as the file holds them, into a place) in bands; as
// WriteRows.
bool WriteLensCorrected(const QString &output, const TRecipe &recipe, const TColourChain &colour,
                        const Lens::TProfile &lens, const QRect &kept, QSize photo, bool deep,
                        int quality, BitmapCodecs::SaveOptions &options, TRows rows,
                        const std::function<void(uchar *, int)> &read, QStringList *warnings);
// A photo whose operations on the finished picture read neighbours (not turned or
// straightened): its part `kept` (of a photo of `photo` size) read in bands (`read`: the next
// rows of the part, whole as the file holds them, into a place); as WriteRows.
bool WriteSpatial(const QString &output, const TRecipe &recipe, const TColourChain &colour,
                  const QRect &kept, QSize photo, bool deep, int quality,
                  BitmapCodecs::SaveOptions &options, TRows rows,
                  const std::function<void(uchar *, int)> &read, QStringList *warnings);
// The rows of the result such a write makes at a time, and the bands its ring holds, for
// operations reading `margin` rows about each.
int SpatialChunk(int margin);
int SpatialRingBands(int margin, int height);
} // namespace PhotoExport::Bands
