// Bands of rows through the stages of a band-wise write, and what the stages share.
#include "bandstages.h"

#include "core/bitmap.h"
#include "core/codecs.h"
#include "core/formats.h"
#include "core/threading.h"
#include "develop/operation.h"

#include <QDir>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace PhotoExport::Bands
{
namespace
{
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
        // m_done[s] counts the bands stage s has finished. Decoding band b reuses slot b % Slots,
        // last held by band b - Slots, so it waits until m_done[2] is above b - Slots. At b =
        // Slots that means band 0 must be encoded first. The later stages wait only for the stage
        // before to have finished band b.
        m_changed.wait(lock, [&] {
            return m_failed || (stage == 0 ? b - m_done[2] < Slots : b < m_done[stage - 1]);
        });
        // A failure wins even when band b is ready, so a stage stops at its next band.
        return !m_failed;
    }
    void Done(int stage, int b)
    {
        {
            std::lock_guard lock(m_mutex);
            // Each stage takes its bands in order on one thread, so finishing band b means b + 1
            // are done. It is set under the lock so that a waiter between its test and its sleep
            // can't miss the change.
            m_done[stage] = b + 1;
        }
        // All the stages wait on this one condition for different things; waking a single one
        // could pick a stage that still can't go on.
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
        // Read without the lock: Run calls this after joining both threads, when nothing else can
        // set it.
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
} // namespace

QString Native(const QString &name)
{
    return QDir::toNativeSeparators(name);
}

// Wraps the band's memory without copying it, so the band must outlive the image. An edit may
// still leave its result in memory of the image's own, which is why callers finish with PutBack.
QImage Image(uchar *band, int w, int count, qsizetype stride, bool deep)
{
    return QImage(band, w, count, stride,
                  deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32_Premultiplied);
}

void PutBack(const QImage &made, uchar *band, qsizetype stride)
{
    // The same address means the work was done in place. constBits is used because bits could
    // detach the image and give another address.
    if (made.constBits() == band)
        return;
    // Only the image's own width is copied, not the stride: in a cropped photo the band is a part
    // of wider rows.
    const std::size_t line = std::size_t(made.width()) * std::size_t(made.depth() / 8);
    for (int y = 0; y < made.height(); ++y)
        std::memcpy(band + y * stride, made.constScanLine(y), line);
}

void Mirror(uchar *band, int w, int count, qsizetype stride, bool deep)
{
    for (int y = 0; y < count; ++y) {
        uchar *row = band + y * stride;
        // Whole pixels are swapped, 8 bytes or 4, so the channels inside each keep their order.
        if (deep)
            std::reverse(reinterpret_cast<quint64 *>(row), reinterpret_cast<quint64 *>(row) + w);
        else
            std::reverse(reinterpret_cast<quint32 *>(row), reinterpret_cast<quint32 *>(row) + w);
    }
}

void Colour(uchar *band, int w, int count, qsizetype stride, bool deep, const TColourChain &colour,
            TRows rows)
{
    QImage part = Image(band, w, count, stride, deep);
    if (deep)
        colour.ApplyDeep(part);
    else
        colour.ApplyPart(part, rows);
    PutBack(part, band, stride); // a look at a strength comes in a new picture
}

void Place(uchar *band, int w, int count, qsizetype stride, bool deep, const TRecipe &recipe,
           int top, QSize whole)
{
    if (!recipe.HasSpatial())
        return;
    // The region says where the band lies in the whole picture: band 2 starts at row 2 * BandRows,
    // so an operation that goes by place gets the same position as in one pass.
    Operations::TRegion region{Image(band, w, count, stride, deep), QPoint(0, top), whole, 1};
    Operations::ApplySpatial(recipe, region);
    PutBack(region.Pixels, band, stride);
}

void Run(int bands, TRows rows, const std::function<void(int)> &decode,
         const std::function<void(int)> &paint, const std::function<void(int)> &encode)
{
    // With no threads of its own, each band passes through all three steps before the next, and an
    // exception goes straight to the caller.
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
        // An exception leaving a std::thread's function would end the program, so it is kept in
        // stages, which also wakes the stages still waiting.
        try {
            for (int b = 0; b < bands && stages.Wait(s, b); ++b) {
                step(b);
                stages.Done(s, b);
            }
        } catch (...) {
            stages.Fail(std::current_exception());
        }
    };
    // Encoding stays on the calling thread. The threads use stages and bands by reference, so both
    // are joined before this function returns.
    std::thread decoding(stage, 0, decode), painting(stage, 1, paint);
    stage(2, encode);
    decoding.join();
    painting.join();
    stages.Rethrow();
}
namespace
{
// The output's writer of rows made and handed to `body`, the file written atomically; false,
// with nothing written, where the writer leaves these rows and metadata to the whole picture's
// way.
bool writeWith(const QString &output, int w, int h, bool deep, int quality,
               BitmapCodecs::SaveOptions &options, QStringList *warnings,
               const std::function<void(TRowSink &)> &body)
{
    // The suffix must name a known format that has WriteRows; neither is tested here.
    const TFormat &format = *Formats::BySuffix(output);
    auto saveFailure = [&](const Codecs::Failure &f) {
        return Exception(QStringLiteral("Cannot save %1: %2").arg(Native(output), f.Reason));
    };
    // Collected apart and passed on only after a successful write, so a write given up for the
    // whole picture's way leaves none of these in the caller's list.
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
                    // The writer is made before body runs, so one that declines these rows does so
                    // before any are decoded. Leaving by an exception keeps the atomic write from
                    // completing.
                    std::unique_ptr<TRowSink> writer = format.WriteRows(sink, parts);
                    if (!writer)
                        throw TWholeWay{};
                    body(*writer);
                    // Inside the try, so a failure in finishing the file is also reported as a
                    // failure to save it.
                    writer->Finish();
                } catch (const Codecs::Failure &f) {
                    throw saveFailure(f);
                }
            },
            options.Existing, options.Written);
    } catch (const TWholeWay &) {
        // This can also come midway: WriteInBands's reader throws TWholeWay when its source falls
        // back, and Run passes it on from the decoding thread.
        return false; // nothing was written
    }
    for (const QString &warning : writeWarnings)
        *warnings << QString("%1: %2").arg(Native(output), warning);
    return true;
}

