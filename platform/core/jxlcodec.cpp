// JPEG XL through libjxl: the first frame of a bare codestream or a container, 8 or 16 bits,
// with alpha, turned as its header says; the colour profile of its pixels, and the EXIF and
// XMP from the container's boxes. Written lossless at quality 100, lossy below (the quality
// read as cjxl reads it), the profile in the codestream; EXIF and XMP go into boxes of the
// container the codestream is then wrapped in.

#include "core/codecs.h"
#include "core/colourtransform.h"
#include "core/threading.h"
#include "formatentries.h"

#include <QtEndian>

#include <jxl/decode.h>
#include <jxl/encode.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

namespace
{
using Codecs::Failure;

const QByteArray Codestream("\xFF\x0A", 2);
const QByteArray Container("\0\0\0\x0CJXL \r\n\x87\n", 12);

bool isJxl(const QByteArray &head, const QString &)
{
    return head.startsWith(Codestream) || head.startsWith(Container);
}

// libjxl's parallel work on the program's own pool (the caller and no more threads than the
// cores, shared with the rest of the program's work), each block running at once given a
// thread number of its own.
JxlParallelRetCode poolRunner(void *, void *opaque, JxlParallelRunInit init,
                              JxlParallelRunFunction run, uint32_t start, uint32_t end)
{
    const int threads = TParallel::Concurrency() + 1;
    if (init(opaque, std::size_t(threads)) != 0)
        return -1;
    if (start >= end)
        return 0;
    std::mutex lock;
    std::vector<std::size_t> free(static_cast<std::size_t>(threads));
    std::iota(free.begin(), free.end(), std::size_t(0));
    TParallel::ForBlocks(int(start), int(end - 1), 1, [&](int first, int last) {
        std::size_t id;
        {
            const std::lock_guard hold(lock);
            id = free.back();
            free.pop_back();
        }
        for (int value = first; value <= last; ++value)
            run(opaque, uint32_t(value), id);
        const std::lock_guard hold(lock);
        free.push_back(id);
    });
    return 0;
}
struct DecoderDeleter {
    void operator()(JxlDecoder *d) const { JxlDecoderDestroy(d); }
};
struct EncoderDeleter {
    void operator()(JxlEncoder *e) const { JxlEncoderDestroy(e); }
};

// A picture of one colour reaches about 7,500 pixels a byte losslessly (10,000 at cjxl's
// slowest effort); any file may claim up to 16 megapixels.
constexpr qint64 PixelsPerByte = 65536, FloorPixels = 16 * 1000 * 1000;

// The most a part of the metadata may hold (as every type's reader keeps it).
constexpr qsizetype PartCap = qsizetype(16) << 20;

QString partOf(const QByteArray &box)
{
    return box == "Exif" ? QStringLiteral("EXIF") : QStringLiteral("XMP");
}

bool isSrgb(const JxlColorEncoding &c)
{
    return c.color_space == JXL_COLOR_SPACE_RGB && c.white_point == JXL_WHITE_POINT_D65 &&
           c.primaries == JXL_PRIMARIES_SRGB && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The profile of the pixels as they come (RGB): none for sRGB, the one every picture has by
// default. A grey picture comes as RGB: its curve in an RGB profile, or with a word where its
// curve is not a power.
QByteArray pixelProfile(JxlDecoder *dec, QStringList &warnings)
{
    JxlColorEncoding encoding;
    const bool described =
        JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                           &encoding) == JXL_DEC_SUCCESS;
    if (described && isSrgb(encoding))
        return {};
    if (described && encoding.color_space == JXL_COLOR_SPACE_GRAY) {
        if (encoding.transfer_function == JXL_TRANSFER_FUNCTION_SRGB)
            return {};
        if (encoding.transfer_function == JXL_TRANSFER_FUNCTION_LINEAR)
            return ColourProfiles::RgbWithGamma(1.0);
        if (encoding.transfer_function == JXL_TRANSFER_FUNCTION_GAMMA && encoding.gamma > 0)
            return ColourProfiles::RgbWithGamma(1.0 / encoding.gamma);
        warnings << QStringLiteral("its grey colour profile cannot be carried; it is read as sRGB");
        return {};
    }
    // Only an ICC profile: a grey one cannot describe the RGB pixels.
    JxlBasicInfo info;
    if (!described && JxlDecoderGetBasicInfo(dec, &info) == JXL_DEC_SUCCESS &&
        info.num_color_channels == 1) {
        warnings << QStringLiteral("its grey colour profile cannot be carried; it is read as sRGB");
        return {};
    }
    std::size_t size = 0;
    if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) !=
            JXL_DEC_SUCCESS ||
        size == 0)
        return {};
    QByteArray icc(qsizetype(size), '\0');
    if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                       reinterpret_cast<uint8_t *>(icc.data()),
                                       size) != JXL_DEC_SUCCESS)
        return {};
    return icc;
}

