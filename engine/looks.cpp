/*
 * Holds the fixed table of built-in looks, finds entries by id or name, and loads an entry's
 * lookup image from the resources.
 */
#include "engine/looks.h"

#include "core/resources.h"

const std::array<TLook, 5> &Looks()
{
    static const std::array<TLook, 5> looks = {{
        {TLookId::Original, "original", nullptr, 0},
        {TLookId::Chrome, "chrome", "LUT_CHROME", 1},
        {TLookId::Warm, "warm", "LUT_WARM", 2},
        {TLookId::Cool, "cool", "LUT_EVERYDAY", 3},
        {TLookId::Landscape, "landscape", "LUT_LANDSCAPE", 4},
    }};
    return looks;
}

const TLook &LookOf(TLookId id)
{
    // The id is the index, so the table's rows must keep the order of the enumerators' values.
    return Looks()[std::size_t(id)];
}

const TLook *FindLook(const QString &name)
{
    for (const TLook &look : Looks())
        if (name.compare(QLatin1String(look.Name), Qt::CaseInsensitive) == 0)
            return &look;
    return nullptr;
}

std::unique_ptr<TBitmap> LoadLookupImage(const TLook &look)
{
    auto lut = std::make_unique<TBitmap>();
    // A look without a resource, such as original, gives a bitmap nothing was loaded into, not a
    // null pointer.
    if (look.Resource) {
        TResourceStream stream(QString::fromLatin1(look.Resource));
        lut->LoadFromStream(stream);
    }
    return lut;
}
