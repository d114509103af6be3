#pragma once
// What a photo file holds besides its pixels: EXIF, XMP, IPTC and the ICC colour profile,
// read from the opened file and written into the saved one (through libexiv2).

#include <QByteArray>
#include <QSize>
#include <QString>

#include <memory>

class TPhotoMetadata
{
public:
    TPhotoMetadata();
    ~TPhotoMetadata();
    TPhotoMetadata(const TPhotoMetadata &);
    TPhotoMetadata &operator=(const TPhotoMetadata &);

    // Reads a JPEG's or PNG's metadata. Never throws: a file whose metadata cannot be read
    // gives empty metadata and the reason in *problem (other formats carry none, silently).
    static TPhotoMetadata Read(const QByteArray &file, QString *problem = nullptr);

    bool IsEmpty() const;
    // EXIF orientation, 1 (upright) to 8; 1 when absent.
    int Orientation() const;
    QByteArray IccProfile() const;
    void SetIccProfile(const QByteArray &profile);
    // Whether the file's pixels had an alpha channel.
    bool HadAlpha() const { return m_hadAlpha; }
    void SetHadAlpha(bool hadAlpha) { m_hadAlpha = hadAlpha; }

    // The encoded JPEG or PNG file with the EXIF, XMP and IPTC added: orientation set to
    // upright, pixel dimensions set to size, no embedded thumbnail. Throws Codecs::Failure.
    QByteArray WriteInto(const QByteArray &encoded, QSize size) const;

private:
    struct Data;
    std::unique_ptr<Data> d;
    bool m_hadAlpha = false;
};

namespace MetadataLibrary
{
// Once, before threads use it (the XMP parser's own set-up).
void Initialise();
} // namespace MetadataLibrary
