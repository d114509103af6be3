/*
 * Opens a named Qt resource for reading on construction, throwing if that fails.
 */
#include "core/resources.h"

#include "core/types.h"

TResourceStream::TResourceStream(const QString &name) : QFile(QStringLiteral(":/lutlook/") + name)
{
    if (!open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Resource %1 not found").arg(name));
}
