// A JPEG, PPM, HEIF or camera RAW written as a JPEG or PPM, a TIFF as a TIFF, in bands of rows
// (decoded, coloured and encoded a few rows at a time, on three threads or one) against the whole
// picture's way: the same bytes, metadata and all; a photo that needs the whole picture left to
// that way; a damaged photo refused with the whole way's words and nothing written; a write that
// fails half-way leaving what had the name.
#include "develop/bandexport.h"
#include "develop/operation.h"
#include "develop/render.h"

#include "core/bitmap.h"
#include "core/metadata.h"
#include "filehelpers.h"
#include "samples.h"

#include <QtTest>

#include <map>

Q_DECLARE_METATYPE(TRecipe)
Q_DECLARE_METATYPE(TRows)

namespace
{
// A photo of a few bands and a part of one (the ring of bands goes round), with EXIF, XMP and
// a colour profile.
QString writePhoto(const QString &path, int orientation = 1)
{
    QStringList warnings;
    const TPhotoMetadata metadata = TPhotoMetadata::FromParts(
        Samples::Exif(orientation), Samples::Xmp(), Samples::SomeProfile(), &warnings);
    BitmapCodecs::SaveOptions options;
    options.Metadata = &metadata;
    BitmapCodecs::Encode(photoLike(301, 707), path, options); // a PPM keeps none of it
    if (orientation != 1) {                                   // a save writes it upright
        auto image = Exiv2::ImageFactory::open(path.toStdString());
        image->readMetadata();
        image->exifData()["Exif.Image.Orientation"] = uint16_t(orientation);
        image->writeMetadata();
    }
    return path;
}

// A camera RAW of a few bands and a part of one, named `path`.
QString writeRaw(const QString &path, int orientation = 1)
{
    writeFile(path, Samples::Dng(Samples::Deep(302, 706), orientation));
    return path;
}

// A HEIC (8 or 10 bits) or an AVIF as a phone writes one: EXIF, XMP, a colour profile, and
// turned by the file's own boxes. Empty when libheif has no encoder for it here.
QString writeHeif(const QString &path, int bits, heif_orientation orientation)
{
    Samples::HeifOptions o;
    o.Avif = path.endsWith("avif");
    o.Bits = bits;
    o.Orientation = orientation;
    o.Exif = Samples::Exif();
    o.Xmp = Samples::Xmp();
    o.Icc = Samples::SomeProfile();
    // Even sides: the AV1 encoder's.
    const QByteArray bytes = Samples::Heif(Samples::Deep(302, 706), o);
    if (bytes.isEmpty())
        return {};
    writeFile(path, bytes);
    return path;
}

// The recipes the tables write with: a look, the look at a strength, an edit.
struct Recipes {
    TRecipe Chrome, Weaker, Edited, Cropped;
};
Recipes recipes()
{
    Recipes r;
    r.Chrome.Look = "chrome";
    r.Weaker = r.Chrome;
    r.Weaker.Strength = 60;
    r.Edited.Look = "warm";
    r.Edited.Exposure = 0.5;
    r.Edited.Temperature = 10;
    r.Edited.Saturation = 20; // worked per pixel, not by a lattice
    // Rows above, below and within a band's height left out, columns on both sides, mirrored.
    r.Cropped = r.Weaker;
    r.Cropped.Crop = QRect(13, 70, 251, 555);
    r.Cropped.Flip = true;
    return r;
}

// A TIFF as other programs write it (libtiff; Deflate, predictor), 8 or 16 bits a channel,
// with a colour profile and no EXIF.
QString writeTiff(const QString &path, int bits)
{
    Samples::TiffOptions options;
    options.Bits = bits;
    options.Icc = Samples::SomeProfile();
    Samples::WriteTiff(path, Samples::Deep(301, 707), options);
    return path;
}

// The whole picture's way, from its parts: decoded upright (at 16 bits where the photo and
// the output have them), rendered, encoded with what the file said.
QByteArray wholeWay(const QString &input, const QString &output, const TRecipe &recipe, bool strip)
{
    BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(input);
    const TColourChain colour(recipe, Develop::LookOf(recipe));
    const bool deep = !photo.Deep.isNull() && BitmapCodecs::KeepsDeep(output);
    const QImage pixels = Develop::Render(deep ? std::move(photo.Deep) : std::move(photo.Image),
                                          recipe, colour, TRows::Pool);
    BitmapCodecs::SaveOptions options;
    TPhotoMetadata bare;
    options.Metadata = strip ? &bare : &photo.Metadata;
    BitmapCodecs::Encode(pixels, output, options);
    return readFile(output);
}

bool inBands(const QString &input, const QString &output, const TRecipe &recipe, bool strip,
             TRows rows, FileWriter::Existing existing = FileWriter::Existing::Keep)
{
    const TColourChain colour(recipe, Develop::LookOf(recipe));
    PhotoExport::TSettings settings;
    settings.Strip = strip;
    settings.Existing = existing;
    TMemoryBudget budget(TMemoryBudget::DefaultBytes());
    FileWriter::TWrittenFiles written;
    QStringList warnings;
    return PhotoExport::WriteInBands(input, output, recipe, colour, settings, budget, written, rows,
                                     &warnings);
}
} // namespace

