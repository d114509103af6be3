#pragma once
// A recipe's geometry on pixels: quarter turns and the mirror exactly, straightening through a
// Lanczos filter (three lobes) so that detail stays sharp, and the crop. Pictures of 8 bits
// (RGB32 / ARGB32, premultiplied or not) and of 16 (RGBA64 kinds) keep their format.

#include "develop/recipe.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace Geometry
{
// The picture's size after its quarter turns.
QSize Turned(QSize size, int turns);
// Whether a rectangle of the turned picture (of `size`) lies within it once it is
// straightened by `degrees`: no empty corner.
bool Inside(const QRectF &rect, QSize size, double degrees);
// The largest part of the turned picture with its proportions, centred, with no empty corner
// once straightened.
QRect LargestInside(QSize size, double degrees);
// A crop made to lie within the straightened picture: itself where it does, else made smaller
// about its centre (moved towards the picture's centre where even that is outside).
QRect FitInside(const QRect &crop, QSize size, double degrees);
// A rectangle of the picture turned and mirrored as given, in the picture before (of `size`),
// and back.
QRect Unturned(const QRect &rect, QSize size, int turns, bool flip);
QRect TurnedRect(const QRect &rect, QSize size, int turns, bool flip);
// The recipe for a photo of `size` as it is carried out: turned and mirrored first, then the
// straightening as that picture shows it (the other way when mirrored), then the crop in it
// (its CropTurns and CropFlip those of the recipe, its CropFrame that picture's size).
TRecipe Shown(const TRecipe &recipe, QSize size);
// The recipe turned by quarter turns clockwise (negative: to the left) or mirrored, as the
// picture it gives is: its crop and level horizon carried along.
TRecipe TurnedBy(const TRecipe &recipe, int quarters);
TRecipe Mirrored(const TRecipe &recipe);
// What is wrong with a crop that does not lie wholly in a photo of `size` (in the picture its
// crop was chosen on), or nothing.
std::optional<QString> CropOutside(const TRecipe &recipe, QSize size);

// The part of the turned picture (of full-resolution `size`) that the recipe keeps.
QRect CropOf(const TRecipe &recipe, QSize size);
// The size of the picture the recipe gives, from a picture of `size`.
QSize ResultSize(const TRecipe &recipe, QSize size);

// The recipe's geometry on a picture. `scale` is the picture's pixels per pixel of the photo
// it was made from (a working copy's), by which the crop is scaled. With `whole`, nothing is
// cropped: the whole turned picture, straightened (to choose a crop on).
QImage Apply(const QImage &picture, const TRecipe &recipe, double scale = 1, bool whole = false);

// The turned picture straightened by `degrees` (its content turned clockwise about the
// centre), the part `region` of it (in its pixels) made at `size`.
QImage Straightened(const QImage &turned, double degrees, const QRectF &region, QSize size);
// The same about another centre (a part of a picture turned about the whole one's centre).
QImage Straightened(const QImage &turned, double degrees, const QRectF &region, QSize size,
                    const QPointF &centre);

// The pixels of Apply(photo, recipe) within `part` (of the result), made from the photo's
// pixels that they come from alone: the same pixels as the whole would have there.
QImage Part(const QImage &photo, const TRecipe &recipe, const QRect &part);
} // namespace Geometry
