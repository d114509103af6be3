#pragma once
// Full-resolution detail for a zoomed view. The view's own picture is made from the working
// copy (twice the fitting size), which runs out of pixels past 2× zoom; once a zoom or pan
// comes to rest, the visible part alone is made again from the full-resolution picture,
// through the look, on a pool thread, and painted over the view's picture.

#include "core/bitmap.h"
#include "develop/lens.h"
#include "develop/recipe.h"
#include "engine/lookfile.h"
#include "view/detailplan.h"

#include <QImage>
#include <QRect>
#include <QRectF>
#include <QSize>

#include <memory>
#include <optional>

struct TDetailRequest {
    QImage Source;      // the full-resolution picture (shared, never written)
    QRect SourcePixels; // the part of it to make
    TLookData Look;     // none for the picture as it is; held while the job runs
    int Strength = 100;
    int Angle = 0; // the view's turn
    QSize Target;  // device pixels of that part in the view
    // An edited photo: the part is of the photo with its edit (Size its size), made from the
    // pixels of Source that it comes from, its colour the edit's and the look's as one.
    std::optional<TRecipe> Edit;
    QSize Size;
    std::shared_ptr<const Lens::TProfile> Lens; // the photo's, where the edit corrects it
    QSize PictureSize() const { return Edit ? Size : Source.size(); }
};

// The part, through the look at that strength, turned and scaled to Target. Any thread.
QImage RenderDetail(const TDetailRequest &request);
