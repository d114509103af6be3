#include "metadata.h"

#include "codecs.h"

#include <exiv2/exiv2.hpp>

#include <mutex>

struct TPhotoMetadata::Data {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    QByteArray icc;
};

TPhotoMetadata::TPhotoMetadata() : d(std::make_unique<Data>()) {}
TPhotoMetadata::~TPhotoMetadata() = default;
TPhotoMetadata::TPhotoMetadata(const TPhotoMetadata &o)
    : d(std::make_unique<Data>(*o.d)), m_hadAlpha(o.m_hadAlpha)
{
}
TPhotoMetadata &TPhotoMetadata::operator=(const TPhotoMetadata &o)
{
    *d = *o.d;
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
bool carriesMetadata(const QByteArray &file)
{
    return file.startsWith("\xFF\xD8\xFF") || file.startsWith("\x89PNG\r\n\x1a\n");
}

Exiv2::Image::AutoPtr open(const QByteArray &file)
{
    return Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(file.constData()),
                                     long(file.size()));
}

// Sets a key only where the file already has it: nothing is added that was not there.
template <typename Container, typename Key, typename Value>
void replaceIfPresent(Container &data, const Key &key, const Value &value)
{
    auto it = data.findKey(key);
    if (it != data.end())
        it->setValue(value);
}
} // namespace

TPhotoMetadata TPhotoMetadata::Read(const QByteArray &file, QString *problem)
{
    TPhotoMetadata m;
    if (!carriesMetadata(file))
        return m;
    MetadataLibrary::Initialise();
    try {
        auto image = open(file);
        image->readMetadata();
        m.d->exif = image->exifData();
        m.d->xmp = image->xmpData();
        m.d->iptc = image->iptcData();
        if (image->iccProfileDefined()) {
            const Exiv2::DataBuf *icc = image->iccProfile();
            m.d->icc = QByteArray(reinterpret_cast<const char *>(icc->pData_), icc->size_);
        }
    } catch (const std::exception &e) {
        m = TPhotoMetadata();
        if (problem)
            *problem = QString::fromLocal8Bit(e.what());
    }
    return m;
}

bool TPhotoMetadata::IsEmpty() const
{
    return d->exif.empty() && d->xmp.empty() && d->iptc.empty() && d->icc.isEmpty();
}

int TPhotoMetadata::Orientation() const
{
    auto it = d->exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == d->exif.end() || it->count() == 0)
        return 1;
    const long o = it->toLong();
    return o >= 1 && o <= 8 ? int(o) : 1;
}

QByteArray TPhotoMetadata::IccProfile() const
{
    return d->icc;
}

void TPhotoMetadata::SetIccProfile(const QByteArray &profile)
{
    d->icc = profile;
}

QByteArray TPhotoMetadata::WriteInto(const QByteArray &encoded, QSize size) const
{
    if (d->exif.empty() && d->xmp.empty() && d->iptc.empty())
        return encoded;
    MetadataLibrary::Initialise();
    try {
        Exiv2::ExifData exif = d->exif;
        Exiv2::ExifThumb(exif).erase();
        replaceIfPresent(exif, Exiv2::ExifKey("Exif.Image.Orientation"), "1");
        const std::string w = std::to_string(size.width()), h = std::to_string(size.height());
        replaceIfPresent(exif, Exiv2::ExifKey("Exif.Photo.PixelXDimension"), w);
        replaceIfPresent(exif, Exiv2::ExifKey("Exif.Photo.PixelYDimension"), h);
        replaceIfPresent(exif, Exiv2::ExifKey("Exif.Image.ImageWidth"), w);
        replaceIfPresent(exif, Exiv2::ExifKey("Exif.Image.ImageLength"), h);
        Exiv2::XmpData xmp = d->xmp;
        replaceIfPresent(xmp, Exiv2::XmpKey("Xmp.tiff.Orientation"), "1");
        replaceIfPresent(xmp, Exiv2::XmpKey("Xmp.exif.PixelXDimension"), w);
        replaceIfPresent(xmp, Exiv2::XmpKey("Xmp.exif.PixelYDimension"), h);
        replaceIfPresent(xmp, Exiv2::XmpKey("Xmp.tiff.ImageWidth"), w);
        replaceIfPresent(xmp, Exiv2::XmpKey("Xmp.tiff.ImageLength"), h);

        auto image = open(encoded);
        image->readMetadata(); // the profile the encoder wrote; exiv2 rewrites what it knows
        image->setExifData(exif);
        image->setXmpData(xmp);
        image->setIptcData(d->iptc);
        image->writeMetadata();
        Exiv2::BasicIo &io = image->io();
        io.seek(0, Exiv2::BasicIo::beg);
        const Exiv2::DataBuf all = io.read(long(io.size()));
        return QByteArray(reinterpret_cast<const char *>(all.pData_), all.size_);
    } catch (const std::exception &e) {
        throw Codecs::Failure{QString::fromLocal8Bit(e.what())};
    }
}
