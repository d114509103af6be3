#include "develop/bandexport.h"

#include "bandsources.h"

#include "core/bitmap.h"
#include "core/codecs.h"
#include "core/formats.h"
#include "core/metadata.h"
#include "core/resample.h"
#include "develop/geometry.h"
#include "develop/operation.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace PhotoExport
{
namespace
{
constexpr int BandRows = 64; // rows of a band; a whole number of JPEG block rows
constexpr int Slots = 6;     // bands in flight

// Bands handed from one stage to the next: each stage waits for the one before it, the first
// for a slot the last has finished with. The first failure stops them all.
class Stages
{
public:
    explicit Stages(int bands) : m_bands(bands) {}
    // Waits until band `b` may enter stage `stage` (0 decode, 1 colour, 2 encode); false when
    // the work has failed.
    bool Wait(int stage, int b)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] {
            return m_failed || (stage == 0 ? b - m_done[2] < Slots : b < m_done[stage - 1]);
        });
        return !m_failed;
    }
    void Done(int stage, int b)
    {
        {
            std::lock_guard lock(m_mutex);
            m_done[stage] = b + 1;
        }
        m_changed.notify_all();
    }
    void Fail(std::exception_ptr error)
    {
        {
            std::lock_guard lock(m_mutex);
            if (!m_error)
                m_error = error;
            m_failed = true;
        }
        m_changed.notify_all();
    }
    void Rethrow()
    {
        if (m_error)
            std::rethrow_exception(m_error);
    }
    int Bands() const { return m_bands; }

private:
    const int m_bands;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_done[3] = {0, 0, 0};
    bool m_failed = false;
    std::exception_ptr m_error;
};

QString native(const QString &name)
{
    return QDir::toNativeSeparators(name);
}

// Thrown by a stage when the whole picture's way is to write the photo after all.
struct TWholeWay {
};

// Bands through the three stages: side by side when the photo has the cores to itself (a
// failure in one stops the others), else one band through all three at a time.
void runBands(int bands, TRows rows, const std::function<void(int)> &decode,
              const std::function<void(int)> &paint, const std::function<void(int)> &encode)
{
    if (rows == TRows::Caller) {
        for (int b = 0; b < bands; ++b) {
            decode(b);
            paint(b);
            encode(b);
        }
        return;
    }
    Stages stages(bands);
    auto stage = [&](int s, const std::function<void(int)> &step) {
        try {
            for (int b = 0; b < bands && stages.Wait(s, b); ++b) {
                step(b);
                stages.Done(s, b);
            }
        } catch (...) {
            stages.Fail(std::current_exception());
        }
    };
    std::thread decoding(stage, 0, decode), painting(stage, 1, paint);
    stage(2, encode);
    decoding.join();
    painting.join();
    stages.Rethrow();
}
// Bands through the stages to the output's writer of rows (for a JPEG the same bytes as the
// whole picture's encoder, the metadata put in at the end), the file written atomically;
// `first`, when given, runs once the writer is made and before the bands. False, with nothing
// written, where the writer leaves these rows and metadata to the whole picture's way.
bool writeRows(const QString &output, int w, int h, bool deep, int quality,
               BitmapCodecs::SaveOptions &options, TRows rows,
               const std::function<void(int)> &decode, const std::function<void(int)> &paint,
               const std::function<uchar *(int)> &band, qsizetype stride, QStringList *warnings,
               const std::function<void()> &first = {})
{
    const TFormat &format = *Formats::BySuffix(output);
    auto saveFailure = [&](const Codecs::Failure &f) {
        return Exception(QStringLiteral("Cannot save %1: %2").arg(native(output), f.Reason));
    };
    QStringList writeWarnings;
    options.Warnings = &writeWarnings;
    const TRowSinkOptions sink{.Width = w,
                               .Height = h,
                               .Deep = deep,
                               .Quality = quality,
                               .FullChroma = BitmapCodecs::FullChroma(quality, options.JpegChroma),
                               .IccProfile = BitmapCodecs::ProfileFor(format, options),
                               .Metadata = options.Metadata,
                               .Warnings = &writeWarnings};
    try {
        FileWriter::WriteAtomically(
            output,
            [&](const FileWriter::TPut &put, const FileWriter::TPutAt &putAt) {
                const Codecs::FileParts parts{put, putAt};
                try {
                    std::unique_ptr<TRowSink> writer = format.WriteRows(sink, parts);
                    if (!writer)
                        throw TWholeWay{};
                    if (first)
                        first();
                    const int bands = (h + BandRows - 1) / BandRows;
                    runBands(bands, rows, decode, paint, [&](int b) {
                        writer->Write(band(b), stride, std::min(BandRows, h - b * BandRows));
                    });
                    writer->Finish();
                } catch (const Codecs::Failure &f) {
                    throw saveFailure(f);
                }
            },
            options.Existing, options.Written);
    } catch (const TWholeWay &) {
        return false; // nothing was written
    }
    for (const QString &warning : writeWarnings)
        *warnings << QString("%1: %2").arg(native(output), warning);
    return true;
}
// Puts a band of `rows` rows of the kept picture (w wide, its first row `top`) into the turned
// and mirrored picture `out`, in tiles that stay in the cache.
template <typename Pixel>
void placeTurned(const uchar *band, qsizetype stride, int top, int rows, QSize kept, int turns,
                 bool flip, uchar *out, qsizetype outStride)
{
    const int w = kept.width(), h = kept.height();
    const int outWidth = turns == 2 ? w : h;
    constexpr int Tile = 64;
    for (int u0 = 0; u0 < w; u0 += Tile) {
        const int u1 = std::min(w, u0 + Tile);
        for (int v = 0; v < rows; ++v) {
            const auto *in = reinterpret_cast<const Pixel *>(band + qsizetype(v) * stride);
            const int y = top + v;
            for (int u = u0; u < u1; ++u) {
                int X, Y;
                switch (turns) {
                case 1:
                    X = h - 1 - y, Y = u;
                    break;
                case 2:
                    X = w - 1 - u, Y = h - 1 - y;
                    break;
                default:
                    X = y, Y = w - 1 - u;
                }
                if (flip)
                    X = outWidth - 1 - X;
                reinterpret_cast<Pixel *>(out + qsizetype(Y) * outStride)[X] = in[u];
            }
        }
    }
}

