// A saved photo keeps what the opened one had: EXIF, XMP, IPTC, the ICC profile and its
// transparency, through the window's save and lutlook-batch, in every pairing of JPEG and PNG.
// The tags are written and read back with libexiv2 itself.

#include "core/resources.h"
#include "filehelpers.h"
#include "fixture.h"

#include <QColorSpace>
#include <QProcess>
#include <QtEndian>

#include <exiv2/exiv2.hpp>

#include <cmath>

namespace
{
// Builds photo files in memory with known tags, profile and transparency, runs them through the
// command-line tool or the window's own open and save, then compares what the result holds with
// what went in. Sources come from cameraFile or are put together byte by byte where the library
// would refuse to write them. Results are read back through readBack for metadata, and through
// QImage or BitmapCodecs for pixels. The files pass through temporary directories, and the
// window's dialogs are answered in advance, so a path must be queued before the click that asks
// for it.
const char *const Tags[][2] = {
    {"Exif.Image.Make", "Canon"},
    {"Exif.Image.Model", "Canon EOS R5"},
    {"Exif.Photo.DateTimeOriginal", "2026:07:14 18:03:22"},
    {"Exif.GPSInfo.GPSLatitudeRef", "N"},
    {"Exif.GPSInfo.GPSLatitude", "48/1 51/1 2400/100"},
    {"Exif.Image.Artist", "A. Photographer"},
    {"Exif.Image.Copyright", "(c) A. Photographer"},
};

// A photo file as a camera writes it: an AdobeRGB profile (written by Qt's encoder), the tags
// above, orientation 6 (stored on its side), pixel dimensions, XMP, IPTC and a thumbnail.
QByteArray cameraFile(const char *format, QSize stored)
{
    // The pixels are stored lying down, as the size is given. Orientation 6 is only a tag, so a
    // reader that honours it turns 64 × 48 into 48 × 64.
    QImage image = photoLike(stored.width(), stored.height());
    image.setColorSpace(QColorSpace::AdobeRgb);
    const QByteArray bytes = encoded(image, format);
    // The image is opened on the memory of `bytes`, which therefore stays a named local until the
    // new file has been read out.
    auto file = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(bytes.data()),
                                          long(bytes.size()));
    // Reads what the encoder wrote, the colour profile among it, before the tags are replaced and
    // the file is written again.
    file->readMetadata();
    Exiv2::ExifData exif;
    // Text is parsed into each tag's own type, so the latitude string becomes three rationals:
    // 48/1, 51/1 and 2400/100, which is 48° 51′ 24″.
    for (const auto &tag : Tags)
        exif[tag[0]] = std::string(tag[1]);
    // The C++ type decides the stored type here: a 16-bit value gives the SHORT that Orientation
    // has, where a plain int would give a signed 32-bit one.
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Photo.PixelXDimension"] = uint32_t(stored.width());
    exif["Exif.Photo.PixelYDimension"] = uint32_t(stored.height());
    // The thumbnail goes into `exif` before setExifData, which copies the set; added later it
    // would not reach the file.
    const QByteArray thumb = encoded(photoLike(16, 12), "jpeg");
    Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte *>(thumb.data()),
                                            long(thumb.size()));
    file->setExifData(exif);
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.creator"] = "A. Photographer";
    xmp["Xmp.xmp.Rating"] = "4";
    file->setXmpData(xmp);
    Exiv2::IptcData iptc;
    iptc["Iptc.Application2.City"] = "Paris";
    file->setIptcData(iptc);
    file->writeMetadata();
    // After writing, the image's io holds the whole new file. Its position is not at the start, so
    // it is rewound before reading. The byte array copies the data, because the buffer frees its
    // own on return.
    Exiv2::BasicIo &io = file->io();
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf all = io.read(long(io.size()));
    return QByteArray(reinterpret_cast<const char *>(all.pData_), all.size_);
}

// Copies of everything read, so they outlive the library's image object. An empty `icc` means that
// the library reported no profile.
struct ReadBack {
    Exiv2::ExifData exif;
    Exiv2::XmpData xmp;
    Exiv2::IptcData iptc;
    QByteArray icc;
};

