#include "app/viewdetail.h"

#include "develop/colourchain.h"
#include "develop/render.h"

#include <QTransform>

#include <algorithm>
#include <cmath>

QImage RenderDetail(const TDetailRequest &r)
{
    // The photo's recipe at the view's strength, through the one render path; a photo not
    // edited is its look alone.
    TRecipe recipe = r.Edit ? *r.Edit : TRecipe();
    recipe.Strength = r.Strength;
    TBitmap part;
    part.SetImage(Develop::RenderPart(r.Source, recipe, TColourChain(recipe, r.Look),
                                      r.SourcePixels, r.PictureSize(), r.Lens.get()));
    QImage out = part.Image();
    if (r.Angle % 360 != 0)
        out = out.transformed(QTransform().rotate(r.Angle % 360));
    if (out.size() != r.Target && !r.Target.isEmpty())
        out = out.scaled(r.Target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return out;
}
