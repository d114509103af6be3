// Camera RAW through LibRaw, as the camera would show it: its own white balance, sRGB, its
// orientation, 16 bits. The full decode demosaics at full quality (AHD); the half-size one
// takes each 2 × 2 block of the sensor as one pixel, several times faster, for a first view.

#include "core/codecs.h"
#include "core/formats.h"
#include "core/tiffdirectory.h"

#include <exiv2/exiv2.hpp>
#include <libraw/libraw.h>

#include <cmath>
#include <ctime>
#include <memory>

namespace
{
// Whether the first bytes are those of a container camera RAW files come in: TIFF (most of
// them), Olympus's and Panasonic's variants of it, Canon's CR3 (ISO media) and CRW, Fujifilm's
// RAF, Sigma's X3F, Minolta's MRW, Phase One's IIQ.
bool rawContainer(const QByteArray &head)
{
    return Codecs::IsTiff(head) || head.startsWith("IIRO") || head.startsWith("IIRS") ||
           head.startsWith("MMOR") || head.startsWith(QByteArray("IIU\0", 4)) ||
           (head.mid(4, 4) == "ftyp" && head.mid(8, 4) == "crx ") ||
           head.startsWith(QByteArray("II\x1a\0\0\0HEAPCCDR", 14)) || head.startsWith("FUJIFILM") ||
           head.startsWith("FOVb") || head.startsWith(QByteArray("\0MRM", 4)) ||
           head.startsWith("IIII") || head.startsWith("MMMM");
}

// Whether the first directory of a TIFF-structured file carries a DNG version (tag 50706).
bool hasDngVersion(const QByteArray &data)
{
    for (const TiffDirectory::Entry &entry : TiffDirectory::First(data))
        if (entry.Tag == 50706)
            return true;
    return false;
}

Exiv2::URational rational(double value, int denominator = 10)
{
    return {int(std::lround(value * denominator)), denominator};
}

// What LibRaw read of the camera's EXIF, as a TIFF-structured block: for RAW files whose own
// EXIF the metadata library cannot read (CR3 and other ISO-based ones).
QByteArray exifOf(const LibRaw &raw)
{
    const libraw_data_t &d = raw.imgdata;
    Exiv2::ExifData exif;
    try {
        if (*d.idata.make)
            exif["Exif.Image.Make"] = std::string(d.idata.make);
        if (*d.idata.model)
            exif["Exif.Image.Model"] = std::string(d.idata.model);
        if (*d.other.artist)
            exif["Exif.Image.Artist"] = std::string(d.other.artist);
        if (d.other.iso_speed > 0)
            exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(std::lround(d.other.iso_speed));
        if (d.other.shutter > 0)
            exif["Exif.Photo.ExposureTime"] =
                d.other.shutter < 1 ? Exiv2::URational(1, int(std::lround(1 / d.other.shutter)))
                                    : rational(d.other.shutter);
        if (d.other.aperture > 0)
            exif["Exif.Photo.FNumber"] = rational(d.other.aperture);
        if (d.other.focal_len > 0)
            exif["Exif.Photo.FocalLength"] = rational(d.other.focal_len);
        if (*d.lens.Lens)
            exif["Exif.Photo.LensModel"] = std::string(d.lens.Lens);
        if (d.other.timestamp > 0) {
            std::tm local{};
            const std::time_t t = d.other.timestamp;
            char text[32];
            if (localtime_r(&t, &local) &&
                std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local))
                exif["Exif.Photo.DateTimeOriginal"] = std::string(text);
        }
        const libraw_gps_info_t &gps = d.other.parsed_gps;
        if (gps.gpsparsed && (gps.latref == 'N' || gps.latref == 'S')) {
            auto dms = [](const float v[3]) {
                Exiv2::URationalValue value;
                value.value_ = {rational(v[0], 1), rational(v[1], 1), rational(v[2], 100)};
                return value;
            };
            exif["Exif.GPSInfo.GPSLatitudeRef"] = std::string(1, gps.latref);
            exif["Exif.GPSInfo.GPSLatitude"] = dms(gps.latitude);
            exif["Exif.GPSInfo.GPSLongitudeRef"] = std::string(1, gps.longref);
            exif["Exif.GPSInfo.GPSLongitude"] = dms(gps.longitude);
        }
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
        return QByteArray(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size()));
    } catch (const std::exception &) {
        return {};
    }
}