ReadBack readBack(const QString &path)
{
#ifdef EXV_ENABLE_BMFF
    Exiv2::enableBMFF(true); // a JPEG XL's boxes
#endif
    // The format is told from the file's content. A file that cannot be opened or read throws, so
    // a missing result cannot pass for one without metadata.
    auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    file->readMetadata();
    ReadBack r{file->exifData(), file->xmpData(), file->iptcData(), {}};
    if (file->iccProfileDefined())
        r.icc = QByteArray(reinterpret_cast<const char *>(file->iccProfile()->pData_),
                           file->iccProfile()->size_);
    return r;
}

// A missing tag gives an empty string, so a test can check for absence by comparing with one.
// Where two files are compared, an equal result alone does not prove that the tag was there.
std::string tag(const Exiv2::ExifData &exif, const char *key)
{
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? std::string() : it->toString();
}

// Gives the tool's exit code, or -1 after a crash, so that a crash never equals the 0 a caller
// expects. What the tool prints is dropped; batchRun keeps it.
int batch(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(LUTLOOK_BATCH), args);
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The look of a straight colour computed here, apart from the engine: trilinear blends of the
// lookup image's lattice, each stage rounded half to even, as the look is defined.
QRgb lookedUp(const QImage &lut, int N, QRgb colour)
{
    // The lattice is one long run of pixels wrapped at the image's width, with red changing
    // fastest, then green, then blue. With N = 64 that is 64³ = 262144 entries.
    auto at = [&](int r, int g, int b) {
        const int i = r + N * (g + N * b);
        return lut.pixel(i % lut.width(), i / lut.width());
    };
    // Scales 0–255 to lattice positions 0 to N - 1. With N = 64, red 200 gives 49.41: between
    // points 49 and 50, with a weight of 0.41 on the upper one.
    const double x[3] = {qRed(colour) * (N - 1) / 255.0, qGreen(colour) * (N - 1) / 255.0,
                         qBlue(colour) * (N - 1) / 255.0};
    int lo[3], hi[3];
    double t[3];
    for (int k = 0; k < 3; ++k) {
        lo[k] = int(std::floor(x[k]));
        // Channel value 255 lands exactly on the last point, 63 for N = 64. Without the limit the
        // upper neighbour would be 64, outside the lattice; its weight is 0 there anyway.
        hi[k] = std::min(lo[k] + 1, N - 1);
        t[k] = x[k] - lo[k];
    }
    auto lerp = [](QRgb a, QRgb b, double t) {
        // nearbyint rounds halves to even in the default rounding mode. Each blend is rounded to
        // whole channel values before the next one uses it, so the order red, green, blue affects
        // the result. Alpha is not carried: qRgb makes the colour opaque.
        auto ch = [t](int u, int v) { return int(std::nearbyint(u * (1 - t) + v * t)); };
        return qRgb(ch(qRed(a), qRed(b)), ch(qGreen(a), qGreen(b)), ch(qBlue(a), qBlue(b)));
    };
    QRgb e[4];
    // The four edges along red, blended first. Bit 0 of k picks the upper green point and bit 1
    // the upper blue one, so e[0] and e[1] differ in green only, and e[2] and e[3] are the same
    // pair one blue step up.
    for (int k = 0; k < 4; ++k) {
        const int g = k & 1 ? hi[1] : lo[1], b = k & 2 ? hi[2] : lo[2];
        e[k] = lerp(at(lo[0], g, b), at(hi[0], g, b), t[0]);
    }
    return lerp(lerp(e[0], e[1], t[1]), lerp(e[2], e[3], t[1]), t[2]);
}
QByteArray bytesOf(Exiv2::Image &file)
{
    Exiv2::BasicIo &io = file.io();
    io.seek(0, Exiv2::BasicIo::beg);
    const Exiv2::DataBuf all = io.read(long(io.size()));
    return QByteArray(reinterpret_cast<const char *>(all.pData_), all.size_);
}

// A JPEG segment: marker, length, payload.
QByteArray segment(quint8 marker, const QByteArray &payload)
{
    QByteArray s;
    s += char(0xFF);
    s += char(marker);
    // The length is big-endian and counts its own two bytes but not the marker. A payload of 50014
    // bytes gives 50016, written as C3 60. The field ends at 65535, so a payload may have at most
    // 65533 bytes.
    s += char((payload.size() + 2) >> 8);
    s += char((payload.size() + 2) & 0xFF);
    return s + payload;
}

// Exit code and error output of one run of the tool. The code is -1 if it crashed.
struct Run {
    int code = -1;
    QString err;
};