// An EXIF box holds the offset of its TIFF header, then the TIFF structure.
QByteArray exifOfBox(const QByteArray &box)
{
    if (box.size() < 4)
        return {};
    const quint32 offset = qFromBigEndian<quint32>(box.constData());
    if (offset > quint32(box.size() - 4))
        return {};
    return box.mid(4 + qsizetype(offset));
}

// What a container's EXIF and XMP boxes hold as stored, each within what a part may hold:
// charged before the picture is admitted, wherever the boxes lie.
qint64 boxedMetadata(const QByteArray &data)
{
    qint64 bytes = 0;
    qint64 at = data.startsWith(Container) ? Container.size() : data.size();
    while (at + 8 <= data.size()) {
        quint64 length = qFromBigEndian<quint32>(data.constData() + at);
        const QByteArray type = data.mid(at + 4, 4);
        if (length == 1 && at + 16 <= data.size())
            length = qFromBigEndian<quint64>(data.constData() + at + 8);
        else if (length == 0)
            length = quint64(data.size() - at);
        if (length < 8 || length > quint64(data.size() - at))
            break;
        if ((type == "Exif" || type == "xml " || type == "brob") && length <= quint64(PartCap))
            bytes += qint64(length);
        at += qint64(length);
    }
    return bytes;
}

