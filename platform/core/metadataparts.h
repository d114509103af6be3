#pragma once
// What the metadata's reading and writing share: the parts as held, and a few helpers.

#include "core/metadata.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exiv2/exiv2.hpp>

#include <exception>
#include <string>

struct TPhotoMetadata::Data {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    std::string xmpPacket; // a packet that cannot be parsed, carried unchanged
    Exiv2::IptcData iptc;
    QByteArray icc;
};

namespace MetadataParts
{
inline const QByteArray ExifHeader("Exif\0\0", 6);
inline const QByteArray XmpHeader("http://ns.adobe.com/xap/1.0/\0", 29);
inline const QByteArray PhotoshopHeader("Photoshop 3.0\0", 14);

inline QString reasonOf(const std::exception &e)
{
    return QString::fromLocal8Bit(e.what()).trimmed();
}

inline Exiv2::Image::AutoPtr open(const QByteArray &file)
{
    return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(file.constData()),
                                     long(file.size()));
}

inline void warn(QStringList *warnings, const QString &text)
{
    if (warnings)
        *warnings << text;
}

// Sets a key only where the file already has it: nothing is added that was not there.
template <typename Container, typename Key, typename Value>
void replaceIfPresent(Container &data, const Key &key, const Value &value)
{
    auto it = data.findKey(key);
    if (it != data.end())
        it->setValue(value);
}
} // namespace MetadataParts
