#include "resources.h"

#include "types.h"

TResourceStream::TResourceStream(const QString &name) : QFile(QStringLiteral(":/lutlook/") + name)
{
    if (!open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Resource %1 not found").arg(name));
}
