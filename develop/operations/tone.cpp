// Tone: contrast about middle grey, highlights and shadows, on each channel's encoded value.
#include "develop/operation.h"

namespace Operations
{
namespace
{
// Each slider names, through Field, the recipe member that holds its value, so TRecipe::With skips
// these three in its loop over the parameters and copies Contrast, Highlights and Shadows by name.
// A slider added here with a Field needs its own line there and in AdjustsColour. The keys are
// what Recipes::ToJson writes and FromJson looks up: rename one and recipes saved under the old
// key are refused. A value outside Min to Max is refused on reading too.
const TOperation instance("tone", TKind::Colour,
                          {
                              {
                                  .Key = "contrast",
                                  .Caption = "Contrast",
                                  .Help = "about middle grey, -100 to 100",
                                  .Min = -Recipes::MaxAmount,
                                  .Max = Recipes::MaxAmount,
                                  .Default = 0,
                                  .Steps = 1,
                                  .Field = &TRecipe::Contrast,
                              },
                              {
                                  .Key = "highlights",
                                  .Caption = "Highlights",
                                  .Help = "the bright tones, -100 to 100 (the shadows stay)",
                                  .Min = -Recipes::MaxAmount,
                                  .Max = Recipes::MaxAmount,
                                  .Default = 0,
                                  .Steps = 1,
                                  .Field = &TRecipe::Highlights,
                              },
                              {
                                  .Key = "shadows",
                                  .Caption = "Shadows",
                                  .Help = "the dark tones, -100 to 100 (the highlights stay)",
                                  .Min = -Recipes::MaxAmount,
                                  .Max = Recipes::MaxAmount,
                                  .Default = 0,
                                  .Steps = 1,
                                  .Field = &TRecipe::Shadows,
                              },
                          });
} // namespace
// A reference, not a copy: it gives the object in the unnamed namespace a name that other files
// can link to.
const TOperation &Tone = instance;
} // namespace Operations
