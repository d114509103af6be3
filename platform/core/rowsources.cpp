// Each format's photo read a band of rows at a time, where it can be: a JPEG, a PPM and a
// TIFF from their files a band at a time; a camera RAW and a HEIF decoded whole by their
// libraries and made into our rows a band at a time. The registry's entries open them.

#include "core/bitmap.h"
#include "core/codecs.h"
#include "formatentries.h"

#include <QFile>

#include <optional>
#include <vector>

namespace
{
using TSource = TRowSource;

class TJpegSource : public TSource
{
public:
    // Empty reader: the file needs the whole picture's way.
    TJpegSource(QByteArray data, const Codecs::SizeCheck &check) : m_data(std::move(data))
    {
        m_reader = std::make_unique<Codecs::JpegRowReader>(m_data, check);
        if (m_reader->NeedsWholePicture()) {
            m_reader.reset();
            return;
        }
        Width = m_reader->Width();
        Height = m_reader->Height();
        MetadataWarnings = m_reader->Warnings();
        Metadata = TPhotoMetadata::ReadJpeg(m_data, m_reader->IccProfile(), &MetadataWarnings);
    }
    bool Usable() const { return m_reader != nullptr; }
    void Read(uchar *rows, qsizetype stride, int count) override
    {
        m_reader->Read(rows, stride, count);
        if ((m_done += count) == Height)
            m_reader->Finish();
    }

private:
    QByteArray m_data;
    std::unique_ptr<Codecs::JpegRowReader> m_reader;
    int m_done = 0;
};

// An 8-bit binary PPM, read from its file a band at a time.
class TPpmSource : public TSource
{
public:
    TPpmSource(const QString &input, const Codecs::PpmHeader &header) : m_file(input)
    {
        Width = header.Width;
        Height = header.Height;
        m_open = m_file.open(QIODevice::ReadOnly) && m_file.seek(header.Pixels);
    }
    bool Usable() const { return m_open; }
    void Read(uchar *rows, qsizetype stride, int count) override
    {
        const qsizetype rowBytes = qsizetype(Width) * 3;
        m_rgb.resize(std::size_t(rowBytes) * count);
        if (m_file.read(reinterpret_cast<char *>(m_rgb.data()), rowBytes * count) !=
            rowBytes * count)
            throw Codecs::Failure{
                QStringLiteral("the file ends before its pixels do (it is incomplete)")};
        for (int y = 0; y < count; ++y)
            Codecs::RgbToPixels(m_rgb.data() + y * rowBytes,
                                reinterpret_cast<QRgb *>(rows + y * stride), Width);
    }

private:
    QFile m_file;
    bool m_open = false;
    std::vector<uchar> m_rgb;
};

// A TIFF read from its file a band at a time. Its EXIF, XMP and IPTC are read from the file
// too, but only to know that there are none: a TIFF carries them in its own structure, which
// the whole picture's way writes.
class TTiffSource : public TSource
{
public:
    explicit TTiffSource(const QString &input) : m_reader(input)
    {
        if (!m_reader.Usable())
            return;
        Width = m_reader.Width();
        Height = m_reader.Height();
        Deep = m_reader.Deep();
        FallsBack = true;
        Metadata = TPhotoMetadata::ReadWholeFile(input, m_reader.IccProfile(), &MetadataWarnings);
    }
    bool Usable() const { return m_reader.Usable(); }
    void Read(uchar *rows, qsizetype stride, int count) override
    {
        m_reader.Read(rows, stride, count);
    }

private:
    Codecs::TiffRowReader m_reader;
};

// A camera RAW: decoded whole by LibRaw, its finished rows made a band at a time from LibRaw's
// output (the finished picture is never whole).
class TRawSource : public TSource
{
public:
    TRawSource(QByteArray data, const Codecs::SizeCheck &check) : m_reader(data, check, false)
    {
        Metadata = BitmapCodecs::RawMetadata(data, m_reader.Exif(), &MetadataWarnings);
        data = QByteArray(); // the reader lets go of the file once it is read
        m_reader.Decode();
        Width = m_reader.Width();
        Height = m_reader.Height();
        Upright = true;
    }
    void Read(uchar *rows, qsizetype stride, int count) override
    {
        m_reader.Read(m_next, count, rows, stride, false);
        m_next += count;
    }

private:
    Codecs::RawRowReader m_reader;
    int m_next = 0;
};

// A HEIF, HEIC or AVIF without alpha: decoded whole by libheif, our rows made a band at a time
// from its picture (8 bits from more as the whole picture's way makes them).
class THeifSource : public TSource
{
public:
    // Not usable for a picture with alpha (the whole picture's way): nothing is decoded then.
    THeifSource(QByteArray data, const Codecs::SizeCheck &check, qint64 *metadataBytes)
        : m_reader(std::move(data), check, metadataBytes)
    {
        if (m_reader.HasAlpha())
            return;
        MetadataWarnings = m_reader.Extras().Warnings;
        Metadata = TPhotoMetadata::FromParts(m_reader.Extras().Exif, m_reader.Extras().Xmp,
                                             m_reader.Extras().IccProfile, &MetadataWarnings);
        m_reader.Decode();
        Width = m_reader.Width();
        Height = m_reader.Height();
        Upright = true; // turned by libheif as the file says
        m_usable = true;
    }
    bool Usable() const { return m_usable; }
    void Read(uchar *rows, qsizetype stride, int count) override
    {
        if (m_reader.Deep()) {
            m_deep.resize(std::size_t(Width) * 4 * std::size_t(count));
            m_reader.Read(m_next, count, reinterpret_cast<uchar *>(m_deep.data()),
                          qsizetype(Width) * 8);
            for (int y = 0; y < count; ++y)
                Codecs::EightBitRow(m_deep.data() + std::size_t(y) * Width * 4,
                                    reinterpret_cast<QRgb *>(rows + y * stride), Width, false);
        } else {
            m_reader.Read(m_next, count, rows, stride);
        }
        m_next += count;
    }

private:
    Codecs::HeifRowReader m_reader;
    std::vector<quint16> m_deep;
    int m_next = 0;
    bool m_usable = false;
};
} // namespace

