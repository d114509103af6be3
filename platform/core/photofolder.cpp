#include "core/photofolder.h"

#include "core/formats.h"
#include "core/naturalorder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PhotoFolder
{
QStringList Photos(const QString &folder)
{
    // Listed by the names' bytes, so that a file whose name is not UTF-8 is among them (as
    // the folder lists it, its bytes replaced): the readable files, hidden ones left out.
    QStringList out;
    const QDir dir(folder);
    DIR *listing = ::opendir(QFile::encodeName(dir.absolutePath()).constData());
    if (!listing)
        return out;
    const int at = ::dirfd(listing);
    while (const dirent *entry = ::readdir(listing)) {
        const QString name = QFile::decodeName(entry->d_name);
        const TFormat *format = Formats::BySuffix(name);
        struct stat st;
        if (entry->d_name[0] != '.' && format && format->Reads() &&
            ::fstatat(at, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode) &&
            ::faccessat(at, entry->d_name, R_OK, 0) == 0)
            out << name;
    }
    ::closedir(listing);
    std::sort(out.begin(), out.end(), NaturalLess);
    for (QString &name : out)
        name = dir.absoluteFilePath(name);
    return out;
}

QString Beside(const QString &current, int direction)
{
    return Beside(Photos(QFileInfo(current).absolutePath()), current, direction);
}

QString Beside(const QStringList &photos, const QString &current, int direction)
{
    const QFileInfo info(current);
    QStringList names;
    for (const QString &p : photos)
        names << QFileInfo(p).fileName();
    const QString name = info.fileName();
    // The first name not before the current one; the current one itself when it is there.
    const auto at = std::lower_bound(names.begin(), names.end(), name, NaturalLess);
    const qsizetype here = at - names.begin();
    const bool present = at != names.end() && *at == name;
    // If the current name is gone, its place already holds the next one: with 3 missing from 1, 2,
    // 4, forward gives 4, back gives 2.
    const qsizetype next = direction > 0 ? here + (present ? 1 : 0) : here - 1;
    return next >= 0 && next < photos.size() ? photos[next] : QString();
}
} // namespace PhotoFolder

QByteArray PhotoFolder::NameBytes(const QString &fileName)
{
    const QFileInfo info(fileName);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return {};
    QByteArray found;
    int matches = 0;
    while (const dirent *entry = ::readdir(dir))
        if (QFile::decodeName(entry->d_name) == info.fileName() && ++matches == 1)
            found = folder + '/' + entry->d_name;
    ::closedir(dir);
    return matches == 1 ? found : QByteArray();
}
