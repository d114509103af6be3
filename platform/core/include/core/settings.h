#pragma once
// What the program remembers between runs (the folders last used, the user's own look).

#include <QString>

namespace Settings
{
QString Value(const QString &key);
void SetValue(const QString &key, const QString &value);
} // namespace Settings