Codecs::Decoded decodeJxl(const QByteArray &data, const Codecs::SizeCheck &check,
                          qint64 *metadataBytes)
{
    const auto damaged = [] { return Failure{QStringLiteral("the JPEG XL file is damaged")}; };
    std::unique_ptr<JxlDecoder, DecoderDeleter> dec(JxlDecoderCreate(nullptr));
    if (!dec || JxlDecoderSetParallelRunner(dec.get(), poolRunner, nullptr) != JXL_DEC_SUCCESS ||
        JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                                 JXL_DEC_FULL_IMAGE | JXL_DEC_BOX) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetDecompressBoxes(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS)
        throw Failure{QStringLiteral("the JPEG XL decoder cannot start")};
    JxlDecoderSetInput(dec.get(), reinterpret_cast<const uint8_t *>(data.constData()),
                       std::size_t(data.size()));
    JxlDecoderCloseInput(dec.get());

    Codecs::Decoded out;
    Codecs::MetadataAllowance allowance;
    JxlBasicInfo info{};
    QImage picture;
    bool deep = false, haveInfo = false, framed = false, done = false;
    // The box being read: its name and what of it has come.
    QByteArray box, boxName;
    bool dropping = false;
    const auto endBox = [&] {
        if (boxName.isEmpty())
            return;
        box.resize(box.size() - qsizetype(JxlDecoderReleaseBoxBuffer(dec.get())));
        if (std::exchange(dropping, false)) {
            box.clear();
            boxName.clear();
            return;
        }
        if (allowance.Admit(partOf(boxName), box.size(), out.Warnings))
            (boxName == "Exif" ? out.Exif : out.Xmp) = boxName == "Exif" ? exifOfBox(box) : box;
        box.clear();
        boxName.clear();
    };
    while (!done) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
        if (status != JXL_DEC_BOX_NEED_MORE_OUTPUT)
            endBox();
        switch (status) {
        case JXL_DEC_ERROR:
            throw damaged();
        case JXL_DEC_NEED_MORE_INPUT:
            throw Failure{
                QStringLiteral("the file ends before its picture does (it is incomplete)")};
        case JXL_DEC_BASIC_INFO: {
            if (JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS)
                throw damaged();
            haveInfo = true;
            // The size as the picture comes out, turned as its header says (libjxl turns it,
            // and gives the size so).
            const int w = int(std::min<uint32_t>(info.xsize, INT_MAX));
            const int h = int(std::min<uint32_t>(info.ysize, INT_MAX));
            Codecs::CheckClaim(w, h, data.size(), PixelsPerByte, FloorPixels);
            if (metadataBytes)
                *metadataBytes = std::max(allowance.Bytes, boxedMetadata(data));
            check(w, h);
            deep = info.bits_per_sample > 8;
            out.HasAlpha = info.alpha_bits > 0;
            break;
        }
        case JXL_DEC_COLOR_ENCODING: {
            const QByteArray icc = pixelProfile(dec.get(), out.Warnings);
            if (!icc.isEmpty() &&
                allowance.Admit(QStringLiteral("colour profile"), icc.size(), out.Warnings))
                out.IccProfile = icc;
            break;
        }
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER: {
            if (!haveInfo)
                throw damaged();
            if (framed) {
                // The first frame is the picture (of an animation too): the others are passed.
                if (JxlDecoderSkipCurrentFrame(dec.get()) != JXL_DEC_SUCCESS)
                    throw damaged();
                break;
            }
            const int w = int(info.xsize), h = int(info.ysize);
            picture =
                Codecs::NewPicture(w, h, deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
            if (picture.isNull())
                throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};
            const JxlPixelFormat format{4, deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                        JXL_NATIVE_ENDIAN, 0};
            std::size_t needed = 0;
            if (JxlDecoderImageOutBufferSize(dec.get(), &format, &needed) != JXL_DEC_SUCCESS ||
                needed != std::size_t(picture.sizeInBytes()) ||
                JxlDecoderSetImageOutBuffer(dec.get(), &format, picture.bits(), needed) !=
                    JXL_DEC_SUCCESS)
                throw damaged();
            break;
        }
        case JXL_DEC_FULL_IMAGE:
            framed = true;
            break;
        case JXL_DEC_BOX: {
            JxlBoxType type;
            if (JxlDecoderGetBoxType(dec.get(), type, JXL_TRUE) != JXL_DEC_SUCCESS)
                throw damaged();
            const QByteArray name(type, 4);
            if ((name == "Exif" && out.Exif.isEmpty()) || (name == "xml " && out.Xmp.isEmpty())) {
                // Its size as stored (more once decompressed, for a compressed box).
                uint64_t raw = 0;
                JxlDecoderGetBoxSizeRaw(dec.get(), &raw);
                boxName = name;
                dropping = raw > uint64_t(PartCap) + 16;
                if (dropping)
                    allowance.Admit(partOf(name), qint64(std::min<uint64_t>(raw, INT64_MAX)),
                                    out.Warnings);
                box.resize(qsizetype(std::clamp<uint64_t>(raw, 64, 1 << 16)));
                JxlDecoderSetBoxBuffer(dec.get(), reinterpret_cast<uint8_t *>(box.data()),
                                       std::size_t(box.size()));
            }
            break;
        }
        case JXL_DEC_BOX_NEED_MORE_OUTPUT: {
            const qsizetype kept = box.size() - qsizetype(JxlDecoderReleaseBoxBuffer(dec.get()));
            if (!dropping && box.size() >= PartCap) {
                // More than any part may hold once decompressed: said, and read past.
                allowance.Admit(partOf(boxName), PartCap + 1, out.Warnings);
                dropping = true;
            }
            if (dropping) {
                JxlDecoderSetBoxBuffer(dec.get(), reinterpret_cast<uint8_t *>(box.data()),
                                       std::size_t(box.size()));
                break;
            }
            box.resize(std::min<qsizetype>(box.size() * 2, PartCap));
            JxlDecoderSetBoxBuffer(dec.get(), reinterpret_cast<uint8_t *>(box.data()) + kept,
                                   std::size_t(box.size() - kept));
            break;
        }
        case JXL_DEC_SUCCESS:
            done = true;
            break;
        default:
            break;
        }
    }
    if (picture.isNull())
        throw Failure{QStringLiteral("the JPEG XL file holds no picture")};
    if (deep) {
        out.Deep = std::move(picture);
        out.Image = Codecs::EightBit(out.Deep, out.HasAlpha);
    } else {
        picture.convertTo(out.HasAlpha ? QImage::Format_ARGB32
                                       : QImage::Format_ARGB32_Premultiplied);
        out.Image = std::move(picture);
    }
    if (out.Image.isNull())
        throw Failure{QStringLiteral("not enough memory for the picture")};
    return out;
}

// The size the header gives, turned as it says, from the file's first bytes.
QSize peekJxl(QFile &file, const QByteArray &)
{
    const QByteArray head = file.peek(1 << 16);
    std::unique_ptr<JxlDecoder, DecoderDeleter> dec(JxlDecoderCreate(nullptr));
    JxlBasicInfo info;
    if (!dec || JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec.get(), reinterpret_cast<const uint8_t *>(head.constData()),
                           std::size_t(head.size())) != JXL_DEC_SUCCESS ||
        JxlDecoderProcessInput(dec.get()) != JXL_DEC_BASIC_INFO ||
        JxlDecoderGetBasicInfo(dec.get(), &info) != JXL_DEC_SUCCESS || info.xsize > INT_MAX ||
        info.ysize > INT_MAX)
        return {};
    return QSize(int(info.xsize), int(info.ysize)); // as it comes out, turned
}

