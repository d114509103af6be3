/*
 * Turns a QImage and a few options into an encoded photo, in memory or, for TIFF, on disk, so that
 * a test knows the pixels and metadata its decoder should find. Deep makes the 16-bit source
 * picture; WriteTiff, Heif and Dng read their input as four 16-bit values a pixel and so must be
 * given RGBA64, while Webp and Jxl convert what they get. Exif, Xmp and SomeProfile make the
 * metadata blocks, which the caller hands on through the option structs or arguments. The
 * functions share no state and can be called in any order.
 */
#pragma once
// Sample photos of the formats phones, cameras and editors write, made here with each format's
// own library (libtiff, libwebp, libheif), and a small camera RAW (a DNG holding a Bayer mosaic
// of a known scene) written by hand. Shared by the tests and the benchmarks.

#include <QByteArray>
#include <QFile>
#include <QImage>

#include <QString>
#include <QtEndian>
#include <array>

#include <exiv2/exiv2.hpp>
#include <jxl/encode.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <vector>

namespace Samples
{
// A TIFF-structured EXIF block (no "Exif\0\0") naming a camera, a lens, an exposure, a date and
// a place, with an orientation.
inline QByteArray Exif(int orientation = 1)
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Lutcam";
    exif["Exif.Image.Model"] = "Sample One";
    // The cast selects Exiv2's unsigned short type, the one this tag has; a plain int would be
    // stored as a signed long.
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Photo.DateTimeOriginal"] = "2026:12:16 10:30:00";
    exif["Exif.Photo.LensModel"] = "Sample 35mm f/2";
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // Degrees, minutes and seconds as rationals: 48 + 51/60 + 24/3600, about 48.857 north.
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 24/1";
    Exiv2::Blob blob;
    // The block starts at the TIFF header itself, so a container that wants something before it
    // (as Jxl's box does) must add that.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    return QByteArray(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size()));
}

inline QByteArray Xmp()
{
    // The bytes sit in static storage and are not copied by a call. dc:creator is an ordered list
    // in XMP, hence the rdf:Seq around a single name.
    return QByteArrayLiteral(
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator><rdf:Seq>"
        "<rdf:li>Sample Author</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF>"
        "</x:xmpmeta><?xpacket end=\"w\"?>");
}

// A picture of w × h at 16 bits per channel: smooth ramps with a little texture, and alpha
// falling off to the right when withAlpha.
inline QImage Deep(int w, int h, bool withAlpha = false, quint32 seed = 1)
{
    QImage image(w, h, QImage::Format_RGBA64);
    // The state depends on the seed alone and wraps at 32 bits, so the same size and seed give the
    // same picture on each run. Seed 0 works too: it starts from 1.
    quint32 state = seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y) {
        auto *p = reinterpret_cast<quint16 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x, p += 4) {
            state = state * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of such a generator repeat after few
            // steps. n is -128 to 127, within half an 8-bit step (256) either way.
            const int n = int(state >> 24) - 128;
            // Dividing by w - 1 brings the last column to full scale: at w = 302, x = 151 gives
            // 32876 before the texture. The max keeps a picture one pixel wide from dividing by
            // zero. The product fits an int up to x = 32768.
            p[0] = quint16(qBound(0, x * 65535 / std::max(1, w - 1) + n, 65535));
            p[1] = quint16(qBound(0, y * 65535 / std::max(1, h - 1) + n, 65535));
            // A diagonal ramp around the middle: the slope adds less than 16000 either way and the
            // texture at most 384, so blue stays clear of both ends.
            p[2] = quint16(qBound(0, 32768 + (x - y) * 16000 / (w + h) + n * 3, 65535));
            // Alpha stays above 5535, so no pixel is fully transparent and colours can still be
            // recovered after premultiplying. With w = 4 the last column has 65535 - 45000 =
            // 20535.
            p[3] = withAlpha ? quint16(65535 - x * 60000 / std::max(1, w)) : 65535;
        }
    }
    return image;
}

// ---- colour profiles ----------------------------------------------------------------------

