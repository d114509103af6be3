// HEIF, HEIC and AVIF through libheif: the primary image (thumbnails, depth maps and other
// images of the file are left), with the file's rotation and mirror applied by libheif, alpha,
// and more than 8 bits kept at 16. The profile is the file's ICC profile; colours described by
// code points (an nclx box: Display P3, BT.2020...) get an equivalent ICC profile made here.

#include "core/codecs.h"
#include "formatentries.h"

#include "core/threading.h"

#include <QtEndian>

#include <lcms2.h>
#include <libheif/heif.h>

#include <cmath>
#include <malloc.h>
#include <memory>
#include <vector>

namespace
{
struct ContextDeleter {
    void operator()(heif_context *c) const { heif_context_free(c); }
};
struct HandleDeleter {
    void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
    void operator()(heif_image *i) const { heif_image_release(i); }
};

void check(const heif_error &e)
{
    if (e.code == heif_error_Ok)
        return;
    // In the program's words, with the HEIF library's after them.
    const QString said = QString::fromUtf8(e.message ? e.message : "");
    QString what;
    switch (e.code) {
    case heif_error_Invalid_input:
        what = QStringLiteral("it is damaged or not a HEIF/AVIF picture");
        break;
    case heif_error_Unsupported_feature:
    case heif_error_Unsupported_filetype:
        what = QStringLiteral("it uses a part of HEIF/AVIF this program cannot read");
        break;
    case heif_error_Memory_allocation_error:
        what = QStringLiteral("there is not enough memory to read it");
        break;
    case heif_error_Decoder_plugin_error:
        what = QStringLiteral("its picture cannot be decoded");
        break;
    default:
        what = QStringLiteral("it cannot be read");
    }
    throw Codecs::Failure{
        said.isEmpty() ? what : QStringLiteral("%1 (the HEIF library says: %2)").arg(what, said)};
}

// The metadata blocks of a type ("Exif", "mime"), with content type when given.
QByteArray metadataBlock(const heif_image_handle *handle, const char *type, const QString &part,
                         Codecs::MetadataAllowance &allowance, QStringList &warnings,
                         const char *contentType = nullptr)
{
    const int n = heif_image_handle_get_number_of_metadata_blocks(handle, type);
    if (n <= 0)
        return {};
    std::vector<heif_item_id> ids(std::size_t(n), 0);
    heif_image_handle_get_list_of_metadata_block_IDs(handle, type, ids.data(), n);
    for (heif_item_id id : ids) {
        if (contentType &&
            qstrcmp(heif_image_handle_get_metadata_content_type(handle, id), contentType) != 0)
            continue;
        const std::size_t size = heif_image_handle_get_metadata_size(handle, id);
        if (size == 0 || !allowance.Admit(part, qint64(size), warnings))
            continue;
        QByteArray out(qsizetype(size), '\0');
        if (heif_image_handle_get_metadata(handle, id, out.data()).code == heif_error_Ok)
            return out;
    }
    return {};
}

// A plain picture reaches about 1,600 pixels a byte in HEVC and far more in AV1 (35,000 at
// 4096², growing with the size); any file may claim up to 16 megapixels.
constexpr qint64 HevcPixelsPerByte = 8192, Av1PixelsPerByte = 65536, FloorPixels = 16 * 1000 * 1000;
// Each image of a file (a grid's tiles among them) is decoded on its own: 2048 of them hold a
// 134-megapixel grid of 256² tiles.
constexpr quint32 MaxItems = 2048;

// The number of items (images, tiles, metadata blocks) a HEIF file declares in its item
// information box, read from the boxes themselves; 0 when not found.
quint32 itemCount(const QByteArray &data)
{
    auto box = [&](qint64 at, qint64 end, qint64 *size, QByteArray *type) {
        if (at + 8 > end)
            return false;
        qint64 n = qFromBigEndian<quint32>(data.constData() + at);
        qint64 header = 8;
        if (n == 1 && at + 16 <= end) {
            n = qint64(qFromBigEndian<quint64>(data.constData() + at + 8));
            header = 16;
        } else if (n == 0) {
            n = end - at;
        }
        if (n < header || n > end - at)
            return false;
        *size = n;
        *type = data.mid(at + 4, 4);
        return true;
    };
    qint64 size = 0;
    QByteArray type;
    for (qint64 at = 0; box(at, data.size(), &size, &type); at += size) {
        if (type != "meta")
            continue;
        // A full box: version and flags, then its children.
        const qint64 end = at + size;
        for (qint64 in = at + 12; box(in, end, &size, &type); in += size) {
            if (type != "iinf" || size < 14)
                continue;
            const bool wide = data.at(in + 8) != 0; // version 0: a 16-bit count
            if (wide && size >= 16)
                return qFromBigEndian<quint32>(data.constData() + in + 12);
            return qFromBigEndian<quint16>(data.constData() + in + 12);
        }
        return 0;
    }
    return 0;
}

// A 16-bit pixel (RGBA) whose colours were multiplied by its alpha, made straight.
void unpremultiply(quint16 *p)
{
    const quint32 a = p[3];
    for (int c = 0; c < 3; ++c)
        p[c] = a ? quint16(std::min<quint32>(65535, (quint32(p[c]) * 65535 + a / 2) / a)) : 0;
}

// The file with every item extent that lies beyond its end made to lie within it (an extent
// wholly past the end becomes one byte at its start, which no reader takes for a block); empty
// when no extent needed it, or the item locations cannot be read.
QByteArray clippedExtents(const QByteArray &data)
{
    const qsizetype iloc = data.indexOf("iloc");
    if (iloc < 4 || iloc + 12 > data.size())
        return {};
    QByteArray out = data;
    const qint64 end = data.size();
    qint64 at = iloc + 4;
    auto read = [&](int bytes, qint64 *value) {
        if (at + bytes > end)
            return false;
        quint64 v = 0;
        for (int i = 0; i < bytes; ++i)
            v = (v << 8) | quint8(data[at + i]);
        *value = qint64(v);
        at += bytes;
        return true;
    };
    auto write = [&](qint64 where, int bytes, quint64 value) {
        for (int i = bytes - 1; i >= 0; --i, value >>= 8)
            out[where + i] = char(value & 0xFF);
    };
    qint64 version = 0, flags = 0, sizes = 0, more = 0, count = 0;
    if (!read(1, &version) || !read(3, &flags) || !read(1, &sizes) || !read(1, &more) ||
        version > 2)
        return {};
    const int offsetSize = int(sizes >> 4), lengthSize = int(sizes & 15);
    const int baseSize = int(more >> 4), indexSize = version >= 1 ? int(more & 15) : 0;
    if (!read(version < 2 ? 2 : 4, &count))
        return {};
    bool clipped = false;
    for (qint64 item = 0; item < count; ++item) {
        qint64 id = 0, method = 0, reference = 0, base = 0, extents = 0;
        if (!read(version < 2 ? 2 : 4, &id) || (version >= 1 && !read(2, &method)) ||
            !read(2, &reference) || !read(baseSize, &base) || !read(2, &extents))
            return {};
        for (qint64 e = 0; e < extents; ++e) {
            qint64 index = 0, offset = 0, length = 0;
            if ((indexSize && !read(indexSize, &index)) || !read(offsetSize, &offset))
                return {};
            const qint64 lengthAt = at;
            if (!read(lengthSize, &length))
                return {};
            if ((method & 15) != 0 || lengthSize == 0 || offsetSize == 0)
                continue; // not a stretch of this file
            const qint64 start = base + offset;
            if (start + length <= end)
                continue;
            if (start < end) {
                write(lengthAt, lengthSize, quint64(end - start));
            } else {
                write(lengthAt - offsetSize, offsetSize, quint64(std::max<qint64>(0, -base)));
                write(lengthAt, lengthSize, 1);
            }
            clipped = true;
        }
    }
    return clipped ? out : QByteArray();
}

// body(y) for each row, spread over the cores.
void rows(int count, const std::function<void(int)> &body)
{
    TParallel::ForBlocks(0, count - 1, 64, [&](int first, int last) {
        for (int y = first; y <= last; ++y)
            body(y);
    });
}

cmsToneCurve *transferCurve(int transfer, QStringList *warnings)
{
    switch (transfer) {
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit: {
        const double p[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
        return cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    case heif_transfer_characteristic_linear:
        return cmsBuildGamma(nullptr, 1.0);
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
        return cmsBuildGamma(nullptr, 2.2);
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
        return cmsBuildGamma(nullptr, 2.8);
    case heif_transfer_characteristic_ITU_R_BT_2100_0_PQ:
    case heif_transfer_characteristic_ITU_R_BT_2100_0_HLG:
        warnings->append(QStringLiteral("its HDR brightness curve is shown as an sRGB one"));
        break;
    default:
        break;
    }
    const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, srgb);
}

// An ICC profile saying what the nclx box says; empty for sRGB itself (a file without a
// profile is read as sRGB).
QByteArray profileOf(const heif_color_profile_nclx &nclx, QStringList *warnings)
{
    const int transfer = nclx.transfer_characteristics;
    if (nclx.color_primaries == heif_color_primaries_ITU_R_BT_709_5 &&
        (transfer == heif_transfer_characteristic_IEC_61966_2_1 ||
         transfer == heif_transfer_characteristic_unspecified))
        return {};
    if (nclx.color_primary_white_y <= 0 || nclx.color_primary_red_y <= 0 ||
        nclx.color_primary_green_y <= 0 || nclx.color_primary_blue_y <= 0)
        return {};
    const cmsCIExyY white{nclx.color_primary_white_x, nclx.color_primary_white_y, 1.0};
    const cmsCIExyYTRIPLE primaries{{nclx.color_primary_red_x, nclx.color_primary_red_y, 1.0},
                                    {nclx.color_primary_green_x, nclx.color_primary_green_y, 1.0},
                                    {nclx.color_primary_blue_x, nclx.color_primary_blue_y, 1.0}};
    cmsToneCurve *curve = transferCurve(transfer, warnings);
    if (!curve)
        return {};
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile)
        return {};
    const QByteArray name =
        QStringLiteral("RGB (nclx %1/%2)").arg(int(nclx.color_primaries)).arg(transfer).toLatin1();
    if (cmsMLU *mlu = cmsMLUalloc(nullptr, 1)) {
        cmsMLUsetASCII(mlu, "en", "US", name.constData());
        cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
        cmsMLUfree(mlu);
    }
    cmsUInt32Number size = 0;
    QByteArray out;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        out.resize(qsizetype(size));
        if (!cmsSaveProfileToMem(profile, out.data(), &size))
            out.clear();
    }
    // The same file gives the same profile: its creation date (made now by lcms2) is fixed,
    // 2000-01-01 00:00:00.
    if (out.size() >= 36) {
        const quint16 date[6] = {2000, 1, 1, 0, 0, 0};
        for (int i = 0; i < 6; ++i)
            qToBigEndian(date[i], out.data() + 24 + 2 * i);
    }
    cmsCloseProfile(profile);
    return out;
}
} // namespace

