// Vibrance, then saturation: in linear light, each colour's luminance and hue kept.
#include "develop/operation.h"

namespace Operations
{
namespace
{
// Both parameters have a field, so Value and SetValue go straight to the recipe's members and not
// to its map. A plain TOperation is enough: the inherited Active reports a change once either
// amount leaves 0, and being of the Colour kind it is passed over by ApplySpatial.
const TOperation instance("saturation", TKind::Colour,
                          {
                              {
                                  .Key = "vibrance",
                                  .Caption = "Vibrance",
                                  .Help = "more colour where there is little, -100 to 100",
                                  .Min = -Recipes::MaxAmount,
                                  .Max = Recipes::MaxAmount,
                                  .Default = 0,
                                  .Steps = 1,
                                  .Field = &TRecipe::Vibrance,
                              },
                              {
                                  .Key = "saturation",
                                  .Caption = "Saturation",
                                  .Help = "-100 to 100 (-100: black and white)",
                                  .Min = -Recipes::MaxAmount,
                                  .Max = Recipes::MaxAmount,
                                  .Default = 0,
                                  .Steps = 1,
                                  .Field = &TRecipe::Saturation,
                              },
                          });
} // namespace
// The object is local to this file; this reference is what the list's extern declaration links to,
// so its name must match the X(Saturation) entry.
const TOperation &Saturation = instance;
} // namespace Operations