// A profile lcms2 made, as a file holds it (the profile let go).
inline QByteArray ProfileBytes(cmsHPROFILE profile)
{
    // lcms2 is asked twice: without a buffer it only reports the size, then it fills one of that
    // size. The profile is closed here, so the caller must not use or close it again.
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray out(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, out.data(), &size);
    cmsCloseProfile(profile);
    return out;
}

// A small RGB profile (wide primaries, gamma 2.2) made by lcms2.
inline QByteArray SomeProfile()
{
    // The green primary lies well outside sRGB's, so ignoring the profile changes the colours.
    // lcms2 stamps the creation time into the header: two calls can return different bytes, so a
    // test that compares profiles should keep one result.
    cmsCIExyY white{0.3457, 0.3585, 1.0};
    cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve *g = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve *curves[3] = {g, g, g};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    // One curve serves all three channels, so it is freed once; the profile already holds its own
    // copy.
    cmsFreeToneCurve(g);
    return ProfileBytes(p);
}

// ---- TIFF -----------------------------------------------------------------------------------

struct TiffOptions {
    // Not used when Float is set, which makes the samples 32 bits.
    int Bits = 16;   // 8 or 16
    int Samples = 3; // 1 (grey), 3 (RGB), 4 (RGBA) — or 4 with Cmyk
    // The picture's four channels are written as C, M, Y and K without conversion, so an opaque
    // picture has full black ink.
    bool Cmyk = false;
    bool Float = false; // 32-bit floating point samples
    bool Tiled = false;
    bool Separate = false; // planar configuration 2
    int Compression = COMPRESSION_ADOBE_DEFLATE;
    // Only the tag is written; the rows stay in the picture's order, and turning them is left to
    // the reader.
    int Orientation = 1;
    QByteArray Icc;
};

// The picture (RGBA64) written by libtiff: its samples at the depth asked (8 bits: v >> 8).
inline bool WriteTiff(const QString &path, const QImage &picture, const TiffOptions &o)
{
    TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    const int w = picture.width(), h = picture.height(), spp = o.Samples;
    const int bits = o.Float ? 32 : o.Bits;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, quint32(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, quint32(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, o.Float ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                 o.Cmyk     ? PHOTOMETRIC_SEPARATED
                 : spp >= 3 ? PHOTOMETRIC_RGB
                            : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, o.Separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, o.Compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, o.Orientation);
    // A fourth sample beside RGB must be declared as extra; it is straight alpha, as in RGBA64.
    // With CMYK the fourth sample is an ink and needs no such tag.
    if (spp == 4 && !o.Cmyk) {
        const quint16 extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    // libtiff takes the count from variable arguments as 32 bits, hence the cast from the wider
    // qsizetype.
    if (!o.Icc.isEmpty())
        TIFFSetField(t, TIFFTAG_ICCPROFILE, quint32(o.Icc.size()), o.Icc.constData());
    // TIFF wants tile sides that are multiples of 16.
    const int tile = 32;
    if (o.Tiled) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, tile);
    } else {
        // 707 rows make 45 strips, the last holding 3 rows.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    }
    // RGB is one plane of 3 samples a pixel when interleaved, or 3 planes of 1 when separate.
    // Channel p + c below is right for both, as one of the two is then always 0.
    const int planes = o.Separate ? spp : 1, per = o.Separate ? 1 : spp;
    const int bytes = bits / 8;
    auto sample = [&](int x, int y, int c) -> quint16 {
        const quint16 *p = reinterpret_cast<const quint16 *>(picture.constScanLine(y)) + x * 4;
        return spp == 1 ? p[0] : p[c];
    };
    // `at` counts samples, not bytes. Wider samples are copied in the host's byte order, which is
    // also the order libtiff's "w" mode writes. Floats map 65535 to 1.0; 8 bits drop the low byte,
    // so 0x80FF becomes 0x80 without rounding.
    auto put = [&](std::vector<quint8> &buf, std::size_t at, quint16 v) {
        if (bits == 16) {
            std::memcpy(buf.data() + at * 2, &v, 2);
        } else if (bits == 32) {
            const float f = v / 65535.0f;
            std::memcpy(buf.data() + at * 4, &f, 4);
        } else {
            buf[at] = quint8(v >> 8);
        }
    };
    bool ok = true;
    for (int p = 0; p < planes && ok; ++p) {
        if (o.Tiled) {
            std::vector<quint8> buf(std::size_t(tile) * tile * per * bytes);
            for (int ty = 0; ty < h; ty += tile)
                for (int tx = 0; tx < w; tx += tile) {
                    // The buffer is reused, so it is cleared first: a tile over the right or
                    // bottom edge would otherwise carry the previous tile's pixels. At width 301
                    // the tenth tile across holds just 13 columns of picture.
                    std::fill(buf.begin(), buf.end(), 0);
                    for (int y = 0; y < tile && ty + y < h; ++y)
                        for (int x = 0; x < tile && tx + x < w; ++x)
                            for (int c = 0; c < per; ++c)
                                put(buf, std::size_t((y * tile + x) * per + c),
                                    sample(tx + x, ty + y, p + c));
                    // After one failure `ok` stays false and no further tile is written, though
                    // the loops run on.
                    ok = ok && TIFFWriteTile(t, buf.data(), quint32(tx), quint32(ty), 0,
                                             tsample_t(p)) >= 0;
                }
        } else {
            std::vector<quint8> buf(std::size_t(w) * per * bytes);
            for (int y = 0; y < h && ok; ++y) {
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < per; ++c)
                        put(buf, std::size_t(x * per + c), sample(x, y, p + c));
                // Rows go in ascending order within a plane, since a compressed strip can only be
                // appended to.
                ok = TIFFWriteScanline(t, buf.data(), quint32(y), tsample_t(p)) >= 0;
            }
        }
    }
    // Closing writes what is still buffered and the directory, so the file is readable only from
    // here on.
    TIFFClose(t);
    return ok;
}