class tst_Bands : public QObject
{
    Q_OBJECT

private slots:
    void sameBytesAsTheWholePicture_data();
    void sameBytesAsTheWholePicture();
    void wholePictureWhereNeeded();
    void tiffMetadataInBands();
    void decodedPictureInBands_data();
    void decodedPictureInBands();
    void damagedPhotoRefused_data();
    void damagedPhotoRefused();
    void damagedTiffLeftToTheWholeWay();
    void failedWriteLeavesTheFile_data();
    void failedWriteLeavesTheFile();
    void largeFileWhole();
};

void tst_Bands::sameBytesAsTheWholePicture_data()
{
    QTest::addColumn<TRecipe>("recipe");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<TRows>("rows");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    const auto [chrome, weaker, edited, cropped] = recipes();
    for (const TRows rows : {TRows::Pool, TRows::Caller}) {
        const char *on = rows == TRows::Pool ? "three threads" : "one thread";
        const QString jpg = "jpg", ppm = "ppm";
        QTest::addRow("chrome, %s", on) << chrome << false << rows << jpg << jpg;
        QTest::addRow("chrome at 60 %%, %s", on) << weaker << false << rows << jpg << jpg;
        QTest::addRow("edited, %s", on) << edited << false << rows << jpg << jpg;
        QTest::addRow("no look, metadata left out, %s", on)
            << TRecipe() << true << rows << jpg << jpg;
        QTest::addRow("PPM to PPM, %s", on) << chrome << false << rows << ppm << ppm;
        QTest::addRow("PPM to JPEG at 60 %%, %s", on) << weaker << false << rows << ppm << jpg;
        QTest::addRow("JPEG to PPM, edited, %s", on) << edited << false << rows << jpg << ppm;
        const QString tif = "tif";
        QTest::addRow("TIFF to TIFF, %s", on) << chrome << false << rows << "tif8" << tif;
        QTest::addRow("16-bit TIFF to TIFF, %s", on) << chrome << false << rows << "tif16" << tif;
        QTest::addRow("16-bit TIFF at 60 %%, %s", on) << weaker << false << rows << "tif16" << tif;
        QTest::addRow("16-bit TIFF edited, no profile, %s", on)
            << edited << true << rows << "tif16" << tif;
        QTest::addRow("RAW to JPEG, %s", on) << chrome << false << rows << "dng" << jpg;
        QTest::addRow("turned RAW to PPM at 60 %%, %s", on)
            << weaker << false << rows << "dng6" << ppm;
        QTest::addRow("turned RAW, edited, metadata left out, %s", on)
            << edited << true << rows << "dng8" << jpg;
        QTest::addRow("DNG named .tif to JPEG, %s", on)
            << chrome << false << rows << "dng.tif" << jpg;
        QTest::addRow("HEIC to JPEG, %s", on) << chrome << false << rows << "heic" << jpg;
        QTest::addRow("turned HEIC to PPM, edited, %s", on)
            << edited << false << rows << "heic turned" << ppm;
        QTest::addRow("10-bit HEIC at 60 %%, metadata left out, %s", on)
            << weaker << true << rows << "heic10" << jpg;
        QTest::addRow("AVIF to JPEG, %s", on) << chrome << false << rows << "avif" << jpg;
        QTest::addRow("cropped and mirrored, %s", on) << cropped << false << rows << jpg << jpg;
        QTest::addRow("PPM cropped and mirrored, %s", on) << cropped << false << rows << ppm << ppm;
        QTest::addRow("16-bit TIFF cropped and mirrored, %s", on)
            << cropped << false << rows << "tif16" << tif;
        QTest::addRow("RAW cropped and mirrored, %s", on)
            << cropped << false << rows << "dng" << jpg;
        // An operation on the finished picture, by each pixel's place in the crop.
        TRecipe vignetted = cropped;
        vignetted.Values["vignette"] = -60;
        QTest::addRow("cropped, mirrored, vignetted, %s", on)
            << vignetted << false << rows << jpg << jpg;
        QTest::addRow("16-bit TIFF vignetted, %s", on)
            << vignetted << false << rows << "tif16" << tif;
        // Turned (the crop chosen before the turn): the bands put turned into the result's
        // picture, which is then written in bands, the vignette by its places there.
        for (const int turns : {1, 2, 3}) {
            TRecipe turned = vignetted;
            turned.Turns = turns;
            QTest::addRow("cropped, mirrored, vignetted, turned %d, %s", turns, on)
                << turned << false << rows << jpg << jpg;
            QTest::addRow("16-bit TIFF cropped, mirrored, vignetted, turned %d, %s", turns, on)
                << turned << false << rows << "tif16" << tif;
            turned = edited;
            turned.Turns = turns;
            QTest::addRow("PPM edited, turned %d, %s", turns, on)
                << turned << false << rows << ppm << ppm;
        }
        // Straightened: each band of the result made from the rows it reads, the look and the
        // vignette after.
        for (const double degrees : {3.0, -11.5}) {
            TRecipe straight = vignetted;
            straight.Straighten = degrees;
            QTest::addRow("cropped, mirrored, vignetted, straightened %g°, %s", degrees, on)
                << straight << false << rows << jpg << jpg;
            QTest::addRow("16-bit TIFF cropped, mirrored, straightened %g°, %s", degrees, on)
                << straight << false << rows << "tif16" << tif;
            straight = edited;
            straight.Straighten = degrees;
            QTest::addRow("PPM edited, straightened %g°, %s", degrees, on)
                << straight << false << rows << ppm << ppm;
        }
        // Operations that read neighbours: the result made a chunk at a time from the rows with
        // its margin, as the whole picture's way reads them.
        auto withValue = [](TRecipe r, const char *key, double value) {
            Operations::SetValue(r, *Operations::FindParameter(key), value);
            return r;
        };
        const TRecipe denoised =
            withValue(withValue(vignetted, "denoise", 50), "denoise_colour", 50);
        const TRecipe sharpened = withValue(withValue(edited, "sharpen", 60), "grain", 30);
        QTest::addRow("cropped, mirrored, vignetted, denoised, %s", on)
            << denoised << false << rows << jpg << jpg;
        QTest::addRow("16-bit TIFF denoised, %s", on)
            << denoised << false << rows << "tif16" << tif;
        QTest::addRow("PPM edited, sharpened, grained, %s", on)
            << sharpened << false << rows << ppm << ppm;
        QTest::addRow("sharpened and denoised, %s", on)
            << withValue(withValue(denoised, "sharpen", 40), "sharpen_radius", 2) << false << rows
            << jpg << jpg;
        // Steep, on a tall picture: the part kept begins far below the rows a band reads.
        TRecipe steep = chrome;
        steep.Straighten = -40;
        QTest::addRow("straightened -40°, %s", on) << steep << false << rows << jpg << jpg;
    }
}

