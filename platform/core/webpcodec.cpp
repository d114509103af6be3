// WebP through libwebp: the first frame, lossy or lossless, with alpha; the profile, EXIF and
// XMP from the container's chunks. Written lossless at quality 100, lossy below, with the
// profile in the container (EXIF and XMP are added after, with the other formats' metadata).

#include "core/codecs.h"
#include "formatentries.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <memory>

namespace
{
// Lets a unique_ptr own the demuxer, so each throw in DecodeWebp still deletes it.
struct DemuxDeleter {
    void operator()(WebPDemuxer *d) const { WebPDemuxDelete(d); }
};

// A chunk of the container, kept when the allowance has room for it.
QByteArray chunk(WebPDemuxer *demux, const char fourcc[5], const QString &part,
                 Codecs::MetadataAllowance &allowance, QStringList &warnings)
{
    // The code must be four characters, padded where shorter, hence "XMP " with a trailing space.
    // Only the first chunk of that name is read. A chunk that is absent and one that is refused
    // both come back as an empty array, but an absent one adds no warning.
    WebPChunkIterator it;
    if (!WebPDemuxGetChunk(demux, fourcc, 1, &it))
        return {};
    QByteArray out;
    // The bytes are copied because the iterator points into the demuxer's input, which the result
    // may outlive.
    if (allowance.Admit(part, qint64(it.chunk.size), warnings))
        out = QByteArray(reinterpret_cast<const char *>(it.chunk.bytes), qsizetype(it.chunk.size));
    WebPDemuxReleaseChunkIterator(&it);
    return out;
}
// A plain picture's lossless data reaches about 24,000 pixels a byte, its lossy data about
// 560; any file may claim up to 16 megapixels.
constexpr qint64 LosslessPixelsPerByte = 65536, LossyPixelsPerByte = 2048,
                 FloorPixels = 16 * 1000 * 1000;
} // namespace

bool Codecs::IsWebp(const QByteArray &data)
{
    // A RIFF header is "RIFF" in bytes 0 to 3, a size in 4 to 7 and "WEBP" in 8 to 11, so 12 bytes
    // are the least that can match. The size field is not looked at.
    return data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP";
}

Codecs::Decoded Codecs::DecodeWebp(const QByteArray &data, const SizeCheck &check,
                                   qint64 *metadataBytes)
{
    // This is a view, not a copy: data must stay unchanged while the demuxer and the frame's bytes
    // are in use.
    WebPData whole{reinterpret_cast<const uint8_t *>(data.constData()), std::size_t(data.size())};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&whole));
    if (!demux)
        throw Failure{QStringLiteral("the WebP file is damaged")};
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.get(), 1, &frame))
        throw Failure{QStringLiteral("the WebP file holds no picture")};
    // The fragment points into data, not into the iterator, so it stays usable after the release
    // on the next line.
    const WebPData bits = frame.fragment;
    WebPDemuxReleaseIterator(&frame);

    // Only the header is parsed here, so the claimed size is judged before any pixel memory is
    // reserved. Format 2 means lossless. For 10,000 bytes the lossy ratio gives 20,480,000 pixels
    // and the lossless one 655,360,000.
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bits.bytes, bits.size, &features) != VP8_STATUS_OK)
        throw Failure{QStringLiteral("the WebP file is damaged")};
    // Lossless data can be very small for a plain picture; lossy data much less so.
    CheckClaim(features.width, features.height, qint64(bits.size),
               features.format == 2 ? LosslessPixelsPerByte : LossyPixelsPerByte, FloorPixels);
    Decoded out;
    // One allowance serves all three chunks, which are offered in the order profile, EXIF, XMP.
    MetadataAllowance allowance;
    out.IccProfile =
        chunk(demux.get(), "ICCP", QStringLiteral("colour profile"), allowance, out.Warnings);
    out.Exif = chunk(demux.get(), "EXIF", QStringLiteral("EXIF"), allowance, out.Warnings);
    // Some writers put the JPEG-style prefix before the EXIF data; without it the array starts at
    // the TIFF header. The explicit length 6 is needed because the prefix ends in two zero bytes.
    if (out.Exif.startsWith(QByteArray("Exif\0\0", 6)))
        out.Exif.remove(0, 6);
    out.Xmp = chunk(demux.get(), "XMP ", QStringLiteral("XMP"), allowance, out.Warnings);
    // Set before the size check, so the count is there even when the check or the decoding throws.
    if (metadataBytes)
        *metadataBytes = allowance.Bytes;
    // The caller's own limit gets its say before the picture is allocated.
    check(features.width, features.height);
    const int w = features.width, h = features.height;
    out.HasAlpha = features.has_alpha != 0;
    // BGRA bytes are ARGB32 words on this machine's byte order, straight.
    QImage image = NewPicture(w, h, QImage::Format_ARGB32);
    if (image.isNull())
        throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "BGRA bytes are ARGB32 words");
    // Decodes straight into the image's memory; the stride passed is Qt's own, so any row padding
    // is respected.
    if (!WebPDecodeBGRAInto(bits.bytes, bits.size, image.bits(), std::size_t(image.sizeInBytes()),
                            int(image.bytesPerLine())))
        throw Failure{QStringLiteral("the WebP file is damaged")};
    // With alpha 255 in every pixel, straight and premultiplied values are equal, so only the
    // format label changes and no pixel is converted.
    if (!out.HasAlpha)
        image.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied); // opaque: the same
    out.Image = std::move(image);
    return out;
}

