// Odd and hostile files of the newer formats, look folders and the contact sheet: a claim
// beyond the data is refused before any pixel memory is taken (the admission hook is never
// reached), cut files are refused, odd but valid layouts are read right side up, and metadata
// that cannot all be kept is dropped part by part, with a word.

#include "filehelpers.h"
#include "samples.h"

#include "core/bitmap.h"
#include "core/codecs.h"
#include "core/metadata.h"
#include "engine/lookfile.h"
#include "library/looklibrary.h"
#include "library/looktiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <tiffio.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// What loading a file says, and whether it got as far as asking for pixel memory.
struct Outcome {
    QString Error;
    bool Admitted = false;
    BitmapCodecs::Photo Photo;
};

Outcome load(const QString &path)
{
    Outcome out;
    try {
        out.Photo = BitmapCodecs::DecodePhoto(path, [&](int, int, qint64) { out.Admitted = true; });
    } catch (const Exception &e) {
        out.Error = e.Message;
    }
    return out;
}

// A TIFF of `bits` per sample (1, 4 or 8) through a palette (8 bits) or as grey, stored with
// the orientation given; each stored pixel's index from (x, y).
int paletteIndex(int x, int y, int bits)
{
    return (x * 3 + y * 5) % (1 << bits);
}

QRgb paletteColour(int index, int bits, bool palette)
{
    if (!palette) {
        const int v = index * 255 / ((1 << bits) - 1);
        return qRgb(v, v, v);
    }
    return qRgb((index * 37) % 256, (index * 91 + 13) % 256, 255 - index);
}

bool writeIndexedTiff(const QString &path, int w, int h, int bits, bool palette, int orientation,
                      int compression = COMPRESSION_NONE, int rowsPerStrip = 8)
{
    TIFF *t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, quint32(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, quint32(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (palette) {
        std::vector<quint16> r(std::size_t(1) << bits), g(r.size()), b(r.size());
        for (int i = 0; i < int(r.size()); ++i) {
            const QRgb c = paletteColour(i, bits, true);
            r[std::size_t(i)] = quint16(qRed(c) * 257);
            g[std::size_t(i)] = quint16(qGreen(c) * 257);
            b[std::size_t(i)] = quint16(qBlue(c) * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    bool ok = true;
    std::vector<quint8> row(std::size_t((w * bits + 7) / 8));
    for (int y = 0; y < h && ok; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; ++x) {
            const int v = paletteIndex(x, y, bits);
            const int bit = x * bits;
            row[std::size_t(bit / 8)] |= quint8(v << (8 - bits - bit % 8));
        }
        ok = TIFFWriteScanline(t, row.data(), quint32(y), 0) >= 0;
    }
    TIFFClose(t);
    return ok;
}

// The stored picture the indexed TIFF holds, as an 8-bit RGB picture.
QImage indexedPicture(int w, int h, int bits, bool palette)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, paletteColour(paletteIndex(x, y, bits), bits, palette));
    return image;
}

// The 16-bit picture whose top byte of each channel is the 8-bit picture's.
QImage deepOf(const QImage &eight)
{
    QImage deep(eight.size(), QImage::Format_RGBA64);
    for (int y = 0; y < eight.height(); ++y) {
        auto *o = reinterpret_cast<quint16 *>(deep.scanLine(y));
        for (int x = 0; x < eight.width(); ++x, o += 4) {
            const QRgb c = eight.pixel(x, y);
            o[0] = quint16(qRed(c) << 8), o[1] = quint16(qGreen(c) << 8);
            o[2] = quint16(qBlue(c) << 8), o[3] = 65535;
        }
    }
    return deep;
}

// Sets the value of a tag of a little-endian TIFF's first directory (SHORT or LONG), or the
// count of a tag of other data (its size, for an ICC profile).
void patchTag(QByteArray &tiff, quint16 tag, quint32 value)
{
    const qsizetype ifd = qsizetype(qFromLittleEndian<quint32>(tiff.constData() + 4));
    const quint16 entries = qFromLittleEndian<quint16>(tiff.constData() + ifd);
    for (qsizetype at = ifd + 2; at < ifd + 2 + entries * 12; at += 12)
        if (qFromLittleEndian<quint16>(tiff.constData() + at) == tag) {
            const quint16 type = qFromLittleEndian<quint16>(tiff.constData() + at + 2);
            if (type == 7) {
                qToLittleEndian(value, tiff.data() + at + 4);
            } else if (type == 3) {
                qToLittleEndian(quint16(value), tiff.data() + at + 8);
            } else {
                qToLittleEndian(quint16(4), tiff.data() + at + 2);
                qToLittleEndian(value, tiff.data() + at + 8);
            }
            return;
        }
    QFAIL("no such tag");
}
} // namespace

class tst_OddFiles : public QObject
{
    Q_OBJECT

private slots:
    void indexedTiffIsUpright_data();
    void indexedTiffIsUpright();
    void hugeTilesRefusedBeforeMemory_data();
    void hugeTilesRefusedBeforeMemory();
    void damagedColourKindReadAsRgb();
    void libraryWordsAfterOurs_data();
    void libraryWordsAfterOurs();
    void cutFilesRefused_data();
    void cutFilesRefused();
    void claimsMustFitTheData_data();
    void claimsMustFitTheData();
    void metadataIsCappedAndCharged_data();
    void metadataIsCappedAndCharged();
    void premultipliedHeifIsStraightened();
    void heifWithLyingExifExtentOpens();
    void pngProfileHasAName();
    void oversizedJpegProfileLeftOut();
    void brokenTiffTagCostsOnlyItself();
    void namedButNotSoRefusedUnread_data();
    void namedButNotSoRefusedUnread();
    void tiffHaldIsALook();
    // These run the batch tool: last, and with no work on the pool of their own, since
    // ThreadSanitizer loses track of the pool's threads once the process has forked.
    void lookFoldersWithOddEntries();
    void unreadableLooksAreNamed();
    void contactSheetStaysOpenable();

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    QTemporaryDir m_dir;
};

void tst_OddFiles::indexedTiffIsUpright_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("palette");
    QTest::addColumn<int>("orientation");
    for (int orientation : {1, 2, 3, 4, 5, 6, 7, 8}) {
        QTest::addRow("palette, orientation %d", orientation) << 8 << true << orientation;
        QTest::addRow("1-bit, orientation %d", orientation) << 1 << false << orientation;
        QTest::addRow("4-bit grey, orientation %d", orientation) << 4 << false << orientation;
    }
}

