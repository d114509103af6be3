#pragma once
// The keys photographers cull with, as Lightroom's and Bridge's: 0 to 5 the stars, 6 to 9 the
// colour labels (again: none), X rejects, U takes a reject back. The main window takes them
// with Ctrl (its digits choose looks), the strip of photos without.

#include "develop/culling.h"

#include <QColor>
#include <QString>

#include <optional>

namespace CullKeys
{
// The verdict a key makes of `verdict`; none for a key that is not one of them.
std::optional<Culling::TVerdict> Apply(const Culling::TVerdict &verdict, int key);
// The verdict in a few characters ("★★★☆☆", "✕ Rejected"), empty for none; the label apart.
QString Stars(const Culling::TVerdict &verdict);
// A label's colour as the peers show it; invalid for a label of another name.
QColor LabelColour(const QString &label);
} // namespace CullKeys
