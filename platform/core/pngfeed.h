#pragma once
// A PNG's image data inflated here, for libspng to decode from: the decoder stops inflating
// at the picture's last row, and so never sees a stream that runs on past it, nor (when the
// rows end exactly where the data does) always its check value. Here the stream is inflated
// in large pieces and handed to the decoder as stored deflate blocks, which it copies; once
// the rows are read, what follows them is read too and said. Together no slower than the
// decoder inflating for itself, which it does a row at a time.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>
#include <zlib.h>

struct spng_ctx;

class TPngFeed
{
public:
    // pixels: PngChunks::Split's (signature, IHDR, PLTE, tRNS, one IDAT, IEND), kept by the
    // caller while the feed is used; rawBytes: the filtered rows its header asks for.
    TPngFeed(const QByteArray &pixels, qint64 rawBytes);
    ~TPngFeed();
    TPngFeed(const TPngFeed &) = delete;
    TPngFeed &operator=(const TPngFeed &) = delete;

    // The decoder's reader (spng_set_png_stream, with the user pointer this feed): the file
    // as it was up to its image data, then the rows in stored blocks, then IEND.
    static int Read(spng_ctx *ctx, void *user, void *into, std::size_t length);

    // Why the rows could not be inflated (the decoder then fails too); empty if they could.
    QString Failure() const { return m_failure; }

    // Once the rows are read: what follows them, inflated no further than twice what the rows
    // need. Damage (a wrong check value, which covers the rows too) is thrown as
    // Codecs::Failure; the rest is returned, to be said.
    QStringList Finish();

private:
    void nextPiece();

    const QByteArray &m_pixels;
    qint64 m_rawBytes;
    qint64 m_produced = 0;
    qint64 m_prefixAt = 0, m_prefixEnd = 0;
    z_stream m_z;
    int m_code = Z_OK;
    bool m_started = false, m_lastBlock = false, m_ended = false;
    QString m_failure;
    std::vector<unsigned char> m_piece;
    std::size_t m_pieceAt = 0;
};
