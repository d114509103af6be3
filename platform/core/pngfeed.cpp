/*
 * Turns a PNG held in memory into the byte stream a libspng decoder pulls through Read, with the
 * image data already inflated. The constructor finds where the image data starts and readies zlib;
 * nothing is inflated until Read has passed on the bytes before it. From then on nextPiece builds
 * one chunk at a time in m_piece, and Read copies it out in whatever lengths are asked for. m_z
 * and m_code carry the zlib state from piece to piece and on into Finish, which must therefore
 * come after the rows are read.
 */
#include "pngfeed.h"

#include "core/codecs.h"
#include "core/pngchunks.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <spng.h>

namespace
{
constexpr std::size_t BlockBytes = 65535; // a stored block's most

// PNG chunk lengths and CRCs are big-endian, unlike the lengths inside a deflate block.
void put32(unsigned char *at, quint32 v)
{
    qToBigEndian(v, at);
}
} // namespace

TPngFeed::TPngFeed(const QByteArray &pixels, qint64 rawBytes)
    : m_pixels(pixels), m_rawBytes(rawBytes)
{
    // inflateInit reads the allocator fields and next_in, so they must be null beforehand.
    std::memset(&m_z, 0, sizeof m_z);
    // Split wrote the chunks before the image data; they pass to the decoder as they are.
    const QByteArrayView data = PngChunks::ImageData(pixels);
    // The 8 bytes stepped back over are the IDAT chunk's length and type, which nextPiece writes
    // anew.
    m_prefixEnd = data.isNull() ? pixels.size() : (data.data() - pixels.constData()) - 8;
    if (inflateInit(&m_z) != Z_OK) {
        m_failure = QStringLiteral("out of memory");
        // Any code but Z_OK keeps nextPiece from calling inflate on a stream that was not set up.
        m_code = Z_MEM_ERROR;
        return;
    }
    m_started = true;
    m_z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    m_z.avail_in = uInt(data.size());
    m_piece.reserve(8 + 2 + 5 + BlockBytes + 4 + 4);
}

TPngFeed::~TPngFeed()
{
    if (m_started)
        inflateEnd(&m_z);
}

// The next IDAT chunk: one stored block of the rows (the first after the zlib header, the
// last with a check value the decoder is told not to heed), or once they are all given, IEND.
void TPngFeed::nextPiece()
{
    m_pieceAt = 0;
    m_piece.clear();
    if (m_lastBlock) {
        m_piece.resize(12);
        put32(m_piece.data(), 0);
        std::memcpy(m_piece.data() + 4, "IEND", 4);
        put32(m_piece.data() + 8, 0xAE426082u);
        m_ended = true;
        return;
    }
    // Taken before m_produced grows, since it decides the header's size here and its bytes below.
    const bool first = m_produced == 0;
    const std::size_t head = 8 + (first ? 2 : 0) + 5;
    // Rows of 100000 bytes give a block of 65535, then a last one of 34465.
    const std::size_t want = std::size_t(std::min<qint64>(BlockBytes, m_rawBytes - m_produced));
    m_piece.resize(head + want + 8);
    unsigned char *block = m_piece.data() + head;
    m_z.next_out = block;
    m_z.avail_out = uInt(want);
    while (m_z.avail_out > 0 && m_code == Z_OK) {
        m_code = inflate(&m_z, Z_NO_FLUSH);
        // Input used up: the code stays Z_BUF_ERROR, which ends the loop and is reported below as
        // data that ends early.
        if (m_code == Z_BUF_ERROR && m_z.avail_in == 0)
            break;
        if (m_code == Z_BUF_ERROR)
            m_code = Z_OK;
    }
    const std::size_t got = want - m_z.avail_out;
    m_produced += qint64(got);
    // An error met once the block is full is no failure here; m_code keeps it for Finish. A
    // failure set earlier is not overwritten.
    if (got < want && m_code != Z_STREAM_END && m_failure.isEmpty())
        m_failure = m_code == Z_BUF_ERROR || m_code == Z_OK
                        ? QStringLiteral("its image data ends before its last row")
                        : QStringLiteral("its image data cannot be inflated (zlib: %1)")
                              .arg(QString::fromUtf8(m_z.msg ? m_z.msg : "invalid data"));
    // A stream short of the rows ends early: the decoder says so.
    m_lastBlock = m_produced == m_rawBytes || got < want;
    // The headers go in front of the rows already inflated in place. The block's length is
    // little-endian, followed by its complement: 34465 (0x86A1) is written A1 86 5E 79.
    unsigned char *p = m_piece.data();
    std::memcpy(p + 4, "IDAT", 4);
    p += 8;
    if (first) {
        *p++ = 0x78; // deflate, 32 KB window
        *p++ = 0x01;
    }
    *p++ = m_lastBlock ? 1 : 0; // stored
    *p++ = static_cast<unsigned char>(got & 0xFF);
    *p++ = static_cast<unsigned char>(got >> 8);
    *p++ = static_cast<unsigned char>(~got & 0xFF);
    *p++ = static_cast<unsigned char>((~got >> 8) & 0xFF);
    std::size_t end = head + got;
    if (m_lastBlock)
        end += 4;            // the check value, not heeded
    m_piece.resize(end + 4); // and the CRC, likewise
    // The length leaves out the chunk's own length, type and CRC: that last block counts 5 + 34465
    // + 4 = 34474.
    put32(m_piece.data(), quint32(end - 8));
}