bool Codecs::IsHeif(const QByteArray &data)
{
    if (data.size() < 12 || data.mid(4, 4) != "ftyp")
        return false;
    const heif_filetype_result type = heif_check_filetype(
        reinterpret_cast<const uint8_t *>(data.constData()), int(qMin<qsizetype>(data.size(), 64)));
    return type == heif_filetype_yes_supported || type == heif_filetype_maybe;
}

struct Codecs::HeifRowReader::State {
    QByteArray Data;   // the file, which the container reader reads in place
    QByteArray Mended; // likewise, when the file had to be mended
    std::unique_ptr<heif_context, ContextDeleter> Context;
    std::unique_ptr<heif_image_handle, HandleDeleter> Handle;
    std::unique_ptr<heif_image, ImageDeleter> Image;
    SizeCheck Check;
    Decoded Extras; // its metadata, alpha and profile; no pixels
    int Width = 0, Height = 0;
    bool Deep = false;
    const uint8_t *Plane = nullptr;
    int Stride = 0;
    quint32 Top = 255; // the largest value of a deep picture's samples
    bool Premultiplied = false;
};

Codecs::HeifRowReader::HeifRowReader(QByteArray file, const SizeCheck &sizeCheck,
                                     qint64 *metadataBytes)
    : m(std::make_unique<State>())
{
    m->Data = std::move(file);
    m->Check = sizeCheck;
    const QByteArray &data = m->Data;
    QByteArray &mended = m->Mended;
    std::unique_ptr<heif_context, ContextDeleter> &ctx = m->Context;
    if (const quint32 items = itemCount(data); items > MaxItems)
        throw Failure{QStringLiteral("it holds %1 images or tiles, more than the %2 this program "
                                     "reads in one file")
                          .arg(items)
                          .arg(MaxItems)};
    QStringList mendedWarnings;
    ctx.reset(heif_context_alloc());
    if (!ctx)
        throw Failure{QStringLiteral("out of memory")};
    const heif_error read = heif_context_read_from_memory_without_copy(
        ctx.get(), data.constData(), std::size_t(data.size()), nullptr);
    if (read.code != heif_error_Ok) {
        // The container reader refuses a whole file for one part said to run beyond its end
        // (an EXIF block, say): that part is cut at the end, and the picture read if it can.
        mended = clippedExtents(data);
        if (mended.isEmpty())
            check(read);
        ctx.reset(heif_context_alloc());
        if (!ctx)
            throw Failure{QStringLiteral("out of memory")};
        check(heif_context_read_from_memory_without_copy(ctx.get(), mended.constData(),
                                                         std::size_t(mended.size()), nullptr));
        mendedWarnings << QStringLiteral("part of it runs past the end of the file and is cut "
                                         "there (its metadata may be incomplete)");
    }
    heif_image_handle *raw = nullptr;
    check(heif_context_get_primary_image_handle(ctx.get(), &raw));
    m->Handle.reset(raw);
    const std::unique_ptr<heif_image_handle, HandleDeleter> &handle = m->Handle;
    const int w = heif_image_handle_get_width(handle.get());
    const int h = heif_image_handle_get_height(handle.get());
    const heif_brand2 brand =
        heif_read_main_brand(reinterpret_cast<const uint8_t *>(data.constData()), int(data.size()));
    const bool av1 = brand == heif_fourcc_to_brand("avif") || brand == heif_fourcc_to_brand("avis");
    CheckClaim(w, h, data.size(), av1 ? Av1PixelsPerByte : HevcPixelsPerByte, FloorPixels);

    Decoded &out = m->Extras;
    out.Warnings = mendedWarnings;
    // The extras first, within their allowance: what they take is charged with the pixels.
    MetadataAllowance allowance;
    // EXIF comes after a 4-byte offset to its TIFF header. Its orientation is not applied:
    // the file's own rotation and mirror boxes are, and phones write both.
    const QByteArray exif =
        metadataBlock(handle.get(), "Exif", QStringLiteral("EXIF"), allowance, out.Warnings);
    if (exif.size() > 4) {
        const quint32 offset = qFromBigEndian<quint32>(exif.constData());
        if (offset < quint32(exif.size() - 4))
            out.Exif = exif.mid(4 + qsizetype(offset));
        else
            out.Warnings << QStringLiteral("its EXIF block points past its own end; it is "
                                           "dropped");
    }
    out.Xmp = metadataBlock(handle.get(), "mime", QStringLiteral("XMP"), allowance, out.Warnings,
                            "application/rdf+xml");
    if (metadataBytes)
        *metadataBytes = allowance.Bytes;
    sizeCheck(w, h);

    out.HasAlpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    m->Deep = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8;
    // Colours stored multiplied by their alpha are divided back: the picture is straight.
    m->Premultiplied = out.HasAlpha && heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
    switch (heif_image_handle_get_color_profile_type(handle.get())) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle.get());
        QByteArray icc(qsizetype(size), '\0');
        if (size &&
            heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok)
            out.IccProfile = icc;
        break;
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx *nclx = nullptr;
        const bool read =
            heif_image_handle_get_nclx_color_profile(handle.get(), &nclx).code == heif_error_Ok;
        if (read && nclx)
            out.IccProfile = profileOf(*nclx, &out.Warnings);
        if (nclx) // allocated even when reading it failed
            heif_nclx_color_profile_free(nclx);
        break;
    }
    default:
        break;
    }
}

