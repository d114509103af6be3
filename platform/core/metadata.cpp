/*
 * Takes the EXIF, XMP, IPTC and colour profile out of a photo and holds them in one Data object,
 * from which the accessors at the end answer. Read tells JPEG from PNG and hands over to ReadJpeg
 * or ReadPng; FromParts, ReadWhole and ReadWholeFile take blocks already extracted or let the
 * metadata library open the whole file. These readers call MetadataLibrary::Initialise before they
 * use the library. Library exceptions are caught part by part where possible, so that one damaged
 * part costs itself and a line in the caller's warnings while the rest is kept.
 */
#include "core/metadata.h"

#include "core/codecs.h"
#include "core/pngchunks.h"
#include "core/tiffdirectory.h"
#include "metadataparts.h"

#include <QFile>
#include <QtEndian>

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <zlib.h>

using namespace MetadataParts;

TPhotoMetadata::TPhotoMetadata() : d(std::make_unique<Data>()) {}
// Defined here, not in the header, because unique_ptr can destroy Data only where the type is
// complete.
TPhotoMetadata::~TPhotoMetadata() = default;
// Copies the Data itself, not the pointer, so changing one object's profile leaves the other's
// alone.
TPhotoMetadata::TPhotoMetadata(const TPhotoMetadata &o)
    : d(std::make_unique<Data>(*o.d)), m_orientation(o.m_orientation), m_hadAlpha(o.m_hadAlpha)
{
}
// Assigns into the existing Data. The class declares no move operations, so d is never emptied and
// needs no null check.
TPhotoMetadata &TPhotoMetadata::operator=(const TPhotoMetadata &o)
{
    *d = *o.d;
    m_orientation = o.m_orientation;
    m_hadAlpha = o.m_hadAlpha;
    return *this;
}

void MetadataLibrary::Initialise()
{
    // A thread that arrives while another is inside call_once waits until the set-up has finished.
    static std::once_flag once;
    std::call_once(once, [] {
        // Problems reach the user through exceptions, return codes and the warnings list, not
        // through the library's own log.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // The XMP toolkit is not safe between threads by itself: photos are read on the pool
        // while the window reads sidecars.
        static std::recursive_mutex xmpLock;
        // The library keeps both the function pointer and the lock's address, so the lambda
        // captures nothing and the mutex is static. It is recursive so that a thread already
        // holding it can take it again.
        Exiv2::XmpParser::initialize(
            [](void *lock, bool take) {
                auto *mutex = static_cast<std::recursive_mutex *>(lock);
                if (take)
                    mutex->lock();
                else
                    mutex->unlock();
            },
            &xmpLock);
        // This program's own properties: the recipe of a photo in its sidecar.
        Exiv2::XmpProperties::registerNs("http://lutlook.org/ns/1.0/", "lutlook");
    });
}

