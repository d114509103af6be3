// Vibrance, then saturation: in linear light, each colour's luminance and hue kept.
#include "develop/operation.h"

namespace Operations
{
namespace
{
class TSaturation final : public TOperation
{
public:
    const char *Name() const override { return "saturation"; }
    TKind Kind() const override { return TKind::Colour; }
    const std::vector<TParameter> &Parameters() const override
    {
        static const std::vector<TParameter> p = {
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
        };
        return p;
    }
};
const TSaturation instance;
} // namespace
const TOperation &Saturation = instance;
} // namespace Operations
