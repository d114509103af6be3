/*
 * Lists a folder's readable pictures in natural name order and steps from one to its neighbour.
 * The list is read afresh from the folder or handed in by the caller, who must have it in the same
 * order for the binary search. The current picture need not be in it.
 */
#include "core/photofolder.h"

#include "core/formats.h"
#include "core/naturalorder.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace PhotoFolder
{
QStringList Photos(const QString &folder)
{
    QStringList out;
    const QDir dir(folder);
    for (const QFileInfo &file : dir.entryInfoList(QDir::Files | QDir::Readable)) {
        const TFormat *format = Formats::BySuffix(file.fileName());
        if (format && format->Reads)
            out << file.fileName();
    }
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
