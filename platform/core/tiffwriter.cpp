// TIFF written by libtiff: Deflate with the horizontal predictor, 8 or 16 bits, strips of
// about 1 MB, several compressed at once over the cores.

#include "core/codecs.h"
#include "core/metadata.h"
#include "core/threading.h"
#include "tiffclient.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

using namespace TiffClient;

namespace
{
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "libtiff writes this machine's order");

[[noreturn]] void notCarried(quint16 tag)
{
    throw Codecs::Failure{QStringLiteral("tag %1 of the metadata is written by the metadata "
                                         "library only")
                              .arg(tag)};
}

// The photo's tags in the first directory: those libtiff knows through its setter for text,
// the others made known to it as they are.
void setMainTags(TIFF *t, const std::vector<TTiffTags::Tag> &tags)
{
    static char name[] = "photo tag";
    for (const TTiffTags::Tag &tag : tags) {
        const TIFFField *known = TIFFFindField(t, tag.Id, TIFF_ANY);
        if (known) {
            if (tag.Type == TIFF_ASCII && TIFFFieldDataType(known) == TIFF_ASCII &&
                !TIFFFieldPassCount(known)) {
                const QByteArray text = tag.Value.left(tag.Value.indexOf('\0'));
                TIFFSetField(t, tag.Id, text.constData());
            } else {
                notCarried(tag.Id);
            }
            continue;
        }
        // libtiff takes fractions and floating point as floats: not exact.
        if (tag.Type == TIFF_RATIONAL || tag.Type == TIFF_SRATIONAL || tag.Type == TIFF_FLOAT ||
            tag.Type == TIFF_DOUBLE)
            notCarried(tag.Id);
        TIFFFieldInfo info{
            tag.Id, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFFDataType(tag.Type), FIELD_CUSTOM, 1, 1,
            name};
        if (TIFFMergeFieldInfo(t, &info, 1) != 0 ||
            !TIFFSetField(t, tag.Id, quint32(tag.Count), tag.Value.constData()))
            notCarried(tag.Id);
    }
}

// A directory of its own (EXIF, GPS, interoperability) as it lies at `at` in the file: its
// entries, then the values longer than four bytes, each at an even place.
QByteArray directoryAt(const std::vector<TTiffTags::Tag> &tags, qint64 at)
{
    const qsizetype head = 2 + 12 * qsizetype(tags.size()) + 4;
    QByteArray entries(head, '\0'), values;
    char *e = entries.data();
    qToLittleEndian(quint16(tags.size()), e);
    e += 2;
    for (const TTiffTags::Tag &tag : tags) {
        qToLittleEndian(tag.Id, e);
        qToLittleEndian(tag.Type, e + 2);
        qToLittleEndian(tag.Count, e + 4);
        if (tag.Value.size() <= 4) {
            std::memcpy(e + 8, tag.Value.constData(), std::size_t(tag.Value.size()));
        } else {
            qToLittleEndian(quint32(at + head + values.size()), e + 8);
            values += tag.Value;
            if (values.size() % 2)
                values += '\0';
        }
        e += 12;
    }
    return entries + values; // and no next directory
}

TTiffTags::Tag pointer(quint16 id, qint64 at)
{
    TTiffTags::Tag tag{id, TIFF_LONG, 1, QByteArray(4, '\0')};
    qToLittleEndian(quint32(at), tag.Value.data());
    return tag;
}
} // namespace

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
    const TTiffTags *Tags = nullptr;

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
                                     const QByteArray &iccProfile, const FileParts &parts,
                                     const TTiffTags *tags)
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
    if (tags) {
        setMainTags(t, tags->Main);
        if (!tags->Xmp.isEmpty())
            TIFFSetField(t, TIFFTAG_XMLPACKET, quint32(tags->Xmp.size()), tags->Xmp.constData());
        if (!tags->Iptc.isEmpty()) {
            // In 32-bit words (as Photoshop writes it), where libtiff counts it so.
            QByteArray iptc = tags->Iptc;
            iptc.append((4 - iptc.size() % 4) % 4, '\0');
            const TIFFField *f = TIFFFieldWithTag(t, TIFFTAG_RICHTIFFIPTC);
            const int unit = f && TIFFFieldDataType(f) == TIFF_LONG ? 4 : 1;
            TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, quint32(iptc.size() / unit), iptc.constData());
        }
        s.Tags = tags;
    }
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
    TIFF *t = s.Tiff.get();
    if (s.Tags && (!s.Tags->Exif.empty() || !s.Tags->Gps.empty() || !s.Tags->Interop.empty())) {
        // The EXIF, GPS and interoperability directories after the strips, the first
        // directory (written last) pointing to them.
        const qint64 end = s.File.End;
        QByteArray blob(end % 2, '\0'); // each directory at an even place
        const auto here = [&] { return end + blob.size(); };
        std::vector<TTiffTags::Tag> exif = s.Tags->Exif;
        if (!s.Tags->Interop.empty()) {
            exif.push_back(pointer(0xA005, here()));
            std::sort(exif.begin(), exif.end(),
                      [](const TTiffTags::Tag &a, const TTiffTags::Tag &b) { return a.Id < b.Id; });
            blob += directoryAt(s.Tags->Interop, here());
        }
        const qint64 exifAt = here();
        blob += directoryAt(exif, exifAt);
        const qint64 gpsAt = here();
        if (!s.Tags->Gps.empty())
            blob += directoryAt(s.Tags->Gps, gpsAt);
        if (here() > qint64(UINT32_MAX) - (qint64(1) << 20))
            throw Failure{QStringLiteral("the TIFF file would be larger than 4 GB")};
        thandle_t h = TIFFClientdata(t);
        if (TIFFGetSeekProc(t)(h, toff_t(s.File.End), SEEK_SET) != toff_t(s.File.End) ||
            TIFFGetWriteProc(t)(h, blob.data(), tmsize_t(blob.size())) != tmsize_t(blob.size()))
            s.Fail();
        TIFFSetField(t, TIFFTAG_EXIFIFD, quint64(exifAt));
        if (!s.Tags->Gps.empty())
            TIFFSetField(t, TIFFTAG_GPSIFD, quint64(gpsAt));
    }
    if (!TIFFWriteDirectory(t))
        s.Fail();
    TIFFClose(s.Tiff.release());
    if (s.File.Failed)
        std::rethrow_exception(s.File.Failed);
}

bool Codecs::TiffRowWriter::Carries(const TTiffTags &tags)
{
    const FileParts nowhere{[](const char *, qsizetype) {}, [](qint64, const char *, qsizetype) {}};
    try {
        TiffRowWriter(1, 1, QImage::Format_RGB32, false, {}, nowhere, &tags);
        return true;
    } catch (const Failure &) {
        return false;
    }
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