// Palette, 1-bit and 4-bit TIFFs (read through libtiff's RGBA reader) come out exactly as the
// same pixels stored as 8-bit RGB with the same orientation (read row by row).
void tst_OddFiles::indexedTiffIsUpright()
{
    QFETCH(int, bits);
    QFETCH(bool, palette);
    QFETCH(int, orientation);
    const int w = 21, h = 13;
    const QString indexed = path(QStringLiteral("indexed.tif"));
    QVERIFY(writeIndexedTiff(indexed, w, h, bits, palette, orientation));
    Samples::TiffOptions o;
    o.Bits = 8;
    o.Orientation = orientation;
    const QString rgb = path(QStringLiteral("rgb.tif"));
    QVERIFY(Samples::WriteTiff(rgb, deepOf(indexedPicture(w, h, bits, palette)), o));
    const Outcome a = load(indexed), b = load(rgb);
    QVERIFY2(a.Error.isEmpty(), qPrintable(a.Error));
    QVERIFY2(b.Error.isEmpty(), qPrintable(b.Error));
    QCOMPARE(a.Photo.Image.convertToFormat(QImage::Format_RGB32),
             b.Photo.Image.convertToFormat(QImage::Format_RGB32));
}

void tst_OddFiles::hugeTilesRefusedBeforeMemory_data()
{
    QTest::addColumn<quint32>("tileWidth");
    QTest::addColumn<quint32>("tileLength");
    QTest::newRow("65520² tiles") << quint32(65520) << quint32(65520);
    QTest::newRow("1M × 1M tiles") << quint32(1 << 20) << quint32(1 << 20);
    QTest::newRow("a tall strip of tiles") << quint32(16) << quint32(1 << 24);
}

// A tiled TIFF whose tile is far larger than its picture and its file is refused, naming the
// file and why, before the admission of any pixel memory.
void tst_OddFiles::hugeTilesRefusedBeforeMemory()
{
    QFETCH(quint32, tileWidth);
    QFETCH(quint32, tileLength);
    Samples::TiffOptions o;
    o.Bits = 8;
    o.Tiled = true;
    o.Compression = COMPRESSION_ADOBE_DEFLATE;
    const QString good = path(QStringLiteral("tiled.tif"));
    QVERIFY(Samples::WriteTiff(good, Samples::Deep(40, 30), o));
    QByteArray bytes = readFile(good);
    patchTag(bytes, TIFFTAG_TILEWIDTH, tileWidth);
    patchTag(bytes, TIFFTAG_TILELENGTH, tileLength);
    const QString bad = path(QStringLiteral("bigtile.tif"));
    writeFile(bad, bytes);
    const Outcome out = load(bad);
    QVERIFY2(
        out.Error.startsWith(QStringLiteral("Cannot load %1: ").arg(QDir::toNativeSeparators(bad))),
        qPrintable(out.Error));
    QVERIFY(!out.Admitted);
}

