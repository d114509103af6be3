#pragma once
// Sharpening for the screen, after a photo is made smaller: what resizing softens (the finest
// detail the smaller picture can hold) brought back with an unsharp mask of the luma, about
// half a pixel wide, as other photo programs' "sharpen for screen" does. No pixel goes more
// than a twentieth of the step past the lightest or darkest of its neighbours.

#include <QImage>
#include <QString>

#include <optional>

namespace OutputSharpen
{
// Standard where a photo is made smaller and nothing was asked; none otherwise.
enum class TLevel { Auto, None, Low, Standard, High };

// "none", "low", "standard", "high": the level, or none for another word.
std::optional<TLevel> FromName(const QString &name);
QString NameOf(TLevel level);

// The level a photo gets: `level` itself, or for Auto, standard when `smaller`, else none.
TLevel For(TLevel level, bool smaller);

// The picture (8 bits, RGB32 / ARGB32, premultiplied or not, or 16, RGBA64 kinds) sharpened;
// itself at None (and Auto).
void Apply(QImage &picture, TLevel level);
} // namespace OutputSharpen
