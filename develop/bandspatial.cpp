// A photo whose operations on the finished picture read neighbours (noise reduction,
// sharpening) written in bands: its rows read, coloured and mirrored by a thread of their own
// into a ring; the result made a chunk of rows at a time from the rows with the chunk's
// margin (as the zoomed view makes its part), then written in bands.
#include "bandring.h"
#include "bandstages.h"

#include "core/codecs.h"
#include "develop/operation.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace PhotoExport::Bands
{
int SpatialChunk(int margin)
{
    // Several margins, in whole bands: the rows read twice stay a small share.
    return std::max(4, (8 * margin + BandRows - 1) / BandRows) * BandRows;
}

int SpatialRingBands(int margin, int height)
{
    return std::min((SpatialChunk(margin) + 2 * margin) / BandRows + 3,
                    (height + BandRows - 1) / BandRows);
}

bool WriteSpatial(const QString &output, const TRecipe &recipe, const TColourChain &colour,
                  const QRect &kept, QSize photo, bool deep, int quality,
                  BitmapCodecs::SaveOptions &options, TRows rows,
                  const std::function<void(uchar *, int)> &read, QStringList *warnings)
{
    const int w = kept.width(), h = kept.height(), pixel = deep ? 8 : 4;
    const int margin = Operations::SpatialMargin(recipe, 1), chunk = SpatialChunk(margin);
    const qsizetype stride = qsizetype(w) * pixel, fileStride = qsizetype(photo.width()) * pixel;
    // The kept rows as the file holds them, whole.
    std::vector<uchar> scratch(std::size_t(fileStride) * BandRows);
    auto fill = [&](uchar *into, int count) {
        read(scratch.data(), count);
        uchar *part = scratch.data() + qsizetype(kept.left()) * pixel;
        Colour(part, w, count, fileStride, deep, colour, rows);
        if (recipe.Flip)
            Mirror(part, w, count, fileStride, deep);
        for (int y = 0; y < count; ++y)
            std::memcpy(into + y * stride, part + y * fileStride, std::size_t(stride));
    };
    // Declared after what its thread reads, so that it stops before they go (a failed write).
    TRing ring(h, SpatialRingBands(margin, h), stride);
    // The chunk of the result made last: its rows [first, end) as the operations left them.
    QImage made;
    int madeFirst = 0, madeEnd = 0;
    const Codecs::Buffer ready = Codecs::NewBuffer(std::size_t(stride) * BandRows * Slots);
    auto band = [&](int b) { return ready.get() + std::size_t(b % Slots) * BandRows * stride; };
    auto make = [&](int b) {
        const int y0 = b * BandRows, y1 = std::min(h, y0 + BandRows);
        if (y1 > madeEnd) {
            const int c1 = std::min(h, y0 + chunk);
            const int lo = std::max(0, y0 - margin), hi = std::min(h - 1, c1 - 1 + margin);
            const uchar *const *source = ring.Rows(lo, hi);
            QImage area(w, hi - lo + 1,
                        deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32_Premultiplied);
            if (area.isNull())
                throw std::bad_alloc();
            for (int y = lo; y <= hi; ++y)
                std::memcpy(area.scanLine(y - lo), source[y], std::size_t(stride));
            Operations::TRegion region{std::move(area), QPoint(0, lo), QSize(w, h), 1};
            Operations::ApplySpatial(recipe, region);
            made = std::move(region.Pixels);
            madeFirst = lo, madeEnd = c1;
        }
        for (int y = y0; y < y1; ++y)
            std::memcpy(band(b) + (y - y0) * stride, made.constScanLine(y - madeFirst),
                        std::size_t(stride));
    };
    const bool written = WriteRows(
        output, w, h, deep, quality, options, rows, make, [](int) {}, band, stride, warnings,
        [&] { ring.Start(fill); });
    ring.Stop();
    return written;
}
} // namespace PhotoExport::Bands