void tst_Bands::sameBytesAsTheWholePicture()
{
    QFETCH(TRecipe, recipe);
    QFETCH(bool, strip);
    QFETCH(TRows, rows);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QTemporaryDir dir;
    const bool heif = from.startsWith("heic") || from == "avif";
    if (heif &&
        writeHeif(dir.filePath("photo." + from.left(4)), from == "heic10" ? 10 : 8,
                  from.endsWith("turned") ? heif_orientation_rotate_90_cw : heif_orientation_normal)
            .isEmpty())
        QSKIP("libheif has no encoder for this format here");
    const QString photo =
        heif                     ? dir.filePath("photo." + from.left(4))
        : from.startsWith("tif") ? writeTiff(dir.filePath("photo.tif"), from.mid(3).toInt())
        : from == "dng.tif"      ? writeRaw(dir.filePath("photo.tif"))
        : from.startsWith("dng")
            ? writeRaw(dir.filePath("photo.dng"), std::max(1, from.mid(3).toInt()))
            : writePhoto(dir.filePath("photo." + from));
    QVERIFY(inBands(photo, dir.filePath("bands." + to), recipe, strip, rows));
    const QByteArray expected = wholeWay(photo, dir.filePath("whole." + to), recipe, strip);
    QVERIFY(!expected.isEmpty());
    QVERIFY(readFile(dir.filePath("bands." + to)) == expected);
}