// Runs the tool as batch does, but keeps its error output, where the warnings appear.
Run batchRun(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(LUTLOOK_BATCH), args);
    p.waitForFinished(60000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError())};
}

// A little-endian EXIF block: Make "Canon" and a description of `size` letters.
QByteArray largeExif(int size)
{
    // The length is given because the header has zero bytes inside. It ends with the offset of the
    // first directory, 8, right behind it.
    QByteArray t("II*\0\x08\0\0\0", 8);
    auto u16 = [&](quint16 v) { t += char(v & 0xFF), t += char(v >> 8); };
    auto u32 = [&](quint32 v) { u16(quint16(v & 0xFFFF)), u16(quint16(v >> 16)); };
    // Where the values begin: 8 of header, 2 for the entry count, two entries of 12 and 4 for the
    // next-directory offset, 38 in all. Make lies at 38 and the description at 46.
    const quint32 data = 8 + 2 + 2 * 12 + 4;
    // Two entries, in ascending tag order as TIFF requires, though their values are stored the
    // other way round. Each has a tag, type 2 (text), a length and an offset.
    u16(2);
    u16(0x010E), u16(2), u32(quint32(size)), u32(data + 8); // ImageDescription
    u16(0x010F), u16(2), u32(6), u32(data);                 // Make
    u32(0);
    // Make counts 6 bytes with its closing zero. Two more zeros fill it up to 8, which is what the
    // `data + 8` of the description relies on.
    t += QByteArray("Canon\0\0\0", 8);
    // A fixed seed gives the same text on every run. The unsigned arithmetic wraps by design.
    quint32 state = 7;
    for (int i = 0; i < size - 1; ++i)
        t += char('a' + (state = state * 1664525u + 1013904223u) % 26);
    // The closing zero is part of `size`: 70000 gives 69999 letters, the length the test expects
    // to read back.
    t += '\0';
    return t;
}

// Lays out a chunk as length, type, data and checksum, both numbers big-endian. The length counts
// the data alone, while the checksum covers type and data, so adding a byte to one side only would
// make the chunk invalid.
QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    QByteArray c(4, '\0');
    qToBigEndian(quint32(data.size()), c.data());
    c += type + data;
    QByteArray crc(4, '\0');
    qToBigEndian(crc32(type + data), crc.data());
    return c + crc;
}

// Metadata written into a file with libexiv2.
QByteArray withMetadata(const QByteArray &file, const Exiv2::ExifData &exif,
                        const Exiv2::XmpData &xmp)
{
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte *>(file.data()),
                                           long(file.size()));
    image->readMetadata();
    // The given sets replace those of the file, so an empty one leaves the file without that kind
    // of metadata.
    image->setExifData(exif);
    image->setXmpData(xmp);
    image->writeMetadata();
    return bytesOf(*image);
}
} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the rows for the one it
// is named after, which then runs once per row and fetches the columns by name.
class tst_Metadata : public QObject
{
    Q_OBJECT

private slots:
    void keptThroughBatch_data();
    void keptThroughBatch();
    void keptThroughWindowSave();
    void stripRemovesAll();
    void unreadableMetadataStillOpens();
    void translucentPngKeepsItsAlpha_data();
    void translucentPngKeepsItsAlpha();
    void savedPngIsLossless();
    void translucentColoursKeptExactly();
    void outOfOrderProfileKeepsEverything();
    void unparsableXmpIsCarried_data();
    void unparsableXmpIsCarried();
    void oversizedPartsAreLeftOut_data();
    void oversizedPartsAreLeftOut();
};

// The columns are file extensions. The encoder's format name is derived from them in the test,
// where "jpg" becomes "jpeg".
void tst_Metadata::keptThroughBatch_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::addRow("JPEG to JPEG") << "jpg"
                                  << "jpg";
    QTest::addRow("JPEG to PNG") << "jpg"
                                 << "png";
    QTest::addRow("PNG to JPEG") << "png"
                                 << "jpg";
    QTest::addRow("PNG to PNG") << "png"
                                << "png";
    // IPTC has no place in a WebP or a JPEG XL: it travels in the XMP.
    QTest::addRow("JPEG to WebP") << "jpg"
                                  << "webp";
    QTest::addRow("JPEG to JPEG XL") << "jpg"
                                     << "jxl";
}

