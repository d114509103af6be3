/*
 * Exports one photo: decodes it, applies the recipe, and writes the result with the settings'
 * size, sharpening, colour space and metadata. Write first tries to work in bands, straight from
 * the file and then from the decoded 8-bit picture, and only when both decline renders the whole
 * picture in memory. Problems that still leave a usable picture are added to the warnings; a crop
 * that must fit and does not is thrown before anything is rendered. LookWord and NameFor make the
 * words and the names for output files.
 */
#include "develop/photoexport.h"

#include "develop/bandexport.h"
#include "develop/geometry.h"
#include "develop/render.h"

#include "core/bitmap.h"
#include "core/colourtransform.h"
#include "core/formats.h"
#include "core/resample.h"
#include "engine/strength.h"

#include <QDir>
#include <QFileInfo>

namespace PhotoExport
{
// A look file comes before a named look, as in a written recipe. Only the last suffix goes:
// "film.v2.cube" gives "film.v2".
QString LookWord(const TRecipe &recipe)
{
    if (!recipe.LookFile.isEmpty())
        return QFileInfo(recipe.LookFile).completeBaseName();
    return recipe.Look.isEmpty() ? QStringLiteral("original") : recipe.Look;
}

QString NameFor(const QString &pattern, const QString &photo, const QString &look, int number,
                int count)
{
    // Numbers are padded to the width of the count so that names sort in order: 7 of 120 becomes
    // "007". A longer number is not cut.
    const int digits = int(QString::number(std::max(1, count)).size());
    QString name = pattern;
    name.replace(QLatin1String("{name}"), QFileInfo(photo).completeBaseName())
        .replace(QLatin1String("{look}"), look)
        .replace(QLatin1String("{n}"),
                 QString::number(number).rightJustified(digits, QLatin1Char('0')));
    return name;
}

// The options hold pointers to the metadata, to bare and to written, so the caller owns all three
// and must keep them alive until the encoding is done.
BitmapCodecs::SaveOptions SaveOptionsFor(const TSettings &settings, const TPhotoMetadata &metadata,
                                         TPhotoMetadata &bare, FileWriter::TWrittenFiles &written)
{
    BitmapCodecs::SaveOptions options;
    options.JpegQuality = settings.Quality;
    options.JpegChroma = settings.Chroma;
    options.Existing = settings.Existing;
    // Leaving out what the file said drops none of what its pixels are (an alpha channel).
    bare.SetHadAlpha(metadata.HadAlpha());
    options.Metadata = settings.Strip ? &bare : &metadata;
    options.Written = &written;
    return options;
}

void Write(const QString &input, const QString &output, const TRecipe &recipe,
           const TColourChain &colour, const TSettings &settings, TMemoryBudget &budget,
           FileWriter::TWrittenFiles &written, TRows rows, QStringList *warnings)
{
    // Only an uncropped photo goes in bands.
    if (WriteInBands(input, output, recipe, colour, settings, budget, written, rows, warnings))
        return;
    // Decoded pixels, the look and the encoded file: about three copies of the picture (four
    // with a strength, which keeps the original beside the look), and what the encoder holds.
    TMemoryBudget::Share share;
    const TFormat *format = Formats::BySuffix(output);
    const qint64 encoder = format ? format->EncoderBytesPerPixel : 0;
    // The share is declared outside the callback so that the budget stays taken until Write
    // returns. A 6000 × 4000 photo at full strength takes 24 million × 12 bytes, 288 MB, plus the
    // encoder's part and the metadata. The product starts from qint64 because int could overflow.
    BitmapCodecs::Photo photo =
        BitmapCodecs::DecodePhoto(input, [&](int w, int h, qint64 metadataBytes) {
            share = budget.Take(qint64(w) * h *
                                    (4 * (recipe.Strength < FullStrength ? 4 : 3) + encoder) +
                                metadataBytes);
        });
    *warnings << BitmapCodecs::LoadWarnings(input, photo, !settings.Strip);
    // Checked against the decoded size, the first point where it is known here.
    if (settings.CropMustFit)
        if (const std::optional<QString> outside = Geometry::CropOutside(
                recipe, (photo.Deep.isNull() ? photo.Image : photo.Deep).size()))
            throw ECropOutside(*outside);
    // At 16 bits where the photo has them and the output keeps them.
    const bool deep = !photo.Deep.isNull() && BitmapCodecs::KeepsDeep(output);
    QImage pixels;
    if (deep) {
        pixels = std::move(photo.Deep);
        // The 8-bit copy is not used from here on, so its memory is let go before rendering.
        photo.Image = QImage();
    } else {
        pixels = std::move(photo.Image);
    }
    // When this returns false, pixels is rendered whole below, so it must still hold the picture.
    if (!deep && WritePictureInBands(pixels, output, recipe, colour, settings, photo.Metadata,
                                     written, rows, warnings))
        return;
    // The lens its EXIF names (or the recipe's), from the database.
    std::shared_ptr<const Lens::TProfile> lens;
    // A lens that is not found is a warning, not a failure: the render then gets a null profile.
    if (recipe.CorrectsLens()) {
        QString why;
        lens = Lens::Find(photo.Metadata, recipe.LensModel, &why);
        if (!lens)
            *warnings << QString("%1: its lens is not corrected: %2")
                             .arg(QDir::toNativeSeparators(input), why);
    }
    pixels = Develop::Render(std::move(pixels), recipe, colour, rows, 1, nullptr, lens.get());
    // Made smaller last, from the full-resolution result.
    if (const QSize size = Resample::WithLongEdge(pixels.size(), settings.LongEdge);
        size != pixels.size()) {
        pixels = Resample::Lanczos(pixels, size);
        // Sharpening belongs to the resize alone; with true for smaller, Auto becomes Standard
        // here.
        OutputSharpen::Apply(pixels, OutputSharpen::For(settings.Sharpen, true));
    }
    if (settings.ToSrgb) {
        QString problem;
        if (!ConvertToSrgb(pixels, photo.Metadata, &problem))
            *warnings << QString("%1: %2; it is written unconverted, with its own profile")
                             .arg(QDir::toNativeSeparators(input), problem);
    }
    // Declared here, not in SaveOptionsFor, because options may point to it until Encode has
    // finished.
    TPhotoMetadata bare;
    BitmapCodecs::SaveOptions options = SaveOptionsFor(settings, photo.Metadata, bare, written);
    QStringList writeWarnings;
    options.Warnings = &writeWarnings;
    BitmapCodecs::Encode(pixels, output, options);
    for (const QString &w : writeWarnings)
        *warnings << QString("%1: %2").arg(QDir::toNativeSeparators(output), w);
}
} // namespace PhotoExport