namespace
{
// XMP: parsed where it can be; a packet that cannot be parsed is kept as it is.
void readXmp(Exiv2::XmpData &xmp, std::string &raw, const std::string &packet,
             QStringList *warnings)
{
    // An empty packet means the photo has no XMP, which deserves no warning.
    if (packet.empty())
        return;
    bool parsed = false;
    try {
        // Failure shows either as a nonzero result or as an exception; both leave parsed false.
        parsed = Exiv2::XmpParser::decode(xmp, packet) == 0;
    } catch (const std::exception &) {
    }
    if (!parsed) {
        // Properties decoded before the failure must go: WriteInto uses the raw packet only when
        // the parsed XMP is empty, so a remnant would hide it.
        xmp.clear();
        raw = packet;
        warn(warnings, QStringLiteral("its XMP cannot be parsed; it is kept unchanged"));
    }
}

// The bytes must start at the TIFF header; ReadJpeg strips the "Exif" prefix first. Unlike XMP, a
// block that cannot be decoded is not kept in raw form.
void readExif(Exiv2::ExifData &exif, const QByteArray &tiff, QStringList *warnings)
{
    if (tiff.isEmpty())
        return;
    try {
        Exiv2::ExifParser::decode(exif, reinterpret_cast<const Exiv2::byte *>(tiff.constData()),
                                  uint32_t(tiff.size()));
    } catch (const std::exception &e) {
        exif.clear();
        warn(warnings,
             QStringLiteral("its EXIF cannot be read (%1); it is dropped").arg(reasonOf(e)));
    }
}

// What describes a photo (camera, lens, exposure, date, place, author), without what
// described the file it came from: a TIFF's or RAW's layout tags (strips, samples,
// compression, sensor pattern), its other images and thumbnails.
void keepPhotoTags(Exiv2::ExifData &exif)
{
    // These names apply to the group "Image" alone, where descriptive tags and layout tags sit
    // side by side.
    static const std::set<std::string> imageTags{
        "ImageDescription", "Make",           "Model",         "Orientation",     "XResolution",
        "YResolution",      "ResolutionUnit", "Software",      "DateTime",        "Artist",
        "Copyright",        "Rating",         "RatingPercent", "XPTitle",         "XPComment",
        "XPAuthor",         "XPKeywords",     "XPSubject",     "DateTimeOriginal"};
    for (auto it = exif.begin(); it != exif.end();) {
        const std::string group = it->groupName();
        // In "Image" a tag must be listed to stay; elsewhere a whole group stays or goes. rfind
        // with position 0 tests for a prefix, so "SubImage1" is removed, while "Photo", "GPSInfo"
        // and the maker's groups remain.
        const bool keep =
            group == "Image" ? imageTags.count(it->tagName()) > 0
                             : group.rfind("SubImage", 0) != 0 && group.rfind("SubThumb", 0) != 0 &&
                                   group != "Thumbnail" && group != "Image2" && group != "Image3";
        // erase returns the element after the removed one, so the iterator stays valid without a
        // separate increment.
        it = keep ? std::next(it) : exif.erase(it);
    }
}

// The IPTC records of Photoshop's resource block (APP13).
void decodeIptc(Exiv2::IptcData &iptc, const QByteArray &resources)
{
    const auto *data = reinterpret_cast<const Exiv2::byte *>(resources.constData());
    const Exiv2::byte *record = nullptr;
    uint32_t sizeHdr = 0, sizeData = 0;
    // Any nonzero result, such as no IPTC record being found, leaves iptc as it was and gives no
    // warning.
    if (Exiv2::Photoshop::locateIptcIrb(data, long(resources.size()), &record, &sizeHdr,
                                        &sizeData) != 0)
        return;
    // Both sizes come from the file's own data, so they are checked against the end of the block
    // before the decoder reads that far.
    if (record + sizeHdr + sizeData > data + resources.size())
        throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
    if (Exiv2::IptcParser::decode(iptc, record + sizeHdr, sizeData) != 0)
        throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
}
} // namespace

TPhotoMetadata TPhotoMetadata::ReadJpeg(const QByteArray &file, const QByteArray &iccProfile,
                                        QStringList *warnings)
{
    MetadataLibrary::Initialise();
    TPhotoMetadata m;
    m.d->icc = iccProfile;
    QByteArray exif, xmp, photoshop;
    // EXIF and XMP share marker 0xE1 and are told apart by their header; the first of each wins.
    // Photoshop blocks (0xED) are joined in file order instead, since a large one is split over
    // several segments and can be decoded only as a whole.
    for (const JpegSegments::Segment &s : JpegSegments::Read(file)) {
        if (s.Marker == 0xE1 && exif.isNull() && s.Payload.startsWith(ExifHeader))
            exif = s.Payload.mid(ExifHeader.size());
        else if (s.Marker == 0xE1 && xmp.isNull() && s.Payload.startsWith(XmpHeader))
            xmp = s.Payload.mid(XmpHeader.size());
        else if (s.Marker == 0xED && s.Payload.startsWith(PhotoshopHeader))
            photoshop += s.Payload.mid(PhotoshopHeader.size());
    }
    // Read from the raw bytes, not from the decoded tags, so the orientation does not depend on
    // the library managing to decode the block.
    if (!exif.isEmpty())
        m.m_orientation = ExifOrientation::Read(exif);
    readExif(m.d->exif, exif, warnings);
    readXmp(m.d->xmp, m.d->xmpPacket, xmp.toStdString(), warnings);
    if (!photoshop.isEmpty()) {
        try {
            decodeIptc(m.d->iptc, photoshop);
        } catch (const std::exception &e) {
            // Records decoded before the error are discarded, so IPTC is either complete or
            // absent.
            m.d->iptc.clear();
            warn(warnings,
                 QStringLiteral("its IPTC cannot be read (%1); it is dropped").arg(reasonOf(e)));
        }
    }
    return m;
}

