/*
 * Works out where a recipe's quarter turns, mirroring, straightening and crop take a photo's
 * pixels, and makes the resulting picture. The order is fixed: turn, mirror, straighten about the
 * centre, crop. Shown first rewrites a recipe for the photo's size and present orientation;
 * cropOfShown then settles the crop, and Apply and Part take their pixels by it. Apply makes the
 * whole result, also from a scaled copy, while Part makes one rectangle of it from just the
 * photo's pixels it needs. Rectangles are whole pixels, and QRect's right and bottom are the last
 * pixel inside, hence the many "- 1".
 */
#include "develop/geometry.h"

#include "straightenkernel.h"

#include "core/codecs.h"
#include "core/threading.h"

#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace Geometry
{
namespace
{
using StraightenKernel::radians;
using StraightenKernel::source;

QPointF centreOf(QSize size)
{
    return {size.width() / 2.0, size.height() / 2.0};
}

bool deep(const QImage &image)
{
    return image.depth() == 64;
}
} // namespace

// Takes a rectangle of the turned and mirrored picture back to the photo, where `size` is the
// photo's size before turning. The mirror is undone first because it was applied last. It is the
// inverse of TurnedRect: with a 6 × 4 photo and one turn, the 2 × 1 rectangle at (3, 1) standing
// upright as 1 × 2 comes back to (1, 0) as 2 × 1.
QRect Unturned(const QRect &r, QSize size, int turns, bool flip)
{
    const QSize turned = Turned(size, turns);
    QRect t = r;
    if (flip)
        t.moveLeft(turned.width() - r.right() - 1);
    switch (turns % 4) {
    case 1:
        return {t.y(), size.height() - t.right() - 1, t.height(), t.width()};
    case 2:
        return {size.width() - t.right() - 1, size.height() - t.bottom() - 1, t.width(),
                t.height()};
    case 3:
        return {size.width() - t.bottom() - 1, t.x(), t.height(), t.width()};
    default:
        return t;
    }
}

QRect TurnedRect(const QRect &r, QSize size, int turns, bool flip)
{
    QRect t;
    switch (turns % 4) {
    case 1:
        t = {size.height() - r.bottom() - 1, r.x(), r.height(), r.width()};
        break;
    case 2:
        t = {size.width() - r.right() - 1, size.height() - r.bottom() - 1, r.width(), r.height()};
        break;
    case 3:
        t = {r.y(), size.width() - r.right() - 1, r.height(), r.width()};
        break;
    default:
        t = r;
    }
    if (flip)
        t.moveLeft(Turned(size, turns).width() - t.right() - 1);
    return t;
}

TRecipe Shown(const TRecipe &r, QSize size)
{
    // To be run once on a recipe: a second run on a mirrored one would negate the angle again.
    // That is why later steps call cropOfShown on the result and not CropOf.
    TRecipe out = r;
    // Straightening the mirrored picture: the photo's clockwise turn is counter-clockwise there.
    if (r.Flip && r.Straighten != 0)
        out.Straighten = -r.Straighten;
    if (r.Crop) {
        const QSize frame = Turned(size, r.CropTurns);
        QRect crop = *r.Crop;
        // Chosen on a photo of another size (a recipe pasted): the same part of this one.
        // (A working copy's size scaled back may be a pixel off the photo's: that is not
        // another photo.)
        if (!r.CropFrame.isEmpty() && !size.isEmpty() &&
            (std::abs(r.CropFrame.width() - frame.width()) > 1 ||
             std::abs(r.CropFrame.height() - frame.height()) > 1)) {
            const double sx = double(frame.width()) / r.CropFrame.width(),
                         sy = double(frame.height()) / r.CropFrame.height();
            // Both edges are rounded, not the position and the width, so that crops sharing an
            // edge still share it. At half size, x 100 and width 1001 give edges 50 and 551 (from
            // 550.5), a width of 501. A tiny crop keeps at least one pixel.
            const qint64 x0 = std::llround(crop.x() * sx), y0 = std::llround(crop.y() * sy),
                         x1 = std::llround((qint64(crop.x()) + crop.width()) * sx),
                         y1 = std::llround((qint64(crop.y()) + crop.height()) * sy);
            crop = QRect(int(x0), int(y0), int(std::max<qint64>(1, x1 - x0)),
                         int(std::max<qint64>(1, y1 - y0)));
        }
        // The crop was drawn in another orientation: it goes back to the photo's own pixels, then
        // forward to the present one. The fields set below then describe the moved crop.
        if (r.CropTurns != r.Turns || r.CropFlip != r.Flip)
            crop = TurnedRect(Unturned(crop, size, r.CropTurns, r.CropFlip), size, r.Turns, r.Flip);
        out.Crop = crop;
        out.CropTurns = r.Turns;
        out.CropFlip = r.Flip;
        out.CropFrame = Turned(size, r.Turns);
    }
    return out;
}

TRecipe TurnedBy(const TRecipe &r, int quarters)
{
    TRecipe out = r;
    // What is shown is the turned picture mirrored: under a mirror a turn goes the other way.
    const int q = r.Flip ? -quarters : quarters;
    // The crop is left as drawn, with its own CropTurns, and Shown moves it later. The added 4
    // keeps the result in 0 to 3, as % may be negative: 0 turned by -1 gives -1, then 3.
    out.Turns = ((r.Turns + q) % 4 + 4) % 4;
    return out;
}

TRecipe Mirrored(const TRecipe &r)
{
    TRecipe out = r;
    out.Flip = !r.Flip;
    return out;
}

std::optional<QString> CropOutside(const TRecipe &r, QSize size)
{
    if (!r.Crop)
        return std::nullopt;
    // Measured against the picture the crop was drawn on, where the recipe knows it; otherwise
    // against this photo in the crop's orientation.
    const QSize frame = !r.CropFrame.isEmpty() ? r.CropFrame : Turned(size, r.CropTurns);
    const QRect &c = *r.Crop;
    // Added in 64 bits, so that a huge offset and width cannot overflow. Nothing is returned for a
    // crop that fits.
    if (qint64(c.x()) + c.width() <= frame.width() && qint64(c.y()) + c.height() <= frame.height())
        return std::nullopt;
    return QString("%1,%2,%3,%4 lies %5 the picture (%6 × %7)")
        .arg(c.x())
        .arg(c.y())
        .arg(c.width())
        .arg(c.height())
        .arg(c.x() >= frame.width() || c.y() >= frame.height() ? "outside" : "partly outside")
        .arg(frame.width())
        .arg(frame.height());
}

QSize Turned(QSize size, int turns)
{
    return turns % 2 ? size.transposed() : size;
}

bool Inside(const QRectF &rect, QSize size, double degrees)
{
    // Each corner is traced back to the picture before straightening. The picture is a convex
    // rectangle, so four corners inside mean that everything between them is inside too. The last
    // test also holds the rectangle within the straightened picture's own frame.
    const double cosine = std::cos(radians(degrees)), sine = std::sin(radians(degrees));
    // A little slack for the arithmetic: a corner on the edge is inside.
    constexpr double e = 1e-6;
    for (const QPointF &corner :
         {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
        const QPointF s = source(corner, centreOf(size), cosine, sine);
        if (s.x() < -e || s.y() < -e || s.x() > size.width() + e || s.y() > size.height() + e)
            return false;
    }
    return rect.left() >= -e && rect.top() >= -e && rect.right() <= size.width() + e &&
           rect.bottom() <= size.height() + e;
}

QRect LargestInside(QSize size, double degrees)
{
    const double W = size.width(), H = size.height();
    const double c = std::abs(std::cos(radians(degrees))), s = std::abs(std::sin(radians(degrees)));
    // The largest rectangle of the picture's own shape: scaled by f, its turned bounding box is
    // f(Wc + Hs) by f(Ws + Hc), which must fit in W by H. For 6000 × 4000 at 2° the height
    // decides: f is about 0.9508, giving 5704 × 3803 at (148, 99). Rounding puts that half a pixel
    // off centre and just outside, so one shrink gives 5702 × 3801 at (149, 100).
    const double f = std::min({1.0, W / (W * c + H * s), H / (W * s + H * c)});
    int w = std::max(1, int(std::floor(W * f))), h = std::max(1, int(std::floor(H * f)));
    QRect r(int(std::ceil((W - w) / 2)), int(std::ceil((H - h) / 2)), w, h);
    // Whole pixels may overstep by a fraction: shrink until it lies inside.
    while (!Inside(QRectF(r), size, degrees) && r.width() > 2 && r.height() > 2)
        r.adjust(1, 1, -1, -1);
    return r;
}

QRect FitInside(const QRect &crop, QSize size, double degrees)
{
    // A crop that already fits is returned as it is, after cutting to the picture. One with
    // nothing on the picture gives the largest rectangle instead.
    QRect bounded = crop.intersected(QRect(QPoint(0, 0), size));
    if (bounded.isEmpty())
        return LargestInside(size, degrees);
    if (Inside(QRectF(bounded), size, degrees))
        return bounded;
    QPointF centre = QRectF(bounded).center();
    const QPointF middle(size.width() / 2.0, size.height() / 2.0);
    const QSizeF whole = QSizeF(bounded.size());
    auto at = [&](double t, const QPointF &c) {
        return QRectF(c.x() - whole.width() * t / 2, c.y() - whole.height() * t / 2,
                      whole.width() * t, whole.height() * t);
    };
    // Outside even as a point: move the centre in, along the way to the picture's.
    if (!Inside(at(1e-6, centre), size, degrees)) {
        // Halving keeps lo at a place that is outside and hi at one that is inside, starting from
        // the picture's middle. The centre therefore moves by hi, no further than needed.
        double lo = 0, hi = 1;
        for (int i = 0; i < 50; ++i) {
            const double m = (lo + hi) / 2;
            (Inside(at(1e-6, centre + (middle - centre) * m), size, degrees) ? hi : lo) = m;
        }
        centre += (middle - centre) * hi;
    }
    // Now the roles are swapped: lo is a scale that fits and hi one that does not, so lo is used.
    // The crop shrinks about its centre and keeps its shape.
    double lo = 0, hi = 1;
    for (int i = 0; i < 50; ++i) {
        const double m = (lo + hi) / 2;
        (Inside(at(m, centre), size, degrees) ? lo : hi) = m;
    }
    const QRectF r = at(lo, centre);
    // Rounding the corner up and the size down can still push the far edge out by a fraction,
    // which the loop below corrects.
    QRect out(int(std::ceil(r.left())), int(std::ceil(r.top())),
              std::max(1, int(std::floor(r.width()))), std::max(1, int(std::floor(r.height()))));
    while (!Inside(QRectF(out), size, degrees) && out.width() > 2 && out.height() > 2)
        out.adjust(1, 1, -1, -1);
    return out;
}

namespace
{
// The crop of a recipe as Shown gives it, in the turned and mirrored picture of the photo of
// `size`.
QRect cropOfShown(const TRecipe &r, QSize size)
{
    // `size` must be the size before r.Turns is applied; a caller holding a turned picture sets
    // Turns to 0 first.
    const QSize turned = Turned(size, r.Turns);
    // A crop off the picture (one made for another photo) keeps nothing: none is made.
    if (r.Crop && r.Crop->intersects(QRect(QPoint(0, 0), turned)))
        return r.Straighten != 0 ? FitInside(*r.Crop, turned, r.Straighten)
                                 : r.Crop->intersected(QRect(QPoint(0, 0), turned));
    return r.Straighten != 0 ? LargestInside(turned, r.Straighten) : QRect(QPoint(0, 0), turned);
}

} // namespace

QRect CropOf(const TRecipe &recipe, QSize size)
{
    return cropOfShown(Shown(recipe, size), size);
}

QSize ResultSize(const TRecipe &recipe, QSize size)
{
    return CropOf(recipe, size).size();
}

QImage Straightened(const QImage &turned, double degrees, const QRectF &region, QSize size)
{
    // Turns about the middle of the given picture, which is right when it is the whole one; for a
    // cut-out, pass the centre.
    return Straightened(turned, degrees, region, size, centreOf(turned.size()));
}

QImage Straightened(const QImage &turned, double degrees, const QRectF &region, QSize size,
                    const QPointF &centre)
{
    const bool wide = deep(turned);
    // Kinds the filter reads as they are; others are made premultiplied first.
    const QImage::Format format = turned.format();
    const bool asIs = wide ? format == QImage::Format_RGBA64_Premultiplied
                           : format == QImage::Format_ARGB32_Premultiplied ||
                                 format == QImage::Format_RGB32 ||
                                 format == QImage::Format_RGBA8888_Premultiplied;
    const QImage::Format work = asIs   ? format
                                : wide ? QImage::Format_RGBA64_Premultiplied
                                       : QImage::Format_ARGB32_Premultiplied;
    const QImage in = asIs ? turned : turned.convertToFormat(work);
    // Not cleared: every pixel is written. (A full-resolution one in large pages.)
    QImage out = Codecs::NewPicture(size.width(), size.height(), work);
    if (out.isNull() || in.isNull())
        return {};
    if (wide)
        StraightenKernel::Deep(in, out, degrees, region, centre);
    else
        StraightenKernel::Eight(in, out, degrees, region, centre);
    // The caller gets back the format it gave, even where the filter needed a premultiplied copy.
    if (work != format)
        out.convertTo(format);
    return out;
}

QImage Apply(const QImage &picture, const TRecipe &recipe, double scale, bool whole)
{
    if (!recipe.ChangesGeometry() || picture.isNull())
        return picture;
    // The crop is of the photo's pixels: a working copy's are scaled from them.
    const QSize photo = scale == 1 ? picture.size()
                                   : QSize(int(std::lround(picture.width() / scale)),
                                           int(std::lround(picture.height() / scale)));
    const TRecipe r = Shown(recipe, photo);
    QImage turned = picture;
    if (r.Turns % 4)
        turned = turned.transformed(QTransform().rotate(90.0 * (r.Turns % 4)));
    if (r.Flip)
        turned = turned.mirrored(true, false);
    // The crop in this picture's pixels: of the photo's at scale 1, else scaled from them.
    const QSize full = scale == 1 ? turned.size()
                                  : QSize(int(std::lround(turned.width() / scale)),
                                          int(std::lround(turned.height() / scale)));
    // The picture is already turned, and so is `full`; leaving the turns in would swap its width
    // and height a second time.
    TRecipe straightening = r;
    straightening.Turns = 0;
    const QRect crop = whole ? QRect(QPoint(0, 0), full) : cropOfShown(straightening, full);
    const QRectF region = scale == 1 ? QRectF(crop)
                                     : QRectF(crop.x() * scale, crop.y() * scale,
                                              crop.width() * scale, crop.height() * scale);
    const QSize size(std::max(1, int(std::lround(region.width()))),
                     std::max(1, int(std::lround(region.height()))));
    // Without straightening no pixel is resampled: the crop is a plain copy, or the picture itself
    // when it covers everything at scale 1.
    if (r.Straighten == 0) {
        if (scale == 1)
            return crop == QRect(QPoint(0, 0), turned.size()) ? turned : turned.copy(crop);
        return turned.copy(
            QRect(QPoint(int(std::lround(region.x())), int(std::lround(region.y()))), size));
    }
    return Straightened(turned, r.Straighten, region, size);
}
} // namespace Geometry

namespace Geometry
{
namespace
{
// `part` is in the turned and mirrored picture. Cutting before turning means that just these
// pixels are turned, not the whole photo.
QImage turnedPart(const QImage &photo, const TRecipe &r, const QRect &part)
{
    QImage out = photo.copy(Unturned(part, photo.size(), r.Turns, r.Flip));
    if (r.Turns % 4)
        out = out.transformed(QTransform().rotate(90.0 * (r.Turns % 4)));
    if (r.Flip)
        out = out.mirrored(true, false);
    return out;
}
} // namespace

QImage Part(const QImage &photo, const TRecipe &recipe, const QRect &part)
{
    if (!recipe.ChangesGeometry())
        return photo.copy(part);
    const TRecipe r = Shown(recipe, photo.size());
    const QSize turned = Turned(photo.size(), r.Turns);
    const QRect crop = cropOfShown(r, photo.size());
    // `part` counts from the crop's top left corner; this moves it into the turned picture.
    const QRect wanted = part.translated(crop.topLeft());
    if (r.Straighten == 0)
        return turnedPart(photo, r, wanted);
    // The part of the turned picture its pixels come from, with room for the filter's taps
    // (clamped at the picture's own edges only, as for the whole).
    const double c = std::cos(radians(r.Straighten)), s = std::sin(radians(r.Straighten));
    const QPointF centre = centreOf(turned);
    // Starts beyond any real coordinate, so that the first corner sets all four bounds.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (const QPointF &corner :
         {QPointF(wanted.topLeft()), QPointF(wanted.right() + 1.0, wanted.top()),
          QPointF(wanted.left(), wanted.bottom() + 1.0),
          QPointF(wanted.right() + 1.0, wanted.bottom() + 1.0)}) {
        const QPointF p = source(corner, centre, c, s);
        x0 = std::min(x0, p.x());
        y0 = std::min(y0, p.y());
        x1 = std::max(x1, p.x());
        y1 = std::max(y1, p.y());
    }
    // Four extra pixels on each side leave the filter its neighbours; cutting to the picture keeps
    // the copy from reaching past its edges.
    const QRect from = QRect(QPoint(int(std::floor(x0)) - 4, int(std::floor(y0)) - 4),
                             QPoint(int(std::ceil(x1)) + 4, int(std::ceil(y1)) + 4))
                           .intersected(QRect(QPoint(0, 0), turned));
    if (from.isEmpty())
        return {};
    const QImage source = turnedPart(photo, r, from);
    // The region and the centre move by the same offset as the cut-out, so the turn is still about
    // the whole picture's centre. With a 6000 × 4000 picture cut from (1000, 500), the centre
    // (3000, 2000) becomes (2000, 1500). The cut-out's own middle would shift the result.
    return Straightened(source, r.Straighten, QRectF(wanted.translated(-from.topLeft())),
                        wanted.size(), centre - QPointF(from.topLeft()));
}
} // namespace Geometry
