#pragma once
// The one way a recipe becomes pixels, for the window (its view, previews and save) and the
// batch tool alike: the geometry first (lens, straightening, crop, turns and mirror), then the
// colour as one function (the adjustments, the look, its strength), then the operations on the
// finished picture (develop/operation.h).

#include "develop/colourchain.h"
#include "develop/lens.h"
#include "develop/recipe.h"

#include "engine/lookfile.h"
#include "engine/pipeline.h"

#include <QImage>

namespace Develop
{
// The look a recipe names: a built-in one (none for "original") or its file's (through the
// loader). Throws Exception naming the look or the file and why.
TLookData LookOf(const TRecipe &recipe);

// The recipe on a picture of 8 bits (ARGB32 / RGB32, premultiplied or not) or 16 (RGBA64),
// made from a photo at `scale` of its pixels (1: the photo itself). The colour is applied in
// the picture's own depth; MissingBitmap in *outcome when nothing changed its colours.
// The photo's lens, where the recipe corrects it, is `lens` (none: left as it is).
QImage Render(QImage picture, const TRecipe &recipe, const TColourChain &colour, TRows rows,
              double scale = 1, TApplyOutcome *outcome = nullptr,
              const Lens::TProfile *lens = nullptr);

// The pixels of Render(photo, ...) within `part` of the result (whose size is `whole`), made
// from the photo's pixels they come from and the neighbours the operations on the finished
// picture read: the same pixels as the whole picture has there (the zoomed view's detail).
QImage RenderPart(const QImage &photo, const TRecipe &recipe, const TColourChain &colour,
                  const QRect &part, QSize whole, const Lens::TProfile *lens = nullptr);
} // namespace Develop