QByteArray Codecs::EncodeWebp(const QImage &image, int quality, const QByteArray &iccProfile)
{
    if (image.width() > WEBP_MAX_DIMENSION || image.height() > WEBP_MAX_DIMENSION)
        throw Failure{
            QStringLiteral("a WebP picture is at most %1 pixels a side").arg(WEBP_MAX_DIMENSION)};
    // WebP stores straight alpha. Any other format passes through unconverted and is read below as
    // BGRA, so it must have that 32-bit layout.
    const QImage straight = image.format() == QImage::Format_ARGB32_Premultiplied
                                ? image.convertToFormat(QImage::Format_ARGB32)
                                : image;
    WebPConfig config;
    if (!WebPConfigInit(&config))
        throw Failure{QStringLiteral("the WebP encoder cannot start")};
    // 100 and above is lossless; 99 is already lossy, at quality 99.
    const bool lossless = quality >= 100;
    if (lossless) {
        // The preset switches lossless on and sets a method of its own, so the method below must
        // be assigned after it.
        WebPConfigLosslessPreset(&config, 6);
        config.method = 3; // near level 6's size, several times faster
        config.exact = 1;  // transparent pixels keep their colours
    } else {
        config.quality = float(quality);
        config.method = 4;
    }
    config.thread_level = 1;
    WebPPicture picture;
    if (!WebPPictureInit(&picture))
        throw Failure{QStringLiteral("the WebP encoder cannot start")};
    // Must be set before the import, which stores the pixels as ARGB or converts them to YUV
    // according to this flag.
    picture.use_argb = lossless ? 1 : 0;
    picture.width = straight.width();
    picture.height = straight.height();
    // Frees the picture and the output buffer on every exit, including the throws below. The
    // buffer therefore has to be copied before the function returns.
    struct Free {
        WebPPicture *p;
        WebPMemoryWriter *w;
        ~Free()
        {
            WebPPictureFree(p);
            WebPMemoryWriterClear(w);
        }
    };
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    Free release{&picture, &writer};
    if (!WebPPictureImportBGRA(&picture, straight.constBits(), int(straight.bytesPerLine())))
        throw Failure{QStringLiteral("out of memory")};
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture))
        throw Failure{QStringLiteral("the WebP encoder failed (error %1)").arg(picture.error_code)};
    // A deep copy, since the writer's memory goes when the function ends.
    QByteArray bytes(reinterpret_cast<const char *>(writer.mem), qsizetype(writer.size));
    if (iccProfile.isEmpty())
        return bytes;

    // The profile goes into the extended container.
    WebPData plain{writer.mem, writer.size};
    // The 1 makes the mux copy its input, as it does for the profile below.
    WebPMux *mux = WebPMuxCreate(&plain, 1);
    if (!mux)
        throw Failure{QStringLiteral("the WebP container cannot be made")};
    WebPData icc{reinterpret_cast<const uint8_t *>(iccProfile.constData()),
                 std::size_t(iccProfile.size())};
    WebPData assembled{nullptr, 0};
    const bool ok = WebPMuxSetChunk(mux, "ICCP", &icc, 1) == WEBP_MUX_OK &&
                    WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
    // Deleted before the result is tested, so the throw cannot leak it; the assembled data is a
    // separate buffer with its own release.
    WebPMuxDelete(mux);
    if (!ok)
        throw Failure{QStringLiteral("the WebP container cannot be made")};
    bytes = QByteArray(reinterpret_cast<const char *>(assembled.bytes), qsizetype(assembled.size));
    WebPDataClear(&assembled);
    return bytes;
}

TFormat FormatEntries::Webp()
{
    // Recognise needs at least the first 12 bytes of the file in head, and ignores the second
    // argument.
    return {
        .Id = TFormatId::Webp,
        .Name = "WebP",
        .Suffixes = {"webp"},
        .MimeTypes = {"image/webp"},
        .Recognise = [](const QByteArray &head, const QString &) { return Codecs::IsWebp(head); },
        .Load =
            [](const QByteArray &data, const Codecs::SizeCheck &check,
               const TLoadOptions &options) {
                return WithParts(Codecs::DecodeWebp(data, check, options.MetadataBytes));
            },
        .Encode =
            [](const QImage &image, const TEncodeOptions &options) {
                // The quality passes through unchanged, so 100 in the options selects lossless; an
                // empty profile leaves the encoder's plain output as it is.
                return Codecs::EncodeWebp(image, options.Quality, options.IccProfile);
            },
        .Embed = EmbedByLibrary,
        .InSaveDialog = true,
        .KeepsAlpha = true,
        .HasQuality = true};
}