// A photo to be turned upright, a smaller size: nothing written in bands.
void tst_Bands::wholePictureWhereNeeded()
{
    QTemporaryDir dir;
    TRecipe chrome;
    chrome.Look = "chrome";
    QVERIFY(!inBands(writePhoto(dir.filePath("turned.jpg"), 6), dir.filePath("out.jpg"), chrome,
                     false, TRows::Pool));
    QVERIFY(!QFile::exists(dir.filePath("out.jpg")));
    const TColourChain colour(chrome, Develop::LookOf(chrome));
    PhotoExport::TSettings smaller;
    smaller.LongEdge = 300;
    TMemoryBudget budget(TMemoryBudget::DefaultBytes());
    FileWriter::TWrittenFiles written;
    QStringList warnings;
    QVERIFY(!PhotoExport::WriteInBands(writePhoto(dir.filePath("photo.jpg")),
                                       dir.filePath("out.jpg"), chrome, colour, smaller, budget,
                                       written, TRows::Pool, &warnings));
    QVERIFY(!QFile::exists(dir.filePath("out.jpg")));
    // A TIFF whose EXIF has a maker's note the metadata library keeps whole (its offsets are
    // its own): the whole way, which that library writes; left out, nothing is left for it.
    const QString maker = writePhoto(dir.filePath("maker.tif"));
    {
        auto image = Exiv2::ImageFactory::open(maker.toStdString());
        image->readMetadata();
        Exiv2::DataValue note(Exiv2::undefined);
        note.read("1 2 3 4 5 6 7 8 9 10");
        image->exifData().add(Exiv2::ExifKey("Exif.Photo.MakerNote"), &note);
        image->writeMetadata();
    }
    QVERIFY(!inBands(maker, dir.filePath("out.tif"), chrome, false, TRows::Pool));
    QVERIFY(!QFile::exists(dir.filePath("out.tif")));
    QVERIFY(inBands(maker, dir.filePath("out.tif"), chrome, true, TRows::Pool));
    // A TIFF to another type, the whole way.
    QVERIFY(!inBands(writeTiff(dir.filePath("plain.tif"), 8), dir.filePath("out.jpg"), chrome,
                     false, TRows::Pool));
}

