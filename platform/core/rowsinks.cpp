// Each format's file written a band of rows at a time, where it can be: a PPM and a TIFF handed
// on as they are made, a JPEG made in memory (as its encoder makes it) and handed on whole
// with its metadata. The registry's entries open them.

#include "core/codecs.h"
#include "core/formats.h"
#include "formatentries.h"

#include <memory>
#include <optional>
#include <vector>

namespace
{
class TJpegSink : public TRowSink
{
public:
    TJpegSink(const TRowSinkOptions &options, const Codecs::FileParts &parts)
        : m_writer(std::make_unique<Codecs::JpegRowWriter>(options.Width, options.Height,
                                                           options.Quality, options.IccProfile,
                                                           options.FullChroma)),
          m_options(options), m_parts(parts)
    {
    }
    void Write(const uchar *rows, qsizetype stride, int count) override
    {
        m_writer->Write(rows, stride, count);
    }
    void Finish() override
    {
        QByteArray bytes = m_strips ? m_strips->Finish() : m_writer->Finish();
        if (m_options.Metadata)
            bytes = FormatEntries::EmbedByLibrary(bytes, *m_options.Metadata,
                                                  QSize(m_options.Width, m_options.Height),
                                                  m_options.Warnings);
        m_parts.Append(bytes.constData(), bytes.size());
    }
    // Strips of 512 rows (a whole number of rows of blocks at any chroma), each by an encoder
    // of its own.
    int PartRows() override
    {
        constexpr int Rows = 512;
        m_writer.reset();
        m_strips = std::make_unique<Codecs::JpegStrips>(m_options.Width, m_options.Height, Rows,
                                                        m_options.Quality, m_options.IccProfile,
                                                        m_options.FullChroma);
        return Rows;
    }
    void WritePart(int part, const uchar *rows, qsizetype stride) override
    {
        m_strips->Write(part, rows, stride);
    }

private:
    std::unique_ptr<Codecs::JpegRowWriter> m_writer;
    std::unique_ptr<Codecs::JpegStrips> m_strips;
    TRowSinkOptions m_options;
    Codecs::FileParts m_parts;
};

class TTiffSink : public TRowSink
{
public:
    TTiffSink(const TRowSinkOptions &options, const Codecs::FileParts &parts,
              std::optional<TTiffTags> tags)
        : m_tags(std::move(tags)),
          m_writer(options.Width, options.Height,
                   options.Deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32_Premultiplied,
                   false, options.IccProfile, parts, m_tags ? &*m_tags : nullptr)
    {
    }
    void Write(const uchar *rows, qsizetype stride, int count) override
    {
        m_writer.Write(rows, stride, count);
    }
    void Finish() override { m_writer.Finish(); }

private:
    std::optional<TTiffTags> m_tags; // before the writer, which refers to them
    Codecs::TiffRowWriter m_writer;
};

class TPpmSink : public TRowSink
{
public:
    TPpmSink(const TRowSinkOptions &options, const Codecs::FileParts &parts)
        : m_width(options.Width), m_parts(parts)
    {
        const QByteArray head = Codecs::Ppm8Head(options.Width, options.Height);
        m_parts.Append(head.constData(), head.size());
    }
    void Write(const uchar *rows, qsizetype stride, int count) override
    {
        m_rgb.resize(std::size_t(m_width) * 3 * std::size_t(count));
        for (int y = 0; y < count; ++y)
            Codecs::PixelsToRgb(reinterpret_cast<const QRgb *>(rows + y * stride),
                                m_rgb.data() + std::size_t(y) * m_width * 3, m_width);
        m_parts.Append(reinterpret_cast<const char *>(m_rgb.data()), qsizetype(m_rgb.size()));
    }
    void Finish() override {}

private:
    int m_width;
    Codecs::FileParts m_parts;
    std::vector<uchar> m_rgb;
};
} // namespace

std::unique_ptr<TRowSink> FormatEntries::JpegSink(const TRowSinkOptions &options,
                                                  const Codecs::FileParts &parts)
{
    return options.Deep ? nullptr : std::make_unique<TJpegSink>(options, parts);
}

std::unique_ptr<TRowSink> FormatEntries::TiffSink(const TRowSinkOptions &options,
                                                  const Codecs::FileParts &parts)
{
    // Its EXIF, XMP and IPTC in its own directories, written with the strips; what only the
    // metadata library writes (a maker's note, say), which rewrites the file whole, the whole
    // picture's way.
    std::optional<TTiffTags> tags;
    if (options.Metadata && !options.Metadata->NothingForTiff()) {
        tags = options.Metadata->TiffTags(QSize(options.Width, options.Height));
        if (!tags || !Codecs::TiffRowWriter::Carries(*tags))
            return nullptr;
    }
    return std::make_unique<TTiffSink>(options, parts, std::move(tags));
}

std::unique_ptr<TRowSink> FormatEntries::PpmSink(const TRowSinkOptions &options,
                                                 const Codecs::FileParts &parts)
{
    return options.Deep ? nullptr : std::make_unique<TPpmSink>(options, parts);
}