// A 16-bit RGB TIFF whose Photometric entry is damaged (its count 0: libtiff drops the tag) is
// read as RGB, as it is, with a word; not as a grey made of its red.
void tst_OddFiles::damagedColourKindReadAsRgb()
{
    const QString good = path(QStringLiteral("rgb16.tif"));
    Samples::TiffOptions options;
    options.Compression = COMPRESSION_NONE;
    const QImage scene = Samples::Deep(40, 30);
    Samples::WriteTiff(good, scene, options);
    QByteArray damaged = readFile(good);
    const qsizetype ifd = qsizetype(qFromLittleEndian<quint32>(damaged.constData() + 4));
    const int entries = qFromLittleEndian<quint16>(damaged.constData() + ifd);
    bool found = false;
    for (qsizetype at = ifd + 2; at < ifd + 2 + entries * 12; at += 12)
        if (qFromLittleEndian<quint16>(damaged.constData() + at) == TIFFTAG_PHOTOMETRIC) {
            qToLittleEndian(quint32(0), damaged.data() + at + 4);
            found = true;
        }
    QVERIFY(found);
    const QString bad = path(QStringLiteral("photometric.tif"));
    writeFile(bad, damaged);
    const Outcome whole = load(good), out = load(bad);
    QVERIFY2(out.Error.isEmpty(), qPrintable(out.Error));
    QVERIFY(!out.Photo.Deep.isNull());
    QVERIFY(out.Photo.Deep == whole.Photo.Deep);
    QVERIFY2(out.Photo.MetadataWarnings.join(' ').contains("Photometric"),
             qPrintable(out.Photo.MetadataWarnings.join(' ')));
}

void tst_OddFiles::libraryWordsAfterOurs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("ours");
    QTest::addColumn<QString>("library");
    QTest::newRow("TIFF whose directory lies nowhere")
        << "nowhere.tif" << QByteArray("II*\0\x08\0\0\0\xff\xff", 10)
        << "it is damaged, or not a TIFF file this program can read"
        << "(the TIFF library says: ";
    QTest::newRow("HEIC with no meta box") << "nometa.heic"
                                           << QByteArray("\0\0\0\x18"
                                                         "ftypheic\0\0\0\0mif1heic",
                                                         24)
                                           << "it is damaged or not a HEIF/AVIF picture"
                                           << "(the HEIF library says: ";
    // An LZW palette TIFF of 96 × 72 whose header claims 17058 rows: by its strips' places
    // (9, where 17058 rows need 2133), and by its one strip, which ends after 72 rows. Read
    // leniently, both came out 96 × 17058, the rows made up.
    const auto claiming = [&](int rowsPerStrip) {
        const QString made = path(QStringLiteral("lzw-palette.tif"));
        writeIndexedTiff(made, 96, 72, 8, true, 1, COMPRESSION_LZW, rowsPerStrip);
        QByteArray file = readFile(made);
        const qsizetype ifd = qsizetype(qFromLittleEndian<quint32>(file.constData() + 4));
        const int entries = qFromLittleEndian<quint16>(file.constData() + ifd);
        for (qsizetype at = ifd + 2; at < ifd + 2 + 12 * entries; at += 12) {
            const quint16 tag = qFromLittleEndian<quint16>(file.constData() + at);
            const bool isShort = qFromLittleEndian<quint16>(file.constData() + at + 2) == 3;
            if (tag == TIFFTAG_IMAGELENGTH || (tag == TIFFTAG_ROWSPERSTRIP && rowsPerStrip == 72)) {
                if (isShort)
                    qToLittleEndian(quint16(17058), file.data() + at + 8);
                else
                    qToLittleEndian(quint32(17058), file.data() + at + 8);
            }
        }
        return file;
    };
    QTest::newRow("palette TIFF whose strips claim 17058 rows")
        << "claims-rows.tif" << claiming(8) << "its strips or tiles do not match the size it claims"
        << "Incorrect count for \"Strip";
    QTest::newRow("palette TIFF whose one strip claims 17058 rows")
        << "claims-strip.tif" << claiming(72) << "its pixels cannot be read"
        << "Not enough data";
}

// A damaged file's reason is said in the program's words, the library's own after them.
void tst_OddFiles::libraryWordsAfterOurs()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
    QFETCH(QString, ours);
    QFETCH(QString, library);
    const QString p = path(name);
    writeFile(p, file);
    const Outcome out = load(p);
    QVERIFY2(out.Error.startsWith(
                 QStringLiteral("Cannot load %1: %2").arg(QDir::toNativeSeparators(p), ours)),
             qPrintable(out.Error));
    QVERIFY2(out.Error.contains(library), qPrintable(out.Error));
}

