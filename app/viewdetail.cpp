#include "viewdetail.h"

#include "engine/haldclut.h"
#include "engine/strength.h"

#include <QTransform>

QImage RenderDetail(const TDetailRequest &r)
{
    TBitmap part;
    part.SetImage(r.Source.copy(r.SourcePixels));
    if (r.Lookup) {
        TBitmap original;
        original.Assign(&part); // shared until the look writes the part
        {
            TScopedMap pixels(part, TMapAccess::ReadWrite);
            if (pixels)
                ApplyRawParallel(pixels.Data(), r.Lookup);
        }
        if (r.Strength < FullStrength) {
            TScopedMap before(original, TMapAccess::Read);
            TScopedMap after(part, TMapAccess::ReadWrite);
            if (before && after)
                ApplyStrength(before.Data(), after.Data(), r.Strength);
        }
    }
    QImage out = part.Image();
    if (r.Angle % 360 != 0)
        out = out.transformed(QTransform().rotate(r.Angle % 360));
    if (out.size() != r.Target && !r.Target.isEmpty())
        out = out.scaled(r.Target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return out;
}