// A TIFF with EXIF (its own, GPS), XMP, IPTC and a profile, to a TIFF in bands: the tags go
// into the file's own directories, and read back (by the metadata library) as the whole way's
// do; the pixels are the whole way's.
void tst_Bands::tiffMetadataInBands()
{
    QTemporaryDir dir;
    TRecipe chrome;
    chrome.Look = "chrome";
    const QString photo = writePhoto(dir.filePath("photo.tif"));
    {
        auto image = Exiv2::ImageFactory::open(photo.toStdString());
        image->readMetadata();
        image->iptcData()["Iptc.Application2.City"] = "Paris";
        image->exifData()["Exif.Image.Artist"] = "A. Photographer";
        image->exifData()["Exif.Image.Rating"] = uint16_t(4);
        image->exifData()["Exif.Photo.UserComment"] = "charset=Ascii at the harbour";
        image->exifData()["Exif.Iop.InteroperabilityIndex"] = "R98";
        image->writeMetadata();
    }
    const QString bands = dir.filePath("bands.tif"), whole = dir.filePath("whole.tif");
    QVERIFY(inBands(photo, bands, chrome, false, TRows::Pool));
    wholeWay(photo, whole, chrome, false);
    QVERIFY(BitmapCodecs::DecodePhoto(bands).Image == BitmapCodecs::DecodePhoto(whole).Image);
    const auto read = [](const QString &path) {
        auto image = Exiv2::ImageFactory::open(path.toStdString());
        image->readMetadata();
        std::map<std::string, std::string> tags;
        // The photo's tags (the file's own layout aside).
        for (const auto &datum : image->exifData())
            if (datum.groupName() != "Image" || datum.tag() < 0x0100 || datum.tag() > 0x0153 ||
                datum.tag() == 0x010F || datum.tag() == 0x0110 || datum.tag() == 0x011A ||
                datum.tag() == 0x011B || datum.tag() == 0x0128 || datum.tag() == 0x0131 ||
                datum.tag() == 0x0132 || datum.tag() == 0x013B)
                // (The pointers, and the IPTC block as a tag: its records are compared.)
                if (datum.tag() != 0x8769 && datum.tag() != 0x8825 && datum.tag() != 0xA005 &&
                    datum.tag() != 0x83BB)
                    tags[datum.key()] = datum.toString();
        for (const auto &datum : image->iptcData())
            tags[datum.key()] = datum.toString();
        for (const auto &datum : image->xmpData())
            tags[datum.key()] = datum.toString();
        return tags;
    };
    const auto expected = read(whole), got = read(bands);
    for (const auto &[key, value] : expected)
        QVERIFY2(got.count(key) && got.at(key) == value,
                 qPrintable(QString::fromStdString(key + " " + value + " / " +
                                                   (got.count(key) ? got.at(key) : "none"))));
    QCOMPARE(got.size(), expected.size());
    for (const char *key :
         {"Exif.Image.Make", "Exif.Image.Artist", "Exif.Image.Rating",
          "Exif.Photo.DateTimeOriginal", "Exif.Photo.ExposureTime", "Exif.Photo.UserComment",
          "Exif.GPSInfo.GPSLatitude", "Exif.Iop.InteroperabilityIndex", "Iptc.Application2.City",
          "Xmp.dc.creator"})
        QVERIFY2(expected.count(key), key);
    // (The photo's own profile: lcms stamps a new one with the second it is made.)
    QCOMPARE(BitmapCodecs::DecodePhoto(bands).Metadata.IccProfile(),
             BitmapCodecs::DecodePhoto(photo).Metadata.IccProfile());
}

void tst_Bands::decodedPictureInBands_data()
{
    QTest::addColumn<TRecipe>("recipe");
    QTest::addColumn<bool>("strip");
    const auto [chrome, weaker, edited, cropped] = recipes();
    QTest::newRow("chrome") << chrome << false;
    QTest::newRow("chrome at 60 %") << weaker << false;
    QTest::newRow("edited, metadata left out") << edited << true;
}