// cjxl's reading of a quality: 90 is a distance of 1 (visually lossless), 100 lossless.
float distanceOf(int quality)
{
    if (quality >= 100)
        return 0.0f;
    if (quality >= 30)
        return 0.1f + float(100 - quality) * 0.09f;
    return std::min(25.0f, 53.0f / 3000.0f * float(quality * quality) -
                               23.0f / 20.0f * float(quality) + 25.0f);
}

QByteArray encodeJxl(const QImage &image, const TEncodeOptions &options)
{
    const bool deep = image.format() == QImage::Format_RGBA64;
    const bool alpha = options.Alpha;
    const bool lossless = options.Quality >= 100;
    const int w = image.width(), h = image.height();
    // The samples as libjxl takes them: RGB or RGBA, 8 or 16 bits, rows packed.
    const int channels = alpha ? 4 : 3;
    const std::size_t sample = deep ? 2 : 1;
    std::vector<uchar> samples(std::size_t(w) * std::size_t(h) * std::size_t(channels) * sample);
    {
        const QImage rows =
            deep ? image
                 : image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
        const std::size_t rowBytes = std::size_t(w) * std::size_t(channels) * sample;
        for (int y = 0; y < h; ++y) {
            uchar *to = samples.data() + std::size_t(y) * rowBytes;
            const uchar *from = rows.constScanLine(y);
            if (channels == 4) {
                std::memcpy(to, from, rowBytes);
                continue;
            }
            for (int x = 0; x < w; ++x)
                std::memcpy(to + std::size_t(x) * 3 * sample, from + std::size_t(x) * 4 * sample,
                            3 * sample);
        }
    }
    std::unique_ptr<JxlEncoder, EncoderDeleter> enc(JxlEncoderCreate(nullptr));
    if (!enc || JxlEncoderSetParallelRunner(enc.get(), poolRunner, nullptr) != JXL_ENC_SUCCESS)
        throw Failure{QStringLiteral("the JPEG XL encoder cannot start")};
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = uint32_t(w);
    info.ysize = uint32_t(h);
    info.bits_per_sample = deep ? 16 : 8;
    info.num_color_channels = 3;
    info.alpha_bits = alpha ? info.bits_per_sample : 0;
    info.num_extra_channels = alpha ? 1 : 0;
    // Lossy pictures are coded in libjxl's own colour space (XYB), which holds sRGB well;
    // one with a profile of its own is coded in that profile's space, which keeps its colours
    // and the profile itself (through XYB both may shift), at about twice the bytes. A profile
    // that acts as sRGB does is written as sRGB.
    // A profile that is none for RGB pictures (a grey one, carried with a grey photo made RGB)
    // cannot be in a JPEG XL of RGB: written as sRGB, the nearest, with a word.
    QByteArray icc = options.IccProfile;
    if (!icc.isEmpty() && !ColourProfiles::IsUsableRgb(icc)) {
        if (options.Warnings)
            *options.Warnings << QStringLiteral(
                "its colour profile is not one for RGB pictures and "
                "cannot be in a JPEG XL file; it is written as sRGB");
        icc.clear();
    }
    const bool srgb = ColourProfiles::ActsAsSrgb(icc);
    info.uses_original_profile = lossless || !srgb ? JXL_TRUE : JXL_FALSE;
    if (JxlEncoderSetBasicInfo(enc.get(), &info) != JXL_ENC_SUCCESS)
        throw Failure{QStringLiteral("a JPEG XL picture cannot be %1 × %2 pixels").arg(w).arg(h)};
    if (!srgb || (lossless && !icc.isEmpty())) {
        if (JxlEncoderSetICCProfile(enc.get(), reinterpret_cast<const uint8_t *>(icc.constData()),
                                    std::size_t(icc.size())) != JXL_ENC_SUCCESS)
            throw Failure{QStringLiteral("its colour profile cannot be written in a JPEG XL file")};
    } else {
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        JxlEncoderSetColorEncoding(enc.get(), &srgb);
    }
    JxlEncoderFrameSettings *settings = JxlEncoderFrameSettingsCreate(enc.get(), nullptr);
    if (!settings || (lossless ? JxlEncoderSetFrameLossless(settings, JXL_TRUE)
                               : JxlEncoderSetFrameDistance(
                                     settings, distanceOf(options.Quality))) != JXL_ENC_SUCCESS)
        throw Failure{QStringLiteral("the JPEG XL encoder cannot start")};
    const JxlPixelFormat format{uint32_t(channels), deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(settings, &format, samples.data(), samples.size()) !=
        JXL_ENC_SUCCESS)
        throw Failure{QStringLiteral("the JPEG XL encoder failed (error %1)")
                          .arg(int(JxlEncoderGetError(enc.get())))};
    JxlEncoderCloseInput(enc.get());
    samples = {};
    QByteArray bytes(1 << 16, Qt::Uninitialized);
    std::size_t used = 0;
    for (;;) {
        uint8_t *next = reinterpret_cast<uint8_t *>(bytes.data()) + used;
        std::size_t room = std::size_t(bytes.size()) - used;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(enc.get(), &next, &room);
        used = std::size_t(next - reinterpret_cast<uint8_t *>(bytes.data()));
        if (status == JXL_ENC_SUCCESS)
            break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT)
            throw Failure{QStringLiteral("the JPEG XL encoder failed (error %1)")
                              .arg(int(JxlEncoderGetError(enc.get())))};
        bytes.resize(bytes.size() * 2);
    }
    bytes.resize(qsizetype(used));
    return bytes;
}

