/*
 * Takes a PNG apart chunk by chunk and rebuilds it as two smaller PNG streams, one for the pixel
 * decoder and one for the metadata reader. Split does this in one pass: damage to anything the
 * pixels depend on throws Codecs::Failure, while a bad or oversized metadata chunk is dropped with
 * a warning. Metadata is inflated only to measure it, through InflateOn, and kept in its
 * compressed form. The other functions work out the size of the unpacked rows, find the image data
 * in a rebuilt stream, and give a nameless colour profile a name.
 */
#include "core/pngchunks.h"

#include "core/codecs.h"

#include <QtEndian>

#include <cstring>
#include <libdeflate.h>
#include <zlib.h>

namespace
{
// The array also holds the literal's closing zero, so users pass the length 8 themselves.
constexpr char Signature[] = "\x89PNG\r\n\x1a\n";

[[noreturn]] void damaged(const QString &why)
{
    throw Codecs::Failure{why + QStringLiteral(" (the file is damaged)")};
}

void putChunk(QByteArray &out, const char *type, const char *data, qint64 size)
{
    uchar head[8];
    qToBigEndian(quint32(size), head);
    std::memcpy(head + 4, type, 4);
    out.append(reinterpret_cast<const char *>(head), 8);
    out.append(data, qsizetype(size));
    // The CRC covers the type and the data but not the length, so it starts at head + 4.
    quint32 crc = libdeflate_crc32(0, head + 4, 4);
    crc = libdeflate_crc32(crc, data, std::size_t(size));
    uchar tail[4];
    qToBigEndian(crc, tail);
    out.append(reinterpret_cast<const char *>(tail), 4);
}

// How many bytes a zlib stream inflates to, counting no further than limit + 1; -1 when it
// is not a whole, valid stream.
qint64 inflatedSize(const char *data, qint64 size, qint64 limit)
{
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK)
        return -1;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data));
    // Split has already refused lengths above 0x7FFFFFFF, so the size fits zlib's 32-bit count.
    z.avail_in = uInt(size);
    qint64 total = 0;
    const int code = PngChunks::InflateOn(z, total, limit);
    inflateEnd(&z);
    // Tested before the code: a count stopped at the limit never reaches Z_STREAM_END, and would
    // otherwise be reported as a broken stream instead of an oversized one.
    if (total > limit)
        return total;
    return code == Z_STREAM_END ? total : -1;
}

// Where a metadata chunk's compressed text starts (-1: it is stored plain).
qint64 compressedStart(const QByteArray &type, const char *data, qint64 size)
{
    const char *end = data + size;
    const char *nul = static_cast<const char *>(std::memchr(data, 0, std::size_t(size)));
    // -2 means malformed. Each kind handled here needs a zero byte: the text and profile chunks
    // end their keyword with one, and an eXIf block has one in its TIFF header. An empty chunk
    // fails here too.
    if (!nul)
        return -2;
    // The keyword's zero is followed by one method byte, then the stream: with "ICC Profile" the
    // zero is at 11 and the stream starts at 13.
    if (type == "zTXt" || type == "iCCP")
        return nul + 2 <= end ? (nul + 2 - data) : -2;
    if (type == "iTXt") {
        // After the keyword's zero come a compression flag and a method byte, then two
        // zero-terminated strings, the language and the translated keyword. For "Title", "en" and
        // an empty translation, the zeros are at 5, 10 and 11, so the text starts at 12.
        if (nul + 3 > end)
            return -2;
        if (nul[1] == 0)
            return -1;
        const char *lang = nul + 3;
        const char *langEnd =
            static_cast<const char *>(std::memchr(lang, 0, std::size_t(end - lang)));
        if (!langEnd)
            return -2;
        const char *translated = langEnd + 1;
        const char *translatedEnd =
            static_cast<const char *>(std::memchr(translated, 0, std::size_t(end - translated)));
        return translatedEnd ? (translatedEnd + 1 - data) : -2;
    }
    return -1; // tEXt, eXIf
}

bool isMetadataChunk(const QByteArray &type)
{
    return type == "tEXt" || type == "zTXt" || type == "iTXt" || type == "iCCP" || type == "eXIf";
}
} // namespace

// Inflates whatever input z holds and throws the output away, adding its length to total. The
// limit is tested between calls, so total can pass it by up to one buffer of 65536 bytes. A stream
// cut short ends the loop with a code other than Z_STREAM_END, which callers must check.
int PngChunks::InflateOn(z_stream &z, qint64 &total, qint64 limit)
{
    static thread_local unsigned char scratch[1 << 16];
    int code = Z_OK;
    while (code == Z_OK && total <= limit) {
        z.next_out = scratch;
        z.avail_out = sizeof scratch;
        code = inflate(&z, Z_NO_FLUSH);
        total += qint64(sizeof scratch - z.avail_out);
        if (code == Z_BUF_ERROR && z.avail_in == 0)
            break;
    }
    return code;
}

