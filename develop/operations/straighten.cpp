// Straightening: the photo's content turned about its centre (develop/geometry.h does it,
// with the crop, the turns and the mirror, in the recipe's order).
#include "develop/operation.h"

namespace Operations
{
namespace
{
const TOperation instance(
    "straighten", TKind::Geometry,
    {
        {.Key = "straighten",
         .Caption = "Straighten",
         .Help = "turn the content DEG degrees clockwise (-45 to 45): a horizon rising DEG "
                 "degrees to the right becomes level; cropped to the largest part with no "
                 "empty corners unless --crop is given",
         .Min = -Recipes::MaxStraighten,
         .Max = Recipes::MaxStraighten,
         .Default = 0,
         .Steps = 10,
         .Unit = "°",
         .Field = &TRecipe::Straighten,
         .Argument = "DEG"},
    });
} // namespace
const TOperation &Straighten = instance;
} // namespace Operations
