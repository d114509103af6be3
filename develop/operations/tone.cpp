// Tone: contrast about middle grey, highlights and shadows, on each channel's encoded value.
#include "develop/operation.h"

namespace Operations
{
namespace
{
class TTone final : public TOperation
{
public:
    const char *Name() const override { return "tone"; }
    TKind Kind() const override { return TKind::Colour; }
    const std::vector<TParameter> &Parameters() const override
    {
        static const std::vector<TParameter> p = {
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
        };
        return p;
    }
};
const TTone instance;
} // namespace
const TOperation &Tone = instance;
} // namespace Operations