namespace
{
// The chunks of a metadata-only PNG, each alone in a file of its own (with the header).
QList<QByteArray> singleChunkFiles(const QByteArray &png, QByteArray *exifChunk)
{
    QList<QByteArray> out;
    const char *p = png.constData();
    // The signature takes 8 bytes and the IHDR chunk 25: length 4, type 4, data 13, checksum 4.
    // With the 12 bytes of IEND, the smallest usable file has 45.
    const qsizetype ihdrEnd = 8 + 25;
    if (png.size() < ihdrEnd + 12)
        return out;
    const QByteArray head = png.left(ihdrEnd);
    const QByteArray tail = png.right(12); // IEND
    // A chunk takes 12 bytes besides its data. One at 33 with 100 bytes of data ends at 145, where
    // the next begins. The bound stops the walk before IEND, which is already in tail.
    for (qsizetype at = ihdrEnd; at + 12 <= png.size() - 12;) {
        const qsizetype length = qsizetype(qFromBigEndian<quint32>(p + at));
        // A length running past the end of the file ends the walk; chunks collected so far are
        // still returned.
        if (at + 12 + length > png.size())
            break;
        // The bare EXIF is handed out too, so that ReadPng can find the orientation when the
        // library rejects this chunk.
        if (exifChunk && QByteArray(p + at + 4, 4) == "eXIf")
            *exifChunk = QByteArray(p + at + 8, length);
        out << head + png.mid(at, 12 + length) + tail;
        at += 12 + length;
    }
    return out;
}
} // namespace

TPhotoMetadata TPhotoMetadata::ReadPng(const QByteArray &metadataPng, QStringList *warnings)
{
    TPhotoMetadata m;
    if (metadataPng.isEmpty())
        return m;
    MetadataLibrary::Initialise();
    // With mergeOnly, EXIF and IPTC are taken only while still empty; otherwise a later
    // single-chunk file without them would wipe what an earlier one gave. The profile and XMP are
    // replaced just when the image has them.
    auto readAll = [&](const QByteArray &png, bool mergeOnly) {
        auto image = open(png);
        image->readMetadata();
        if (!mergeOnly || m.d->exif.empty())
            m.d->exif = image->exifData();
        if (!mergeOnly || m.d->iptc.empty())
            m.d->iptc = image->iptcData();
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf *icc = image->iccProfile();
            m.d->icc = QByteArray(reinterpret_cast<const char *>(icc->pData_), icc->size_);
        }
        // Where the library offers a packet but no properties, readXmp tries it again and
        // otherwise keeps it raw with a warning.
        if (!image->xmpData().empty())
            m.d->xmp = image->xmpData();
        else if (!image->xmpPacket().empty())
            readXmp(m.d->xmp, m.d->xmpPacket, image->xmpPacket(), warnings);
    };
    try {
        readAll(metadataPng, false);
    } catch (const std::exception &) {
        // One chunk at a time: what cannot be read is dropped, the rest kept.
        m = TPhotoMetadata();
        // The object was just replaced by a new one, so nothing half read in the first pass mixes
        // with the chunks read singly.
        QByteArray exifChunk;
        for (const QByteArray &single : singleChunkFiles(metadataPng, &exifChunk)) {
            try {
                readAll(single, true);
            } catch (const std::exception &e) {
                // In a single-chunk file the chunk starts at 33, after the signature and IHDR, and
                // its type follows the 4 length bytes.
                const QString type = QString::fromLatin1(single.mid(33 + 4, 4));
                warn(warnings, QStringLiteral("its %1 chunk cannot be read (%2); it is dropped")
                                   .arg(type, reasonOf(e)));
            }
        }
        // The last resort for a rejected EXIF chunk: its tags are lost, but the picture can still
        // be turned upright.
        if (m.d->exif.empty() && !exifChunk.isEmpty())
            m.m_orientation = ExifOrientation::Read(exifChunk);
    }
    if (!m.d->exif.empty()) {
        auto it = m.d->exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it != m.d->exif.end() && it->count() > 0) {
            const long o = it->toLong();
            // Values outside 1 to 8 count as upright: 6 stays 6, while 0 or 9 becomes 1.
            m.m_orientation = o >= 1 && o <= 8 ? int(o) : 1;
        }
    }
    return m;
}

