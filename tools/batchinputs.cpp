#include "batchinputs.h"

#include <QFile>

#include <fcntl.h>

#include <algorithm>
#include <cstdio>

namespace Batch
{
namespace
{
bool validUtf8(const QByteArray &bytes)
{
    return QString::fromUtf8(bytes).toUtf8() == bytes;
}

// An input named by bytes that are not UTF-8: opened by them, and known by its descriptor.
QString byBytes(const QByteArray &name, Options &o)
{
    if (validUtf8(name))
        return QFile::decodeName(name);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QFile::decodeName(name); // refused by the run, for what it is
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
    o.ShownAs.insert(path, QString::fromLatin1(name));
    return path;
}
} // namespace

QString GatherInputs(Options &o, const QList<QByteArray> &arguments)
{
    // Arguments not UTF-8 reached the options with their bytes replaced: found again by that.
    QMultiHash<QString, QByteArray> raw;
    for (const QByteArray &a : arguments)
        if (!validUtf8(a))
            raw.insert(QFile::decodeName(a), a);
    for (QString &input : o.Inputs)
        if (input.contains(QChar::ReplacementCharacter) && raw.contains(input)) {
            const QByteArray bytes = raw.take(input);
            input = byBytes(bytes, o);
        }
    if (!o.FilesFrom.isEmpty()) {
        QFile list;
        const bool standardInput = o.FilesFrom == QLatin1String("-");
        if (standardInput)
            list.open(stdin, QIODevice::ReadOnly);
        else
            list.setFileName(o.FilesFrom);
        if (!standardInput && !list.open(QIODevice::ReadOnly))
            return QString("--files-from %1: %2").arg(o.FilesFrom, list.errorString());
        const QByteArray all = list.readAll();
        for (QByteArray name : all.split(o.NulSeparated ? '\0' : '\n')) {
            if (!o.NulSeparated && name.endsWith('\r'))
                name.chop(1);
            if (!name.isEmpty())
                o.Inputs << byBytes(name, o);
        }
    }
    o.Counted = int(o.Inputs.size());
    o.Numbers.clear();
    if (o.Shards <= 0)
        return {};
    // The same parts on every machine: by the bytes of the names, not a locale's order; each
    // numbered as it stands in the list (as one run over the list numbers it).
    struct Named {
        QByteArray Bytes;
        int Number;
    };
    QList<Named> named;
    for (qsizetype i = 0; i < o.Inputs.size(); ++i)
        named.append({QFile::encodeName(o.Inputs[i]), int(i + 1)});
    std::stable_sort(named.begin(), named.end(),
                     [](const Named &a, const Named &b) { return a.Bytes < b.Bytes; });
    const qsizetype n = named.size();
    const qsizetype from = n * (o.Shard - 1) / o.Shards, to = n * o.Shard / o.Shards;
    QList<Named> part = named.mid(from, to - from);
    // Written in the order given.
    std::sort(part.begin(), part.end(),
              [](const Named &a, const Named &b) { return a.Number < b.Number; });
    const QStringList all = o.Inputs;
    o.Inputs.clear();
    for (const Named &input : part) {
        o.Inputs << all[input.Number - 1];
        o.Numbers << input.Number;
    }
    return {};
}

int ChooseInputs(Options &o)
{
    if (o.Selection.IsAll())
        return 0;
    QStringList kept;
    QList<int> numbers;
    for (qsizetype i = 0; i < o.Inputs.size(); ++i)
        if (o.Selection.Selects(Culling::Of(o.Inputs[i]))) {
            kept << o.Inputs[i];
            numbers << (o.Numbers.isEmpty() ? int(i + 1) : o.Numbers[i]);
        }
    const int left = int(o.Inputs.size() - kept.size());
    o.Inputs = kept;
    o.Numbers = numbers;
    return left;
}
} // namespace Batch