// ---- WebP -----------------------------------------------------------------------------------

// An 8-bit picture (ARGB32, straight) as WebP, lossless or lossy, with the chunks given.
inline QByteArray Webp(const QImage &picture, bool lossless, const QByteArray &icc,
                       const QByteArray &exif, const QByteArray &xmp)
{
    // RGBA8888 has its bytes in R, G, B, A order on any machine, as libwebp reads them, and
    // straight alpha. Lossless encoding here may still change the colour under fully transparent
    // pixels.
    const QImage rgba = picture.convertToFormat(QImage::Format_RGBA8888);
    uint8_t *out = nullptr;
    const std::size_t size =
        lossless ? WebPEncodeLosslessRGBA(rgba.constBits(), rgba.width(), rgba.height(),
                                          int(rgba.bytesPerLine()), &out)
                 : WebPEncodeRGBA(rgba.constBits(), rgba.width(), rgba.height(),
                                  int(rgba.bytesPerLine()), 90, &out);
    WebPData plain{out, size};
    // The 1 makes the mux copy the image, which is why `out` can be freed on the next line.
    WebPMux *mux = WebPMuxCreate(&plain, 1);
    WebPFree(out);
    auto add = [&](const char *fourcc, const QByteArray &bytes) {
        // An empty array leaves its chunk out altogether, rather than writing one of no length.
        if (bytes.isEmpty())
            return;
        WebPData d{reinterpret_cast<const uint8_t *>(bytes.constData()), std::size_t(bytes.size())};
        WebPMuxSetChunk(mux, fourcc, &d, 1);
    };
    add("ICCP", icc);
    add("EXIF", exif);
    // Chunk names have four characters, so the space belongs to the name.
    add("XMP ", xmp);
    WebPData assembled{nullptr, 0};
    WebPMuxAssemble(mux, &assembled);
    WebPMuxDelete(mux);
    // The bytes are copied before WebPDataClear frees libwebp's own.
    QByteArray bytes(reinterpret_cast<const char *>(assembled.bytes), qsizetype(assembled.size));
    WebPDataClear(&assembled);
    return bytes;
}

// ---- JPEG XL --------------------------------------------------------------------------------

struct JxlOptions {
    bool Lossless = true; // else at distance 1
    int Orientation = 1;  // in the codestream's header
    QByteArray Exif;      // TIFF-structured, in an "Exif" box
    QByteArray Xmp;       // in an "xml " box
};