Codecs::HeifRowReader::~HeifRowReader() = default;

bool Codecs::HeifRowReader::HasAlpha() const
{
    return m->Extras.HasAlpha;
}

bool Codecs::HeifRowReader::Deep() const
{
    return m->Deep;
}

const Codecs::Decoded &Codecs::HeifRowReader::Extras() const
{
    return m->Extras;
}

void Codecs::HeifRowReader::Decode()
{
    const bool alpha = m->Extras.HasAlpha;
    const heif_chroma chroma =
        m->Deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_decoding_options *options = heif_decoding_options_alloc();
    options->ignore_transformations = 0; // rotation, mirror and crop as the file says
    options->convert_hdr_to_8bit = 0;
    heif_image *decoded = nullptr;
    const heif_error e =
        heif_decode_image(m->Handle.get(), &decoded, heif_colorspace_RGB, chroma, options);
    heif_decoding_options_free(options);
    check(e);
    m->Image.reset(decoded);
    const int w = heif_image_handle_get_width(m->Handle.get());
    const int h = heif_image_handle_get_height(m->Handle.get());
    // The decoded picture stands on its own: the container and the file go.
    m->Handle.reset();
    m->Context.reset();
    m->Data = m->Mended = QByteArray();
    // The decoder's frames (over 100 MB for a large photo) were freed on the heap, which keeps
    // freed memory for the next pictures (BitmapCodecs::Configure): given back before our
    // picture is made, they are not held beside it.
    malloc_trim(0);
    heif_image *image = m->Image.get();
    m->Width = heif_image_get_width(image, heif_channel_interleaved);
    m->Height = heif_image_get_height(image, heif_channel_interleaved);
    m->Plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &m->Stride);
    if (!m->Plane || m->Width <= 0 || m->Height <= 0)
        throw Failure{QStringLiteral("the picture cannot be decoded")};
    if (qint64(m->Width) * m->Height > qint64(w) * h * 2)
        m->Check(m->Width, m->Height);
    m->Check = {}; // its caller's part is done
    if (m->Deep)
        m->Top =
            (1u << qBound(9, heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved),
                          16)) -
            1;
}

