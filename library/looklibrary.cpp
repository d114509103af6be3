/*
 * Finds the looks under a folder and describes each with a path, a group, a name and, where it
 * cannot be read, the reason. Find walks the tree with a directory iterator and makes a second
 * pass over each folder it can read, to pick up names that do not decode. Both passes fill one
 * list, which is sorted at the end; SortByName reorders such a list without regard to groups.
 */
#include "library/looklibrary.h"

#include "core/bitmap.h"
#include "core/naturalorder.h"
#include "engine/lookfile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <QStringDecoder>

#include <algorithm>

#include <dirent.h>

namespace LookLibrary
{
bool IsLibraryLook(const QString &fileName)
{
    // Regular files only: a pipe or a device named like a look would never be done reading.
    if (!IsLookName(fileName) || !QFileInfo(fileName).isFile())
        return false;
    // A .cube is accepted by its name, without being opened; only other look names have their
    // picture size read.
    return IsCubeName(fileName) || IsHaldSize(BitmapCodecs::PeekSize(fileName));
}

QString CubeTitle(const QString &fileName)
{
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    // The TITLE comes before the data: a few lines are enough.
    for (int i = 0; i < 32 && !file.atEnd(); ++i) {
        // A line longer than 4096 bytes comes back in pieces, and each piece counts as one of the
        // 32 reads.
        QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
        // A byte order mark at the start of the file would keep the keyword from being recognised.
        if (line.startsWith(QChar(0xFEFF)))
            line.remove(0, 1);
        if (!line.startsWith(QLatin1String("TITLE"), Qt::CaseSensitive))
            continue;
        // TITLE "Warm Film" gives Warm Film. The quotes are removed only as a pair, and the first
        // TITLE line decides even when its text is empty.
        line = line.mid(5).trimmed();
        if (line.size() >= 2 && line.startsWith('"') && line.endsWith('"'))
            line = line.mid(1, line.size() - 2);
        return line.trimmed();
    }
    return {};
}

void SortByName(QList<TLibraryLook> &looks)
{
    // The path settles equal names, so the order does not depend on how the directory happened to
    // be listed.
    std::stable_sort(looks.begin(), looks.end(), [&](const TLibraryLook &a, const TLibraryLook &b) {
        if (const int n = NaturalCompare(a.Name, b.Name); n != 0)
            return n < 0;
        return a.File < b.File;
    });
}

namespace
{
// The looks of a folder whose names are not UTF-8: the directory listing leaves them out, as
// they cannot be opened by any name the program holds. Listed with the reason.
void undecodable(const QString &folder, const QString &group, QList<TLibraryLook> &looks)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        // A new decoder for each name, because hasError stays set once a bad sequence was met and
        // would condemn the names after it.
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString name = decode(QByteArray(entry->d_name));
        // Names that decode without error are left to the iterator in Find, so no look is listed
        // twice. Bad bytes become replacement characters, which leaves the extension readable for
        // the name test.
        if (!decode.hasError() || !IsLookName(name))
            continue;
        TLibraryLook look;
        // Contains the replacement characters, so it serves for display and sorting but does not
        // name the file on disk.
        look.File = folder + QLatin1Char('/') + name;
        look.Group = group;
        look.Name = QFileInfo(name).completeBaseName();
        look.Problem = QStringLiteral("Cannot load %1: its name is not valid UTF-8 (rename it to "
                                      "open it)")
                           .arg(QDir::toNativeSeparators(look.File));
        looks.append(look);
    }
    ::closedir(dir);
}
} // namespace

QList<TLibraryLook> Find(const QString &folder)
{
    QList<TLibraryLook> looks;
    const QDir root(folder);
    if (!root.exists())
        return looks;
    const QString top = QFileInfo(root.absolutePath()).fileName();
    // With the root /photos/Film, a look directly in it gets the group Film and one in
    // /photos/Film/Kodak gets Film/Kodak.
    auto groupOf = [&](const QString &folder) {
        const QString sub = root.relativeFilePath(folder);
        return sub == QLatin1String(".") ? top : top + QLatin1Char('/') + sub;
    };
    // The iterator yields what is below the root but not the root itself, so the root's own
    // undecodable names are gathered here.
    undecodable(root.absolutePath(), top, looks);
    // Files and folders alike, readable or not: what cannot be read is listed with the reason
    // (named, greyed), never left out without a word.
    QDirIterator it(root.absolutePath(),
                    QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString file = it.next();
        const QFileInfo info(file);
        TLibraryLook look;
        look.File = info.absoluteFilePath();
        look.Group = groupOf(info.absolutePath());
        look.Name = info.completeBaseName();
        if (info.isDir()) {
            // Listing a folder needs the read permission and reaching its files the execute
            // permission. A folder with both adds no entry of its own, as the iterator goes on
            // into it.
            if (info.isReadable() && info.isExecutable()) {
                undecodable(look.File, groupOf(look.File), looks);
                continue;
            }
            look.Name = info.fileName();
            look.Problem = QStringLiteral("Cannot read the looks in %1: permission denied")
                               .arg(QDir::toNativeSeparators(look.File));
        } else if (!IsLookName(file)) {
            // Dropped before the checks below, so that a pipe or a locked file with an unrelated
            // name is not reported as a problem.
            continue;
        } else if (!info.isFile()) {
            look.Problem = QStringLiteral("Cannot load %1: it is not a regular file (a pipe, a "
                                          "device or a link to nothing); it is not opened")
                               .arg(QDir::toNativeSeparators(look.File));
        } else if (!info.isReadable()) {
            look.Problem = QStringLiteral("Cannot load %1: permission denied")
                               .arg(QDir::toNativeSeparators(look.File));
        } else if (!IsLibraryLook(file)) {
            // A picture of a suitable type whose size is not a Hald image's, such as an ordinary
            // photo, is left out without a Problem.
            continue;
        } else if (IsCubeName(file)) {
            if (const QString title = CubeTitle(file); !title.isEmpty())
                look.Name = title;
        }
        looks.append(look);
    }
    std::stable_sort(looks.begin(), looks.end(), [&](const TLibraryLook &a, const TLibraryLook &b) {
        if (const int g = NaturalCompare(a.Group, b.Group); g != 0)
            return g < 0;
        if (const int n = NaturalCompare(a.Name, b.Name); n != 0)
            return n < 0;
        return a.File < b.File;
    });
    return looks;
}
} // namespace LookLibrary
