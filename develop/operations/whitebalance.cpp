// White balance: temperature and tint as gains in linear light, a grey keeping its luminance
// (the neutral colour picked is the recipe's own field, beside them).
#include "develop/operation.h"

namespace Operations
{
namespace
{
const TOperation
    instance("whitebalance", TKind::Colour,
             {
                 {
                     .Key = "temperature",
                     .Caption = "Temperature",
                     .Help = "white balance: warmer (above 0) or cooler, -100 to 100 (0 as shot)",
                     .Min = -Recipes::MaxAmount,
                     .Max = Recipes::MaxAmount,
                     .Default = 0,
                     .Steps = 1,
                     .Field = &TRecipe::Temperature,
                 },
                 {
                     .Key = "tint",
                     .Caption = "Tint",
                     .Help = "white balance: more magenta (above 0) or greener, -100 to 100",
                     .Min = -Recipes::MaxAmount,
                     .Max = Recipes::MaxAmount,
                     .Default = 0,
                     .Steps = 1,
                     .Field = &TRecipe::Tint,
                 },
             });
} // namespace
const TOperation &WhiteBalance = instance;
} // namespace Operations