void tst_OddFiles::cutFilesRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("file");
    // A palette TIFF whose colour map (written after the pixels) is cut.
    const QString palette = path(QStringLiteral("palette.tif"));
    QVERIFY(writeIndexedTiff(palette, 64, 64, 8, true, 1));
    QByteArray p = readFile(palette);
    const qsizetype ifd = qsizetype(qFromLittleEndian<quint32>(p.constData() + 4));
    qsizetype colourMap = -1;
    for (qsizetype at = ifd + 2; at < ifd + 2 + 20 * 12; at += 12)
        if (qFromLittleEndian<quint16>(p.constData() + at) == TIFFTAG_COLORMAP)
            colourMap = qsizetype(qFromLittleEndian<quint32>(p.constData() + at + 8));
    QVERIFY(colourMap > 0);
    QTest::newRow("palette TIFF cut in its colour map")
        << QStringLiteral("cutmap.tif") << p.left(colourMap + 700);
    const QByteArray dng = Samples::Dng(Samples::Deep(64, 48));
    QTest::newRow("DNG cut by its last byte")
        << QStringLiteral("cut.dng") << dng.left(dng.size() - 1);
}

void tst_OddFiles::cutFilesRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
    const QString p = path(name);
    writeFile(p, file);
    const Outcome out = load(p);
    QVERIFY2(
        out.Error.startsWith(QStringLiteral("Cannot load %1: ").arg(QDir::toNativeSeparators(p))),
        qPrintable(out.Error.isEmpty() ? QStringLiteral("accepted") : out.Error));
}

void tst_OddFiles::claimsMustFitTheData_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("refused");
    // A lossless WebP header claiming 16383² over a few bytes of data.
    QByteArray vp8l("\x2f", 1);
    QByteArray header(4, '\0');
    qToLittleEndian(quint32(11999) | (quint32(11999) << 14), header.data());
    vp8l += header + QByteArray(20, '\0');
    QByteArray riff = "WEBPVP8L" + QByteArray(4, '\0') + vp8l;
    qToLittleEndian(quint32(vp8l.size()), riff.data() + 8);
    QByteArray webp = "RIFF" + QByteArray(4, '\0') + riff;
    qToLittleEndian(quint32(riff.size()), webp.data() + 4);
    QTest::newRow("lossless WebP claiming 12000²") << "claims.webp" << webp << true;
    // A real HEIC and AVIF whose size boxes claim a 16000² canvas.
    Samples::HeifOptions heic;
    Samples::HeifOptions avif;
    avif.Avif = true;
    for (const auto &[name, options] : {std::pair{QStringLiteral("claims.heic"), heic},
                                        std::pair{QStringLiteral("claims.avif"), avif}}) {
        QByteArray file = Samples::Heif(Samples::Deep(64, 48), options);
        if (file.isEmpty())
            continue;
        for (qsizetype at = file.indexOf("ispe"); at >= 0; at = file.indexOf("ispe", at + 1)) {
            qToBigEndian(quint32(16000), file.data() + at + 8);
            qToBigEndian(quint32(16000), file.data() + at + 12);
        }
        QTest::newRow(qPrintable(name + " claiming 16000²")) << name << file << true;
        // A file declaring more images (a grid's tiles) than are read in one file.
        QByteArray many = Samples::Heif(Samples::Deep(64, 48), options);
        const qsizetype iinf = many.indexOf("iinf");
        QVERIFY(iinf > 0);
        if (many.at(iinf + 4) == 0)
            qToBigEndian(quint16(60000), many.data() + iinf + 8);
        else
            qToBigEndian(quint32(60000), many.data() + iinf + 8);
        QTest::newRow(qPrintable(name + " of 60000 tiles")) << name << many << true;
    }
    // Plain pictures, as compressible as pictures get, still open.
    QImage plain(4096, 4096, QImage::Format_RGBA64);
    plain.fill(QColor(90, 120, 200));
    QTest::newRow("plain 4096² lossless WebP")
        << "plain.webp" << Samples::Webp(Codecs::EightBit(plain, true), true, {}, {}, {}) << false;
    QTest::newRow("plain 4096² AVIF") << "plain.avif" << Samples::Heif(plain, avif) << false;
    QTest::newRow("plain 4096² lossless JPEG XL") << "plain.jxl" << Samples::Jxl(plain) << false;
}

// A file claiming more pixels than its bytes can hold is refused, naming the file, before any
// pixel memory is admitted; the most compressible real pictures still open.
void tst_OddFiles::claimsMustFitTheData()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
    QFETCH(bool, refused);
    if (file.isEmpty())
        QSKIP("no encoder for this type here");
    const QString p = path(name);
    writeFile(p, file);
    const Outcome out = load(p);
    if (!refused) {
        QVERIFY2(out.Error.isEmpty(), qPrintable(out.Error));
        return;
    }
    QVERIFY2(
        out.Error.startsWith(QStringLiteral("Cannot load %1: ").arg(QDir::toNativeSeparators(p))),
        qPrintable(out.Error));
    QVERIFY2(out.Error.contains("claims") || out.Error.contains("tiles"), qPrintable(out.Error));
    QVERIFY(!out.Admitted);
}