// A photo read whole (a PNG here, as a HEIC or RAW is) to a JPEG: coloured a band at a time
// in place while the bands before are encoded; the same bytes as the whole picture's way.
void tst_Bands::decodedPictureInBands()
{
    QFETCH(TRecipe, recipe);
    QFETCH(bool, strip);
    QTemporaryDir dir;
    const QString photo = writePhoto(dir.filePath("photo.png"));
    BitmapCodecs::Photo decoded = BitmapCodecs::DecodePhoto(photo);
    const TColourChain colour(recipe, Develop::LookOf(recipe));
    PhotoExport::TSettings settings;
    settings.Strip = strip;
    FileWriter::TWrittenFiles written;
    QStringList warnings;
    QVERIFY(PhotoExport::WritePictureInBands(decoded.Image, dir.filePath("bands.jpg"), recipe,
                                             colour, settings, decoded.Metadata, written,
                                             TRows::Pool, &warnings));
    const QByteArray expected = wholeWay(photo, dir.filePath("whole.jpg"), recipe, strip);
    QVERIFY(!expected.isEmpty());
    QVERIFY(readFile(dir.filePath("bands.jpg")) == expected);
}

// A TIFF whose compressed rows are damaged half-way: nothing is written in bands (the whole
// picture's way reads it again and says what is wrong).
void tst_Bands::damagedTiffLeftToTheWholeWay()
{
    QTemporaryDir dir;
    const QString photo = writeTiff(dir.filePath("photo.tif"), 16);
    QByteArray bytes = readFile(photo);
    bytes.replace(bytes.size() / 2, 64, QByteArray(64, '\x5a'));
    writeFile(photo, bytes);
    QString expected;
    try {
        BitmapCodecs::DecodePhoto(photo);
    } catch (const Exception &e) {
        expected = e.Message;
    }
    QVERIFY2(expected.startsWith("Cannot load"), qPrintable(expected));
    TRecipe chrome;
    chrome.Look = "chrome";
    for (const TRows rows : {TRows::Pool, TRows::Caller})
        QVERIFY(!inBands(photo, dir.filePath("out.tif"), chrome, false, rows));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"photo.tif"});
}

void tst_Bands::damagedPhotoRefused_data()
{
    QTest::addColumn<TRows>("rows");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<TRecipe>("recipe");
    TRecipe chrome;
    chrome.Look = "chrome";
    // Straightened or denoised, the rows are read by a thread of their own.
    TRecipe straight = chrome, denoised = chrome;
    straight.Straighten = 4;
    Operations::SetValue(denoised, *Operations::FindParameter("denoise"), 40);
    QTest::newRow("three threads") << TRows::Pool << "jpg"
                                   << "ends early" << chrome;
    QTest::newRow("one thread") << TRows::Caller << "jpg"
                                << "ends early" << chrome;
    QTest::newRow("RAW") << TRows::Pool << "dng"
                         << "beyond the end" << chrome;
    QTest::newRow("straightened, three threads") << TRows::Pool << "jpg"
                                                 << "ends early" << straight;
    QTest::newRow("straightened, one thread") << TRows::Caller << "jpg"
                                              << "ends early" << straight;
    QTest::newRow("denoised") << TRows::Pool << "jpg"
                              << "ends early" << denoised;
}

// Cut in the middle of its data: the decoder fails (a JPEG's while the other stages wait for
// it).
void tst_Bands::damagedPhotoRefused()
{
    QFETCH(TRows, rows);
    QFETCH(QString, type);
    QFETCH(QString, reason);
    QFETCH(TRecipe, recipe);
    QTemporaryDir dir;
    const QString name = dir.filePath("photo." + type);
    const QString photo = type == "dng" ? writeRaw(name) : writePhoto(name);
    const QByteArray whole = readFile(photo);
    writeFile(photo, whole.left(whole.size() * 6 / 10));
    QString expected;
    try {
        BitmapCodecs::DecodePhoto(photo);
    } catch (const Exception &e) {
        expected = e.Message;
    }
    QVERIFY2(expected.contains(reason), qPrintable(expected));
    try {
        inBands(photo, dir.filePath("out.jpg"), recipe, false, rows);
        QFAIL("written");
    } catch (const Exception &e) {
        QCOMPARE(e.Message, expected);
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"photo." + type});
}