// A turned photo: its bands read, coloured and put turned into one picture the size of the
// result, which then goes to the writer in bands (with the operations by each pixel's place);
// a turn needs the last row read before the first is written.
bool writeTurned(const QString &output, const TRecipe &recipe, int turns, QSize kept, bool deep,
                 int quality, BitmapCodecs::SaveOptions &options, TRows rows,
                 const std::function<void(int)> &decode, const std::function<void(int)> &paint,
                 const std::function<uchar *(int)> &band, qsizetype stride, QStringList *warnings)
{
    const QSize size = turns == 2 ? kept : kept.transposed();
    const int pixel = deep ? 8 : 4;
    const qsizetype outStride = qsizetype(size.width()) * pixel;
    const Codecs::Buffer turned = Codecs::NewBuffer(std::size_t(outStride) * size.height());
    auto place = [&](int b) {
        const int top = b * BandRows, count = std::min(BandRows, kept.height() - top);
        if (deep)
            placeTurned<quint64>(band(b), stride, top, count, kept, turns, recipe.Flip,
                                 turned.get(), outStride);
        else
            placeTurned<quint32>(band(b), stride, top, count, kept, turns, recipe.Flip,
                                 turned.get(), outStride);
    };
    auto outBand = [&](int b) { return turned.get() + qsizetype(b) * BandRows * outStride; };
    auto finish = [&](int b) {
        if (!recipe.HasSpatial())
            return;
        const int count = std::min(BandRows, size.height() - b * BandRows);
        const QImage::Format format =
            deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32_Premultiplied;
        Operations::TRegion region{QImage(outBand(b), size.width(), count, outStride, format),
                                   QPoint(0, b * BandRows), size, 1};
        Operations::ApplySpatial(recipe, region);
        if (region.Pixels.constBits() != outBand(b))
            for (int y = 0; y < count; ++y)
                std::memcpy(outBand(b) + y * outStride, region.Pixels.constScanLine(y),
                            std::size_t(outStride));
    };
    return writeRows(
        output, size.width(), size.height(), deep, quality, options, rows, [](int) {}, finish,
        outBand, outStride, warnings,
        [&] {
            const int bands = (kept.height() + BandRows - 1) / BandRows;
            runBands(bands, rows, decode, paint, place);
        });
}
} // namespace

