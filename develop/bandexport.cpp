#include "develop/bandexport.h"

#include "bandsources.h"
#include "bandstages.h"
#include "develop/lens.h"
#include "turnkernel.h"

#include "core/bitmap.h"
#include "core/codecs.h"
#include "core/formats.h"
#include "core/metadata.h"
#include "core/resample.h"
#include "develop/geometry.h"
#include "develop/operation.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace PhotoExport
{
namespace
{
// A turned photo: its bands read, coloured and put turned into one picture the size of the
// result, which then goes to the writer (with the operations by each pixel's place), in parts
// side by side where the writer takes them so. A turn needs the last row read before the first
// is written: the colour goes beside the decoder, which is one thread, and the encoding, which
// would be another after it, is split over the cores.
bool writeTurned(const QString &output, const TRecipe &recipe, const TColourChain &colour,
                 int turns, QSize kept, bool deep, int quality, BitmapCodecs::SaveOptions &options,
                 TRows rows, const std::function<void(int)> &decode,
                 const std::function<uchar *(int)> &band, qsizetype stride, QStringList *warnings)
{
    const QSize size = turns == 2 ? kept : kept.transposed();
    const int pixel = deep ? 8 : 4;
    const qsizetype outStride = qsizetype(size.width()) * pixel;
    const Codecs::Buffer turned = Codecs::NewBuffer(std::size_t(outStride) * size.height());
    auto place = [&](int b) {
        const int top = b * Bands::BandRows, count = std::min(Bands::BandRows, kept.height() - top);
        TurnKernel::Place(band(b), stride, top, count, kept, turns, recipe.Flip, deep, turned.get(),
                          outStride);
    };
    auto outBand = [&](int b) { return turned.get() + qsizetype(b) * Bands::BandRows * outStride; };
    auto paint = [&](int b) {
        Bands::Colour(band(b), kept.width(),
                      std::min(Bands::BandRows, kept.height() - b * Bands::BandRows), stride, deep,
                      colour, rows);
    };
    auto finish = [&](int b, TRows) {
        Bands::Place(outBand(b), size.width(),
                     std::min(Bands::BandRows, size.height() - b * Bands::BandRows), outStride,
                     deep, recipe, b * Bands::BandRows, size);
    };
    return Bands::WriteHeld(
        output, size.width(), size.height(), deep, quality, options, rows,
        [&] {
            const int bands = (kept.height() + Bands::BandRows - 1) / Bands::BandRows;
            Bands::Run(bands, rows, decode, paint, place);
        },
        finish, outBand, outStride, warnings);
}
} // namespace

bool WriteInBands(const QString &input, const QString &output, const TRecipe &recipe,
                  const TColourChain &colour, const TSettings &settings, TMemoryBudget &budget,
                  FileWriter::TWrittenFiles &written, TRows rows, QStringList *warnings)
{
    const TFormat *outputFormat = Formats::BySuffix(output);
    // Operations that read neighbours go in bands on an upright picture, as they are.
    const int margin = Operations::SpatialMargin(recipe, 1);
    if (!outputFormat || !outputFormat->WriteRows ||
        ((recipe.Straighten != 0 || margin > 0) && recipe.Turns % 4 != 0) ||
        (recipe.Straighten != 0 && margin > 0) || settings.ToSrgb ||
        (recipe.CorrectsLens() &&
         (recipe.Turns % 4 != 0 || recipe.Straighten != 0 || margin > 0)) ||
        !QFileInfo(input).isFile())
        return false;
    const TFormatId to = outputFormat->Id;
    // A smaller size is told by the header alone: the file is not read whole for nothing.
    if (settings.LongEdge > 0) {
        const QSize size = BitmapCodecs::PeekSize(input);
        if (!size.isValid() || Resample::WithLongEdge(size, settings.LongEdge) != size)
            return false;
    }
    // A crop and a mirror go in bands: the rows kept read in turn (those above and below read
    // and let go), each cut to the columns kept and mirrored in place.
    const QString name = Bands::Native(input);
    const int turns = (recipe.Turns % 4 + 4) % 4;
    // A straightened photo's ring of rows: those one band of the result reads (the tilt across
    // the width), and bands to spare.
    auto straightening = [&](int w, int h) -> qint64 {
        if (recipe.Straighten == 0)
            return 0;
        const double tilt = std::abs(std::sin(recipe.Straighten * M_PI / 180)) * w;
        return qint64(w) * 8 * std::min<qint64>(h, qint64(tilt) + 4 * Bands::BandRows);
    };
    // A lens-corrected photo's ring of rows in linear light: those one band of the result reads
    // (a lens moves the rows at its corners by a few hundredths of the height), and bands to
    // spare.
    auto correcting = [&](int w, int h) -> qint64 {
        if (!recipe.CorrectsLens())
            return 0;
        return qint64(w) * 16 * std::min<qint64>(h, h / 8 + 4 * Bands::BandRows);
    };
    // The rows the operations that read neighbours hold: the ring, and a chunk with its margin
    // worked in floating point (noise reduction's three planes and its sums, sharpening's).
    auto neighbours = [&](int w, int h) -> qint64 {
        if (margin == 0)
            return 0;
        return qint64(w) * 8 * Bands::SpatialRingBands(margin, h) * Bands::BandRows +
               qint64(w) * 64 * std::min<qint64>(h, Bands::SpatialChunk(margin) + 2 * margin);
    };
    TMemoryBudget::Share share;
    std::unique_ptr<TSource> source;
    try {
        source = OpenSource(input, to, [&](int w, int h, qint64 held) {
            BitmapCodecs::CheckSize(w, h);
            // The bands in flight (16-bit ones at most) and their file's rows, a TIFF's
            // strips waiting to be compressed, and for a JPEG the file read and the one made
            // (about its size).
            share = budget.Take(qint64(w) * Bands::BandRows * (Bands::Slots * 8 + 6) +
                                (qint64(16) << 20) +
                                (outputFormat->RowsHeldWhole ? 2 * QFileInfo(input).size() : 0) +
                                (turns ? qint64(w) * h * 8 : 0) + straightening(w, h) +
                                neighbours(w, h) + correcting(w, h) + held);
        });
    } catch (const Codecs::Failure &f) {
        throw Exception(QStringLiteral("Cannot load %1: %2").arg(name, f.Reason));
    } catch (const std::bad_alloc &) {
        throw Exception(
            QStringLiteral("Cannot load %1: there is not enough memory to read it").arg(name));
    }
    if (!source)
        return false;
    const int W = source->Width, H = source->Height;
    if (!source->Upright && source->Metadata.Orientation() != 1)
        return false;
    // The lens its EXIF names (or the recipe's); one the database does not know is left to the
    // whole picture's way, which says so.
    std::shared_ptr<const Lens::TProfile> lens;
    if (recipe.CorrectsLens()) {
        QString why;
        lens = Lens::Find(source->Metadata, recipe.LensModel, &why);
        if (!lens)
            return false;
    }
    if (settings.CropMustFit)
        if (const std::optional<QString> outside = Geometry::CropOutside(recipe, QSize(W, H)))
            throw ECropOutside(*outside);
    // The part of the photo as stored (the crop is of the turned and mirrored picture).
    const QRect kept =
        Geometry::Unturned(Geometry::CropOf(recipe, QSize(W, H)), QSize(W, H), turns, recipe.Flip);
    const int w = kept.width(), h = kept.height();
    if (Resample::WithLongEdge(QSize(w, h), settings.LongEdge) != QSize(w, h))
        return false;
    colour.Expect(std::size_t(w) * std::size_t(h));
    source->MetadataWarnings.removeDuplicates();
    // Said once the photo is written so (the whole picture's way says it itself).
    const QString metadataWarning =
        settings.Strip ? QString() : BitmapCodecs::MetadataWarning(input, source->MetadataWarnings);

    TPhotoMetadata bare;
    BitmapCodecs::SaveOptions options = SaveOptionsFor(settings, source->Metadata, bare, written);

    const bool deep = source->Deep;
    const int pixel = deep ? 8 : 4;
    const qsizetype stride = qsizetype(W) * pixel;
    // Not cleared: every row is decoded into before it is read. In large pages: in 4 kB ones
    // the first touches of its 9 MB (24 MP) slowed the first stage by a sixth. (A straightened
    // photo, and one whose operations read neighbours, read into rings of their own.)
    const bool ownRing = margin == 0 && recipe.Straighten == 0 && !lens;
    const Codecs::Buffer ring =
        ownRing ? Codecs::NewBuffer(std::size_t(stride) * Bands::BandRows * Bands::Slots)
                : Codecs::Buffer();
    // A band's whole rows as read, and the part of them kept.
    auto whole = [&](int b) {
        return ring.get() + std::size_t(b % Bands::Slots) * Bands::BandRows * stride;
    };
    auto band = [&](int b) { return whole(b) + qsizetype(kept.left()) * pixel; };
    auto rowsOf = [&](int b) { return std::min(Bands::BandRows, h - b * Bands::BandRows); };
    // Each stage of one band, its failure named for its file.
    auto read = [&](uchar *into, int count) {
        try {
            source->Read(into, stride, count);
        } catch (const Codecs::Failure &f) {
            if (source->FallsBack)
                throw Bands::TWholeWay{};
            throw Exception(QStringLiteral("Cannot load %1: %2").arg(name, f.Reason));
        }
    };
    // Rows not kept, read in turn (the file is read in order, its end checked after the last)
    // and let go.
    std::vector<uchar> spare;
    auto pass = [&](int count) {
        spare.resize(std::size_t(stride) * 16);
        for (int done = 0; done < count; done += 16)
            read(spare.data(), std::min(16, count - done));
    };
    // The kept rows in turn, `count` at a time: those above them let go before the first,
    // those below after the last.
    int keptRead = 0;
    auto readKept = [&](uchar *into, int count) {
        if (keptRead == 0)
            pass(kept.top());
        read(into, count);
        keptRead += count;
        if (keptRead == h)
            pass(H - kept.top() - h);
    };
    auto decode = [&](int b) { readKept(whole(b), rowsOf(b)); };
    auto paint = [&](int b) {
        Bands::Colour(band(b), w, rowsOf(b), stride, deep, colour, rows);
        if (recipe.Flip)
            Bands::Mirror(band(b), w, rowsOf(b), stride, deep);
        Bands::Place(band(b), w, rowsOf(b), stride, deep, recipe, b * Bands::BandRows, QSize(w, h));
    };
    const qsizetype said = warnings->size();
    if (margin > 0) {
        if (!Bands::WriteSpatial(output, recipe, colour, kept, QSize(W, H), deep, settings.Quality,
                                 options, rows, readKept, warnings))
            return false;
    } else if (lens) {
        if (!Bands::WriteLensCorrected(output, recipe, colour, *lens, kept, QSize(W, H), deep,
                                       settings.Quality, options, rows, read, warnings))
            return false;
    } else if (recipe.Straighten != 0) {
        if (!Bands::WriteStraightened(output, recipe, colour, QSize(W, H), deep, settings.Quality,
                                      options, rows, read, warnings))
            return false;
    } else if (turns) {
        if (!writeTurned(output, recipe, colour, turns, QSize(w, h), deep, settings.Quality,
                         options, rows, decode, band, stride, warnings))
            return false;
    } else if (!Bands::WriteRows(
                   output, w, h, deep, settings.Quality, options, rows, decode, paint,
                   [&](int b) { return band(b); }, stride, warnings)) {
        return false;
    }
    if (!metadataWarning.isEmpty())
        warnings->insert(said, metadataWarning);
    return true;
}

bool WritePictureInBands(QImage &picture, const QString &output, const TRecipe &recipe,
                         const TColourChain &colour, const TSettings &settings,
                         const TPhotoMetadata &metadata, FileWriter::TWrittenFiles &written,
                         TRows rows, QStringList *warnings)
{
    const TFormat *outputFormat = Formats::BySuffix(output);
    if (!outputFormat || outputFormat->Id != TFormatId::Jpeg || recipe.ChangesGeometry() ||
        recipe.HasSpatial() || settings.ToSrgb || rows != TRows::Pool ||
        (picture.format() != QImage::Format_ARGB32_Premultiplied &&
         picture.format() != QImage::Format_RGB32) ||
        Resample::WithLongEdge(picture.size(), settings.LongEdge) != picture.size())
        return false;
    const int w = picture.width(), h = picture.height();
    TPhotoMetadata bare;
    BitmapCodecs::SaveOptions options = SaveOptionsFor(settings, metadata, bare, written);
    // The picture's own rows, coloured in place a band at a time while the bands before go
    // to the encoder.
    uchar *bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    auto band = [&](int b) { return bits + qsizetype(b) * Bands::BandRows * stride; };
    auto paint = [&](int b) {
        const int count = std::min(Bands::BandRows, h - b * Bands::BandRows);
        QImage part(band(b), w, count, stride, picture.format());
        colour.Apply(part, rows);
        if (part.constBits() != band(b))
            for (int y = 0; y < count; ++y)
                std::memcpy(band(b) + y * stride, part.constScanLine(y), std::size_t(w) * 4);
    };
    return Bands::WriteRows(
        output, w, h, false, settings.Quality, options, rows, [](int) {}, paint, band, stride,
        warnings);
}
} // namespace PhotoExport
