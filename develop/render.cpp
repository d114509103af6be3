#include "develop/render.h"

#include "develop/geometry.h"
#include "develop/operation.h"

#include "engine/looks.h"

namespace Develop
{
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
              double scale, TApplyOutcome *outcome)
{
    picture = Geometry::Apply(picture, recipe, scale);
    TApplyOutcome applied =
        picture.depth() == 64 ? colour.ApplyDeep(picture) : colour.Apply(picture, rows);
    if (recipe.HasSpatial()) {
        Operations::ApplySpatial(recipe, picture, scale);
        applied = TApplyOutcome::Applied;
    }
    if (outcome)
        *outcome = applied;
    return picture;
}
} // namespace Develop
