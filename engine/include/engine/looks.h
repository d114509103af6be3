#pragma once
// The built-in looks: one table shared by the window, lutlook-batch and the tests.

#include "core/bitmap.h"

#include <QString>

#include <array>
#include <memory>

// The built-in looks, then the user's own (from a file; not in the table below).
enum class TLookId { Original, Chrome, Warm, Cool, Landscape, Own };

struct TLook {
    TLookId Id;
    const char *Name; // as the window shows it and --look takes it
    // The embedded lookup image; none for original. The cool look's is stored under the
    // name "LUT_EVERYDAY", which it keeps.
    const char *Resource;
    int Slot; // 0 for original, then 1 to 4 in the order of the rows
};

// original, chrome, warm, cool, landscape: the order of the window's rows.
const std::array<TLook, 5> &Looks();
const TLook &LookOf(TLookId id);
// The look of that name (any case), or none.
const TLook *FindLook(const QString &name);
// The look's lookup image, decoded from its resource. Throws Exception.
std::unique_ptr<TBitmap> LoadLookupImage(const TLook &look);
