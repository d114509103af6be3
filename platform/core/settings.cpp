/*
 * Stores settings as strings, opening a QSettings per call; a missing key reads as an empty
 * string.
 */
#include "core/settings.h"

#include <QSettings>

QString Settings::Value(const QString &key)
{
    return QSettings(QStringLiteral("lutlook"), QStringLiteral("lutlook")).value(key).toString();
}

void Settings::SetValue(const QString &key, const QString &value)
{
    QSettings(QStringLiteral("lutlook"), QStringLiteral("lutlook")).setValue(key, value);
}