TPhotoMetadata TPhotoMetadata::FromParts(const QByteArray &exif, const QByteArray &xmp,
                                         const QByteArray &iccProfile, QStringList *warnings)
{
    MetadataLibrary::Initialise();
    TPhotoMetadata m;
    m.d->icc = iccProfile;
    readExif(m.d->exif, exif, warnings);
    // The block may come from a TIFF or RAW, whose layout tags would be wrong in another file.
    // m_orientation is not set here; an Orientation tag stays among the EXIF tags.
    keepPhotoTags(m.d->exif);
    readXmp(m.d->xmp, m.d->xmpPacket, xmp.toStdString(), warnings);
    return m;
}

namespace
{
// The profile alone, when the metadata library cannot read the rest; says why.
TPhotoMetadata withoutParts(const QByteArray &iccProfile, const std::exception &e,
                            QStringList *warnings)
{
    // Starts from a new object, so parts filled in before the failure are not carried along.
    TPhotoMetadata m;
    m.SetIccProfile(iccProfile);
    warn(warnings, QStringLiteral("its EXIF, XMP and IPTC cannot be read (%1); they are "
                                  "dropped")
                       .arg(reasonOf(e)));
    return m;
}
} // namespace

// Lets the library's exceptions through; the callers then replace the whole object. The image's
// own profile is not taken, as callers set theirs beforehand.
void TPhotoMetadata::readParts(Exiv2::Image &image, QStringList *warnings)
{
    image.readMetadata();
    d->exif = image.exifData();
    keepPhotoTags(d->exif);
    d->iptc = image.iptcData();
    if (!image.xmpData().empty())
        d->xmp = image.xmpData();
    else if (!image.xmpPacket().empty())
        readXmp(d->xmp, d->xmpPacket, image.xmpPacket(), warnings);
}

TPhotoMetadata TPhotoMetadata::ReadWholeFile(const QString &fileName, const QByteArray &iccProfile,
                                             QStringList *warnings)
{
    MetadataLibrary::Initialise();
    TPhotoMetadata m;
    m.d->icc = iccProfile;
    try {
        // Opens by path, so the caller need not hold the file in memory. ReadWhole's retry with
        // mended bytes is not made here.
        m.readParts(*Exiv2::ImageFactory::open(QFile::encodeName(fileName).toStdString()),
                    warnings);
    } catch (const std::exception &e) {
        m = withoutParts(iccProfile, e, warnings);
    }
    return m;
}

TPhotoMetadata TPhotoMetadata::ReadWhole(const QByteArray &file, const QByteArray &iccProfile,
                                         QStringList *warnings)
{
    MetadataLibrary::Initialise();
    TPhotoMetadata m;
    m.d->icc = iccProfile;
    try {
        m.readParts(*open(file), warnings);
    } catch (const std::exception &e) {
        // A tag pointing past the end of the file loses itself, not the rest.
        QStringList dropped;
        const QByteArray mended = TiffDirectory::WithoutBrokenTags(file, &dropped);
        if (!mended.isEmpty()) {
            // Warnings of the second attempt are gathered apart, so they do not reach the caller
            // if that attempt is given up.
            QStringList again;
            m = ReadWhole(mended, iccProfile, &again);
            // Only a second reading without any warning is accepted. Otherwise its result is
            // discarded and the first error is the one reported, with the profile alone kept.
            if (again.isEmpty()) {
                for (const QString &part : dropped)
                    warn(warnings,
                         part == QLatin1String("colour profile")
                             ? QStringLiteral("its colour profile lies beyond the end of the file; "
                                              "it is dropped")
                             : QStringLiteral("its %1 points past the end of the file and is "
                                              "dropped")
                                   .arg(part));
                return m;
            }
        }
        m = withoutParts(iccProfile, e, warnings);
    }
    return m;
}