QByteArray boxOf(const char type[5], const QByteArray &content)
{
    QByteArray out;
    const quint64 size = quint64(content.size()) + 8;
    if (size > 0xFFFFFFFFu) {
        out.resize(16);
        qToBigEndian(quint32(1), out.data());
        std::memcpy(out.data() + 4, type, 4);
        qToBigEndian(size + 8, out.data() + 8);
    } else {
        out.resize(8);
        qToBigEndian(quint32(size), out.data());
        std::memcpy(out.data() + 4, type, 4);
    }
    return out + content;
}

// The codestream in a container, with EXIF and XMP boxes before it (where readers look
// first); a container the encoder made (for a level it needs) gets them after its file type
// and level boxes.
QByteArray embedJxl(const QByteArray &encoded, const TPhotoMetadata &metadata, QSize size,
                    QStringList *warnings)
{
    const TPhotoMetadata::TSerialised parts = metadata.Serialised(size, warnings);
    if (parts.Exif.isEmpty() && parts.Xmp.isEmpty())
        return encoded;
    QByteArray boxes;
    if (!parts.Exif.isEmpty())
        boxes += boxOf("Exif", QByteArray(4, '\0') + parts.Exif);
    if (!parts.Xmp.isEmpty())
        boxes += boxOf("xml ", parts.Xmp);
    if (encoded.startsWith(Codestream))
        return Container + boxOf("ftyp", QByteArray("jxl \0\0\0\0jxl ", 12)) + boxes +
               boxOf("jxlc", encoded);
    // The signature, then boxes of 32-bit sizes up to the codestream's.
    qsizetype at = Container.size();
    while (at + 8 <= encoded.size()) {
        const QByteArray type = encoded.mid(at + 4, 4);
        if (type != "ftyp" && type != "jxll")
            break;
        const quint32 length = qFromBigEndian<quint32>(encoded.constData() + at);
        if (length < 8 || length > quint32(encoded.size() - at))
            break;
        at += qsizetype(length);
    }
    if (!encoded.startsWith(Container) || at == Container.size())
        throw Failure{QStringLiteral("the JPEG XL file cannot take its metadata")};
    return encoded.left(at) + boxes + encoded.mid(at);
}
} // namespace

TFormat FormatEntries::Jxl()
{
    return {.Id = TFormatId::Jxl,
            .Name = "JPEG XL",
            .Suffixes = {"jxl"},
            .MimeTypes = {"image/jxl"},
            .Recognise = isJxl,
            .Load =
                [](const QByteArray &data, const Codecs::SizeCheck &check,
                   const TLoadOptions &options) {
                    // Turned by the decoder as the header says.
                    return WithParts(decodeJxl(data, check, options.MetadataBytes));
                },
            .PeekSize = peekJxl,
            .Encode = encodeJxl,
            .Embed = embedJxl,
            .EncoderBytesPerPixel = 80, // its planes of floats, and more: 76 measured
            .InSaveDialog = true,
            .KeepsDeep = true,
            .KeepsAlpha = true,
            .HasQuality = true};
}