void tst_OddFiles::metadataIsCappedAndCharged_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("file");
    // 20 MB of XMP: more than one part may hold.
    QByteArray xmp = Samples::Xmp();
    xmp.insert(xmp.indexOf("<x:xmpmeta"), QByteArray(20 << 20, ' '));
    const QImage picture = Samples::Deep(64, 48);
    QTest::newRow("WebP") << "big.webp"
                          << Samples::Webp(Codecs::EightBit(picture, false), false, {},
                                           Samples::Exif(), xmp);
    Samples::HeifOptions o;
    o.Exif = Samples::Exif();
    o.Xmp = xmp;
    QTest::newRow("HEIC") << "big.heic" << Samples::Heif(picture, o);
    QTest::newRow("JPEG XL") << "big.jxl"
                             << Samples::Jxl(
                                    Codecs::EightBit(picture, false),
                                    {.Lossless = false, .Exif = Samples::Exif(), .Xmp = xmp});
}

// Metadata beyond the cap is dropped with a word (the picture and the rest open); what is kept
// is charged to the memory the file asks for.
void tst_OddFiles::metadataIsCappedAndCharged()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
    if (file.isEmpty())
        QSKIP("no encoder for this type here");
    const QString p = path(name);
    writeFile(p, file);
    qint64 charged = -1;
    const BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(
        p, [&](int, int, qint64 metadataBytes) { charged = metadataBytes; });
    QCOMPARE(photo.Image.size(), QSize(64, 48));
    QVERIFY2(photo.MetadataWarnings.join(' ').contains("XMP"),
             qPrintable(photo.MetadataWarnings.join(' ')));
    QVERIFY(photo.Metadata.HasExif());
    QVERIFY(charged >= Samples::Exif().size() && charged < (1 << 20));
}

// Colours stored multiplied by alpha are divided back: a translucent pixel keeps its colour.
void tst_OddFiles::premultipliedHeifIsStraightened()
{
    QImage picture(64, 48, QImage::Format_RGBA64);
    picture.fill(QColor::fromRgba64(QRgba64::fromRgba64(51400, 38550, 25700, 32896)));
    Samples::HeifOptions o;
    o.Alpha = true;
    o.Premultiplied = true;
    o.Quality = 100;
    const QByteArray file = Samples::Heif(picture, o);
    if (file.isEmpty())
        QSKIP("no HEIC encoder here");
    const QString p = path(QStringLiteral("premultiplied.heic"));
    writeFile(p, file);
    const QImage image = BitmapCodecs::DecodePhoto(p).Image.convertToFormat(QImage::Format_ARGB32);
    const QRgb c = image.pixel(32, 24);
    QVERIFY2(qAbs(qRed(c) - 200) <= 6 && qAbs(qGreen(c) - 150) <= 6 && qAbs(qBlue(c) - 100) <= 6 &&
                 qAbs(qAlpha(c) - 128) <= 3,
             qPrintable(QStringLiteral("%1 %2 %3 %4")
                            .arg(qRed(c))
                            .arg(qGreen(c))
                            .arg(qBlue(c))
                            .arg(qAlpha(c))));
}

namespace
{
// A PNG's chunks by type.
QList<std::pair<QByteArray, QByteArray>> pngChunks(const QByteArray &png)
{
    QList<std::pair<QByteArray, QByteArray>> out;
    for (qsizetype at = 8; at + 12 <= png.size();) {
        const qsizetype length = qsizetype(qFromBigEndian<quint32>(png.constData() + at));
        out.append({png.mid(at + 4, 4), png.mid(at + 8, length)});
        at += length + 12;
    }
    return out;
}
} // namespace

// A HEIC whose EXIF block is said to run 1 MB past the end of the file (libheif refuses the
// whole file): the picture opens, the block is cut at the end of the file, with a word.
void tst_OddFiles::heifWithLyingExifExtentOpens()
{
    Samples::HeifOptions o;
    o.Exif = Samples::Exif();
    QByteArray file = Samples::Heif(Samples::Deep(64, 48), o);
    if (file.isEmpty())
        QSKIP("no HEIC encoder here");
    // The EXIF block's length, as libheif itself reads it, then found in the item locations.
    heif_context *ctx = heif_context_alloc();
    QVERIFY(heif_context_read_from_memory(ctx, file.constData(), std::size_t(file.size()), nullptr)
                .code == heif_error_Ok);
    heif_image_handle *handle = nullptr;
    heif_context_get_primary_image_handle(ctx, &handle);
    heif_item_id id = 0;
    QCOMPARE(heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1), 1);
    const quint32 length = quint32(heif_image_handle_get_metadata_size(handle, id));
    heif_image_handle_release(handle);
    heif_context_free(ctx);
    const qsizetype iloc = file.indexOf("iloc");
    QByteArray be(4, '\0');
    qToBigEndian(length, be.data());
    const qsizetype at = file.indexOf(be, iloc);
    QVERIFY(at > iloc && at < iloc + qFromBigEndian<quint32>(file.constData() + iloc - 4));
    qToBigEndian(quint32(1 << 20), file.data() + at);
    const QString p = path(QStringLiteral("lyingexif.heic"));
    writeFile(p, file);
    const Outcome out = load(p);
    QVERIFY2(out.Error.isEmpty(), qPrintable(out.Error));
    QCOMPARE(out.Photo.Image.size(), QSize(64, 48));
    QVERIFY2(out.Photo.MetadataWarnings.join(' ').contains("past the end"),
             qPrintable(out.Photo.MetadataWarnings.join(' ')));
}

