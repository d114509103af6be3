// Lens correction: the distortion, lateral colour and vignetting of the lens the photo's EXIF
// names (or the recipe's lens_model), from lensfun's database (develop/lens.h does it, first of
// the geometry: straightening and the crop apply to the corrected picture).
#include "develop/operation.h"

namespace Operations
{
namespace
{
const TOperation
    instance("lens", TKind::Geometry,
             {
                 {.Key = "lens",
                  .Caption = "Lens correction",
                  .Help = "correct the lens the photo's EXIF names (or --lens-model NAME): its "
                          "distortion, colour fringes and vignetting, from lensfun's database",
                  .Min = 0,
                  .Max = 1,
                  .Default = 0,
                  .Argument = "",
                  .Toggle = true},
             });
} // namespace
const TOperation &Lens = instance;
} // namespace Operations