// The size of the rows once inflated, each with its leading filter byte and its bits rounded up to
// whole bytes. A 10 × 4 picture of one bit per pixel takes 4 × (1 + 2) = 12 bytes.
qint64 PngChunks::RawBytes(quint32 width, quint32 height, int bitDepth, int colourType,
                           bool interlaced)
{
    int channels = 1;
    switch (colourType) {
    case 2:
        channels = 3;
        break;
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        break;
    }
    const qint64 bitsPerPixel = qint64(channels) * bitDepth;
    auto rows = [&](qint64 w, qint64 h) {
        // A pass without columns or rows stores nothing, not even filter bytes.
        return w == 0 || h == 0 ? 0 : h * (1 + (w * bitsPerPixel + 7) / 8);
    };
    if (!interlaced)
        return rows(width, height);
    // Adam7: each pass's first column and row, and its steps.
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    // Each pass's size is rounded up from its first column or row: pass 1 starts at column 4, so a
    // width of 5 gives (5 + 8 - 1 - 4) / 8 = 1 column and a width of 4 gives none.
    qint64 total = 0;
    for (int p = 0; p < 7; ++p)
        total += rows((qint64(width) + dx[p] - 1 - x0[p]) / dx[p],
                      (qint64(height) + dy[p] - 1 - y0[p]) / dy[p]);
    return total;
}

PngChunks::Parts PngChunks::Split(const QByteArray &file)
{
    if (!file.startsWith(QByteArray::fromRawData(Signature, 8)))
        throw Codecs::Failure{QStringLiteral("not a PNG file")};
    Parts parts;
    QByteArray ihdr, idat;
    QList<QPair<QByteArray, QByteArray>> before; // PLTE, tRNS
    QList<QPair<QByteArray, QByteArray>> metadata;
    bool ended = false, idatDone = false, sawIdat = false;
    const char *p = file.constData();
    qint64 at = 8;
    const qint64 size = file.size();
    bool first = true;
    while (at < size) {
        // Length, type and CRC take 12 bytes even when a chunk has no data. The length is then
        // compared with what remains before the data or its CRC is read.
        if (size - at < 12)
            damaged(QStringLiteral("the file ends inside a chunk"));
        const quint32 length = qFromBigEndian<quint32>(p + at);
        const QByteArray type(p + at + 4, 4);
        if (length > 0x7FFFFFFFu || qint64(length) > size - at - 12)
            damaged(QStringLiteral("the file ends inside its %1 chunk")
                        .arg(QString::fromLatin1(type.toPercentEncoding())));
        const char *data = p + at + 8;
        const quint32 stored = qFromBigEndian<quint32>(data + length);
        const bool crcGood = libdeflate_crc32(0, p + at + 4, std::size_t(length) + 4) == stored;
        const QString name = QString::fromLatin1(type.toPercentEncoding());
        // Bit 0x20 is the lower-case bit: a capital first letter marks a chunk the picture cannot
        // be decoded without.
        const bool critical = (type[0] & 0x20) == 0;
        at += 12 + qint64(length);

        if (first && type != "IHDR")
            damaged(QStringLiteral("it does not begin with an IHDR chunk"));
        first = false;
        // tRNS is ancillary by its letter, but it changes the pixels, so a bad CRC is as fatal
        // there as in a critical chunk.
        if ((critical || type == "tRNS") && !crcGood)
            damaged(QStringLiteral("its %1 chunk fails its CRC check").arg(name));
        if (type == "IHDR") {
            if (!ihdr.isEmpty() || length != 13)
                damaged(QStringLiteral("its IHDR chunk is malformed"));
            ihdr = QByteArray(data, 13);
        } else if (type == "IDAT") {
            // idatDone is set by the first non-IDAT chunk after image data, so a further IDAT
            // means the run was broken.
            if (idatDone && sawIdat)
                damaged(QStringLiteral("its image data is split by other chunks"));
            idat.append(data, qsizetype(length));
            sawIdat = true;
        } else if (type == "IEND") {
            // Anything after IEND is ignored.
            ended = true;
            break;
        } else if (type == "PLTE" || type == "tRNS") {
            idatDone = sawIdat;
            before.append({type, QByteArray(data, qsizetype(length))});
        } else if (critical) {
            throw Codecs::Failure{
                QStringLiteral("it has a chunk (%1) this program does not know").arg(name)};
        } else {
            idatDone = sawIdat;
            // Other ancillary chunks go into neither stream, and no warning is given.
            if (!isMetadataChunk(type))
                continue;
            if (!crcGood) {
                parts.Warnings
                    << QStringLiteral("its %1 chunk fails its CRC check and is dropped").arg(name);
                continue;
            }
            // What the chunk will occupy once unpacked: its stored length if plain, otherwise the
            // bytes before the stream plus the inflated size, so 13 + 3000 = 3013.
            qint64 held = length;
            const qint64 start = compressedStart(type, data, length);
            if (start == -2) {
                parts.Warnings
                    << QStringLiteral("its %1 chunk is malformed and is dropped").arg(name);
                continue;
            }
            if (start >= 0) {
                const qint64 inflated =
                    inflatedSize(data + start, length - start, MaxMetadataChunkBytes);
                if (inflated < 0) {
                    parts.Warnings
                        << QStringLiteral("its %1 chunk does not inflate and is dropped").arg(name);
                    continue;
                }
                held = start + inflated;
            }
            if (held > MaxMetadataChunkBytes) {
                parts.Warnings << QStringLiteral(
                                      "its %1 chunk holds more than %2 MB and is dropped")
                                      .arg(name)
                                      .arg(MaxMetadataChunkBytes >> 20);
                continue;
            }
            // The budget is shared by all the metadata chunks in file order; one that does not fit
            // is skipped, and a smaller one after it may still be kept.
            if (parts.MetadataBytes + held > MaxMetadataBytes) {
                parts.Warnings << QStringLiteral("its %1 chunk is dropped: the metadata would hold "
                                                 "more than %2 MB")
                                      .arg(name)
                                      .arg(MaxMetadataBytes >> 20);
                continue;
            }
            parts.MetadataBytes += held;
            metadata.append({type, QByteArray(data, qsizetype(length))});
        }
    }
    if (ihdr.isEmpty())
        damaged(QStringLiteral("it has no IHDR chunk"));
    if (!sawIdat)
        damaged(QStringLiteral("it has no image data"));
    if (!ended)
        damaged(QStringLiteral("it ends before its IEND chunk"));

    const QByteArray signature = QByteArray::fromRawData(Signature, 8);
    parts.ImageDataBytes = idat.size();
    parts.Pixels.reserve(idat.size() + 1024);
    parts.Pixels += signature;
    putChunk(parts.Pixels, "IHDR", ihdr.constData(), 13);
    for (const auto &[type, data] : before)
        putChunk(parts.Pixels, type.constData(), data.constData(), data.size());
    // All the IDAT data becomes a single chunk, which lets ImageData return it as one contiguous
    // view.
    putChunk(parts.Pixels, "IDAT", idat.constData(), idat.size());
    // Pixels now has its own copy, so this one is released before the metadata stream is built.
    idat = QByteArray();
    putChunk(parts.Pixels, "IEND", "", 0);

    // Without metadata Parts::Metadata stays empty. Otherwise it is a PNG with a header but no
    // IDAT, meant for reading metadata only.
    if (!metadata.isEmpty()) {
        parts.Metadata += signature;
        putChunk(parts.Metadata, "IHDR", ihdr.constData(), 13);
        for (const auto &[type, data] : metadata)
            putChunk(parts.Metadata, type.constData(), data.constData(), data.size());
        putChunk(parts.Metadata, "IEND", "", 0);
    }
    return parts;
}

