// Lens correction: the distortion, lateral colour and vignetting of the lens the photo's EXIF
// names (or the recipe's lens_model), from lensfun's database (develop/lens.h does it, first of
// the geometry: straightening and the crop apply to the corrected picture).
#include "develop/operation.h"

namespace Operations
{
namespace
{
class TLens final : public TOperation
{
public:
    const char *Name() const override { return "lens"; }
    TKind Kind() const override { return TKind::Geometry; }
    const std::vector<TParameter> &Parameters() const override
    {
        static const std::vector<TParameter> p = {
            {.Key = "lens",
             .Caption = "Lens correction",
             .Help = "correct the lens the photo's EXIF names (or --lens-model NAME): its "
                     "distortion, colour fringes and vignetting, from lensfun's database",
             .Min = 0,
             .Max = 1,
             .Default = 0,
             .Argument = "",
             .Toggle = true},
        };
        return p;
    }
};
const TLens instance;
} // namespace
const TOperation &Lens = instance;
} // namespace Operations