int Codecs::HeifRowReader::Width() const
{
    return m->Width;
}

int Codecs::HeifRowReader::Height() const
{
    return m->Height;
}

void Codecs::HeifRowReader::Read(int first, int count, uchar *out, qsizetype pitch) const
{
    const int iw = m->Width, channels = m->Extras.HasAlpha ? 4 : 3;
    const bool premultiplied = m->Premultiplied;
    for (int y = first; y < first + count; ++y) {
        const uint8_t *line = m->Plane + std::size_t(y) * std::size_t(m->Stride);
        uchar *target = out + qsizetype(y - first) * pitch;
        if (m->Deep) {
            const quint32 top = m->Top;
            const auto *in = reinterpret_cast<const quint16 *>(line);
            auto *o = reinterpret_cast<quint16 *>(target);
            for (int x = 0; x < iw; ++x) {
                for (int c = 0; c < channels; ++c)
                    o[x * 4 + c] = quint16(
                        (std::min<quint32>(qFromLittleEndian(in[x * channels + c]), top) * 65535 +
                         top / 2) /
                        top);
                if (channels == 3)
                    o[x * 4 + 3] = 65535;
                else if (premultiplied)
                    unpremultiply(o + x * 4);
            }
        } else {
            const uint8_t *in = line;
            auto *o = reinterpret_cast<QRgb *>(target);
            for (int x = 0; x < iw; ++x, in += channels)
                o[x] = premultiplied
                           ? qUnpremultiply(qRgba(std::min(in[0], in[3]), std::min(in[1], in[3]),
                                                  std::min(in[2], in[3]), in[3]))
                           : qRgba(in[0], in[1], in[2], channels == 4 ? in[3] : 255);
        }
    }
}

