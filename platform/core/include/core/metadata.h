#pragma once
// What a photo file holds besides its pixels: EXIF, XMP, IPTC and the ICC colour profile,
// read from the opened file and written into the saved one (through libexiv2).
//
// Each part is read on its own, so a part that cannot be read costs only itself: the others
// are kept and the loss is said in a warning. The orientation is read by a small reader of
// its own, so no metadata failure can turn a picture. XMP that cannot be parsed is carried
// unchanged as its raw packet.

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace Exiv2
{
class Image;
class ExifData;
class XmpData;
} // namespace Exiv2

// EXIF, XMP and IPTC as a TIFF's own directories hold them, for a writer that makes the file
// itself: each tag's number, TIFF type, count and value (little-endian), the photo's in the
// first directory, the others in the EXIF, GPS and interoperability directories.
struct TTiffTags {
    struct Tag {
        quint16 Id = 0, Type = 0;
        quint32 Count = 0;
        QByteArray Value;
    };
    std::vector<Tag> Main, Exif, Gps, Interop;
    QByteArray Xmp, Iptc;
};

class TPhotoMetadata
{
public:
    TPhotoMetadata();
    ~TPhotoMetadata();
    TPhotoMetadata(const TPhotoMetadata &);
    TPhotoMetadata &operator=(const TPhotoMetadata &);

    // The parts of a JPEG: its marker segments before the first scan (see JpegSegments),
    // the profile as the JPEG decoder reassembled it. Never throws; what cannot be read is
    // said in warnings.
    static TPhotoMetadata ReadJpeg(const QByteArray &file, const QByteArray &iccProfile,
                                   QStringList *warnings);
    // The parts of a PNG, from a file holding only its metadata chunks (PngChunks::Split).
    static TPhotoMetadata ReadPng(const QByteArray &metadataPng, QStringList *warnings);
    // The parts a decoder found (TIFF-structured EXIF, the XMP packet, the profile), for
    // formats whose pictures come upright from their decoder: the EXIF orientation is not
    // read. Layout tags of the file the EXIF came from are left out (see keepPhotoTags).
    static TPhotoMetadata FromParts(const QByteArray &exif, const QByteArray &xmp,
                                    const QByteArray &iccProfile, QStringList *warnings);
    // The parts of a TIFF-structured file or another the metadata library reads whole (WebP,
    // camera RAW), with the profile its decoder found; orientation not read, as above.
    static TPhotoMetadata ReadWhole(const QByteArray &file, const QByteArray &iccProfile,
                                    QStringList *warnings);
    // The same, read from the file on disk: only the parts of it the metadata library needs
    // are read. A file it cannot read gives a warning and no parts (no mending).
    static TPhotoMetadata ReadWholeFile(const QString &fileName, const QByteArray &iccProfile,
                                        QStringList *warnings);
    // Either of the first two by the file's signature (other formats carry none, silently).
    static TPhotoMetadata Read(const QByteArray &file, QStringList *warnings = nullptr);

    bool IsEmpty() const;
    // Nothing a TIFF written by this program does not hold already: no XMP or IPTC, and no
    // EXIF but an orientation (the writer marks its pixels upright itself).
    bool NothingForTiff() const;
    bool HasExif() const;
    // An EXIF tag's value as text ("Exif.Image.Model"), or empty; a number's as a number, or 0.
    QString ExifText(const char *key) const;
    double ExifNumber(const char *key) const;
    // EXIF orientation, 1 (upright) to 8; 1 when absent.
    int Orientation() const { return m_orientation; }
    QByteArray IccProfile() const;
    void SetIccProfile(const QByteArray &profile);
    // Whether the file's pixels had an alpha channel.
    bool HadAlpha() const { return m_hadAlpha; }
    void SetHadAlpha(bool hadAlpha) { m_hadAlpha = hadAlpha; }
    // Bytes the parts hold in memory, roughly.
    qint64 Bytes() const;

    // The encoded file (JPEG, PNG, TIFF, WebP) with the EXIF, XMP and IPTC added (a TIFF as
    // it is where there is NothingForTiff): orientation set to upright, pixel dimensions set to
    // size, no embedded thumbnail. A part that cannot be written (an EXIF block or XMP packet too
    // large for a JPEG segment) is left out with a warning; a metadata problem never fails a save.
    QByteArray WriteInto(const QByteArray &encoded, QSize size, QStringList *warnings) const;
    // The EXIF (TIFF-structured, little-endian) and the XMP packet as WriteInto would write
    // them, for a type whose container the metadata library does not write; its IPTC travels
    // in the XMP. Empty parts where there are none.
    struct TSerialised {
        QByteArray Exif, Xmp;
    };
    TSerialised Serialised(QSize size, QStringList *warnings) const;
    // The EXIF, XMP and IPTC as a TIFF of `size` carries them, as WriteInto would write them;
    // none where a part has what only the metadata library writes (a maker's note, say).
    std::optional<TTiffTags> TiffTags(QSize size) const;

private:
    void prepare(QSize size, Exiv2::ExifData &exif, Exiv2::XmpData &xmp) const;
    // EXIF (photo tags only), IPTC and XMP of a file the metadata library has opened.
    void readParts(Exiv2::Image &image, QStringList *warnings);
    struct Data;
    std::unique_ptr<Data> d;
    int m_orientation = 1;
    bool m_hadAlpha = false;
};

namespace MetadataLibrary
{
// Once, before threads use it (the XMP parser's own set-up).
void Initialise();
} // namespace MetadataLibrary

namespace JpegSegments
{
// The APPn segments of a JPEG before its first scan, each with its marker (0xE0 to 0xEF),
// its payload and where it starts. Stops quietly at anything it does not understand.
struct Segment {
    int Marker = 0;
    QByteArray Payload;
};
QList<Segment> Read(const QByteArray &file);
} // namespace JpegSegments

namespace ExifOrientation
{
// The Orientation tag (1 to 8) of a TIFF-structured EXIF block (after "Exif\0\0"); 1 when
// it is absent or out of range.
int Read(const QByteArray &tiff);
} // namespace ExifOrientation
