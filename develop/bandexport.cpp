#include "develop/bandexport.h"

#include "core/bitmap.h"
#include "core/codecs.h"
#include "core/formats.h"
#include "core/metadata.h"
#include "core/resample.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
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
} // namespace

bool WriteInBands(const QString &input, const QString &output, const TRecipe &recipe,
                  const TColourChain &colour, const TSettings &settings, TMemoryBudget &budget,
                  FileWriter::TWrittenFiles &written, TRows rows, QStringList *warnings)
{
    const TFormat *outputFormat = Formats::BySuffix(output);
    if (!outputFormat || outputFormat->Id != TFormatId::Jpeg || recipe.ChangesGeometry() ||
        settings.ToSrgb || !QFileInfo(input).isFile())
        return false;
    // A smaller size is told by the header alone: the file is not read whole for nothing.
    if (settings.LongEdge > 0) {
        const QSize size = BitmapCodecs::PeekSize(input);
        if (!size.isValid() || Resample::WithLongEdge(size, settings.LongEdge) != size)
            return false;
    }
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return false; // the whole picture's way says why
    const TFormat *inputFormat = Formats::ByContent(file.peek(64), input);
    if (!inputFormat || inputFormat->Id != TFormatId::Jpeg)
        return false;
    const QByteArray data = file.readAll();
    file.close();
    const QString name = native(input);
    TMemoryBudget::Share share;
    std::unique_ptr<Codecs::JpegRowReader> reader;
    TPhotoMetadata metadata;
    QStringList metadataWarnings;
    try {
        reader = std::make_unique<Codecs::JpegRowReader>(data, [&](int w, int h) {
            BitmapCodecs::CheckSize(w, h);
            // The bands in flight, and the file made (about the size of the one read).
            share = budget.Take(qint64(w) * BandRows * Slots * 4 + 2 * data.size());
        });
        if (reader->NeedsWholePicture())
            return false;
        metadataWarnings = reader->Warnings();
        metadata = TPhotoMetadata::ReadJpeg(data, reader->IccProfile(), &metadataWarnings);
    } catch (const Codecs::Failure &f) {
        throw Exception(QStringLiteral("Cannot load %1: %2").arg(name, f.Reason));
    } catch (const std::bad_alloc &) {
        throw Exception(
            QStringLiteral("Cannot load %1: there is not enough memory to read it").arg(name));
    }
    const int w = reader->Width(), h = reader->Height();
    if (metadata.Orientation() != 1 ||
        Resample::WithLongEdge(QSize(w, h), settings.LongEdge) != QSize(w, h))
        return false;
    metadataWarnings.removeDuplicates();
    if (!settings.Strip && !metadataWarnings.isEmpty())
        *warnings << BitmapCodecs::MetadataWarning(input, metadataWarnings);

    BitmapCodecs::SaveOptions options;
    options.JpegQuality = settings.Quality;
    options.Existing = settings.Existing;
    TPhotoMetadata bare;
    options.Metadata = settings.Strip ? &bare : &metadata;
    QStringList writeWarnings;
    options.Warnings = &writeWarnings;
    options.Written = &written;

    const qsizetype stride = qsizetype(w) * 4;
    std::vector<uchar> ring(std::size_t(stride) * BandRows * Slots);
    auto band = [&](int b) { return ring.data() + std::size_t(b % Slots) * BandRows * stride; };
    auto rowsOf = [&](int b) { return std::min(BandRows, h - b * BandRows); };
    Codecs::JpegRowWriter writer(w, h, settings.Quality, BitmapCodecs::JpegProfile(options));
    Stages stages((h + BandRows - 1) / BandRows);
    // Each stage of one band, its failure named for its file.
    auto decode = [&](int b) {
        try {
            reader->Read(band(b), stride, rowsOf(b));
            if (b + 1 == stages.Bands())
                reader->Finish();
        } catch (const Codecs::Failure &f) {
            throw Exception(QStringLiteral("Cannot load %1: %2").arg(name, f.Reason));
        }
    };
    auto paint = [&](int b) {
        // As a decoded photo is held: opaque, premultiplied.
        QImage part(band(b), w, rowsOf(b), stride, QImage::Format_ARGB32_Premultiplied);
        colour.Apply(part, TRows::Caller);
        // A colour that is not made in place (a look at a strength) comes in a new picture.
        if (part.constBits() != band(b))
            for (int y = 0; y < part.height(); ++y)
                std::memcpy(band(b) + y * stride, part.constScanLine(y), std::size_t(stride));
    };
    auto encode = [&](int b) {
        try {
            writer.Write(band(b), stride, rowsOf(b));
        } catch (const Codecs::Failure &f) {
            throw Exception(QStringLiteral("Cannot save %1: %2").arg(native(output), f.Reason));
        }
    };
    if (rows == TRows::Pool) {
        // The photo has the cores to itself: the three stages side by side, each over all
        // the bands; a failure in one stops the others.
        auto stage = [&](int s, const std::function<void(int)> &step) {
            try {
                for (int b = 0; b < stages.Bands() && stages.Wait(s, b); ++b) {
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
    } else {
        // Photos side by side already: one band through the three stages at a time.
        for (int b = 0; b < stages.Bands(); ++b) {
            decode(b);
            paint(b);
            encode(b);
        }
    }
    stages.Rethrow();
    QByteArray bytes;
    try {
        bytes = writer.Finish();
    } catch (const Codecs::Failure &f) {
        throw Exception(QStringLiteral("Cannot save %1: %2").arg(native(output), f.Reason));
    }
    BitmapCodecs::WriteEncoded(std::move(bytes), QSize(w, h), output, options);
    for (const QString &warning : writeWarnings)
        *warnings << QString("%1: %2").arg(native(output), warning);
    return true;
}
} // namespace PhotoExport