// A picture (RGBA64 written at 16 bits, anything else at 8; alpha when it has it) as JPEG XL,
// by libjxl itself (in a container when it has boxes).
inline QByteArray Jxl(const QImage &picture, const JxlOptions &o = {})
{
    const bool deep = picture.format() == QImage::Format_RGBA64;
    const bool alpha = picture.hasAlphaChannel();
    const QImage rgba =
        picture.convertToFormat(deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    JxlEncoder *enc = JxlEncoderCreate(nullptr);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = uint32_t(rgba.width());
    info.ysize = uint32_t(rgba.height());
    info.bits_per_sample = deep ? 16 : 8;
    // Alpha counts as an extra channel in JPEG XL, so its depth and the channel count must be set
    // together.
    info.alpha_bits = alpha ? info.bits_per_sample : 0;
    info.num_extra_channels = alpha ? 1 : 0;
    // Lossless frames need the original colour space kept; otherwise libjxl converts to its own,
    // which loses exactness.
    info.uses_original_profile = o.Lossless ? JXL_TRUE : JXL_FALSE;
    info.orientation = JxlOrientation(o.Orientation);
    const bool boxes = !o.Exif.isEmpty() || !o.Xmp.isEmpty();
    if (boxes)
        JxlEncoderUseBoxes(enc);
    JxlEncoderSetBasicInfo(enc, &info);
    JxlColorEncoding srgb;
    JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
    JxlEncoderSetColorEncoding(enc, &srgb);
    const auto box = [&](const char *type, const QByteArray &content) {
        if (!content.isEmpty())
            JxlEncoderAddBox(enc, type, reinterpret_cast<const uint8_t *>(content.constData()),
                             std::size_t(content.size()), JXL_FALSE);
    };
    // An "Exif" box begins with a four-byte offset to the TIFF header, here zero. The emptiness
    // test comes first because, with these four bytes in front, `box` would no longer see an empty
    // block to skip.
    if (!o.Exif.isEmpty())
        box("Exif", QByteArray(4, '\0') + o.Exif);
    box("xml ", o.Xmp);
    if (boxes)
        JxlEncoderCloseBoxes(enc);
    // The encoder owns these settings and frees them with itself. Left as they are, they mean
    // lossy at distance 1.
    JxlEncoderFrameSettings *settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    if (o.Lossless)
        JxlEncoderSetFrameLossless(settings, JXL_TRUE);
    // The last 0 asks for no row alignment, matching the buffer below, which has no padding
    // between rows.
    const JxlPixelFormat format{alpha ? 4u : 3u, deep ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8,
                                JXL_NATIVE_ENDIAN, 0};
    // RGB without alpha: every fourth sample left out.
    const std::size_t sample = deep ? 2 : 1, channels = alpha ? 4 : 3;
    // Copied pixel by pixel, which also drops the scan lines' padding: 16-bit RGB steps 8 bytes
    // and copies 6, 8-bit RGB steps 4 and copies 3.
    std::vector<uchar> pixels;
    for (int y = 0; y < rgba.height(); ++y)
        for (int x = 0; x < rgba.width(); ++x)
            pixels.insert(pixels.end(), rgba.constScanLine(y) + std::size_t(x) * 4 * sample,
                          rgba.constScanLine(y) + std::size_t(x) * 4 * sample + channels * sample);
    JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size());
    // Says that no frame follows; the encoder can finish the stream only after this.
    JxlEncoderCloseInput(enc);
    QByteArray out(1 << 20, '\0');
    uint8_t *next = reinterpret_cast<uint8_t *>(out.data());
    std::size_t room = std::size_t(out.size());
    while (JxlEncoderProcessOutput(enc, &next, &room) == JXL_ENC_NEED_MORE_OUTPUT) {
        // Resizing may move the array, so the written length is taken before it and both pointer
        // and room are worked out again after. If the first 1 MiB is full, the array grows to 2
        // MiB with 1 MiB of room.
        const std::size_t used = std::size_t(next - reinterpret_cast<uint8_t *>(out.data()));
        out.resize(out.size() * 2);
        next = reinterpret_cast<uint8_t *>(out.data()) + used;
        room = std::size_t(out.size()) - used;
    }
    // `next` stands just past the last byte written; the unused room is cut off.
    out.resize(qsizetype(next - reinterpret_cast<uint8_t *>(out.data())));
    JxlEncoderDestroy(enc);
    return out;
}

