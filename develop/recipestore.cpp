#include "develop/recipestore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace RecipeStore
{
namespace
{
// The file's time of change in milliseconds since 1970, as QFileInfo gives it, but without a
// conversion to local time (the C library's time zone state is shared with the threads that
// read photos' dates).
qint64 modifiedMs(const QFileInfo &info)
{
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) == 0)
        return qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
#endif
    return info.lastModified().toMSecsSinceEpoch();
}

// Looks held in memory only (learned, not kept as files) that photos were left with in this
// session, by the photo's identity: the store's file cannot hold them.
struct HeldLooks {
    QMutex Mutex;
    QHash<QString, std::shared_ptr<const TLookData>> Looks;
};
HeldLooks &heldLooks()
{
    static HeldLooks held;
    return held;
}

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
                                QByteArray::number(modifiedMs(info));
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
    const QString identity = Identity(photoFile);
    const QString file = fileOfIdentity(identity);
    if (file.isEmpty() || !QFile::exists(file))
        return std::nullopt;
    TRecipe recipe;
    try {
        recipe = Recipes::Read(file);
    } catch (const std::exception &) {
        return std::nullopt; // a damaged store entry is no edit
    }
    if (recipe.LookFile.isEmpty() && recipe.Look == QLatin1String("original")) {
        HeldLooks &held = heldLooks();
        QMutexLocker lock(&held.Mutex);
        if (const auto look = held.Looks.value(identity)) {
            recipe.HeldLook = look;
            recipe.Look = look->Name;
        }
    }
    return recipe;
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
    {
        HeldLooks &held = heldLooks();
        QMutexLocker lock(&held.Mutex);
        if (edit.HeldLook)
            held.Looks.insert(identity, edit.HeldLook);
        else
            held.Looks.remove(identity);
    }
    // A look given to the photo is its own, and kept as an edit is.
    if (!edit.Edits() && !edit.HasLook()) {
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
