// The one list of operations, in the one order (geometry, colour, spatial), and what is
// worked out from it.
#include "develop/operation.h"

#include <QStringList>

#include <algorithm>

namespace Operations
{
// Each operation's file defines its one object; adding one is a line here.
#define LUTLOOK_OPERATIONS                                                                         \
    X(Lens)                                                                                        \
    X(Straighten)                                                                                  \
    X(Exposure)                                                                                    \
    X(WhiteBalance)                                                                                \
    X(Tone)                                                                                        \
    X(Saturation)                                                                                  \
    X(Denoise)                                                                                     \
    X(Sharpen)                                                                                     \
    X(Vignette)                                                                                    \
    X(Grain)

// Only declares each reference; the operation's own file must define one of exactly this name, or
// the program won't link.
#define X(name) extern const TOperation &name;
LUTLOOK_OPERATIONS
#undef X

const std::vector<const TOperation *> &All()
{
// Taking the address of a reference gives the operation object itself. The order of the X lines
// becomes the order in which the loops below visit the operations.
#define X(name) &name,
    static const std::vector<const TOperation *> all = {LUTLOOK_OPERATIONS};
#undef X
    return all;
}

const TOperation *Find(const QString &name)
{
    for (const TOperation *op : All())
        if (name == QLatin1String(op->Name()))
            return op;
    return nullptr;
}

const std::vector<const TParameter *> &Parameters()
{
    // Built once, on the first call, from pointers into the operations' own parameter lists. That
    // call must come after the operation objects are constructed, so not from another file's
    // static initialiser.
    static const std::vector<const TParameter *> all = [] {
        std::vector<const TParameter *> out;
        for (const TOperation *op : All())
            for (const TParameter &p : op->Parameters())
                out.push_back(&p);
        return out;
    }();
    return all;
}

// The first match wins, so a key must be unique across all operations, not just within its own; an
// unknown key gives null.
const TParameter *FindParameter(const QString &key)
{
    for (const TParameter *p : Parameters())
        if (key == QLatin1String(p->Key))
            return p;
    return nullptr;
}

double Value(const TRecipe &recipe, const TParameter &p)
{
    if (p.Field)
        return recipe.*p.Field;
    // A key missing from the map means the default: a recipe that never set grain_size reads 25.
    const auto at = recipe.Values.find(QLatin1String(p.Key));
    return at == recipe.Values.end() ? p.Default : at->second;
}

// Without a field, a value equal to the default is erased rather than stored, so a setting put
// back leaves no trace in the map and Value still returns the default. Min and Max are not applied
// here.
void SetValue(TRecipe &recipe, const TParameter &p, double value)
{
    if (p.Field)
        recipe.*p.Field = value;
    else if (value == p.Default)
        recipe.Values.erase(QLatin1String(p.Key));
    else
        recipe.Values[QLatin1String(p.Key)] = value;
}

// Grain and sharpen override this, since their second parameter alone changes nothing: by this
// rule a grain_size of 40 with grain at 0 would count as active.
bool TOperation::Active(const TRecipe &recipe) const
{
    return std::any_of(Parameters().begin(), Parameters().end(),
                       [&](const TParameter &p) { return Value(recipe, p) != p.Default; });
}

int TOperation::Margin(const TRecipe &, double) const
{
    return 0;
}

void TOperation::Process(const TRecipe &, TRegion &) const {}

bool AnySpatial(const TRecipe &recipe)
{
    return std::any_of(All().begin(), All().end(), [&](const TOperation *op) {
        return op->Kind() == TKind::Spatial && op->Active(recipe);
    });
}

int SpatialMargin(const TRecipe &recipe, double scale)
{
    int margin = 0;
    // Margins add up because each operation reads the pixels the one before it wrote. Sharpen at
    // 100 with radius 1 and scale 1 asks for 30 × 2 × 3 + 4 = 184 pixels; grain adds none.
    for (const TOperation *op : All())
        if (op->Kind() == TKind::Spatial && op->Active(recipe))
            margin += op->Margin(recipe, scale);
    return margin;
}

void ApplySpatial(const TRecipe &recipe, TRegion &region)
{
    for (const TOperation *op : All())
        if (op->Kind() == TKind::Spatial && op->Active(recipe))
            op->Process(recipe, region);
}

void ApplySpatial(const TRecipe &recipe, QImage &picture, double scale)
{
    if (picture.isNull() || !AnySpatial(recipe))
        return;
    // The picture is moved in and back out, so the operations work on it without a second holder
    // forcing a copy. Its size must therefore be read from the region, as `picture` no longer
    // holds it.
    TRegion region{std::move(picture), QPoint(0, 0), QSize(), scale};
    region.Whole = region.Pixels.size();
    ApplySpatial(recipe, region);
    picture = std::move(region.Pixels);
}

QString LeftOutOfColour(const TRecipe &recipe)
{
    QStringList parts;
    if (recipe.ChangesGeometry())
        parts << QStringLiteral("turn") << QStringLiteral("mirror")
              << QStringLiteral("straightening") << QStringLiteral("crop");
    for (const TOperation *op : All())
        if (op->Kind() == TKind::Spatial && op->Active(recipe))
            parts << QLatin1String(op->Name());
    if (parts.isEmpty())
        return {};
    // The last part is split off to choose the wording: grain alone gives "its grain is", sharpen
    // with grain "its sharpen and grain are".
    const QString last = parts.takeLast();
    return QStringLiteral("its ") +
           (parts.isEmpty() ? last + QStringLiteral(" is")
                            : parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last +
                                  QStringLiteral(" are"));
}
} // namespace Operations
