#pragma once
// Where a photo's rows come from when it is written in bands: its format's reader of rows
// (the registry's), for the outputs it pairs with.

#include "core/formats.h"
#include "core/rowsource.h"

#include <QString>

#include <memory>

namespace PhotoExport
{
using TSource = TRowSource;
using TAdmit = TRowAdmit;

// The photo's rows from its file for an output of that type, or null where the whole
// picture's way must read it (another type or pairing, an odd PPM or TIFF, a JPEG that needs
// the whole picture, a HEIF with alpha). A RAW or HEIF is decoded here. Throws Codecs::Failure.
std::unique_ptr<TSource> OpenSource(const QString &input, TFormatId output, const TAdmit &admit);
} // namespace PhotoExport
