#include "develop/recipestore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace RecipeStore
{
namespace
{
QString fileOfIdentity(const QString &identity)
{
    return identity.isEmpty() ? QString()
                              : QDir(Folder()).filePath(identity + QStringLiteral(".json"));
}
} // namespace

QString Identity(const QString &photoFile)
{
    const QFileInfo info(photoFile);
    if (!info.isFile())
        return {};
    const QByteArray identity = info.absoluteFilePath().toUtf8() + '\0' +
                                QByteArray::number(info.size()) + '\0' +
                                QByteArray::number(info.lastModified().toMSecsSinceEpoch());
    return QString::fromLatin1(
        QCryptographicHash::hash(identity, QCryptographicHash::Sha256).toHex().left(40));
}

QString Folder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("lutlook/recipes"));
}

std::optional<TRecipe> Recall(const QString &photoFile)
{
    const QString file = fileOfIdentity(Identity(photoFile));
    if (file.isEmpty() || !QFile::exists(file))
        return std::nullopt;
    try {
        return Recipes::Read(file);
    } catch (const std::exception &) {
        return std::nullopt; // a damaged store entry is no edit
    }
}

void Remember(const QString &photoFile, const TRecipe &edit)
{
    RememberFor(Identity(photoFile), edit);
}

void RememberFor(const QString &identity, const TRecipe &edit)
{
    const QString file = fileOfIdentity(identity);
    if (file.isEmpty())
        return;
    // A look given to the photo (by a paste) is its own, and kept as an edit is.
    const bool ownLook = (!edit.Look.isEmpty() && edit.Look != QLatin1String("original")) ||
                         !edit.LookFile.isEmpty();
    if (!edit.AdjustsColour() && !edit.ChangesGeometry() && !ownLook) {
        QFile::remove(file);
        return;
    }
    // Whole or not at all, but without waiting for the disk: this runs at every step.
    QDir().mkpath(Folder());
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly) && out.write(Recipes::ToJson(edit)) >= 0)
        out.commit();
}
} // namespace RecipeStore
