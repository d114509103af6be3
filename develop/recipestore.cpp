#include "develop/recipestore.h"

#include "core/sidecar.h"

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
    if (identity.isEmpty())
        return std::nullopt;
    TRecipe recipe;
    try {
        // A look file named relative to the sidecar is in the photo's folder.
        const std::optional<QByteArray> beside = Sidecar::Read(photoFile, false).Recipe;
        if (beside && !beside->isEmpty())
            recipe = Recipes::FromJson(*beside, Sidecar::NameFor(photoFile));
        else if (QFile::exists(file))
            recipe = Recipes::Read(file);
        else
            return std::nullopt;
    } catch (const std::exception &) {
        return std::nullopt; // a damaged entry is no edit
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

bool Remember(const QString &photoFile, const TRecipe &edit, QString *why)
{
    return RememberFor(Identity(photoFile), photoFile, edit, why);
}

bool RememberFor(const QString &identity, const QString &photoFile, const TRecipe &edit,
                 QString *why)
{
    const QString file = fileOfIdentity(identity);
    if (file.isEmpty())
        return true;
    {
        HeldLooks &held = heldLooks();
        QMutexLocker lock(&held.Mutex);
        if (edit.HeldLook)
            held.Looks.insert(identity, edit.HeldLook);
        else
            held.Looks.remove(identity);
    }
    // A look given to the photo is its own, and kept as an edit is.
    const bool nothing = !edit.Edits() && !edit.HasLook();
    // Beside the photo, when it is still the file the edit was made on (else the data folder
    // keeps it for the file as it was, which no photo is now: nothing to say).
    const bool same = Identity(photoFile) == identity;
    if (same) {
        try {
            const std::optional<QByteArray> before = Sidecar::Read(photoFile, false).Recipe;
            if (!(nothing && !before))
                Sidecar::Write(photoFile, {std::nullopt, std::nullopt,
                                           nothing ? QByteArray() : Recipes::ToJson(edit)});
            QFile::remove(file);
            return true;
        } catch (const std::exception &e) {
            if (why)
                *why = ExceptionMessage(e);
        }
    }
    if (nothing) {
        QFile::remove(file);
        return !same;
    }
    // Whole or not at all, but without waiting for the disk: this runs at every step.
    QDir().mkpath(Folder());
    QSaveFile out(file);
    if (out.open(QIODevice::WriteOnly) && out.write(Recipes::ToJson(edit)) >= 0)
        out.commit();
    return !same;
}
} // namespace RecipeStore
