#pragma once
// What a photo is said to be beside its file, as XMP, where the programs photographers cull and
// develop in look for it: a rating of 1 to 5 stars (-1: rejected, 0: none), a colour label, and
// this program's own recipe.
//
// Read from the sidecar NAME.EXT.xmp (darktable's and digiKam's name), then NAME.xmp
// (Lightroom's and Bridge's), then the XMP embedded in the photo; each property from the first
// of them that has it. Written to NAME.EXT.xmp only, merged into what is there: every other
// property another program wrote stays as it was, and the file is written whole or not at all.
// The photo itself is never changed.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace Sidecar
{
// The colour labels the peers share, in their order (darktable numbers them so).
const QStringList &ColourLabels();

// The name a sidecar of the photo is written as: the photo's own name with ".xmp" after it.
QString NameFor(const QString &photoFile);

struct TProperties {
    std::optional<int> Rating; // -1 rejected, 0 none, 1 to 5 stars
    std::optional<QString> Label;
    std::optional<QByteArray> Recipe; // the recipe as JSON
};

// What the three places say of the photo (the photo's own XMP only when `photoItself`: a
// recipe is never there). Places that cannot be read are passed over; never throws.
TProperties Read(const QString &photoFile, bool photoItself = true);

// Sets the properties given (a Recipe that is empty removes the recipe) in the photo's
// sidecar, made when it has none. Throws Exception "Cannot save <sidecar>: <reason>" when the
// folder cannot be written, or the sidecar there cannot be read (it is then left as it is).
void Write(const QString &photoFile, const TProperties &change);
} // namespace Sidecar
