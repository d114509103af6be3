// A JPEG of a picture held whole, encoded in strips side by side: each strip by an encoder of
// its own (JpegRowWriter, which marks a restart at each row of blocks), their entropy-coded
// data joined at those markers, renumbered, behind the first strip's headers.

#include "core/codecs.h"

#include <QtEndian>

#include <algorithm>

namespace
{
// One strip's encoded bytes, made by an encoder of its own (the ICC profile in the first's).
QByteArray encodeStrip(const uchar *rows, qsizetype stride, int width, int count, int quality,
                       const QByteArray &icc, bool fullChroma)
{
    Codecs::JpegRowWriter writer(width, count, quality, icc, fullChroma);
    writer.Write(rows, stride, count);
    return writer.Finish();
}

// Where a file's entropy-coded data starts (after its scan's header), and where its frame's
// header is; -1 where it holds neither as the encoder writes them.
struct TLayout {
    qsizetype Frame = -1, Data = -1;
};
TLayout layoutOf(const QByteArray &b)
{
    TLayout l;
    qsizetype at = 2;
    while (at + 4 <= b.size() && uchar(b[at]) == 0xFF) {
        const int marker = uchar(b[at + 1]);
        const qsizetype next = at + 2 + qFromBigEndian<quint16>(b.constData() + at + 2);
        if (marker == 0xC0)
            l.Frame = at;
        if (marker == 0xDA) {
            l.Data = next;
            break;
        }
        at = next;
    }
    return l;
}
} // namespace

Codecs::JpegStrips::JpegStrips(int width, int height, int stripRows, int quality,
                               const QByteArray &iccProfile, bool fullChroma)
    : m_width(width), m_height(height), m_stripRows(stripRows), m_quality(quality),
      m_icc(iccProfile), m_fullChroma(fullChroma),
      m_strips(std::size_t((height + stripRows - 1) / stripRows))
{
}

int Codecs::JpegStrips::Strips() const
{
    return int(m_strips.size());
}

void Codecs::JpegStrips::Write(int strip, const uchar *rows, qsizetype stride)
{
    const int count = std::min(m_stripRows, m_height - strip * m_stripRows);
    m_strips[std::size_t(strip)] = encodeStrip(rows, stride, m_width, count, m_quality,
                                               strip == 0 ? m_icc : QByteArray(), m_fullChroma);
}

QByteArray Codecs::JpegStrips::Finish()
{
    // The first strip's headers, its frame the whole picture's height; then each strip's data,
    // a restart marker between them, the strip's own markers numbered on from the rows before
    // it (a restart at each row of blocks, counted modulo 8 from 0).
    QByteArray out;
    const int blockRows = m_fullChroma ? 8 : 16;
    for (std::size_t k = 0; k < m_strips.size(); ++k) {
        const QByteArray &strip = m_strips[k];
        const TLayout l = layoutOf(strip);
        if (l.Frame < 0 || l.Data < 0 || !strip.endsWith("\xFF\xD9"))
            throw Failure{QStringLiteral("its encoder wrote a strip it cannot join")};
        if (k == 0) {
            out = strip.left(l.Data);
            qToBigEndian(quint16(m_height), out.data() + l.Frame + 5);
        }
        const int before = int(k) * m_stripRows / blockRows; // rows of blocks before the strip
        if (k > 0) {
            out += char(0xFF);
            out += char(0xD0 + (before - 1) % 8);
        }
        const qsizetype from = out.size();
        out.append(strip.constData() + l.Data, strip.size() - l.Data - 2);
        for (qsizetype i = from; i + 1 < out.size(); ++i)
            if (uchar(out[i]) == 0xFF) {
                const int next = uchar(out[i + 1]);
                if (next >= 0xD0 && next <= 0xD7)
                    out[i + 1] = char(0xD0 + (next - 0xD0 + before) % 8);
                ++i; // a stuffed zero or the marker's number: never a marker's first byte
            }
    }
    out += "\xFF\xD9";
    return out;
}