TPhotoMetadata TPhotoMetadata::Read(const QByteArray &file, QStringList *warnings)
{
    if (Codecs::IsJpeg(file)) {
        QByteArray icc;
        // A profile that cannot be extracted leaves icc empty; the other parts are still read.
        try {
            icc = Codecs::JpegIccProfile(file);
        } catch (const Codecs::Failure &) {
        }
        return ReadJpeg(file, icc, warnings);
    }
    if (Codecs::IsPng(file)) {
        // ReadPng receives the metadata chunks, not the pixels. If the file cannot be split, the
        // reason becomes a warning and the result is empty.
        try {
            const PngChunks::Parts parts = PngChunks::Split(file);
            for (const QString &w : parts.Warnings)
                warn(warnings, w);
            return ReadPng(parts.Metadata, warnings);
        } catch (const Codecs::Failure &f) {
            warn(warnings, f.Reason);
        }
    }
    return {};
}

// A lone Orientation tag counts as nothing, because prepare would set it to upright anyway;
// WriteInto then returns the TIFF unchanged. The colour profile is not considered.
bool TPhotoMetadata::NothingForTiff() const
{
    return d->xmp.empty() && d->xmpPacket.empty() && d->iptc.empty() &&
           (d->exif.empty() ||
            (d->exif.count() == 1 && d->exif.begin()->key() == "Exif.Image.Orientation"));
}

bool TPhotoMetadata::HasExif() const
{
    return !d->exif.empty();
}

// An empty string can mean a missing tag, a blank value or a malformed key, for which ExifKey
// throws.
QString TPhotoMetadata::ExifText(const char *key) const
{
    try {
        const auto at = d->exif.findKey(Exiv2::ExifKey(key));
        return at == d->exif.end() ? QString() : QString::fromStdString(at->toString()).trimmed();
    } catch (const std::exception &) {
        return {};
    }
}

// Gives the first component only: a latitude stored as 48, 30, 0 yields 48. Zero also stands for a
// missing tag, a bad key or a value that is not finite, so callers cannot tell these from a stored
// 0.
double TPhotoMetadata::ExifNumber(const char *key) const
{
    try {
        const auto at = d->exif.findKey(Exiv2::ExifKey(key));
        if (at == d->exif.end() || at->count() == 0)
            return 0;
        const double v = double(at->toFloat(0));
        return std::isfinite(v) ? v : 0;
    } catch (const std::exception &) {
        return 0;
    }
}

// Unlike NothingForTiff, this counts the colour profile. Orientation and the alpha flag do not
// make an object non-empty.
bool TPhotoMetadata::IsEmpty() const
{
    return d->exif.empty() && d->xmp.empty() && d->xmpPacket.empty() && d->iptc.empty() &&
           d->icc.isEmpty();
}

QByteArray TPhotoMetadata::IccProfile() const
{
    return d->icc;
}

void TPhotoMetadata::SetIccProfile(const QByteArray &profile)
{
    d->icc = profile;
}

// An estimate, with a flat 64 bytes added per entry. A 3000-byte profile and two EXIF entries of
// 10 and 2 bytes give 3000 + 74 + 66 = 3140.
qint64 TPhotoMetadata::Bytes() const
{
    qint64 bytes = d->icc.size() + qint64(d->xmpPacket.size());
    for (const auto &datum : d->exif)
        bytes += datum.size() + 64;
    for (const auto &datum : d->xmp)
        bytes += datum.size() + 64;
    for (const auto &datum : d->iptc)
        bytes += datum.size() + 64;
    return bytes;
}