int TPngFeed::Read(spng_ctx *, void *user, void *into, std::size_t length)
{
    auto *feed = static_cast<TPngFeed *>(user);
    auto *out = static_cast<unsigned char *>(into);
    while (length > 0) {
        if (feed->m_prefixAt < feed->m_prefixEnd) {
            const std::size_t n =
                std::min<std::size_t>(length, std::size_t(feed->m_prefixEnd - feed->m_prefixAt));
            std::memcpy(out, feed->m_pixels.constData() + feed->m_prefixAt, n);
            feed->m_prefixAt += qint64(n);
            out += n;
            length -= n;
            continue;
        }
        // Also true at the very start, when the piece is empty. nextPiece leaves at least 12
        // bytes, so the loop advances.
        if (feed->m_pieceAt == feed->m_piece.size()) {
            if (feed->m_ended)
                return SPNG_IO_EOF;
            feed->nextPiece();
        }
        const std::size_t n = std::min(length, feed->m_piece.size() - feed->m_pieceAt);
        std::memcpy(out, feed->m_piece.data() + feed->m_pieceAt, n);
        feed->m_pieceAt += n;
        out += n;
        length -= n;
    }
    return 0;
}

QStringList TPngFeed::Finish()
{
    if (!m_failure.isEmpty() || m_produced < m_rawBytes)
        return {};
    const qint64 limit = 2 * m_rawBytes;
    qint64 total = m_produced;
    // Z_OK means that the rows were complete before zlib reported the stream's end.
    if (m_code == Z_OK)
        m_code = PngChunks::InflateOn(m_z, total, limit);
    QStringList out;
    if (total > limit) {
        out << QStringLiteral("its image data holds more than twice what its rows need; the rest "
                              "is not read");
        return out;
    }
    const QString message = QString::fromUtf8(m_z.msg ? m_z.msg : "invalid data");
    const QString extra =
        total > m_rawBytes
            ? QStringLiteral("%1 bytes more than its rows need").arg(total - m_rawBytes)
            : QString();
    // zlib gives Z_DATA_ERROR for other damage too; its message alone tells a wrong check value
    // apart.
    if (m_code == Z_DATA_ERROR && message == QLatin1String("incorrect data check"))
        throw Codecs::Failure{
            QStringLiteral("its image data's check value is wrong%1 (the file is "
                           "damaged)")
                .arg(extra.isEmpty() ? QString() : QStringLiteral(", after ") + extra)};
    if (!extra.isEmpty())
        out << QStringLiteral("its image data holds %1; they are ignored").arg(extra);
    if (m_code == Z_DATA_ERROR)
        out << QStringLiteral("its image data is damaged after the picture's last row (zlib: %1)")
                   .arg(message);
    else if (m_code != Z_STREAM_END)
        out << QStringLiteral("its image data ends without its check value");
    else if (m_z.avail_in > 0)
        out << QStringLiteral("%1 bytes follow the end of its image data; they are ignored")
                   .arg(m_z.avail_in);
    return out;
}
