// The metadata written into an encoded file: EXIF, XMP and IPTC through the metadata library,
// an unparsable XMP packet by hand, the profile as it is.

#include "core/codecs.h"
#include "core/metadata.h"
#include "core/pngchunks.h"
#include "formatentries.h"
#include "metadataparts.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <zlib.h>

using namespace MetadataParts;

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

// The EXIF and XMP as they are written with a picture of `size`: upright, its size, no
// thumbnail.
void TPhotoMetadata::prepare(QSize size, Exiv2::ExifData &exif, Exiv2::XmpData &xmp) const
{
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
}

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
    prepare(size, exif, xmp);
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

TPhotoMetadata::TSerialised TPhotoMetadata::Serialised(QSize size, QStringList *warnings) const
{
    TSerialised out;
    if (d->exif.empty() && d->xmp.empty() && d->xmpPacket.empty() && d->iptc.empty())
        return out;
    MetadataLibrary::Initialise();
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    prepare(size, exif, xmp);
    try {
        if (!d->iptc.empty())
            Exiv2::copyIptcToXmp(d->iptc, xmp);
    } catch (const std::exception &e) {
        warn(warnings, QStringLiteral("its IPTC cannot be carried in the XMP (%1); it is left out")
                           .arg(reasonOf(e)));
    }
    try {
        if (!exif.empty()) {
            Exiv2::Blob blob;
            Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
            out.Exif =
                QByteArray(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size()));
        }
    } catch (const std::exception &e) {
        warn(warnings,
             QStringLiteral("its EXIF cannot be written (%1); the file is saved without it")
                 .arg(reasonOf(e)));
    }
    try {
        std::string packet;
        if (!xmp.empty()) {
            if (Exiv2::XmpParser::encode(packet, xmp) != 0)
                throw std::runtime_error("the XMP cannot be encoded");
        } else {
            packet = d->xmpPacket;
        }
        out.Xmp = QByteArray::fromStdString(packet);
    } catch (const std::exception &e) {
        warn(warnings,
             QStringLiteral("its XMP cannot be written (%1); the file is saved without it")
                 .arg(reasonOf(e)));
    }
    return out;
}

std::optional<TTiffTags> TPhotoMetadata::TiffTags(QSize size) const
{
    TTiffTags out;
    if (d->exif.empty() && d->xmp.empty() && d->xmpPacket.empty() && d->iptc.empty())
        return out;
    MetadataLibrary::Initialise();
    try {
        Exiv2::ExifData exif;
        Exiv2::XmpData xmp;
        prepare(size, exif, xmp);
        for (const Exiv2::Exifdatum &datum : exif) {
            const std::string group = datum.groupName();
            std::vector<TTiffTags::Tag> *into = group == "Image"     ? &out.Main
                                                : group == "Photo"   ? &out.Exif
                                                : group == "GPSInfo" ? &out.Gps
                                                : group == "Iop"     ? &out.Interop
                                                                     : nullptr;
            // A maker's note (its own groups) holds offsets only the library moves.
            if (!into)
                return std::nullopt;
            // The writer's own: the size and the orientation (upright), the pointer to the
            // interoperability directory; and the resolution, which the library does not write
            // into a TIFF either (as the file's, not the photo's).
            if ((group == "Image" &&
                 (datum.tag() == 0x0100 || datum.tag() == 0x0101 || datum.tag() == 0x0112 ||
                  datum.tag() == 0x011A || datum.tag() == 0x011B || datum.tag() == 0x0128)) ||
                (group == "Photo" && datum.tag() == 0xA005))
                continue;
            if (group == "Photo" && datum.tag() == 0x927C)
                return std::nullopt; // a maker's note left whole: offsets of its own
            int type = int(datum.typeId());
            if (type == Exiv2::comment)
                type = Exiv2::undefined; // a user comment is stored as undefined bytes
            if (type < 1 || type > 12 || datum.count() == 0)
                return std::nullopt;
            TTiffTags::Tag tag;
            tag.Id = datum.tag();
            tag.Type = quint16(type);
            tag.Value = QByteArray(qsizetype(datum.size()), '\0');
            datum.copy(reinterpret_cast<Exiv2::byte *>(tag.Value.data()), Exiv2::littleEndian);
            const long unit = Exiv2::TypeInfo::typeSize(Exiv2::TypeId(type));
            if (unit <= 0 || tag.Value.size() % unit != 0)
                return std::nullopt;
            tag.Count = quint32(tag.Value.size() / unit);
            into->push_back(std::move(tag));
        }
        if (!d->iptc.empty()) {
            const Exiv2::DataBuf iptc = Exiv2::IptcParser::encode(d->iptc);
            out.Iptc = QByteArray(reinterpret_cast<const char *>(iptc.pData_), iptc.size_);
        }
        std::string packet = d->xmpPacket;
        if (!xmp.empty() && Exiv2::XmpParser::encode(packet, xmp) != 0)
            return std::nullopt;
        out.Xmp = QByteArray::fromStdString(packet);
    } catch (const std::exception &) {
        return std::nullopt; // the library's way says what fails
    }
    const auto byId = [](const TTiffTags::Tag &a, const TTiffTags::Tag &b) { return a.Id < b.Id; };
    for (auto *dir : {&out.Main, &out.Exif, &out.Gps, &out.Interop})
        std::sort(dir->begin(), dir->end(), byId);
    return out;
}

QByteArray FormatEntries::EmbedByLibrary(const QByteArray &encoded, const TPhotoMetadata &metadata,
                                         QSize size, QStringList *warnings)
{
    return metadata.WriteInto(encoded, size, warnings);
}