void tst_Metadata::keptThroughBatch()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QTemporaryDir dir;
    const QString source = dir.filePath("camera." + in);
    writeFile(source, cameraFile(in == "jpg" ? "jpeg" : "png", QSize(64, 48)));
    const ReadBack before = readBack(source);
    // The source must really have a profile and a thumbnail. Otherwise the later checks, equal
    // profiles and no thumbnail, would hold without anything having been kept or removed.
    QVERIFY(before.icc.size() > 100);
    QVERIFY(Exiv2::ExifThumbC(before.exif).copy().size_ > 0);

    const QString saved = dir.filePath("saved." + out);
    // (A lossy JPEG XL writes a profile that acts as sRGB as sRGB: lossless keeps its bytes.)
    QStringList quality;
    if (out == QLatin1String("jxl"))
        quality << "--quality"
                << "100";
    QCOMPARE(batch(QStringList{"--look", "warm", "-o", saved, source} + quality), 0);
    // Not const, because operator[] of the XMP and IPTC sets adds a missing key. Such a key reads
    // as empty text, so the comparison fails as it should.
    ReadBack after = readBack(saved);
    for (const auto &t : Tags)
        QCOMPARE(tag(after.exif, t[0]), tag(before.exif, t[0]));
    // The turn is now in the pixels. If the tag still said 6, a viewer would turn the picture a
    // second time. The two dimension tags below have to swap for the same reason.
    QCOMPARE(tag(after.exif, "Exif.Image.Orientation"), std::string("1"));
    // Written upright: the stored 64 × 48 is 48 × 64.
    QCOMPARE(BitmapCodecs::Decode(saved).size(), QSize(48, 64));
    QCOMPARE(tag(after.exif, "Exif.Photo.PixelXDimension"), std::string("48"));
    QCOMPARE(tag(after.exif, "Exif.Photo.PixelYDimension"), std::string("64"));
    // The old thumbnail shows the picture without the look and on its side, so it must not be
    // carried over.
    QCOMPARE(Exiv2::ExifThumbC(after.exif).copy().size_, 0L);
    QCOMPARE(after.xmp["Xmp.dc.creator"].toString(), std::string("A. Photographer"));
    QCOMPARE(after.xmp["Xmp.xmp.Rating"].toString(), std::string("4"));
    if (out == QLatin1String("webp") || out == QLatin1String("jxl"))
        QCOMPARE(after.xmp["Xmp.photoshop.City"].toString(), std::string("Paris"));
    else
        QCOMPARE(after.iptc["Iptc.Application2.City"].toString(), std::string("Paris"));
    // (A JPEG XL's profile is in its codestream, which the metadata library does not read.)
    if (out == QLatin1String("jxl"))
        after.icc = BitmapCodecs::DecodePhoto(saved).Metadata.IccProfile();
    QCOMPARE(after.icc, before.icc);
}

// The same promise through the window: open, choose a look, save as PNG. settle() has to come
// before the save, since the button is disabled while the preview is being made.
void tst_Metadata::keptThroughWindowSave()
{
    QTemporaryDir dir;
    const QString source = dir.filePath("camera.jpg");
    writeFile(source, cameraFile("jpeg", QSize(64, 48)));
    FormFixture f;
    f.dialogs->Answer(source);
    f->btnChooseClick(nullptr);
    f->landscape->SetIsChecked(true);
    f.settle();
    const QString saved = dir.filePath("saved.png");
    f.dialogs->Answer(saved);
    f->btnSave->Click();
    QVERIFY2(f.dialogs->Errors.isEmpty(), qPrintable(f.dialogs->Errors.join('\n')));
    const ReadBack before = readBack(source), after = readBack(saved);
    QCOMPARE(tag(after.exif, "Exif.Image.Make"), std::string("Canon"));
    QCOMPARE(tag(after.exif, "Exif.GPSInfo.GPSLatitude"),
             tag(before.exif, "Exif.GPSInfo.GPSLatitude"));
    QCOMPARE(tag(after.exif, "Exif.Image.Orientation"), std::string("1"));
    QCOMPARE(after.icc, before.icc);
}

