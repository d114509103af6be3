// A straightened photo written in bands: its rows read into a ring by a thread of their own,
// each band of the result made from the rows it reads.
#include "bandring.h"
#include "bandstages.h"
#include "straightenkernel.h"

#include "core/codecs.h"
#include "develop/geometry.h"

#include <algorithm>
#include <vector>

namespace PhotoExport::Bands
{

// A straightened photo (not turned): its rows read in bands into a ring, mirrored where the
// recipe mirrors; each band of the result made from the rows it reads, as the whole picture's
// way makes it (the same filter, about the picture's centre), then coloured, the operations
// by each pixel's place applied, and written.
bool WriteStraightened(const QString &output, const TRecipe &recipe, const TColourChain &colour,
                       QSize photo, bool deep, int quality, BitmapCodecs::SaveOptions &options,
                       TRows rows, const std::function<void(uchar *, int)> &read,
                       QStringList *warnings)
{
    const int W = photo.width(), H = photo.height(), pixel = deep ? 8 : 4;
    const double degrees = Geometry::Shown(recipe, photo).Straighten;
    const QRect crop = Geometry::CropOf(recipe, photo);
    const QRectF region(crop);
    const QSize size = crop.size();
    const QPointF centre(W / 2.0, H / 2.0);
    const int bands = (size.height() + BandRows - 1) / BandRows;
    auto rowsOf = [&](int b) { return std::min(BandRows, size.height() - b * BandRows); };
    const TReads reads = ReadsOf(H, bands, [&](int b) {
        return StraightenKernel::RowsRead(H, size, b * BandRows, b * BandRows + rowsOf(b) - 1,
                                          degrees, region, centre);
    });
    const qsizetype stride = qsizetype(W) * pixel, outStride = qsizetype(size.width()) * pixel;
    TRing source(H, reads.RingBands, stride);
    const Codecs::Buffer made = Codecs::NewBuffer(std::size_t(outStride) * BandRows * Slots);
    auto band = [&](int b) { return made.get() + std::size_t(b % Slots) * BandRows * outStride; };
    auto straighten = [&](int b) {
        const int first = b * BandRows, last = first + rowsOf(b) - 1;
        const auto [lo, hi] = reads.Rows[std::size_t(b)];
        const StraightenKernel::TSourceRows in{source.Rows(lo, hi), W, H};
        if (!deep) {
            StraightenKernel::EightRows(in, band(b), outStride, size, first, last, degrees, region,
                                        centre);
            return;
        }
        // As the whole picture's way holds it: premultiplied to be filtered, and back.
        StraightenKernel::DeepRows(in, band(b), outStride, size, first, last, degrees, region,
                                   centre);
        const QImage filtered(band(b), size.width(), rowsOf(b), outStride,
                              QImage::Format_RGBA64_Premultiplied);
        PutBack(filtered.convertToFormat(QImage::Format_RGBA64), band(b), outStride);
    };
    auto paint = [&](int b) {
        Colour(band(b), size.width(), rowsOf(b), outStride, deep, colour, rows);
        Place(band(b), size.width(), rowsOf(b), outStride, deep, recipe, b * BandRows, size);
    };
    const bool written = WriteRows(output, size.width(), size.height(), deep, quality, options,
                                   rows, straighten, paint, band, outStride, warnings, [&] {
                                       source.Start([&](uchar *into, int count) {
                                           read(into, count);
                                           if (recipe.Flip)
                                               Mirror(into, W, count, stride, deep);
                                       });
                                   });
    source.Stop();
    return written;
}
} // namespace PhotoExport::Bands