std::unique_ptr<TRowSource> FormatEntries::JpegRows(const QString &input, const TRowAdmit &admit)
{
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    auto jpeg =
        std::make_unique<TJpegSource>(file.readAll(), [&](int w, int h) { admit(w, h, 0); });
    return jpeg->Usable() ? std::move(jpeg) : nullptr;
}

std::unique_ptr<TRowSource> FormatEntries::TiffRows(const QString &input, const TRowAdmit &admit)
{
    auto tiff = std::make_unique<TTiffSource>(input);
    if (!tiff->Usable())
        return nullptr;
    admit(tiff->Width, tiff->Height, 0);
    return tiff;
}

std::unique_ptr<TRowSource> FormatEntries::RawRows(const QString &input, const TRowAdmit &admit)
{
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // LibRaw's sensor data and picture (8 bytes a pixel).
    return std::make_unique<TRawSource>(file.readAll(),
                                        [&](int w, int h) { admit(w, h, qint64(w) * h * 10); });
}

std::unique_ptr<TRowSource> FormatEntries::HeifRows(const QString &input, const TRowAdmit &admit)
{
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // libheif's picture (3 or 6 bytes a pixel) and the metadata kept.
    qint64 metadataBytes = 0;
    auto heif = std::make_unique<THeifSource>(
        file.readAll(), [&](int w, int h) { admit(w, h, qint64(w) * h * 6 + metadataBytes); },
        &metadataBytes);
    return heif->Usable() ? std::move(heif) : nullptr;
}

std::unique_ptr<TRowSource> FormatEntries::PpmRows(const QString &input, const TRowAdmit &admit)
{
    QFile file(input);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // A header whose comments run past the first 64 kB, or a file shorter than its pixels:
    // the whole picture's way, which says what is wrong.
    const std::optional<Codecs::PpmHeader> header = Codecs::Ppm8Header(file.peek(65536));
    if (!header)
        return nullptr;
    admit(header->Width, header->Height, 0);
    if (file.size() - header->Pixels < qint64(header->Width) * 3 * header->Height)
        return nullptr;
    file.close();
    auto ppm = std::make_unique<TPpmSource>(input, *header);
    return ppm->Usable() ? std::move(ppm) : nullptr;
}