// A saved PNG's profile has a name, as the standard asks (1 to 79 bytes): readers that follow
// it otherwise drop the profile, with the photo's colours.
void tst_OddFiles::pngProfileHasAName()
{
    const QByteArray icc = Samples::SomeProfile();
    const TPhotoMetadata metadata =
        TPhotoMetadata::FromParts(Samples::Exif(), Samples::Xmp(), icc, nullptr);
    const QString p = path(QStringLiteral("profiled.png"));
    BitmapCodecs::SaveOptions options;
    options.Metadata = &metadata;
    BitmapCodecs::Encode(Codecs::EightBit(Samples::Deep(32, 24), false), p, options);
    int profiles = 0;
    for (const auto &[type, data] : pngChunks(readFile(p))) {
        if (type != "iCCP")
            continue;
        ++profiles;
        const qsizetype end = data.indexOf('\0');
        QVERIFY2(end >= 1 && end <= 79, qPrintable(QString::number(end)));
        QByteArray sized(4, '\0');
        qToBigEndian(quint32(icc.size()), sized.data());
        QCOMPARE(qUncompress(sized + data.mid(end + 2)), icc);
    }
    QCOMPARE(profiles, 1);
    QCOMPARE(BitmapCodecs::DecodePhoto(p).Metadata.IccProfile(), icc);
}

// A profile larger than 255 JPEG segments can carry is left out with a word; the rest of the
// file is whole.
void tst_OddFiles::oversizedJpegProfileLeftOut()
{
    QByteArray icc = Samples::SomeProfile();
    icc += QByteArray(qsizetype(Codecs::MaxJpegIccBytes), 'x');
    qToBigEndian(quint32(icc.size()), icc.data());
    const TPhotoMetadata metadata = TPhotoMetadata::FromParts(Samples::Exif(), {}, icc, nullptr);
    const QString p = path(QStringLiteral("profiled.jpg"));
    QStringList warnings;
    BitmapCodecs::SaveOptions options;
    options.Metadata = &metadata;
    options.Warnings = &warnings;
    BitmapCodecs::Encode(Codecs::EightBit(Samples::Deep(32, 24), false), p, options);
    QVERIFY2(warnings.join(' ').contains("colour profile"), qPrintable(warnings.join(' ')));
    const QByteArray file = readFile(p);
    QCOMPARE(file.count("ICC_PROFILE"), 0);
    const BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(p);
    QCOMPARE(photo.Image.size(), QSize(32, 24));
    QVERIFY(photo.Metadata.HasExif());
    QVERIFY(photo.Metadata.IccProfile().isEmpty());
}

// A TIFF whose profile tag points 16 MB past its end keeps its picture, EXIF and XMP; only the
// profile is dropped, with a word.
void tst_OddFiles::brokenTiffTagCostsOnlyItself()
{
    const TPhotoMetadata metadata =
        TPhotoMetadata::FromParts(Samples::Exif(), Samples::Xmp(), Samples::SomeProfile(), nullptr);
    const QString good = path(QStringLiteral("tagged.tif"));
    BitmapCodecs::SaveOptions options;
    options.Metadata = &metadata;
    BitmapCodecs::Encode(Codecs::EightBit(Samples::Deep(32, 24), false), good, options);
    QByteArray bytes = readFile(good);
    patchTag(bytes, TIFFTAG_ICCPROFILE, 16 << 20);
    const QString bad = path(QStringLiteral("brokentag.tif"));
    writeFile(bad, bytes);
    const Outcome out = load(bad);
    QVERIFY2(out.Error.isEmpty(), qPrintable(out.Error));
    QCOMPARE(out.Photo.Image.size(), QSize(32, 24));
    QVERIFY(out.Photo.Metadata.HasExif());
    QVERIFY(out.Photo.Metadata.IccProfile().isEmpty());
    const QString said = out.Photo.MetadataWarnings.join(' ');
    QVERIFY2(said.contains("profile") || said.contains("34675"), qPrintable(said));
    QVERIFY2(!said.contains("cannot be read"), qPrintable(said));
}

// A file named as a RAW or a .cube whose first bytes say otherwise is refused without being
// read: a 3 GB file of zeros costs no memory.
void tst_OddFiles::namedButNotSoRefusedUnread_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("zeros named .nef") << "zeros.nef";
    QTest::newRow("zeros named .cube") << "zeros.cube";
}