void tst_Metadata::stripRemovesAll()
{
    QTemporaryDir dir;
    const QString source = dir.filePath("camera.jpg");
    writeFile(source, cameraFile("jpeg", QSize(40, 30)));
    // Without the orientation tag nothing tells a viewer to turn the picture, so the turn must be
    // in the pixels even when everything else is stripped: 40 × 30 is saved as 30 × 40.
    for (const QString out : {"stripped.jpg", "stripped.png"}) {
        QCOMPARE(batch({"--look", "cool", "--strip", "-o", dir.filePath(out), source}), 0);
        const ReadBack after = readBack(dir.filePath(out));
        QVERIFY(after.exif.empty());
        QVERIFY(after.xmp.empty());
        QVERIFY(after.iptc.empty());
        QVERIFY(after.icc.isEmpty());
        QCOMPARE(QImage(dir.filePath(out)).size(), QSize(30, 40)); // still upright
    }
}

// EXIF that cannot be parsed: the pixels still open and save; the batch tool says so.
void tst_Metadata::unreadableMetadataStillOpens()
{
    const QByteArray jpeg = encoded(photoLike(24, 16), "jpeg");
    // After the EXIF name comes a TIFF header whose byte order mark is XX, neither II nor MM, so
    // no number in it can be read.
    const QByteArray payload("Exif\0\0XX\0*\0\0\0\x08\0\0\0\0\0\0\0\0", 22);
    // This local hides the segment() function above, so the header is put together by hand: 22
    // bytes of payload give a length of 24.
    QByteArray segment("\xFF\xE1", 2);
    segment += char((payload.size() + 2) >> 8);
    segment += char((payload.size() + 2) & 0xFF);
    QTemporaryDir dir;
    const QString source = dir.filePath("odd.jpg");
    // The segment goes right behind the two-byte start marker, before everything the encoder
    // wrote.
    writeFile(source, jpeg.left(2) + segment + payload + jpeg.mid(2));
    QStringList problems;
    TPhotoMetadata::Read(readFile(source), &problems);
    QVERIFY(!problems.isEmpty());

    QProcess p;
    p.start(QStringLiteral(LUTLOOK_BATCH),
            {"--look", "warm", "-o", dir.filePath("out.jpg"), source});
    QVERIFY(p.waitForFinished(60000));
    // Dropped metadata is a warning, not a failure: the exit code stays 0 and the picture is
    // written.
    QCOMPARE(p.exitCode(), 0);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains("warning") && err.contains("odd.jpg") && err.contains("metadata"),
             qPrintable(err));
    QCOMPARE(QImage(dir.filePath("out.jpg")).size(), QSize(24, 16));

    FormFixture f;
    f.dialogs->Answer(source);
    f->btnChooseClick(nullptr);
    QCOMPARE(f->Source()->Width(), 24);
    // The window says what was dropped too.
    QVERIFY(f.dialogs->Errors.isEmpty());
    // Exactly one notice, shown as a message and not as an error, naming both the file and the
    // part that was lost.
    QCOMPARE(f.dialogs->Messages.size(), 1);
    QVERIFY2(f.dialogs->Messages[0].contains("odd.jpg") && f.dialogs->Messages[0].contains("EXIF"),
             qPrintable(f.dialogs->Messages[0]));
}

void tst_Metadata::translucentPngKeepsItsAlpha_data()
{
    QTest::addColumn<QString>("look");
    QTest::addColumn<QString>("resource");
    QTest::addRow("chrome") << "chrome"
                            << "LUT_CHROME";
    QTest::addRow("warm") << "warm"
                          << "LUT_WARM";
    // The resource of this look does not share its name, so the pairing has to be spelled out
    // here.
    QTest::addRow("cool") << "cool"
                          << "LUT_EVERYDAY";
    QTest::addRow("landscape") << "landscape"
                               << "LUT_LANDSCAPE";
}

