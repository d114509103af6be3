/*
 * Turns a recipe into pixels, for a whole picture or one rectangle of it. Both ways keep one
 * order: lens correction, geometry, colour, then the spatial operations, which read neighbouring
 * pixels of the coloured result. The caller brings the colour chain ready made; LookOf finds the
 * look data a recipe refers to.
 */
#include "develop/render.h"

#include "develop/geometry.h"
#include "develop/operation.h"

#include "engine/looks.h"

namespace Develop
{
// A held look wins over a look file, and a file over a built-in name; an unknown name throws.
TLookData LookOf(const TRecipe &recipe)
{
    TLookData look;
    if (recipe.HeldLook)
        return *recipe.HeldLook;
    if (!recipe.LookFile.isEmpty())
        return LoadLookFile(recipe.LookFile);
    const TLook *builtIn = FindLook(recipe.Look);
    if (!builtIn)
        throw Exception(QString("unknown look '%1'").arg(recipe.Look));
    if (builtIn->Resource)
        look.Hald = LoadLookupImage(*builtIn);
    return look;
}

QImage Render(QImage picture, const TRecipe &recipe, const TColourChain &colour, TRows rows,
              double scale, TApplyOutcome *outcome, const Lens::TProfile *lens)
{
    if (lens && recipe.CorrectsLens())
        picture = Lens::Correct(picture, *lens);
    picture = Geometry::Apply(picture, recipe, scale);
    // At 64 bits a pixel the deep path runs, and rows has no effect.
    TApplyOutcome applied =
        picture.depth() == 64 ? colour.ApplyDeep(picture) : colour.Apply(picture, rows);
    // Spatial work counts as applied, whatever the colour chain reported.
    if (recipe.HasSpatial()) {
        Operations::ApplySpatial(recipe, picture, scale);
        applied = TApplyOutcome::Applied;
    }
    if (outcome)
        *outcome = applied;
    return picture;
}
QImage RenderPart(const QImage &photo, const TRecipe &recipe, const TColourChain &colour,
                  const QRect &part, QSize whole, const Lens::TProfile *lens)
{
    // The call below passes no lens, so it recurses only once.
    const bool correcting = lens && recipe.CorrectsLens();
    // Turned, mirrored, straightened or cropped, the part comes from the whole corrected photo.
    if (correcting && (recipe.Turns != 0 || recipe.Flip || recipe.Straighten != 0 || recipe.Crop))
        return RenderPart(Lens::Correct(photo, *lens), recipe, colour, part, whole);
    // With the neighbours the operations on the finished picture read, cut off after.
    const int margin = Operations::SpatialMargin(recipe, 1);
    // With margin 3, a 100 × 50 part at (0, 10) grows to 103 × 56 at (0, 7), clipped at the left
    // edge.
    const QRect area = part.adjusted(-margin, -margin, margin, margin) & QRect(QPoint(0, 0), whole);
    TBitmap pixels;
    pixels.SetImage(correcting                 ? Lens::CorrectPart(photo, *lens, area)
                    : recipe.ChangesGeometry() ? Geometry::Part(photo, recipe, area)
                                               : photo.copy(area));
    colour.Apply(pixels, TRows::Pool);
    if (!recipe.HasSpatial())
        return pixels.Image();
    Operations::TRegion region{pixels.Image(), area.topLeft(), whole, 1};
    Operations::ApplySpatial(recipe, region);
    // In that example the part is cut from (0, 3) of the region.
    return region.Pixels.copy(part.translated(-area.topLeft()));
}
} // namespace Develop