void tst_OddFiles::namedButNotSoRefusedUnread()
{
    QFETCH(QString, name);
    const QString p = path(name);
    {
        QFile file(p);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.resize(qint64(3) << 30)); // sparse: no room taken on the disk
    }
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    QString error;
    try {
        if (name.endsWith(".cube"))
            LoadLookFile(p);
        else
            BitmapCodecs::DecodePhoto(p);
    } catch (const Exception &e) {
        error = e.Message;
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    QFile::remove(p);
    QVERIFY2(error.startsWith(QStringLiteral("Cannot load %1: ").arg(QDir::toNativeSeparators(p))),
             qPrintable(error));
    // ru_maxrss in kB: nothing near the file's size was taken.
    QVERIFY2(after.ru_maxrss - before.ru_maxrss < 256 * 1024,
             qPrintable(QString::number(after.ru_maxrss - before.ru_maxrss)));
}

namespace
{
// A small photo made on this thread alone.
QImage plainPhoto(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(x * 255 / w, y * 255 / h, 128));
    return image;
}

// A .cube that inverts red, of 2 points.
QByteArray smallCube(const QByteArray &title)
{
    return "TITLE \"" + title +
           "\"\nLUT_3D_SIZE 2\n1 0 0\n0 0 0\n1 1 0\n0 1 0\n1 0 1\n0 0 1\n1 1 1\n0 1 1\n";
}
} // namespace

// A look folder holding a pipe (through a link), a file whose name is not UTF-8 and a look
// that cannot be read: the contact sheet is written without waiting on the pipe, and names
// each of the others on standard error (exit 1); the library lists them with the reason.
void tst_OddFiles::lookFoldersWithOddEntries()
{
    QTemporaryDir looks;
    writeFile(looks.filePath("good.cube"), smallCube("Good"));
    writeFile(looks.filePath("broken.cube"), "LUT_3D_SIZE 2\n1 2\n");
    QVERIFY(::mkfifo(QFile::encodeName(looks.filePath("pipe")).constData(), 0600) == 0);
    QVERIFY(QFile::link(looks.filePath("pipe"), looks.filePath("pipe.cube")));
    const QByteArray latin1 = QFile::encodeName(looks.path()) + "/caf\xe9.cube";
    {
        FILE *f = std::fopen(latin1.constData(), "wb");
        QVERIFY(f);
        const QByteArray cube = smallCube("Cafe");
        std::fwrite(cube.constData(), 1, std::size_t(cube.size()), f);
        std::fclose(f);
    }
    const QString photo = path(QStringLiteral("photo.png"));
    QVERIFY(plainPhoto(60, 40).save(photo));
    const QString sheet = path(QStringLiteral("sheet.png"));
    QProcess p;
    p.start(QStringLiteral(LUTLOOK_BATCH), {"--sheet", looks.path(), "-o", sheet, photo});
    const bool ended = p.waitForFinished(60000);
    if (!ended)
        p.kill();
    QVERIFY2(ended, "waited on the pipe");
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(QFileInfo(sheet).isFile());
    for (const char *said : {"broken.cube", "pipe.cube", "not valid UTF-8"})
        QVERIFY2(err.contains(QLatin1String(said)), qPrintable(err));
    // The library lists the same, with its reasons.
    QStringList problems;
    for (const TLibraryLook &look : LookLibrary::Find(looks.path()))
        if (!look.Problem.isEmpty())
            problems << look.Problem;
    QCOMPARE(problems.size(), 2);
    QVERIFY(problems.join(' ').contains("regular file"));
    QVERIFY(problems.join(' ').contains("UTF-8"));
    // A photo of such a name (an old camera's, a Latin-1 archive's) is read by the bytes of its
    // name, and what is made of it named in UTF-8 (its bytes read as Latin-1), said.
    const QByteArray photoName = QFile::encodeName(m_dir.path()) + "/ph\xf6to.png";
    QVERIFY(::rename(QFile::encodeName(photo).constData(), photoName.constData()) == 0);
    // Through the shell: the name's bytes exactly as they are on the disk.
    p.start(QStringLiteral("/bin/sh"),
            {"-c",
             QStringLiteral(
                 "exec \"$0\" --look warm --out-dir \"$1\" \"$(printf \"$2/ph\\366to.png\")\""),
             QStringLiteral(LUTLOOK_BATCH), path(QStringLiteral("out")), m_dir.path()});
    QVERIFY(p.waitForFinished(60000));
    const QString said = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 0);
    QVERIFY2(said.contains("phöto.png: its name is not valid UTF-8: read by the bytes of its "
                           "name, written as"),
             qPrintable(said));
    QCOMPARE(QImage(path(QStringLiteral("out/phöto.png"))).size(), QSize(60, 40));
}

