// Camera RAW through LibRaw, as the camera would show it: its own white balance, sRGB, its
// orientation, 16 bits. The full decode demosaics at full quality (AHD); the half-size one
// takes each 2 × 2 block of the sensor as one pixel, several times faster, for a first view.

#include "core/bitmap.h"
#include "core/codecs.h"
#include "core/formats.h"
#include "core/threading.h"
#include "core/tiffdirectory.h"
#include "formatentries.h"

#include <exiv2/exiv2.hpp>
#include <libraw/libraw.h>

#include <algorithm>
#include <atomic>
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

// LibRaw with its output curve made ours: LibRaw applies it only while copying the whole
// picture out.
class Codecs::RawRowReader::TLibRaw : public LibRaw
{
public:
    TLibRaw() : LibRaw(LIBRAW_OPIONS_NO_DATAERR_CALLBACK) {}
    // The curve LibRaw's memory image goes through: its gamma, brightened so that all but the
    // brightest few of the pixels stay below white (unless brightening is off).
    void MakeOutputCurve()
    {
        const auto histogram = libraw_internal_data.output_data.histogram;
        if (!histogram)
            return;
        const libraw_output_params_t &o = imgdata.params;
        int white = 0x2000;
        if (!((o.highlight & ~2) || o.no_auto_bright)) {
            int allowed =
                int(float(imgdata.sizes.width * imgdata.sizes.height) * o.auto_bright_thr);
            if (libraw_internal_data.internal_output_params.fuji_width)
                allowed /= 2;
            white = 0;
            for (int c = 0; c < imgdata.idata.colors; ++c) {
                int value = 0x2000, total = 0;
                while (--value > 32)
                    if ((total += histogram[c][value]) > allowed)
                        break;
                white = std::max(white, value);
            }
        }
        gamma_curve(o.gamm[0], o.gamm[1], 2, int(float(white << 3) / o.bright));
    }
};

namespace
{
std::atomic<int> rawHighlights{int(Codecs::TRawHighlights::Blend)};
} // namespace

void Codecs::SetRawHighlights(TRawHighlights highlights)
{
    rawHighlights = int(highlights);
}

Codecs::TRawHighlights Codecs::RawHighlights()
{
    return TRawHighlights(rawHighlights.load());
}

std::optional<Codecs::TRawHighlights> Codecs::RawHighlightsFromName(const QString &name)
{
    for (const TRawHighlights h :
         {TRawHighlights::Clip, TRawHighlights::Blend, TRawHighlights::Rebuild})
        if (name == NameOf(h))
            return h;
    return std::nullopt;
}

QString Codecs::NameOf(TRawHighlights highlights)
{
    switch (highlights) {
    case TRawHighlights::Clip:
        return QStringLiteral("clip");
    case TRawHighlights::Rebuild:
        return QStringLiteral("rebuild");
    default:
        return QStringLiteral("blend");
    }
}

Codecs::RawRowReader::RawRowReader(QByteArray data, const SizeCheck &sizeCheck, bool halfSize)
    : m_raw(std::make_unique<TLibRaw>()), m_data(std::move(data)), m_check(sizeCheck)
{
    libraw_output_params_t &params = m_raw->imgdata.params;
    params.use_camera_wb = 1;
    params.output_color = 1; // sRGB
    params.output_bps = 16;
    params.half_size = halfSize ? 1 : 0;
    params.user_qual = 3; // AHD
    // LibRaw's highlight modes: 0 clips, 2 blends, 3 to 9 rebuild (5: a middle way).
    params.highlight = RawHighlights() == TRawHighlights::Clip    ? 0
                       : RawHighlights() == TRawHighlights::Blend ? 2
                                                                  : 5;
    // LibRaw reads the buffer without writing to it.
    check(m_raw->open_buffer(const_cast<char *>(m_data.constData()), std::size_t(m_data.size())));
    const libraw_image_sizes_t &sizes = m_raw->imgdata.sizes;
    if (sizes.width == 0 || sizes.height == 0)
        throw Failure{QStringLiteral("the RAW file holds no picture")};
    // The sensor data must lie within the file: a cut file is refused, not filled in.
    if (const auto *internal = m_raw->get_internal_data_pointer()) {
        const auto &unpacker = internal->unpacker_data;
        if (unpacker.data_offset > m_data.size() ||
            qint64(unpacker.data_size) > m_data.size() - unpacker.data_offset)
            throw Failure{QStringLiteral("its picture data lies beyond the end of the file (it is "
                                         "cut short or damaged)")};
    }
    m_check(sizes.width, sizes.height);
    m_exif = exifOf(*m_raw);
}

void Codecs::RawRowReader::Decode()
{
    check(m_raw->unpack());
    if (m_raw->error_count() > 0)
        throw Failure{QStringLiteral("its picture data cannot all be read (it is cut short or "
                                     "damaged)")};
    // The sensor data is read: the file's bytes go before LibRaw makes its picture.
    m_raw->recycle_datastream();
    m_data = QByteArray();
    check(m_raw->dcraw_process());
    const libraw_image_sizes_t &sizes = m_raw->imgdata.sizes;
    int colours = 0, bps = 0;
    m_raw->get_mem_image_format(&m_width, &m_height, &colours, &bps);
    if (m_width <= 0 || m_height <= 0 || bps != 16 || (colours != 3 && colours != 1) ||
        !m_raw->imgdata.image)
        throw Failure{QStringLiteral("the RAW file gave no picture")};
    if (qint64(m_width) * m_height > qint64(sizes.width) * sizes.height * 2)
        m_check(m_width, m_height);
    m_check = {}; // its caller's part is done
    m_grey = colours == 1;
    m_raw->MakeOutputCurve();
    const ushort *curve = m_raw->imgdata.color.curve;
    m_eight.resize(0x10000);
    for (int v = 0; v < 0x10000; ++v)
        m_eight[std::size_t(v)] = uchar((unsigned(curve[v]) * 255 + 32895) >> 16);
}