QString reasonOf(int code)
{
    if (code == LIBRAW_FILE_UNSUPPORTED)
        return QStringLiteral("it is a RAW file from a camera LibRaw does not know, or not a RAW "
                              "file at all");
    if (code == LIBRAW_UNSUFFICIENT_MEMORY)
        return QStringLiteral("not enough memory to decode it");
    if (code == LIBRAW_DATA_ERROR || code == LIBRAW_IO_ERROR)
        return QStringLiteral("the RAW data is damaged");
    return QString::fromUtf8(libraw_strerror(code));
}

void check(int code)
{
    if (code != LIBRAW_SUCCESS)
        throw Codecs::Failure{reasonOf(code)};
}
} // namespace

bool Codecs::IsRaw(const QByteArray &data, const QString &fileName)
{
    // Named as a RAW file and in a RAW file's container (a file of zeros named .nef is not
    // read any further), or a TIFF carrying a DNG version.
    const TFormat *named = Formats::BySuffix(fileName);
    return (named && named->Id == TFormatId::Raw && rawContainer(data)) ||
           (IsTiff(data) && hasDngVersion(data));
}

Codecs::Decoded Codecs::DecodeRaw(const QByteArray &data, const SizeCheck &sizeCheck, bool halfSize)
{
    auto raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    libraw_output_params_t &params = raw->imgdata.params;
    params.use_camera_wb = 1;
    params.output_color = 1; // sRGB
    params.output_bps = 16;
    params.half_size = halfSize ? 1 : 0;
    params.user_qual = 3; // AHD
    // LibRaw reads the buffer without writing to it.
    check(raw->open_buffer(const_cast<char *>(data.constData()), std::size_t(data.size())));
    const libraw_image_sizes_t &sizes = raw->imgdata.sizes;
    if (sizes.width == 0 || sizes.height == 0)
        throw Failure{QStringLiteral("the RAW file holds no picture")};
    // The sensor data must lie within the file: a cut file is refused, not filled in.
    if (const auto *internal = raw->get_internal_data_pointer()) {
        const auto &unpacker = internal->unpacker_data;
        if (unpacker.data_offset > data.size() ||
            qint64(unpacker.data_size) > data.size() - unpacker.data_offset)
            throw Failure{QStringLiteral("its picture data lies beyond the end of the file (it is "
                                         "cut short or damaged)")};
    }
    sizeCheck(sizes.width, sizes.height);
    check(raw->unpack());
    if (raw->error_count() > 0)
        throw Failure{QStringLiteral("its picture data cannot all be read (it is cut short or "
                                     "damaged)")};
    check(raw->dcraw_process());
    // LibRaw's output (its white balance, colours, curve and orientation) written straight
    // into the end of our 16-bit picture, then spread to four channels from the front: the
    // picture is never held twice.
    int w = 0, h = 0, colours = 0, bps = 0;
    raw->get_mem_image_format(&w, &h, &colours, &bps);
    if (w <= 0 || h <= 0 || bps != 16 || (colours != 3 && colours != 1))
        throw Failure{QStringLiteral("the RAW file gave no picture")};
    if (qint64(w) * h > qint64(sizes.width) * sizes.height * 2)
        sizeCheck(w, h);
    QImage deep = NewDeepPicture(w, h);
    if (deep.isNull() || deep.bytesPerLine() != qsizetype(w) * 8)
        throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};
    auto *all = reinterpret_cast<quint16 *>(deep.bits());
    const std::size_t pixels = std::size_t(w) * std::size_t(h);
    quint16 *packed = all + pixels * std::size_t(4 - colours);
    check(raw->copy_mem_image(packed, w * colours * 2, 0));
    // Pixel i goes to 4i from colours·i + (4 − colours)·n: never ahead of what is still to
    // be read, in this order.
    if (colours == 3) {
        for (std::size_t i = 0; i < pixels; ++i) {
            const quint16 r = packed[3 * i], g = packed[3 * i + 1], b = packed[3 * i + 2];
            all[4 * i] = r, all[4 * i + 1] = g, all[4 * i + 2] = b, all[4 * i + 3] = 65535;
        }
    } else {
        for (std::size_t i = 0; i < pixels; ++i) {
            const quint16 v = packed[i];
            all[4 * i] = all[4 * i + 1] = all[4 * i + 2] = v, all[4 * i + 3] = 65535;
        }
    }
    Decoded out;
    out.Exif = exifOf(*raw);
    raw.reset();
    out.Image = EightBit(deep, false);
    if (out.Image.isNull())
        throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};
    out.Deep = std::move(deep);
    out.Reduced = halfSize;
    return out;
}
