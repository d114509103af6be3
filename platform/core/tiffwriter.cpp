// TIFF written by libtiff: Deflate with the horizontal predictor, 8 or 16 bits, strips of
// about 1 MB, several compressed at once over the cores.

#include "core/codecs.h"
#include "core/threading.h"
#include "tiffclient.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

using namespace TiffClient;

struct Codecs::TiffRowWriter::State {
    MemoryFile File;
    TiffPtr Tiff;
    int Width = 0, Height = 0, Samples = 3;
    bool Deep = false, Alpha = false, Straight = false;
    std::size_t RowBytes = 0;
    int RowsPerStrip = 1;
    int Row = 0;                              // rows given so far
    std::vector<std::vector<quint8>> Pending; // whole strips packed, not yet compressed
    std::vector<quint8> Partial;              // the strip being filled
    int Written = 0;                          // strips in the file

    // One row of the caller's pixels as the file holds it: samples packed, then each one's
    // difference from the pixel before (the horizontal predictor, on 16-bit samples as
    // numbers).
    void Pack(const uchar *in, quint8 *out) const
    {
        const int spp = Samples;
        if (Deep) {
            auto *o = reinterpret_cast<quint16 *>(out);
            const auto *p = reinterpret_cast<const quint16 *>(in);
            for (int x = 0; x < Width; ++x)
                for (int c = 0; c < spp; ++c)
                    o[x * spp + c] = p[x * 4 + c];
            for (int i = Width * spp - 1; i >= spp; --i)
                o[i] = quint16(o[i] - o[i - spp]);
            return;
        }
        const auto *p = reinterpret_cast<const QRgb *>(in);
        for (int x = 0; x < Width; ++x) {
            QRgb c = p[x];
            if (Alpha && !Straight && qAlpha(c) != 255)
                c = qUnpremultiply(c);
            quint8 *o = out + x * spp;
            o[0] = quint8(qRed(c)), o[1] = quint8(qGreen(c)), o[2] = quint8(qBlue(c));
            if (Alpha)
                o[3] = quint8(qAlpha(c));
        }
        for (int i = Width * spp - 1; i >= spp; --i)
            out[i] = quint8(out[i] - out[i - spp]);
    }

    // The pending strips compressed side by side over the cores and written in order. The
    // file has the bytes libtiff's own Deflate gives it at the quality set: that is
    // libdeflate at level 7 over a whole strip (a test holds the two side by side).
    void Flush()
    {
        std::vector<QByteArray> made(Pending.size());
        std::vector<std::exception_ptr> failed(Pending.size());
        TParallel::For(0, int(Pending.size()) - 1, [&](int i) {
            const auto at = std::size_t(i);
            try {
                made[at] = ZlibCompress(Pending[at].data(), Pending[at].size(), 7);
            } catch (...) { // said as it is (a Failure), not gathered with the others
                failed[at] = std::current_exception();
            }
        });
        Pending.clear();
        for (const std::exception_ptr &failure : failed)
            if (failure)
                std::rethrow_exception(failure);
        for (QByteArray &strip : made) {
            if (TIFFWriteRawStrip(Tiff.get(), tstrip_t(Written), strip.data(), strip.size()) < 0)
                Fail();
            ++Written;
            strip = QByteArray();
        }
    }
    [[noreturn]] void Fail()
    {
        if (File.Failed)
            std::rethrow_exception(File.Failed);
        fail(File, QStringLiteral("the TIFF writer failed"));
    }
};

Codecs::TiffRowWriter::TiffRowWriter(int width, int height, QImage::Format format, bool withAlpha,
                                     const QByteArray &iccProfile, const FileParts &parts)
    : m_state(new State)
{
    std::unique_ptr<State> state(m_state);
    State &s = *m_state;
    s.File.Parts = &parts;
    s.Width = width, s.Height = height;
    s.Deep = format == QImage::Format_RGBA64;
    s.Alpha = withAlpha;
    s.Straight = format == QImage::Format_ARGB32;
    s.Samples = withAlpha ? 4 : 3;
    s.Tiff = open(s.File, "w");
    if (!s.Tiff)
        s.Fail();
    TIFF *t = s.Tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, quint32(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, quint32(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, s.Deep ? 16 : 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, s.Samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, 6);
    if (withAlpha) {
        const quint16 extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (!iccProfile.isEmpty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, quint32(iccProfile.size()), iccProfile.constData());
    s.RowBytes = std::size_t(width) * s.Samples * (s.Deep ? 2 : 1);
    s.RowsPerStrip = int((1 << 20) / s.RowBytes + 1);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, quint32(s.RowsPerStrip));
    state.release();
}

Codecs::TiffRowWriter::~TiffRowWriter()
{
    delete m_state;
}

void Codecs::TiffRowWriter::Write(const uchar *rows, qsizetype stride, int count)
{
    State &s = *m_state;
    for (int r = 0; r < count && s.Row < s.Height; ++r, ++s.Row) {
        const std::size_t at = s.Partial.size();
        if (at == 0)
            s.Partial.reserve(std::size_t(s.RowsPerStrip) * s.RowBytes);
        s.Partial.resize(at + s.RowBytes);
        s.Pack(rows + r * stride, s.Partial.data() + at);
        // The strip is whole at its last row, or the picture's.
        if ((s.Row + 1) % s.RowsPerStrip == 0 || s.Row + 1 == s.Height) {
            s.Pending.push_back(std::move(s.Partial));
            s.Partial = {};
            if (int(s.Pending.size()) >= 4 * TParallel::Concurrency())
                s.Flush();
        }
    }
}

void Codecs::TiffRowWriter::Finish()
{
    State &s = *m_state;
    if (s.Row != s.Height)
        throw Failure{QStringLiteral("the TIFF writer was given too few rows")};
    s.Flush();
    if (!TIFFWriteDirectory(s.Tiff.get()))
        s.Fail();
    TIFFClose(s.Tiff.release());
    if (s.File.Failed)
        std::rethrow_exception(s.File.Failed);
}

QByteArray Codecs::EncodeTiff(const QImage &image, bool withAlpha, const QByteArray &iccProfile)
{
    QByteArray bytes;
    const FileParts parts{[&](const char *data, qsizetype size) { bytes.append(data, size); },
                          [&](qint64 at, const char *data, qsizetype size) {
                              std::memcpy(bytes.data() + at, data, std::size_t(size));
                          }};
    TiffRowWriter writer(image.width(), image.height(), image.format(), withAlpha, iccProfile,
                         parts);
    writer.Write(image.constBits(), image.bytesPerLine(), image.height());
    writer.Finish();
    return bytes;
}
