#include "library/looklibrary.h"

#include "core/naturalorder.h"
#include "engine/lookfile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <algorithm>

namespace LookLibrary
{
bool IsLibraryLook(const QString &fileName)
{
    if (IsCubeName(fileName))
        return true;
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix != QLatin1String("png") && suffix != QLatin1String("tif") &&
        suffix != QLatin1String("tiff") && suffix != QLatin1String("jpg"))
        return false;
    return IsHaldSize(QImageReader(fileName).size());
}

QString CubeTitle(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The TITLE comes before the data: a few lines are enough.
    for (int i = 0; i < 32 && !file.atEnd(); ++i) {
        QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
        if (line.startsWith(QChar(0xFEFF)))
            line.remove(0, 1);
        if (!line.startsWith(QLatin1String("TITLE"), Qt::CaseSensitive))
            continue;
        line = line.mid(5).trimmed();
        if (line.size() >= 2 && line.startsWith('"') && line.endsWith('"'))
            line = line.mid(1, line.size() - 2);
        return line.trimmed();
    }
    return {};
}

void SortByName(QList<TLibraryLook> &looks)
{
    std::stable_sort(looks.begin(), looks.end(), [&](const TLibraryLook &a, const TLibraryLook &b) {
        if (const int n = NaturalCompare(a.Name, b.Name); n != 0)
            return n < 0;
        return a.File < b.File;
    });
}

QList<TLibraryLook> Find(const QString &folder)
{
    QList<TLibraryLook> looks;
    const QDir root(folder);
    if (!root.exists())
        return looks;
    const QString top = QFileInfo(root.absolutePath()).fileName();
    QDirIterator it(root.absolutePath(), QDir::Files | QDir::Readable,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!IsLibraryLook(file))
            continue;
        TLibraryLook look;
        look.File = QFileInfo(file).absoluteFilePath();
        const QString sub = root.relativeFilePath(QFileInfo(file).absolutePath());
        look.Group = sub == QLatin1String(".") ? top : top + QLatin1Char('/') + sub;
        look.Name = IsCubeName(file) ? CubeTitle(file) : QString();
        if (look.Name.isEmpty())
            look.Name = QFileInfo(file).completeBaseName();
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
