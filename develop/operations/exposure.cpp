// Exposure: the light multiplied by 2^EV in linear light, what would pass white rolled off
// smoothly (develop/adjustments.h works it out with the other colour operations).
#include "develop/operation.h"

namespace Operations
{
namespace
{
class TExposure final : public TOperation
{
public:
    const char *Name() const override { return "exposure"; }
    TKind Kind() const override { return TKind::Colour; }
    const std::vector<TParameter> &Parameters() const override
    {
        static const std::vector<TParameter> p = {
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
        };
        return p;
    }
};
const TExposure instance;
} // namespace
const TOperation &Exposure = instance;
} // namespace Operations
