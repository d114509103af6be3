#include "app/viewdetail.h"

#include "develop/colourchain.h"
#include "develop/geometry.h"
#include "develop/operation.h"
#include "engine/strength.h"

#include <QTransform>

#include <algorithm>
#include <cmath>

QImage RenderDetail(const TDetailRequest &r)
{
    TBitmap part;
    if (r.Edit) {
        // With the neighbours the operations on the finished picture read, cut off after.
        const int margin = Operations::SpatialMargin(*r.Edit, 1);
        const QRect area =
            r.SourcePixels.adjusted(-margin, -margin, margin, margin) & QRect(QPoint(0, 0), r.Size);
        part.SetImage(Geometry::Part(r.Source, *r.Edit, area));
        TRecipe recipe = *r.Edit;
        recipe.Strength = r.Strength;
        TColourChain(recipe, r.Look).Apply(part, TRows::Pool);
        if (recipe.HasSpatial()) {
            Operations::TRegion region{part.Image(), area.topLeft(), r.Size, 1};
            Operations::ApplySpatial(recipe, region);
            part.SetImage(region.Pixels.copy(r.SourcePixels.translated(-area.topLeft())));
        }
    } else {
        part.SetImage(r.Source.copy(r.SourcePixels));
    }
    if (r.Look.IsLook() && !r.Edit) {
        TBitmap original;
        original.Assign(&part); // shared until the look writes the part
        {
            TScopedMap pixels(part, TMapAccess::ReadWrite);
            if (pixels)
                ApplyLookParallel(pixels.Data(), r.Look);
        }
        ApplyStrength(original, part, r.Strength);
    }
    QImage out = part.Image();
    if (r.Angle % 360 != 0)
        out = out.transformed(QTransform().rotate(r.Angle % 360));
    if (out.size() != r.Target && !r.Target.isEmpty())
        out = out.scaled(r.Target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return out;
}