Codecs::Decoded Codecs::DecodeHeif(const QByteArray &data, const SizeCheck &sizeCheck,
                                   qint64 *metadataBytes)
{
    auto reader = std::make_unique<HeifRowReader>(data, sizeCheck, metadataBytes);
    reader->Decode();
    Decoded out = reader->Extras();
    const int iw = reader->Width(), ih = reader->Height();
    QImage pixels =
        reader->Deep() ? NewDeepPicture(iw, ih) : NewPicture(iw, ih, QImage::Format_ARGB32);
    if (pixels.isNull())
        throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(iw).arg(ih)};
    uchar *bits = pixels.bits();
    const qsizetype pitch = pixels.bytesPerLine();
    rows(ih, [&](int y) { reader->Read(y, 1, bits + y * pitch, pitch); });
    const bool deep = reader->Deep();
    reader.reset();
    if (deep) {
        out.Image = EightBit(pixels, out.HasAlpha);
        out.Deep = std::move(pixels);
    } else {
        if (!out.HasAlpha)
            pixels.reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
        out.Image = std::move(pixels);
    }
    if (out.Image.isNull())
        throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(iw).arg(ih)};
    return out;
}

TFormat FormatEntries::Heif()
{
    return {
        .Id = TFormatId::Heif,
        .Name = "HEIF",
        .Suffixes = {"heic", "heif", "avif", "hif"},
        .MimeTypes = {"image/heic", "image/heif", "image/avif"},
        .Recognise = [](const QByteArray &head, const QString &) { return Codecs::IsHeif(head); },
        .Load =
            [](const QByteArray &data, const Codecs::SizeCheck &check,
               const TLoadOptions &options) {
                return WithParts(Codecs::DecodeHeif(data, check, options.MetadataBytes));
            },
        .OpenRows = HeifRows};
}