// body(k) for each k in [0, count) on `threads` threads, the caller's among them; the first
// failure thrown once all have stopped (the others take no new k after it).
void eachOn(int threads, int count, const std::function<void(int)> &body)
{
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorLock;
    auto work = [&] {
        // failed is tested first, so no number is taken after a failure. next++ gives each k to
        // one thread; it may run past count, which the comparison catches.
        for (int k; !failed && (k = next++) < count;) {
            try {
                body(k);
            } catch (...) {
                std::lock_guard lock(errorLock);
                if (!error)
                    error = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> helpers;
    // Counting starts at 1 because the caller works too: 8 threads and a count of 3 make two
    // helpers, and a count of 1 makes none.
    for (int t = 1; t < std::min(threads, count); ++t)
        helpers.emplace_back(work);
    work();
    for (std::thread &t : helpers)
        t.join();
    if (error)
        std::rethrow_exception(error);
}
} // namespace

bool WriteRows(const QString &output, int w, int h, bool deep, int quality,
               BitmapCodecs::SaveOptions &options, TRows rows,
               const std::function<void(int)> &decode, const std::function<void(int)> &paint,
               const std::function<uchar *(int)> &band, qsizetype stride, QStringList *warnings,
               const std::function<void()> &first)
{
    return writeWith(output, w, h, deep, quality, options, warnings, [&](TRowSink &writer) {
        // Runs once the writer exists and before the first band: the ring's reading thread starts
        // here, and decode would wait for its rows without it.
        if (first)
            first();
        // Rounded up: 2 * BandRows + 1 rows make three bands, the last of a single row.
        const int bands = (h + BandRows - 1) / BandRows;
        Run(bands, rows, decode, paint,
            [&](int b) { writer.Write(band(b), stride, std::min(BandRows, h - b * BandRows)); });
    });
}

bool WriteHeld(const QString &output, int w, int h, bool deep, int quality,
               BitmapCodecs::SaveOptions &options, TRows rows, const std::function<void()> &first,
               const std::function<void(int, TRows)> &paint,
               const std::function<uchar *(int)> &band, qsizetype stride, QStringList *warnings)
{
    return writeWith(output, w, h, deep, quality, options, warnings, [&](TRowSink &writer) {
        // Must return with the whole picture held, since parts may then be painted in any order.
        // For a turned photo it is a full Run of its own.
        first();
        const int bands = (h + BandRows - 1) / BandRows;
        const int partRows = rows == TRows::Pool ? writer.PartRows() : 0;
        // A part must be a whole number of bands, or two threads would paint the band at its edge.
        // Callers without the pool get 0 and take the bands in order.
        if (partRows <= 0 || partRows % BandRows != 0) {
            // The rows are already held, so the decode stage has nothing to do.
            Run(
                bands, rows, [](int) {}, [&](int b) { paint(b, rows); },
                [&](int b) {
                    writer.Write(band(b), stride, std::min(BandRows, h - b * BandRows));
                });
            return;
        }
        // Each part's bands painted, then the part written, parts side by side (each on its
        // thread alone).
        const int perPart = partRows / BandRows;
        eachOn(TParallel::Concurrency(), (h + partRows - 1) / partRows, [&](int part) {
            // With four bands a part and ten bands in all there are three parts; the last would
            // cover bands 8 to 11 and the minimum stops it after 9.
            for (int b = part * perPart; b < std::min(bands, (part + 1) * perPart); ++b)
                paint(b, TRows::Caller);
            // Only the part's first row is passed, so band must point into one unbroken picture
            // here, not a ring of slots as WriteRows allows.
            writer.WritePart(part, band(part * perPart), stride);
        });
    });
}
} // namespace PhotoExport::Bands