// A cut-out: each pixel looked up by its straight colour keeps its own alpha and gets exactly
// the look of its colour; fully transparent pixels stay transparent.
void tst_Metadata::translucentPngKeepsItsAlpha()
{
    QFETCH(QString, look);
    QFETCH(QString, resource);
    // One row of the cut-out per alpha value, from fully transparent to opaque. The colours run
    // along x and are the same in each row: x = 100 gives 100, 155, 188.
    const int alphas[] = {0, 128, 200, 254, 255};
    QImage cutout(256, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 256; ++x)
            cutout.setPixel(x, y, qRgba(x, 255 - x, (x * 7) % 256, alphas[y]));
    QTemporaryDir dir;
    const QString source = dir.filePath("cutout.png");
    writeFile(source, encoded(cutout, "png"));
    const QString saved = dir.filePath("saved.png");
    QCOMPARE(batch({"--look", look, "-o", saved, source}), 0);
    QImage out(saved);
    QVERIFY(out.hasAlphaChannel());
    // Brings the pixels to straight, not premultiplied, colours, the form in which the expected
    // look is computed.
    out.convertTo(QImage::Format_ARGB32);
    TResourceStream stream(resource);
    QImage lut;
    QVERIFY(lut.load(&stream, "png"));
    for (int y = 0; y < 5; ++y) {
        const int a = alphas[y];
        const int tolerance = 0;
        for (int x = 0; x < 256; ++x) {
            const QRgb got = out.pixel(x, y);
            QCOMPARE(qAlpha(got), a);
            // A fully transparent pixel has no visible colour, so only its alpha is checked.
            if (a == 0)
                continue;
            // 64 is the number of lattice points per axis. The source pixel's alpha plays no part
            // in the lookup, so all rows but the transparent one expect the same colours.
            const QRgb want = lookedUp(lut, 64, cutout.pixel(x, y));
            const int worst =
                std::max({std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                          std::abs(qBlue(got) - qBlue(want))});
            QVERIFY2(worst <= tolerance,
                     qPrintable(QString("alpha %1, x %2: off by %3").arg(a).arg(x).arg(worst)));
        }
    }
}