Codecs::RawRowReader::~RawRowReader() = default;

int Codecs::RawRowReader::Width() const
{
    return m_width;
}

int Codecs::RawRowReader::Height() const
{
    return m_height;
}

QByteArray Codecs::RawRowReader::Exif() const
{
    return m_exif;
}

void Codecs::RawRowReader::Read(int first, int count, uchar *rows, qsizetype stride,
                                bool deep) const
{
    // LibRaw's picture as it lies (before the camera's turn), and where each of ours is in it.
    const libraw_image_sizes_t &sizes = m_raw->imgdata.sizes;
    const int flip = sizes.flip, width = sizes.width, height = sizes.height;
    const auto at = [&](int row, int col) {
        if (flip & 4)
            std::swap(row, col);
        if (flip & 2)
            row = height - 1 - row;
        if (flip & 1)
            col = width - 1 - col;
        return std::ptrdiff_t(row) * width + col;
    };
    const std::ptrdiff_t step = at(0, 1) - at(0, 0);
    const ushort(*image)[4] = m_raw->imgdata.image;
    const ushort *curve = m_raw->imgdata.color.curve;
    const uchar *eight = m_eight.data();
    for (int y = first; y < first + count; ++y) {
        const ushort(*in)[4] = image + at(y, 0);
        uchar *line = rows + qsizetype(y - first) * stride;
        if (deep) {
            auto *out = reinterpret_cast<quint16 *>(line);
            for (int x = 0; x < m_width; ++x, in += step, out += 4) {
                const ushort *p = *in;
                out[0] = curve[p[0]];
                out[1] = curve[p[m_grey ? 0 : 1]];
                out[2] = curve[p[m_grey ? 0 : 2]];
                out[3] = 65535;
            }
        } else {
            auto *out = reinterpret_cast<QRgb *>(line);
            for (int x = 0; x < m_width; ++x, in += step) {
                const ushort *p = *in;
                out[x] = m_grey ? qRgb(eight[p[0]], eight[p[0]], eight[p[0]])
                                : qRgb(eight[p[0]], eight[p[1]], eight[p[2]]);
            }
        }
    }
}

Codecs::Decoded Codecs::DecodeRaw(const QByteArray &data, const SizeCheck &sizeCheck, bool halfSize)
{
    auto reader = std::make_unique<RawRowReader>(data, sizeCheck, halfSize);
    reader->Decode();
    const int w = reader->Width(), h = reader->Height();
    QImage deep = NewDeepPicture(w, h);
    if (deep.isNull())
        throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};
    uchar *bits = deep.bits();
    const qsizetype stride = deep.bytesPerLine();
    TParallel::ForBlocks(0, h - 1, 64, [&](int first, int last) {
        reader->Read(first, last - first + 1, bits + first * stride, stride, true);
    });
    Decoded out;
    out.Exif = reader->Exif();
    reader.reset();
    out.Image = EightBit(deep, false);
    if (out.Image.isNull())
        throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};
    out.Deep = std::move(deep);
    out.Reduced = halfSize;
    return out;
}

namespace
{
TLoaded loadRaw(const QByteArray &data, const Codecs::SizeCheck &check, const TLoadOptions &options)
{
    TLoaded out;
    out.Pixels = Codecs::DecodeRaw(data, check, options.Quick);
    out.Metadata = BitmapCodecs::RawMetadata(data, out.Pixels.Exif, &out.MetadataWarnings);
    return out; // upright already
}
} // namespace

TFormat FormatEntries::Raw()
{
    // The endings and types of the cameras LibRaw reads.
    return {.Id = TFormatId::Raw,
            .Name = "Camera RAW",
            .Suffixes = {"dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf",
                         "sr2", "raf", "orf", "rw2", "pef", "srw", "x3f", "3fr",
                         "iiq", "mrw", "kdc", "dcr", "erf", "mef", "mos", "rwl"},
            .MimeTypes = {"image/x-adobe-dng",   "image/x-canon-cr2",      "image/x-canon-cr3",
                          "image/x-canon-crw",   "image/x-nikon-nef",      "image/x-nikon-nrw",
                          "image/x-sony-arw",    "image/x-sony-sr2",       "image/x-sony-srf",
                          "image/x-fuji-raf",    "image/x-olympus-orf",    "image/x-panasonic-rw2",
                          "image/x-pentax-pef",  "image/x-samsung-srw",    "image/x-sigma-x3f",
                          "image/x-minolta-mrw", "image/x-kodak-dcr",      "image/x-kodak-kdc",
                          "image/x-epson-erf",   "image/x-hasselblad-3fr", "image/x-phaseone-iiq",
                          "image/x-dcraw"},
            .Recognise = Codecs::IsRaw,
            .Load = loadRaw,
            .OpenRows = RawRows,
            .ToldFirst = true};
}