void tst_Bands::failedWriteLeavesTheFile_data()
{
    QTest::addColumn<TRows>("rows");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("edit"); // straightened or denoised: rows read by a thread
    for (const QString type : {"ppm", "tif"})
        for (const QString edit : {"", "straightened", "denoised"}) {
            QTest::addRow("%s %s, three threads", qPrintable(type), qPrintable(edit))
                << TRows::Pool << type << edit;
            QTest::addRow("%s %s, one thread", qPrintable(type), qPrintable(edit))
                << TRows::Caller << type << edit;
        }
}

// The disk fills while a PPM or TIFF goes to its file a band at a time (for the TIFF, inside
// libtiff's writing): the stages stop, the save is refused naming the file, and the file that
// had the name is as it was.
void tst_Bands::failedWriteLeavesTheFile()
{
    QFETCH(TRows, rows);
    QFETCH(QString, type);
    QFETCH(QString, edit);
    QTemporaryDir dir;
    const QString photo = type == "tif" ? writeTiff(dir.filePath("photo.tif"), 16)
                                        : writePhoto(dir.filePath("photo.ppm"));
    const QString output = dir.filePath("out." + type);
    writeFile(output, "the photo before");
    qint64 room = 200000; // a few bands
    FileWriter::Hooks::Write = [&](int fd, const char *data, long size) -> long {
        if (room <= 0) {
            errno = ENOSPC;
            return -1;
        }
        const long n = long(std::min<qint64>(size, room));
        room -= n;
        return long(::write(fd, data, std::size_t(n)));
    };
    TRecipe chrome;
    chrome.Look = "chrome";
    if (edit == "straightened")
        chrome.Straighten = 2;
    else if (edit == "denoised")
        Operations::SetValue(chrome, *Operations::FindParameter("denoise"), 40);
    QString message;
    try {
        inBands(photo, output, chrome, false, rows, FileWriter::Existing::Replace);
    } catch (const Exception &e) {
        message = e.Message;
    }
    FileWriter::Hooks::Write = nullptr;
    QVERIFY2(message.startsWith("Cannot save " + QDir::toNativeSeparators(output) + ": "),
             qPrintable(message));
    QCOMPARE(readFile(output), QByteArray("the photo before"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"out." + type, "photo." + type}));
}

// A photo whose file is many times the writer's first 64 kB (fine noise), written the whole
// way and in bands: each file reads back whole (the strict decoder refuses a corrupt one),
// and as Qt's own reader reads it.
void tst_Bands::largeFileWhole()
{
    QImage noise(640, 480, QImage::Format_RGB32);
    quint32 state = 11;
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            noise.setPixel(x, y, qRgb(int(state >> 24), int((state >> 16) & 0xFF), x % 256));
        }
    QTemporaryDir dir;
    const QString photo = dir.filePath("noise.jpg");
    BitmapCodecs::Encode(noise, photo);
    QVERIFY2(QFileInfo(photo).size() > 4 * 65536,
             qPrintable(QString::number(QFileInfo(photo).size())));
    QVERIFY(inBands(photo, dir.filePath("bands.jpg"), TRecipe(), false, TRows::Pool));
    for (const QString &file : {photo, dir.filePath("bands.jpg")}) {
        const QImage ours = BitmapCodecs::Decode(file).convertToFormat(QImage::Format_RGB32);
        const QImage qts = QImage(file).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(ours.size(), noise.size());
        QCOMPARE(ours, qts);
    }
}

QTEST_GUILESS_MAIN(tst_Bands)
#include "tst_bands.moc"