// Returns the first IDAT's data without copying or checking its CRC, or an empty view if there is
// none. The view points into pixels, which must outlive it and stay unmodified.
QByteArrayView PngChunks::ImageData(const QByteArray &pixels)
{
    for (qint64 at = 8; at + 12 <= pixels.size();) {
        const qint64 length = qFromBigEndian<quint32>(pixels.constData() + at);
        if (length > pixels.size() - at - 12)
            break;
        if (std::memcmp(pixels.constData() + at + 4, "IDAT", 4) == 0)
            return QByteArrayView(pixels.constData() + at + 8, length);
        at += 12 + length;
    }
    return {};
}

// Returns the input itself unless an iCCP chunk with an empty name was found.
QByteArray PngChunks::WithProfileName(const QByteArray &file)
{
    static const QByteArray name("ICC Profile");
    QByteArray out = file.left(8);
    qsizetype at = 8;
    bool changed = false;
    while (at + 12 <= file.size()) {
        const qint64 length = qFromBigEndian<quint32>(file.constData() + at);
        if (length > file.size() - at - 12)
            return file; // not a whole file: left as it is
        const QByteArray type = file.mid(at + 4, 4);
        const char *data = file.constData() + at + 8;
        if (type == "iCCP" && length > 0 && data[0] == '\0') {
            // Readers following the standard refuse a profile without a name (1 to 79 bytes).
            const QByteArray named = name + QByteArray(data, qsizetype(length));
            // The old data begins with the zero that ended the empty name, so putting the name in
            // front is enough. The chunk grows by 11 bytes, and putChunk writes the new length and
            // CRC.
            putChunk(out, "iCCP", named.constData(), named.size());
            changed = true;
        } else {
            // Copied whole, with its 12 bytes of framing, so the stored CRC is kept as it was,
            // right or wrong.
            out.append(file.constData() + at, qsizetype(length + 12));
        }
        at += length + 12;
    }
    return changed ? out : file;
}