bool WriteInBands(const QString &input, const QString &output, const TRecipe &recipe,
                  const TColourChain &colour, const TSettings &settings, TMemoryBudget &budget,
                  FileWriter::TWrittenFiles &written, TRows rows, QStringList *warnings)
{
    const TFormat *outputFormat = Formats::BySuffix(output);
    if (!outputFormat || !outputFormat->WriteRows || recipe.Straighten != 0 || settings.ToSrgb ||
        Operations::SpatialMargin(recipe, 1) > 0 || recipe.CorrectsLens() ||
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
    const QString name = native(input);
    const int turns = (recipe.Turns % 4 + 4) % 4;
    TMemoryBudget::Share share;
    std::unique_ptr<TSource> source;
    try {
        source = OpenSource(input, to, [&](int w, int h, qint64 held) {
            BitmapCodecs::CheckSize(w, h);
            // The bands in flight (16-bit ones at most) and their file's rows, a TIFF's
            // strips waiting to be compressed, and for a JPEG the file read and the one made
            // (about its size).
            share = budget.Take(qint64(w) * BandRows * (Slots * 8 + 6) + (qint64(16) << 20) +
                                (outputFormat->RowsHeldWhole ? 2 * QFileInfo(input).size() : 0) +
                                (turns ? qint64(w) * h * 8 : 0) + held);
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
    if (settings.CropMustFit)
        if (const std::optional<QString> outside = Geometry::CropOutside(recipe, QSize(W, H)))
            throw ECropOutside(*outside);
    // The part of the photo as stored (the crop is of the turned and mirrored picture).
    const QRect kept =
        Geometry::Unturned(Geometry::CropOf(recipe, QSize(W, H)), QSize(W, H), turns, recipe.Flip);
    const int w = kept.width(), h = kept.height();
    if (Resample::WithLongEdge(QSize(w, h), settings.LongEdge) != QSize(w, h))
        return false;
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
    // the first touches of its 9 MB (24 MP) slowed the first stage by a sixth.
    const Codecs::Buffer ring = Codecs::NewBuffer(std::size_t(stride) * BandRows * Slots);
    // A band's whole rows as read, and the part of them kept.
    auto whole = [&](int b) { return ring.get() + std::size_t(b % Slots) * BandRows * stride; };
    auto band = [&](int b) { return whole(b) + qsizetype(kept.left()) * pixel; };
    auto rowsOf = [&](int b) { return std::min(BandRows, h - b * BandRows); };
    const int bands = (h + BandRows - 1) / BandRows;
    // Each stage of one band, its failure named for its file.
    auto read = [&](uchar *into, int count) {
        try {
            source->Read(into, stride, count);
        } catch (const Codecs::Failure &f) {
            if (source->FallsBack)
                throw TWholeWay{};
            throw Exception(QStringLiteral("Cannot load %1: %2").arg(name, f.Reason));
        }
    };
    // Rows not kept, read in turn (the file is read in order, its end checked after the last)
    // and let go.
    std::vector<uchar> spare(kept.height() == H ? 0 : std::size_t(stride) * 16);
    auto pass = [&](int count) {
        for (int done = 0; done < count; done += 16)
            read(spare.data(), std::min(16, count - done));
    };
    auto decode = [&](int b) {
        if (b == 0)
            pass(kept.top());
        read(whole(b), rowsOf(b));
        if (b == bands - 1)
            pass(H - kept.top() - h);
    };
    const bool spatial = recipe.HasSpatial();
    auto paint = [&](int b) {
        // As a decoded photo is held: opaque, premultiplied; or at 16 bits.
        QImage part(band(b), w, rowsOf(b), stride,
                    deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32_Premultiplied);
        if (deep)
            colour.ApplyDeep(part);
        else
            colour.Apply(part, rows);
        // A colour that is not made in place (a look at a strength) comes in a new picture.
        if (part.constBits() != band(b))
            for (int y = 0; y < part.height(); ++y)
                std::memcpy(band(b) + y * stride, part.constScanLine(y),
                            std::size_t(w) * std::size_t(pixel));
        if (recipe.Flip && !turns)
            for (int y = 0; y < rowsOf(b); ++y) {
                uchar *row = band(b) + y * stride;
                if (deep)
                    std::reverse(reinterpret_cast<quint64 *>(row),
                                 reinterpret_cast<quint64 *>(row) + w);
                else
                    std::reverse(reinterpret_cast<quint32 *>(row),
                                 reinterpret_cast<quint32 *>(row) + w);
            }
        // The operations on the finished picture, by each pixel's place in it (none here
        // reads neighbours); a turned one's once it is turned.
        if (spatial && !turns) {
            Operations::TRegion region{QImage(band(b), w, rowsOf(b), stride, part.format()),
                                       QPoint(0, b * BandRows), QSize(w, h), 1};
            Operations::ApplySpatial(recipe, region);
            if (region.Pixels.constBits() != band(b))
                for (int y = 0; y < rowsOf(b); ++y)
                    std::memcpy(band(b) + y * stride, region.Pixels.constScanLine(y),
                                std::size_t(w) * std::size_t(pixel));
        }
    };
    const qsizetype said = warnings->size();
    if (turns) {
        if (!writeTurned(output, recipe, turns, QSize(w, h), deep, settings.Quality, options, rows,
                         decode, paint, band, stride, warnings))
            return false;
    } else if (!writeRows(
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
    auto band = [&](int b) { return bits + qsizetype(b) * BandRows * stride; };
    auto paint = [&](int b) {
        const int count = std::min(BandRows, h - b * BandRows);
        QImage part(band(b), w, count, stride, picture.format());
        colour.Apply(part, rows);
        if (part.constBits() != band(b))
            for (int y = 0; y < count; ++y)
                std::memcpy(band(b) + y * stride, part.constScanLine(y), std::size_t(w) * 4);
    };
    return writeRows(
        output, w, h, false, settings.Quality, options, rows, [](int) {}, paint, band, stride,
        warnings);
}
} // namespace PhotoExport
