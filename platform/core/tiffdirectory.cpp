/*
 * Lists the first directory of a classic TIFF held in memory, in either byte order, and
 * neutralises entries whose data would run past the end of the file. WithoutBrokenTags patches a
 * copy in place at the positions First recorded, so no other offset in the file moves. It returns
 * an empty array when `dropped` is empty.
 */
#include "core/tiffdirectory.h"

#include <QtEndian>

namespace TiffDirectory
{
namespace
{
bool littleEndian(const QByteArray &file)
{
    return file.startsWith(QByteArray("II*\0", 4));
}
} // namespace

qint64 Entry::DataBytes() const
{
    static const int typeSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return (Type < 14 ? typeSizes[Type] : 1) * qint64(Count);
}

QList<Entry> First(const QByteArray &file)
{
    const bool little = littleEndian(file);
    if (file.size() < 8 || (!little && !file.startsWith(QByteArray("MM\0*", 4))))
        return {};
    const auto *p = reinterpret_cast<const uchar *>(file.constData());
    auto u16 = [&](qint64 at) {
        return little ? qFromLittleEndian<quint16>(p + at) : qFromBigEndian<quint16>(p + at);
    };
    auto u32 = [&](qint64 at) {
        return little ? qFromLittleEndian<quint32>(p + at) : qFromBigEndian<quint32>(p + at);
    };
    const qint64 ifd = u32(4);
    if (ifd + 2 > file.size())
        return {};
    QList<Entry> entries;
    const int count = u16(ifd);
    for (int i = 0; i < count; ++i) {
        const qint64 at = ifd + 2 + qint64(i) * 12;
        // A directory cut short still gives the entries that are whole.
        if (at + 12 > file.size())
            break;
        entries.append({u16(at), u16(at + 2), u32(at + 4), u32(at + 8), qsizetype(at)});
    }
    return entries;
}

QByteArray WithoutBrokenTags(const QByteArray &file, QStringList *dropped)
{
    const bool little = littleEndian(file);
    QByteArray out = file;
    for (const Entry &e : First(file)) {
        const qint64 size = e.DataBytes();
        // Up to four bytes lie in the entry itself; beyond that Value is an offset. Three 2-byte
        // numbers at offset 996 of a 1000-byte file end at 1002, so that entry is replaced.
        if (size <= 4 || qint64(e.Value) + size <= file.size())
            continue;
        if (little) {
            qToLittleEndian(quint16(65000), out.data() + e.At);
            qToLittleEndian(quint32(0), out.data() + e.At + 4);
        } else {
            qToBigEndian(quint16(65000), out.data() + e.At);
            qToBigEndian(quint32(0), out.data() + e.At + 4);
        }
        *dropped << (e.Tag == 34675 ? QStringLiteral("colour profile")
                                    : QStringLiteral("tag %1").arg(e.Tag));
    }
    return dropped->isEmpty() ? QByteArray() : out;
}
} // namespace TiffDirectory
