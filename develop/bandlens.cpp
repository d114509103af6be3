// A photo corrected for its lens written in bands: its rows read by a thread of their own,
// taken to linear light with their vignetting corrected into a ring, each band of the result
// made from the rows its pixels come from.
#include "bandring.h"
#include "bandstages.h"

#include "core/codecs.h"
#include "core/threading.h"
#include "develop/lens.h"

#include <algorithm>
#include <vector>

namespace PhotoExport::Bands
{
bool WriteLensCorrected(const QString &output, const TRecipe &recipe, const TColourChain &colour,
                        const Lens::TProfile &lens, const QRect &kept, QSize photo, bool deep,
                        int quality, BitmapCodecs::SaveOptions &options, TRows rows,
                        const std::function<void(uchar *, int)> &read, QStringList *warnings)
{
    const int W = photo.width(), H = photo.height(), pixel = deep ? 8 : 4;
    const int w = kept.width(), h = kept.height();
    const Lens::TCorrector corrector(lens, photo, deep);
    const int bands = (h + BandRows - 1) / BandRows;
    auto rowsOf = [&](int b) { return std::min(BandRows, h - b * BandRows); };
    const TReads reads = ReadsOf(H, bands, [&](int b) {
        const int first = kept.top() + b * BandRows;
        return corrector.RowsRead(first, first + rowsOf(b) - 1);
    });
    // The ring's rows in linear light: four floats a pixel.
    const qsizetype line = qsizetype(W) * 4 * qsizetype(sizeof(float));
    TRing source(H, reads.RingBands, line);
    const qsizetype stride = qsizetype(W) * pixel, outStride = qsizetype(w) * pixel;
    const Codecs::Buffer made = Codecs::NewBuffer(std::size_t(outStride) * BandRows * Slots);
    auto band = [&](int b) { return made.get() + std::size_t(b % Slots) * BandRows * outStride; };
    std::vector<const float *> linear(static_cast<std::size_t>(H));
    auto correct = [&](int b) {
        const auto [lo, hi] = reads.Rows[std::size_t(b)];
        const uchar *const *in = source.Rows(lo, hi);
        for (int y = lo; y <= hi; ++y)
            linear[std::size_t(y)] = reinterpret_cast<const float *>(in[std::size_t(y)]);
        const int first = kept.top() + b * BandRows;
        TParallel::ForBlocks(0, rowsOf(b) - 1, 8, [&](int from, int to) {
            std::vector<float> where(std::size_t(W) * 6);
            for (int r = from; r <= to; ++r) {
                corrector.Places(first + r, where.data());
                corrector.Row(linear.data(), {lo, hi}, where.data(), kept.left(), kept.right() + 1,
                              band(b) + r * outStride);
            }
        });
    };
    auto paint = [&](int b) {
        if (recipe.Flip)
            Mirror(band(b), w, rowsOf(b), outStride, deep);
        Colour(band(b), w, rowsOf(b), outStride, deep, colour, rows);
        Place(band(b), w, rowsOf(b), outStride, deep, recipe, b * BandRows, QSize(w, h));
    };
    // The photo's rows as the file holds them, a band at a time, to linear light.
    std::vector<uchar> raw;
    int next = 0;
    auto toLinear = [&](uchar *into, int count) {
        raw.resize(std::size_t(stride) * std::size_t(count));
        read(raw.data(), count);
        const int top = next;
        TParallel::ForBlocks(0, count - 1, 8, [&](int from, int to) {
            for (int r = from; r <= to; ++r)
                corrector.Linear(raw.data() + r * stride, top + r,
                                 reinterpret_cast<float *>(into + r * line));
        });
        next += count;
    };
    const bool written = WriteRows(output, w, h, deep, quality, options, rows, correct, paint, band,
                                   outStride, warnings, [&] { source.Start(toLinear); });
    source.Stop();
    return written;
}
} // namespace PhotoExport::Bands
