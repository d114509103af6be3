// Small readers of a file's structure that need no metadata library: a JPEG's APPn segments
// and the EXIF orientation (read on its own, so no metadata failure can turn a picture).

#include "core/metadata.h"

#include <QtEndian>

// Walks the segments from the start-of-image marker and returns the APPn payloads in file order.
// Damage ends the walk, keeping those already found.
QList<JpegSegments::Segment> JpegSegments::Read(const QByteArray &file)
{
    QList<Segment> out;
    const auto *p = reinterpret_cast<const unsigned char *>(file.constData());
    const qsizetype size = file.size();
    if (size < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return out;
    qsizetype at = 2;
    while (at + 4 <= size) {
        if (p[at] != 0xFF)
            break;
        const int marker = p[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        // These markers stand alone, with no length field to skip.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        // After start of scan comes compressed data, which cannot be walked as segments.
        if (marker == 0xDA || marker == 0xD9)
            break;
        const int length = p[at + 2] << 8 | p[at + 3];
        // The length includes its own two bytes, so less than 2 is invalid. A length of 16 means
        // 14 payload bytes and a step of 18.
        if (length < 2 || at + 2 + length > size)
            break;
        if (marker >= 0xE0 && marker <= 0xEF)
            out.append({marker, file.mid(at + 4, length - 2)});
        at += 2 + length;
    }
    return out;
}

int ExifOrientation::Read(const QByteArray &tiff)
{
    const auto *p = reinterpret_cast<const unsigned char *>(tiff.constData());
    const qsizetype size = tiff.size();
    if (size < 8)
        return 1;
    const bool little = p[0] == 'I' && p[1] == 'I';
    if (!little && !(p[0] == 'M' && p[1] == 'M'))
        return 1;
    auto u16 = [&](qsizetype at) {
        return little ? qFromLittleEndian<quint16>(p + at) : qFromBigEndian<quint16>(p + at);
    };
    auto u32 = [&](qsizetype at) {
        return little ? qFromLittleEndian<quint32>(p + at) : qFromBigEndian<quint32>(p + at);
    };
    if (u16(2) != 42)
        return 1;
    // Held in 64 bits so that a large 32-bit offset cannot wrap in the sums below.
    const qint64 ifd = u32(4);
    if (ifd < 8 || ifd + 2 > size)
        return 1;
    const int count = u16(ifd);
    for (int i = 0; i < count; ++i) {
        const qint64 entry = ifd + 2 + qint64(i) * 12;
        if (entry + 12 > size)
            break;
        // Needs a 16-bit value (type 3), which is stored inside the entry at byte 8.
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3 && u32(entry + 4) >= 1) {
            const int o = u16(entry + 8);
            return o >= 1 && o <= 8 ? o : 1;
        }
    }
    return 1;
}
