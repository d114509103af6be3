#include "core/metadata.h"

#include "core/codecs.h"
#include "core/pngchunks.h"
#include "core/tiffdirectory.h"

#include <QFile>
#include <QtEndian>

#include <exiv2/exiv2.hpp>

#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <zlib.h>

struct TPhotoMetadata::Data {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    std::string xmpPacket; // a packet that cannot be parsed, carried unchanged
    Exiv2::IptcData iptc;
    QByteArray icc;
};

TPhotoMetadata::TPhotoMetadata() : d(std::make_unique<Data>()) {}
TPhotoMetadata::~TPhotoMetadata() = default;
TPhotoMetadata::TPhotoMetadata(const TPhotoMetadata &o)
    : d(std::make_unique<Data>(*o.d)), m_orientation(o.m_orientation), m_hadAlpha(o.m_hadAlpha)
{
}
TPhotoMetadata &TPhotoMetadata::operator=(const TPhotoMetadata &o)
{
    *d = *o.d;
    m_orientation = o.m_orientation;
    m_hadAlpha = o.m_hadAlpha;
    return *this;
}

void MetadataLibrary::Initialise()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize();
    });
}

namespace
{
const QByteArray ExifHeader("Exif\0\0", 6);
const QByteArray XmpHeader("http://ns.adobe.com/xap/1.0/\0", 29);
const QByteArray PhotoshopHeader("Photoshop 3.0\0", 14);

QString reasonOf(const std::exception &e)
{
    return QString::fromLocal8Bit(e.what()).trimmed();
}

Exiv2::Image::AutoPtr open(const QByteArray &file)
{
    return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(file.constData()),
                                     long(file.size()));
}

void warn(QStringList *warnings, const QString &text)
{
    if (warnings)
        *warnings << text;
}

// XMP: parsed where it can be; a packet that cannot be parsed is kept as it is.
void readXmp(Exiv2::XmpData &xmp, std::string &raw, const std::string &packet,
             QStringList *warnings)
{
    if (packet.empty())
        return;
    bool parsed = false;
    try {
        parsed = Exiv2::XmpParser::decode(xmp, packet) == 0;
    } catch (const std::exception &) {
    }
    if (!parsed) {
        xmp.clear();
        raw = packet;
        warn(warnings, QStringLiteral("its XMP cannot be parsed; it is kept unchanged"));
    }
}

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
    static const std::set<std::string> imageTags{
        "ImageDescription", "Make",           "Model",         "Orientation",     "XResolution",
        "YResolution",      "ResolutionUnit", "Software",      "DateTime",        "Artist",
        "Copyright",        "Rating",         "RatingPercent", "XPTitle",         "XPComment",
        "XPAuthor",         "XPKeywords",     "XPSubject",     "DateTimeOriginal"};
    for (auto it = exif.begin(); it != exif.end();) {
        const std::string group = it->groupName();
        const bool keep =
            group == "Image" ? imageTags.count(it->tagName()) > 0
                             : group.rfind("SubImage", 0) != 0 && group.rfind("SubThumb", 0) != 0 &&
                                   group != "Thumbnail" && group != "Image2" && group != "Image3";
        it = keep ? std::next(it) : exif.erase(it);
    }
}

// Sets a key only where the file already has it: nothing is added that was not there.
template <typename Container, typename Key, typename Value>
void replaceIfPresent(Container &data, const Key &key, const Value &value)
{
    auto it = data.findKey(key);
    if (it != data.end())
        it->setValue(value);
}