// ---- HEIF / AVIF ----------------------------------------------------------------------------

struct HeifOptions {
    bool Avif = false;
    int Bits = 8; // 8 or 10
    bool Alpha = false;
    // For use with Alpha: the factor is the picture's own alpha.
    bool Premultiplied = false; // colours stored multiplied by alpha (and marked so)
    int Quality = 90;
    heif_orientation Orientation = heif_orientation_normal; // written as rotation/mirror boxes
    QByteArray Exif;
    QByteArray Xmp;
    QByteArray Icc;
    // Code points of ITU-T H.273, such as 12 for Display P3 primaries with 13 for the sRGB curve.
    // 0 means no nclx box.
    int NclxPrimaries = 0; // with NclxTransfer: an nclx box instead of a profile
    int NclxTransfer = 0;
};

// libheif's output callback: `user` is the array Heif passes to heif_context_write. It appends, so
// output that comes in several pieces is joined in order.
inline heif_error writeToBytes(heif_context *, const void *data, std::size_t size, void *user)
{
    static_cast<QByteArray *>(user)->append(static_cast<const char *>(data), qsizetype(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
}

// The picture (RGBA64) encoded by libheif (x265 for HEIC, aom for AVIF); empty if the encoder
// is missing.
inline QByteArray Heif(const QImage &picture, const HeifOptions &o)
{
    heif_context *ctx = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    QByteArray bytes;
    // A missing encoder gives an empty array, which lets a test skip instead of fail. No encoder
    // was made then, so only the context is freed.
    if (heif_context_get_encoder_for_format(
            ctx, o.Avif ? heif_compression_AV1 : heif_compression_HEVC, &encoder)
            .code != heif_error_Ok) {
        heif_context_free(ctx);
        return bytes;
    }
    heif_encoder_set_lossy_quality(encoder, o.Quality);
    const int w = picture.width(), h = picture.height();
    const int channels = o.Alpha ? 4 : 3;
    const heif_chroma chroma =
        o.Bits > 8
            ? (o.Alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
            : (o.Alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image *image = nullptr;
    heif_image_create(w, h, heif_colorspace_RGB, chroma, &image);
    heif_image_add_plane(image, heif_channel_interleaved, w, h, o.Bits);
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y) {
        const auto *in = reinterpret_cast<const quint16 *>(picture.constScanLine(y));
        // Rows are found by libheif's stride, which can be larger than the pixels need.
        uint8_t *row = plane + std::size_t(y) * stride;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                quint16 v = in[x * 4 + c];
                // Rounded to nearest: 40000 at alpha 20535 gives 12534. The largest product plus
                // 32767 still fits 32 bits. Alpha itself (c = 3) is not multiplied.
                if (o.Premultiplied && c < 3)
                    v = quint16((quint32(v) * in[x * 4 + 3] + 32767) / 65535);
                // Ten bits sit in the low end of two bytes: the shift by 6 makes 65535 into 1023
                // and 32768 into 512.
                if (o.Bits > 8)
                    qToLittleEndian(quint16(v >> (16 - o.Bits)), row + (x * channels + c) * 2);
                else
                    row[x * channels + c] = quint8(v >> 8);
            }
    }
    if (o.Premultiplied)
        heif_image_set_premultiplied_alpha(image, 1);
    if (!o.Icc.isEmpty())
        heif_image_set_raw_color_profile(image, "prof", o.Icc.constData(),
                                         std::size_t(o.Icc.size()));
    // Freed only at the end of the function, because the encoding options point to it while the
    // picture is encoded.
    heif_color_profile_nclx *nclx = nullptr;
    if (o.NclxPrimaries) {
        nclx = heif_nclx_color_profile_alloc();
        heif_nclx_color_profile_set_color_primaries(nclx, uint16_t(o.NclxPrimaries));
        heif_nclx_color_profile_set_transfer_characteristics(nclx, uint16_t(o.NclxTransfer));
        heif_nclx_color_profile_set_matrix_coefficients(nclx, 6);
        nclx->full_range_flag = 1;
        heif_image_set_nclx_color_profile(image, nclx);
    }
    heif_encoding_options *options = heif_encoding_options_alloc();
    // The pixels are encoded as given; this adds the boxes that tell a reader how to turn them.
    options->image_orientation = o.Orientation;
    if (nclx) {
        options->output_nclx_profile = nclx;
        options->macOS_compatibility_workaround_no_nclx_profile = 0; // else no nclx box
    }
    heif_image_handle *handle = nullptr;
    const bool encoded =
        heif_context_encode_image(ctx, image, encoder, options, &handle).code == heif_error_Ok;
    heif_encoding_options_free(options);
    if (encoded) {
        // Metadata hangs on the encoded image's handle, so it is added after encoding and before
        // writing. libheif puts the offset before the EXIF block itself, unlike the JPEG XL box
        // above.
        if (!o.Exif.isEmpty())
            heif_context_add_exif_metadata(ctx, handle, o.Exif.constData(), int(o.Exif.size()));
        if (!o.Xmp.isEmpty())
            heif_context_add_XMP_metadata(ctx, handle, o.Xmp.constData(), int(o.Xmp.size()));
        heif_writer writer{1, writeToBytes};
        heif_context_write(ctx, &writer, &bytes);
        heif_image_handle_release(handle);
    }
    if (nclx)
        heif_nclx_color_profile_free(nclx);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    return bytes;
}

// ---- camera RAW -----------------------------------------------------------------------------

// A DNG of the scene (RGBA64, linear light) as a camera's sensor saw it: an RGGB Bayer mosaic,
// 16 bits, uncompressed, with a colour matrix that makes the camera's colours linear sRGB, a
// white balance as shot (neutral unless given, as AsShotNeutral's rationals), and Make, Model,
// DateTime and Orientation.
inline QByteArray Dng(const QImage &scene, int orientation = 1, const char *make = "Lutcam",
                      std::array<quint32, 6> asShotNeutral = {1, 1, 1, 1, 1, 1})
{
    // An odd last column or row is dropped, so that the mosaic is made of whole 2 × 2 cells: 301
    // becomes 300.
    const int w = scene.width() & ~1, h = scene.height() & ~1;
    // One directory entry. Type is TIFF's code (1 byte, 2 text, 3 short, 4 long, 5 rational, 10
    // signed rational) and Count is in values, not bytes: the colour matrix has 9 values in 72
    // bytes.
    struct Entry {
        quint16 Tag, Type;
        quint32 Count;
        QByteArray Data; // the value's bytes, little-endian
    };
    // Copies the host's byte order, which agrees with the "II" header on a little-endian machine;
    // `longs` and `srationals` do the same.
    auto shorts = [](std::initializer_list<quint16> v) {
        QByteArray b;
        for (quint16 x : v)
            b.append(reinterpret_cast<const char *>(&x), 2);
        return b;
    };
    auto longs = [](std::initializer_list<quint32> v) {
        QByteArray b;
        for (quint32 x : v)
            b.append(reinterpret_cast<const char *>(&x), 4);
        return b;
    };
    // The closing NUL is part of a TIFF text: "Sample One" takes 11 bytes.
    auto ascii = [](const char *s) { return QByteArray(s, qsizetype(std::strlen(s) + 1)); };
    // Numerator over 10000, cut toward zero: 1.5 becomes 15000/10000, and finer digits are lost.
    auto srationals = [](std::initializer_list<double> v) {
        QByteArray b;
        for (double x : v) {
            const qint32 n = qint32(x * 10000), d = 10000;
            b.append(reinterpret_cast<const char *>(&n), 4);
            b.append(reinterpret_cast<const char *>(&d), 4);
        }
        return b;
    };
    const quint32 pixelBytes = quint32(w) * quint32(h) * 2;
    // TIFF wants entries in ascending tag order, so a new one must go in its place, not at the
    // end.
    std::vector<Entry> entries = {
        {254, 4, 1, longs({0})},
        {256, 4, 1, longs({quint32(w)})},
        {257, 4, 1, longs({quint32(h)})},
        {258, 3, 1, shorts({16})},
        {259, 3, 1, shorts({1})},
        {262, 3, 1, shorts({32803})},
        {271, 2, quint32(std::strlen(make) + 1), ascii(make)},
        {272, 2, 11, ascii("Sample One")},
        {273, 4, 1, longs({0})}, // the strip's offset, set below
        {274, 3, 1, shorts({quint16(orientation)})},
        {277, 3, 1, shorts({1})},
        {278, 4, 1, longs({quint32(h)})},
        {279, 4, 1, longs({pixelBytes})},
        {284, 3, 1, shorts({1})},
        {306, 2, 20, ascii("2026:12:16 10:30:00")},
        {33421, 3, 2, shorts({2, 2})},
        {33422, 1, 4, QByteArray("\0\1\1\2", 4)},
        {50706, 1, 4, QByteArray("\1\4\0\0", 4)},
        {50707, 1, 4, QByteArray("\1\1\0\0", 4)},
        {50708, 2, 13, ascii("Lutcam Sample")},
        {50717, 4, 1, longs({65535})},
        {50721, 10, 9,
         srationals({3.2406, -1.5372, -0.4986, -0.9689, 1.8758, 0.0415, 0.0557, -0.2040, 1.0570})},
        {50728, 5, 3, QByteArray()},
        {50778, 3, 1, shorts({21})},
    };
    // Numerator and denominator alternate: {1, 2, 1, 1, 1, 1} says that neutral grey reads half as
    // strong in red, which a reader balances by doubling red.
    for (Entry &e : entries)
        if (e.Tag == 50728)
            e.Data = longs({asShotNeutral[0], asShotNeutral[1], asShotNeutral[2], asShotNeutral[3],
                            asShotNeutral[4], asShotNeutral[5]});
    // Header, then the directory, then values too large for an entry, then the pixels.
    const quint32 ifd = 8;
    // A two-byte count, 12 bytes an entry and the four-byte offset of a next directory: 24 entries
    // take 294 bytes, so the values start at 302.
    const quint32 dirSize = 2 + quint32(entries.size()) * 12 + 4;
    quint32 extra = ifd + dirSize;
    QByteArray values;
    // Values of odd length get a zero byte, as TIFF offsets are even. The loop that writes the
    // offsets must round the same way, or later entries would point to the wrong bytes.
    for (const Entry &e : entries)
        if (e.Data.size() > 4)
            values.append(e.Data.size() & 1 ? e.Data + '\0' : e.Data);
    const quint32 pixels = extra + quint32(values.size());
    // The pixels' place is known only now: 452 with the default make. The offset stays four bytes
    // long, so filling it in moves nothing.
    for (Entry &e : entries)
        if (e.Tag == 273)
            e.Data = longs({pixels});
    // The length is given because the header contains a NUL, where a plain string would end.
    QByteArray file("II*\0", 4);
    file += longs({ifd});
    file += shorts({quint16(entries.size())});
    quint32 at = extra;
    for (const Entry &e : entries) {
        file += shorts({e.Tag, e.Type});
        file += longs({e.Count});
        if (e.Data.size() <= 4) {
            // A short value sits at the front of the four-byte field: 16 as a short is 10 00 00 00
            // in hex.
            file += e.Data + QByteArray(4 - e.Data.size(), '\0');
        } else {
            file += longs({at});
            at += quint32(e.Data.size() + (e.Data.size() & 1));
        }
    }
    // No further directory follows.
    file += longs({0});
    file += values;
    QByteArray mosaic(qsizetype(pixelBytes), '\0');
    auto *out = reinterpret_cast<quint16 *>(mosaic.data());
    for (int y = 0; y < h; ++y) {
        const auto *in = reinterpret_cast<const quint16 *>(scene.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // Even rows go red, green and odd rows green, blue, the same pattern as the 0, 1, 1, 2
            // of tag 33422; changing one without the other would swap colours. Each site keeps one
            // channel of its scene pixel and drops the rest.
            const int c = (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
            out[std::size_t(y) * w + x] = in[x * 4 + c];
        }
    }
    file += mosaic;
    return file;
}
} // namespace Samples