// A look without read permission and a sub-folder that cannot be listed are named by the
// contact sheet (exit 1), not left out. Permissions bind only a user other than root: run as
// root, the tool runs as nobody.
void tst_OddFiles::unreadableLooksAreNamed()
{
    if (::geteuid() != 0 || !QFileInfo::exists(QStringLiteral("/usr/bin/setpriv")))
        QSKIP("needs root, to run the tool as another user");
    // The build may lie in a folder no other user can enter (a root's home).
    QProcess reach;
    reach.start(QStringLiteral("/usr/bin/setpriv"),
                {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/test", "-x",
                 QStringLiteral(LUTLOOK_BATCH)});
    if (!reach.waitForFinished(30000) || reach.exitCode() != 0)
        QSKIP("the tool cannot be run by another user from where it was built");
    QTemporaryDir looks;
    QFile::setPermissions(looks.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                            QFileDevice::ExeOther);
    writeFile(looks.filePath("good.cube"), smallCube("Good"));
    writeFile(looks.filePath("locked.cube"), smallCube("Locked"));
    QVERIFY(QFile::setPermissions(looks.filePath("locked.cube"), {}));
    QVERIFY(QDir(looks.path()).mkdir("closed"));
    writeFile(looks.filePath("closed/inside.cube"), smallCube("Inside"));
    QVERIFY(QFile::setPermissions(looks.filePath("closed"), QFileDevice::ReadOwner |
                                                                QFileDevice::WriteOwner |
                                                                QFileDevice::ExeOwner));
    QTemporaryDir out;
    QFile::setPermissions(out.path(), QFileDevice::Permissions(0x7777));
    const QString photo = out.filePath(QStringLiteral("photo.png"));
    QVERIFY(plainPhoto(60, 40).save(photo));
    QFile::setPermissions(photo, QFileDevice::ReadOwner | QFileDevice::ReadOther);
    QProcess p;
    p.start(QStringLiteral("/usr/bin/setpriv"),
            {"--reuid=65534", "--regid=65534", "--clear-groups", QStringLiteral(LUTLOOK_BATCH),
             "--sheet", looks.path(), "-o", out.filePath(QStringLiteral("sheet.png")), photo});
    QVERIFY(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(err.contains("locked.cube") && err.contains("closed"), qPrintable(err));
    QVERIFY(QFileInfo(out.filePath(QStringLiteral("sheet.png"))).isFile());
    QFile::setPermissions(looks.filePath("closed"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// A Hald image in a TIFF is a look for the library, a drop and the loader alike.
void tst_OddFiles::tiffHaldIsALook()
{
    QImage hald(64, 64, QImage::Format_RGBA64);
    for (int i = 0; i < 64 * 64; ++i) {
        const int r = i % 16, g = (i / 16) % 16, b = i / 256;
        hald.setPixelColor(i % 64, i / 64, QColor(b * 17, g * 17, r * 17));
    }
    QTemporaryDir looks;
    const QString file = looks.filePath(QStringLiteral("swap.tif"));
    Samples::TiffOptions o;
    o.Bits = 8;
    QVERIFY(Samples::WriteTiff(file, hald, o));
    QVERIFY(LookLibrary::IsLibraryLook(file));
    QVERIFY(IsLookFile(file));
    const TLookData look = LoadLookFile(file);
    QVERIFY(look.Hald);
    QCOMPARE(look.Hald->Width(), 64);
    QCOMPARE(LookLibrary::Find(looks.path()).size(), 1);
}

// Many looks on a tall photo: the sheet comes in pages (SHEET-1.png...), each one a picture
// this program opens, however many looks there are.
void tst_OddFiles::contactSheetStaysOpenable()
{
    QTemporaryDir looks;
    const int count = 200;
    for (int i = 0; i < count; ++i)
        writeFile(looks.filePath(QStringLiteral("look %1.cube").arg(i)),
                  smallCube(QByteArray::number(i)));
    const QString photo = path(QStringLiteral("tall.png"));
    QVERIFY(plainPhoto(60, 400).save(photo));
    QTemporaryDir out;
    QProcess p;
    p.start(QStringLiteral(LUTLOOK_BATCH),
            {"--sheet", looks.path(), "-o", out.filePath(QStringLiteral("sheet.png")), photo});
    QVERIFY(p.waitForFinished(120000));
    QCOMPARE(p.exitCode(), 0);
    const QStringList pages = QDir(out.path()).entryList(QDir::Files, QDir::Name);
    QVERIFY2(pages.size() > 1 && pages.first() == QLatin1String("sheet-1.png"),
             qPrintable(pages.join(' ')));
    int tiles = 0;
    for (const QString &page : pages) {
        const QSize size = BitmapCodecs::DecodePhoto(out.filePath(page)).Image.size();
        QVERIFY2(size.height() <= LookTiles::MaxSheetSide &&
                     size.width() <= LookTiles::MaxSheetSide,
                 qPrintable(page));
        tiles += LookTiles::LooksPerPage(QSize(60, 400));
    }
    QVERIFY(tiles >= count && tiles - LookTiles::LooksPerPage(QSize(60, 400)) < count);
}

QTEST_MAIN(tst_OddFiles)
#include "tst_oddfiles.moc"