// PNG files written by our writer read back equal, every pixel, opaque and translucent.
void tst_Metadata::savedPngIsLossless()
{
    QTemporaryDir dir;
    QImage opaque = photoLike(301, 77);
    QImage translucent(97, 31, QImage::Format_ARGB32);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 97; ++x)
            translucent.setPixel(x, y, qRgba(x * 2, y * 8, x ^ y, (x * 5 + y) % 256));
    // Both sides are compared premultiplied, so the source is brought to that form first.
    // Converting faint pixels back to straight colours is not exact and would show differences the
    // writer did not make.
    translucent.convertTo(QImage::Format_ARGB32_Premultiplied);
    for (const QImage &image : {opaque, translucent}) {
        const QString path = dir.filePath("lossless.png");
        // Both pictures go to the same path, each overwriting the last. Qt's reader and our own
        // must then agree with the source, so a mistake shared by our writer and reader would
        // still show.
        BitmapCodecs::Encode(image, path);
        QCOMPARE(QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        QCOMPARE(BitmapCodecs::Decode(path).convertToFormat(QImage::Format_ARGB32_Premultiplied),
                 image.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
}

// A camera JPEG (orientation 6) whose colour profile is stored in three APP2 chunks out of
// order, which libjpeg reassembles: the orientation, EXIF, XMP and profile all survive.
// --look original to PNG gives back every translucent pixel as it was, however faint.
void tst_Metadata::translucentColoursKeptExactly()
{
    QImage cutout(4, 1, QImage::Format_ARGB32);
    // Faint pixels reveal a detour through premultiplied colours. At alpha 1, red 200 becomes 200
    // / 255, rounded to 1, and comes back as 255, while green 100 becomes 0 and stays 0.
    const int alphas[] = {1, 3, 128, 255};
    for (int x = 0; x < 4; ++x)
        cutout.setPixel(x, 0, qRgba(200, 100, 51, alphas[x]));
    QTemporaryDir dir;
    const QString source = dir.filePath("faint.png");
    QVERIFY(cutout.save(source));
    const QString saved = dir.filePath("saved.png");
    QCOMPARE(batch({"--look", "original", "-o", saved, source}), 0);
    QCOMPARE(QImage(saved).convertToFormat(QImage::Format_ARGB32), cutout);
    // The window's save of a look gives the batch tool's pixels, faint ones included.
    QCOMPARE(batch({"--look", "warm", "-o", dir.filePath("batch.png"), source}), 0);
    FormFixture f;
    f.dialogs->Answer(source);
    f->btnChooseClick(nullptr);
    f->warm->SetIsChecked(true);
    f.settle();
    f.dialogs->Answer(dir.filePath("window.png"));
    f->btnSave->Click();
    QCOMPARE(QImage(dir.filePath("window.png")).convertToFormat(QImage::Format_ARGB32),
             QImage(dir.filePath("batch.png")).convertToFormat(QImage::Format_ARGB32));
}

void tst_Metadata::outOfOrderProfileKeepsEverything()
{
    QByteArray camera = cameraFile("jpeg", QSize(64, 48));
    // Out with the profile Qt wrote, in with a large one in three chunks: 2, 1, 3.
    const QList<QByteArray> kept = [&] {
        // Splits the file into its segments, starting behind the two-byte start marker. A
        // segment's length leaves out its marker, hence the step of 2 + length. From the scan
        // header (DA) on, the compressed data has no lengths to follow, so the rest is kept as one
        // piece.
        QList<QByteArray> segments;
        qsizetype at = 2;
        while (quint8(camera[at + 1]) != 0xDA) {
            const int length = quint8(camera[at + 2]) << 8 | quint8(camera[at + 3]);
            segments << camera.mid(at, 2 + length);
            at += 2 + length;
        }
        segments << camera.mid(at);
        return segments;
    }();
    // The directory is static because the lambda returns only a path: a local one would be
    // deleted, file and all, before readBack opens it.
    QByteArray profile = readBack([&] {
                             static QTemporaryDir d;
                             writeFile(d.filePath("c.jpg"), camera);
                             return d.filePath("c.jpg");
                         }())
                             .icc;
    QVERIFY(!profile.isEmpty());
    // Grows the real profile to 150000 bytes, more than one segment can hold. The filler changes
    // from block to block, so chunks joined in the wrong order would not compare equal.
    while (profile.size() < 150000)
        profile += QByteArray(1000, char(profile.size() % 251));
    profile.truncate(150000);
    qToBigEndian(quint32(profile.size()), profile.data()); // the size its header gives
    QList<QByteArray> chunks;
    // Each chunk carries the name with its zero (12 bytes), its number counted from 1, the total
    // of 3, and 50000 bytes of profile: 50014 in all, within a segment's limit.
    for (int i = 0; i < 3; ++i)
        chunks << segment(0xE2, QByteArray("ICC_PROFILE\0", 12) + char(i + 1) + char(3) +
                                    profile.mid(i * 50000, 50000));
    QByteArray file = camera.left(2);
    bool inserted = false;
    for (const QByteArray &s : kept) {
        if (s.startsWith("\xFF\xE2"))
            continue;
        // Chunks 2, 1 and 3 go in once, before the first quantization table; the flag keeps a
        // second table from adding them again. The old profile's segments were skipped just above.
        if (s.startsWith("\xFF\xDB") && !inserted) // before the tables
            file += chunks[1] + chunks[0] + chunks[2], inserted = true;
        file += s;
    }
    QTemporaryDir dir;
    const QString source = dir.filePath("camera.jpg");
    writeFile(source, file);

    const QString saved = dir.filePath("saved.jpg");
    const Run run = batchRun({"--look", "warm", "-o", saved, source});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    // Reordering the chunks is normal work for the reader, so nothing may be reported as lost.
    QVERIFY2(!run.err.contains("warning"), qPrintable(run.err));
    QCOMPARE(BitmapCodecs::Decode(saved).size(), QSize(48, 64)); // upright
    ReadBack after = readBack(saved);
    QCOMPARE(tag(after.exif, "Exif.GPSInfo.GPSLatitude"), std::string("48/1 51/1 2400/100"));
    QCOMPARE(after.xmp["Xmp.dc.creator"].toString(), std::string("A. Photographer"));
    QCOMPARE(after.icc, profile);

    FormFixture f;
    f.dialogs->Answer(source);
    f->btnChooseClick(nullptr);
    QCOMPARE(f->Source()->Width(), 48);
    QVERIFY(f.dialogs->Messages.isEmpty() && f.dialogs->Errors.isEmpty());
}

void tst_Metadata::unparsableXmpIsCarried_data()
{
    QTest::addColumn<QString>("out");
    QTest::addRow("to JPEG") << "jpg";
    QTest::addRow("to PNG") << "png";
}

// XMP the metadata library cannot parse (a property given twice, as an editor wrote it) is
// carried as it is, with a warning; the EXIF beside it is kept.
void tst_Metadata::unparsableXmpIsCarried()
{
    QFETCH(QString, out);
    const QByteArray packet =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
        "<xmp:Rating>4</xmp:Rating><xmp:Rating>5</xmp:Rating><xmp:Label>Keeper</xmp:Label>"
        "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
    // Makes sure that the library does refuse this packet (0 would mean success). If it were
    // parsed, the test would no longer cover the path it is about.
    Exiv2::XmpData probe;
    QVERIFY(Exiv2::XmpParser::decode(probe, packet.toStdString()) != 0);
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Canon";
    // The EXIF is written first, through the library. The packet is then inserted by hand, because
    // the library could not write what it cannot parse.
    const QByteArray jpeg = withMetadata(encoded(photoLike(40, 30), "jpeg"), exif, {});
    const QByteArray file =
        jpeg.left(2) + segment(0xE1, QByteArray("http://ns.adobe.com/xap/1.0/\0", 29) + packet) +
        jpeg.mid(2);
    QTemporaryDir dir;
    const QString source = dir.filePath("edited.jpg");
    writeFile(source, file);
    const QString saved = dir.filePath("saved." + out);
    const Run run = batchRun({"--look", "cool", "-o", saved, source});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains("warning") && run.err.contains("XMP"), qPrintable(run.err));
    // The bytes themselves are searched, since the library cannot parse the packet from the result
    // either. For PNG this also requires the XMP to be stored uncompressed.
    const QByteArray written = readFile(saved);
    QVERIFY(written.contains("<xmp:Rating>4</xmp:Rating><xmp:Rating>5</xmp:Rating>"));
    QCOMPARE(tag(readBack(saved).exif, "Exif.Image.Make"), std::string("Canon"));
}

void tst_Metadata::oversizedPartsAreLeftOut_data()
{
    // `bigExif` picks which part is too large. `warning` is the text the tool's message must
    // contain to name that part.
    QTest::addColumn<bool>("bigExif");
    QTest::addColumn<QString>("warning");
    QTest::addRow("155 kB of XMP") << false << "ancestors";
    QTest::addRow("EXIF over 64 kB") << true << "Exif.Image.ImageDescription";
}

// A PNG's metadata that no JPEG segment can hold: the JPEG is still written, with what fits
// and a warning naming what does not.
void tst_Metadata::oversizedPartsAreLeftOut()
{
    QFETCH(bool, bigExif);
    QFETCH(QString, warning);
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Canon";
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.creator"] = "A. Photographer";
    if (!bigExif) {
        // 4000 entries of 40 characters, "xmp.did:" and 32 hex digits, make 160000 before any
        // markup, far over the 65535 a segment's length can express. Each read() adds one entry to
        // the bag.
        Exiv2::XmpArrayValue ancestors(Exiv2::xmpBag);
        for (int i = 0; i < 4000; ++i)
            ancestors.read(
                QStringLiteral("xmp.did:%1").arg(i, 32, 16, QLatin1Char('0')).toStdString());
        xmp.add(Exiv2::XmpKey("Xmp.photoshop.DocumentAncestors"), &ancestors);
    }
    QTemporaryDir dir;
    const QString source = dir.filePath("big.png");
    // In the large case the library writes no EXIF, so the hand-made block, with a Make of its
    // own, is the only one in the file.
    QByteArray png =
        withMetadata(encoded(photoLike(40, 30), "png"), bigExif ? Exiv2::ExifData() : exif, xmp);
    // The chunk goes in at 33, right behind the 8-byte signature and the 25 bytes of the IHDR
    // chunk (4 length, 4 type, 13 data, 4 checksum), which must come first in a PNG.
    if (bigExif) // an eXIf chunk made by hand: the library itself will not write one this large
        png.insert(33, pngChunk("eXIf", largeExif(70000)));
    writeFile(source, png);
    // Proves that the large description can be read from the source, so its absence from the JPEG
    // is the tool's doing.
    if (bigExif)
        QCOMPARE(tag(readBack(source).exif, "Exif.Image.ImageDescription").size(), size_t(69999));
    const QString saved = dir.filePath("saved.jpg");
    const Run run = batchRun({"--look", "chrome", "-o", saved, source});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains("warning") && run.err.contains(warning), qPrintable(run.err));
    ReadBack after = readBack(saved);
    QCOMPARE(after.xmp["Xmp.dc.creator"].toString(), std::string("A. Photographer"));
    // What fits is kept; only what does not is left out.
    QCOMPARE(tag(after.exif, "Exif.Image.Make"), std::string("Canon"));
    // Make survives while the description goes, so an EXIF block that is too large loses single
    // tags, not everything. Both absences are checked in both rows, though each row's source has
    // only one of the two.
    QCOMPARE(tag(after.exif, "Exif.Image.ImageDescription"), std::string());
    QVERIFY(after.xmp.findKey(Exiv2::XmpKey("Xmp.photoshop.DocumentAncestors")) == after.xmp.end());
}

QTEST_MAIN(tst_Metadata)
#include "tst_metadata.moc"