// The IPTC records of Photoshop's resource block (APP13).
void decodeIptc(Exiv2::IptcData &iptc, const QByteArray &resources)
{
    const auto *data = reinterpret_cast<const Exiv2::byte *>(resources.constData());
    const Exiv2::byte *record = nullptr;
    uint32_t sizeHdr = 0, sizeData = 0;
    if (Exiv2::Photoshop::locateIptcIrb(data, long(resources.size()), &record, &sizeHdr,
                                        &sizeData) != 0)
        return;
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
    for (const JpegSegments::Segment &s : JpegSegments::Read(file)) {
        if (s.Marker == 0xE1 && exif.isNull() && s.Payload.startsWith(ExifHeader))
            exif = s.Payload.mid(ExifHeader.size());
        else if (s.Marker == 0xE1 && xmp.isNull() && s.Payload.startsWith(XmpHeader))
            xmp = s.Payload.mid(XmpHeader.size());
        else if (s.Marker == 0xED && s.Payload.startsWith(PhotoshopHeader))
            photoshop += s.Payload.mid(PhotoshopHeader.size());
    }
    if (!exif.isEmpty())
        m.m_orientation = ExifOrientation::Read(exif);
    readExif(m.d->exif, exif, warnings);
    readXmp(m.d->xmp, m.d->xmpPacket, xmp.toStdString(), warnings);
    if (!photoshop.isEmpty()) {
        try {
            decodeIptc(m.d->iptc, photoshop);
        } catch (const std::exception &e) {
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
    const qsizetype ihdrEnd = 8 + 25;
    if (png.size() < ihdrEnd + 12)
        return out;
    const QByteArray head = png.left(ihdrEnd);
    const QByteArray tail = png.right(12); // IEND
    for (qsizetype at = ihdrEnd; at + 12 <= png.size() - 12;) {
        const qsizetype length = qsizetype(qFromBigEndian<quint32>(p + at));
        if (at + 12 + length > png.size())
            break;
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
        QByteArray exifChunk;
        for (const QByteArray &single : singleChunkFiles(metadataPng, &exifChunk)) {
            try {
                readAll(single, true);
            } catch (const std::exception &e) {
                const QString type = QString::fromLatin1(single.mid(33 + 4, 4));
                warn(warnings, QStringLiteral("its %1 chunk cannot be read (%2); it is dropped")
                                   .arg(type, reasonOf(e)));
            }
        }
        if (m.d->exif.empty() && !exifChunk.isEmpty())
            m.m_orientation = ExifOrientation::Read(exifChunk);
    }
    if (!m.d->exif.empty()) {
        auto it = m.d->exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        if (it != m.d->exif.end() && it->count() > 0) {
            const long o = it->toLong();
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
    keepPhotoTags(m.d->exif);
    readXmp(m.d->xmp, m.d->xmpPacket, xmp.toStdString(), warnings);
    return m;
}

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
        m.readParts(*Exiv2::ImageFactory::open(QFile::encodeName(fileName).toStdString()),
                    warnings);
    } catch (const std::exception &e) {
        m = TPhotoMetadata();
        m.d->icc = iccProfile;
        warn(warnings, QStringLiteral("its EXIF, XMP and IPTC cannot be read (%1); they are "
                                      "dropped")
                           .arg(reasonOf(e)));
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
            QStringList again;
            m = ReadWhole(mended, iccProfile, &again);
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
        m = TPhotoMetadata();
        m.d->icc = iccProfile;
        warn(warnings, QStringLiteral("its EXIF, XMP and IPTC cannot be read (%1); they are "
                                      "dropped")
                           .arg(reasonOf(e)));
    }
    return m;
}

TPhotoMetadata TPhotoMetadata::Read(const QByteArray &file, QStringList *warnings)
{
    if (Codecs::IsJpeg(file)) {
        QByteArray icc;
        try {
            icc = Codecs::JpegIccProfile(file);
        } catch (const Codecs::Failure &) {
        }
        return ReadJpeg(file, icc, warnings);
    }
    if (Codecs::IsPng(file)) {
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

namespace
{
QByteArray bytesOf(Exiv2::Image &image)
{
    Exiv2::BasicIo &io = image.io();
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf all = io.read(long(io.size()));
    return QByteArray(reinterpret_cast<const char *>(all.pData_), all.size_);
}

struct Parts {
    const Exiv2::ExifData *exif = nullptr;
    const Exiv2::XmpData *xmp = nullptr;
    const std::string *xmpPacket = nullptr;
    const Exiv2::IptcData *iptc = nullptr;
};

// A packet the metadata library cannot parse, which it will not write either: put in by hand,
// as the first APP1 segment after a JPEG's start (after its EXIF when it has one) or as an
// iTXt chunk after a PNG's header.
QByteArray withRawXmp(const QByteArray &file, const std::string &packet)
{
    const QByteArray xmp = QByteArray::fromStdString(packet);
    if (Codecs::IsJpeg(file)) {
        const QByteArray payload = XmpHeader + xmp;
        if (payload.size() > 65533)
            throw Exiv2::Error(Exiv2::kerTooLargeJpegSegment, "XMP");
        QByteArray segment("\xFF\xE1", 2);
        segment += char((payload.size() + 2) >> 8);
        segment += char((payload.size() + 2) & 0xFF);
        segment += payload;
        qsizetype at = 2;
        if (file.size() > 10 && quint8(file[2]) == 0xFF && quint8(file[3]) == 0xE1 &&
            file.mid(6, 6) == ExifHeader)
            at = 4 + (quint8(file[4]) << 8 | quint8(file[5]));
        return file.left(at) + segment + file.mid(at);
    }
    if (!Codecs::IsPng(file))
        throw std::runtime_error("an XMP packet that cannot be parsed is carried only into JPEG "
                                 "and PNG files");
    QByteArray data = QByteArray("XML:com.adobe.xmp\0\0\0\0\0", 22) + xmp;
    QByteArray chunk(4, '\0');
    qToBigEndian(quint32(data.size()), chunk.data());
    chunk += "iTXt" + data;
    QByteArray crc(4, '\0');
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef *>(chunk.constData() + 4),
                               uInt(chunk.size() - 4))),
                 crc.data());
    chunk += crc;
    const qsizetype afterHeader = 8 + 25;
    return file.left(afterHeader) + chunk + file.mid(afterHeader);
}

// The encoded file with the given parts and its profile. The profile is set as it is, not
// read back from the file: a profile the metadata library finds fault with costs no other part.
QByteArray writeParts(const QByteArray &file, const Parts &parts, const QByteArray &icc)
{
    auto image = open(file);
    // A profile larger than a JPEG carries is left out (the encoder has said so).
    if (!icc.isEmpty() && !(Codecs::IsJpeg(file) && icc.size() > Codecs::MaxJpegIccBytes)) {
        Exiv2::DataBuf profile(reinterpret_cast<const Exiv2::byte *>(icc.constData()),
                               long(icc.size()));
        image->setIccProfile(profile, false);
    }
    if (parts.exif)
        image->setExifData(*parts.exif);
    if (parts.iptc)
        image->setIptcData(*parts.iptc);
    if (parts.xmp)
        image->setXmpData(*parts.xmp);
    image->writeMetadata();
    QByteArray out = bytesOf(*image);
    if (Codecs::IsPng(out))
        out = PngChunks::WithProfileName(out);
    if (parts.xmpPacket)
        out = withRawXmp(out, *parts.xmpPacket);
    return out;
}
} // namespace

QByteArray TPhotoMetadata::WriteInto(const QByteArray &encoded, QSize size,
                                     QStringList *warnings) const
{
    if (d->exif.empty() && d->xmp.empty() && d->xmpPacket.empty() && d->iptc.empty())
        return encoded;
    if (Codecs::IsTiff(encoded) && NothingForTiff())
        return encoded;
    MetadataLibrary::Initialise();
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    try {
        exif = d->exif;
        Exiv2::ExifThumb(exif).erase();
        replaceIfPresent(exif, Exiv2::ExifKey("Exif.Image.Orientation"), "1");
        const std::string w = std::to_string(size.width()), h = std::to_string(size.height());
        replaceIfPresent(exif, Exiv2::ExifKey("Exif.Photo.PixelXDimension"), w);
        replaceIfPresent(exif, Exiv2::ExifKey("Exif.Photo.PixelYDimension"), h);
        replaceIfPresent(exif, Exiv2::ExifKey("Exif.Image.ImageWidth"), w);
        replaceIfPresent(exif, Exiv2::ExifKey("Exif.Image.ImageLength"), h);
        xmp = d->xmp;
        replaceIfPresent(xmp, Exiv2::XmpKey("Xmp.tiff.Orientation"), "1");
        replaceIfPresent(xmp, Exiv2::XmpKey("Xmp.exif.PixelXDimension"), w);
        replaceIfPresent(xmp, Exiv2::XmpKey("Xmp.exif.PixelYDimension"), h);
        replaceIfPresent(xmp, Exiv2::XmpKey("Xmp.tiff.ImageWidth"), w);
        replaceIfPresent(xmp, Exiv2::XmpKey("Xmp.tiff.ImageLength"), h);
    } catch (const std::exception &) {
        // The pixels are upright: the old orientation must not come back with the rest.
        exif = d->exif;
        xmp = d->xmp;
        Exiv2::ExifThumb(exif).erase();
        if (auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")); it != exif.end())
            exif.erase(it);
        if (auto it = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")); it != xmp.end())
            xmp.erase(it);
    }
    // A WebP has no place for IPTC: it travels in the XMP, as other programs carry it.
    if (!d->iptc.empty() && Codecs::IsWebp(encoded)) {
        try {
            Exiv2::copyIptcToXmp(d->iptc, xmp);
        } catch (const std::exception &e) {
            warn(warnings, QStringLiteral("its IPTC cannot be carried in a WebP file (%1); it is "
                                          "left out")
                               .arg(reasonOf(e)));
        }
    }
    if (!exif.empty() && Codecs::IsJpeg(encoded)) {
        // A JPEG segment holds 64 kB: the metadata library leaves out the largest tags of a
        // larger block, silently. Say which.
        try {
            Exiv2::Blob blob;
            Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
            Exiv2::ExifData back;
            if (!blob.empty())
                Exiv2::ExifParser::decode(back, blob.data(), uint32_t(blob.size()));
            QStringList left;
            for (const auto &datum : exif)
                if (back.findKey(Exiv2::ExifKey(datum.key())) == back.end())
                    left << QString::fromStdString(datum.key());
            if (!left.isEmpty())
                warn(warnings,
                     QStringLiteral("its EXIF is too large for a JPEG; %1 %2 left out")
                         .arg(left.join(QStringLiteral(", ")),
                              left.size() == 1 ? QStringLiteral("is") : QStringLiteral("are")));
        } catch (const std::exception &) {
        }
    }
    Parts all;
    if (!exif.empty())
        all.exif = &exif;
    if (!d->iptc.empty())
        all.iptc = &d->iptc;
    if (!xmp.empty())
        all.xmp = &xmp;
    else if (!d->xmpPacket.empty())
        all.xmpPacket = &d->xmpPacket;
    try {
        return writeParts(encoded, all, d->icc);
    } catch (const std::exception &) {
    }
    // Something cannot be written: the parts one by one, leaving out what fails.
    Parts kept;
    QByteArray file = encoded;
    auto attempt = [&](Parts with, const QString &what) {
        try {
            file = writeParts(encoded, with, d->icc);
            kept = with;
            return true;
        } catch (const std::exception &e) {
            if (!what.isEmpty())
                warn(warnings,
                     QStringLiteral("its %1 cannot be written (%2); the file is saved without it")
                         .arg(what, reasonOf(e)));
            return false;
        }
    };
    auto plus = [&](auto member, auto *value) {
        Parts with = kept;
        with.*member = value;
        return with;
    };
    if (all.exif)
        attempt(plus(&Parts::exif, all.exif), QStringLiteral("EXIF"));
    if (all.iptc)
        attempt(plus(&Parts::iptc, all.iptc), QStringLiteral("IPTC"));
    Exiv2::XmpData smaller;
    if (all.xmp && !attempt(plus(&Parts::xmp, all.xmp), QString())) {
        // The history of the documents a picture was made from is what makes XMP large;
        // readers that meet a packet too large for a JPEG drop it too.
        smaller = *all.xmp;
        bool dropped = false;
        for (auto it = smaller.begin(); it != smaller.end();) {
            if (it->key().rfind("Xmp.photoshop.DocumentAncestors", 0) == 0) {
                it = smaller.erase(it);
                dropped = true;
            } else {
                ++it;
            }
        }
        if (dropped && attempt(plus(&Parts::xmp, &smaller), QString()))
            warn(warnings, QStringLiteral("its XMP is too large for the file; its list of "
                                          "document ancestors is left out"));
        else
            attempt(plus(&Parts::xmp, all.xmp), QStringLiteral("XMP"));
    } else if (all.xmpPacket) {
        attempt(plus(&Parts::xmpPacket, all.xmpPacket), QStringLiteral("XMP"));
    }
    return file;
}
