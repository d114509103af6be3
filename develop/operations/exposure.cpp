// Exposure: the light multiplied by 2^EV in linear light, a colour that would pass white rolled
// off as a whole (develop/adjustments.h works it out with the other colour operations).
#include "develop/operation.h"

namespace Operations
{
namespace
{
const TOperation instance("exposure", TKind::Colour,
                          {
                              {
                                  .Key = "exposure",
                                  .Caption = "Exposure",
                                  .Help = "in stops, -5 to 5 (e.g. --exposure -1.5)",
                                  .Min = -Recipes::MaxExposure,
                                  .Max = Recipes::MaxExposure,
                                  .Default = 0,
                                  .Steps = 100,
                                  .Unit = " EV",
                                  .Field = &TRecipe::Exposure,
                                  .Argument = "EV",
                              },
                          });
} // namespace
const TOperation &Exposure = instance;
} // namespace Operations
