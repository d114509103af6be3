// Files made to hurt or simply damaged: memory and time stay bounded, damage is refused with
// the reason, and the picture of a file whose extras are too large still opens. Every input
// is built here, chunk by chunk or through libjpeg itself.

#include "core/bitmap.h"
#include "core/pngchunks.h"
#include "filehelpers.h"

#include <QtEndian>

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <zlib.h>

namespace
{
QByteArray be32(quint32 v)
{
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray chunk(const QByteArray &type, const QByteArray &data, bool badCrc = false)
{
    quint32 crc = crc32(type + data);
    if (badCrc)
        crc ^= 1;
    return be32(quint32(data.size())) + type + data + be32(crc);
}

QByteArray zlibOf(const QByteArray &raw)
{
    return qCompress(raw, 9).mid(4); // qCompress puts the length first
}

QByteArray ihdr(quint32 w, quint32 h, int depth, int colourType, bool interlaced = false)
{
    return chunk("IHDR", be32(w) + be32(h) + char(depth) + char(colourType) + '\0' + '\0' +
                             char(interlaced ? 1 : 0));
}

const QByteArray Signature("\x89PNG\r\n\x1a\n", 8);

// Filtered rows of an 8-bit RGB picture w × h (filter 0), values from (x, y).
QByteArray rgbRows(int w, int h)
{
    QByteArray raw;
    for (int y = 0; y < h; ++y) {
        raw += '\0';
        for (int x = 0; x < w; ++x) {
            raw += char(x * 3 + y);
            raw += char(y * 2);
            raw += char(x ^ y);
        }
    }
    return raw;
}

// A 160 × 120 RGB PNG, its image data split into IDAT chunks of the given sizes (the rest
// in one more), with extra chunks before the data.
QByteArray rgbPng(const QByteArray &extra = {}, const QByteArray &zlib = zlibOf(rgbRows(160, 120)))
{
    return Signature + ihdr(160, 120, 8, 2) + extra + chunk("IDAT", zlib) + chunk("IEND", {});
}

QString loadError(const QByteArray &file)
{
    try {
        BitmapCodecs::DecodePhoto(file, "hostile");
    } catch (const Exception &e) {
        return e.Message;
    }
    return {};
}

// A zlib stream of `bytes` zero bytes, made in pieces (a 1 GiB one is about 1 MB).
QByteArray zerosStream(qint64 bytes)
{
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray out;
    const QByteArray block(1 << 20, '\0');
    unsigned char buffer[1 << 16];
    for (qint64 left = bytes; left >= 0; left -= block.size()) {
        const bool last = left <= block.size();
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(block.constData()));
        z.avail_in = uInt(last ? left : block.size());
        do {
            z.next_out = buffer;
            z.avail_out = sizeof buffer;
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(reinterpret_cast<const char *>(buffer), int(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
        if (last)
            break;
    }
    deflateEnd(&z);
    return out;
}

// ---- JPEG through libjpeg itself ----------------------------------------------------------

struct JpegOptions {
    bool arithmetic = false;
    int scans = 0; // > 0: a progressive file with one scan per coefficient and component
    int quality = 90;
    int restartRows = 0; // a restart marker every so many rows of blocks
};

QByteArray jpegOf(const QImage &picture, const JpegOptions &options)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(image.width());
    c.image_height = JDIMENSION(image.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, options.quality, TRUE);
    c.arith_code = options.arithmetic ? TRUE : FALSE;
    c.restart_in_rows = options.restartRows;
    std::vector<jpeg_scan_info> script;
    if (options.scans > 0) {
        // DC of all components, then each AC coefficient of each component on its own.
        jpeg_scan_info dc{};
        dc.comps_in_scan = 3;
        for (int k = 0; k < 3; ++k)
            dc.component_index[k] = k;
        script.push_back(dc);
        for (int coefficient = 1; coefficient < 64 && int(script.size()) < options.scans;
             ++coefficient)
            for (int component = 0; component < 3; ++component) {
                jpeg_scan_info ac{};
                ac.comps_in_scan = 1;
                ac.component_index[0] = component;
                ac.Ss = ac.Se = coefficient;
                script.push_back(ac);
            }
        c.scan_info = script.data();
        c.num_scans = int(script.size());
    }
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        auto row = const_cast<JSAMPROW>(image.constScanLine(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    QByteArray out(reinterpret_cast<const char *>(buffer), qsizetype(size));
    jpeg_destroy_compress(&c);
    std::free(buffer);
    return out;
}

// Sets the frame header's claimed size.
QByteArray withFrameSize(QByteArray jpeg, int w, int h)
{
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        const auto m = quint8(jpeg[i + 1]);
        if (quint8(jpeg[i]) == 0xFF && ((m >= 0xC0 && m <= 0xC3) || (m >= 0xC9 && m <= 0xCB))) {
            qToBigEndian(quint16(h), jpeg.data() + i + 5);
            qToBigEndian(quint16(w), jpeg.data() + i + 7);
            break;
        }
    }
    return jpeg;
}
} // namespace

class tst_Hostile : public QObject
{
    Q_OBJECT

private slots:
    void oversizedTextChunksAreSkipped_data();
    void oversizedTextChunksAreSkipped();
    void keptMetadataIsCharged();
    void pngClaimsMustFitTheData_data();
    void pngClaimsMustFitTheData();
    void damagedPngIsRefused_data();
    void damagedPngIsRefused();
    void pngDataBeyondItsRowsIsSaid_data();
    void pngDataBeyondItsRowsIsSaid();
    void scansAreBounded();
    void arithmeticCoding_data();
    void arithmeticCoding();
};

void tst_Hostile::oversizedTextChunksAreSkipped_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("head"); // what comes before the compressed data
    QTest::addRow("zTXt") << QByteArray("zTXt") << QByteArray("Comment\0\0", 9);
    QTest::addRow("iTXt") << QByteArray("iTXt") << QByteArray("XML:com.adobe.xmp\0\1\0\0\0", 22);
    QTest::addRow("iCCP") << QByteArray("iCCP") << QByteArray("ICC Profile\0\0", 13);
}

// A chunk of about 1 MB that inflates to 1 GiB: dropped with a warning, never inflated whole;
// the picture opens as it is.
void tst_Hostile::oversizedTextChunksAreSkipped()
{
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, head);
    static const QByteArray bomb = zerosStream(qint64(1) << 30);
    const QByteArray file = rgbPng(chunk(type, head + bomb));
    const BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(file, "bomb.png");
    QCOMPARE(photo.Image.size(), QSize(160, 120));
    QVERIFY(photo.Metadata.IccProfile().isEmpty());
    QVERIFY2(photo.MetadataWarnings.join(' ').contains(QString::fromLatin1(type)),
             qPrintable(photo.MetadataWarnings.join(' ')));
    // The same through the pixel decoder alone: the chunk never reaches it.
    QCOMPARE(BitmapCodecs::DecodePhoto(rgbPng(), "plain.png").Image, photo.Image);
}

// What the text chunks hold is part of what a file asks of memory.
void tst_Hostile::keptMetadataIsCharged()
{
    const QByteArray text = QByteArray("Comment\0", 8) + QByteArray(3 << 20, 'x');
    qint64 charged = -1;
    BitmapCodecs::DecodePhoto(rgbPng(chunk("tEXt", text)), "text.png",
                              [&](int, int, qint64 metadataBytes) { charged = metadataBytes; });
    QVERIFY(charged >= 3 << 20);
}

void tst_Hostile::pngClaimsMustFitTheData_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("refused");
    const QByteArray tiny = zlibOf(QByteArray(1000, '\0'));
    QTest::addRow("16-bit interlaced 16384²")
        << Signature + ihdr(16384, 16384, 16, 6, true) + chunk("IDAT", tiny) + chunk("IEND", {})
        << true;
    QTest::addRow("8-bit 16384²") << Signature + ihdr(16384, 16384, 8, 6) + chunk("IDAT", tiny) +
                                         chunk("IEND", {})
                                  << true;
    // The most compressible real picture there is: one colour, deflated as hard as zlib can.
    QImage plain(3000, 3000, QImage::Format_ARGB32);
    plain.fill(qRgba(10, 20, 30, 200));
    QTest::addRow("uniform 3000²") << encoded(plain, "png", 0) << false;
}

// Deflate expands at most about 1032 : 1, so a header claiming more rows than that is refused
// before any pixel memory is taken (the 16-bit interlaced one took 2 GB and 6 s): the
// admission of pixel memory is never reached.
void tst_Hostile::pngClaimsMustFitTheData()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, refused);
    bool admitted = false;
    QString error;
    try {
        BitmapCodecs::DecodePhoto(file, "hostile", [&](int, int, qint64) { admitted = true; });
    } catch (const Exception &e) {
        error = e.Message;
    }
    QCOMPARE(!error.isEmpty(), refused);
    if (refused) {
        QVERIFY2(error.contains("claims") && error.contains("damaged"), qPrintable(error));
        QVERIFY(!admitted);
    }
}

void tst_Hostile::damagedPngIsRefused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");
    const QByteArray zlib = zlibOf(rgbRows(160, 120));
    QByteArray trns = chunk("tRNS", QByteArray("\0\x10\0\x20\0\x30", 6), true);
    QTest::addRow("tRNS fails its CRC") << rgbPng(trns) << "tRNS";
    QTest::addRow("last IDAT fails its CRC")
        << Signature + ihdr(160, 120, 8, 2) + chunk("IDAT", zlib.left(zlib.size() - 10)) +
               chunk("IDAT", zlib.right(10), true) + chunk("IEND", {})
        << "IDAT";
    QTest::addRow("no IEND") << Signature + ihdr(160, 120, 8, 2) + chunk("IDAT", zlib) << "IEND";
    // Stored (uncompressed) deflate blocks with a changed byte still inflate; only the check
    // value tells, and it sits in a chunk of its own after the rows.
    QByteArray stored = qCompress(rgbRows(160, 120), 0).mid(4);
    stored[5000] = char(stored[5000] ^ 0x5A);
    // One IDAT of compressed 2-bit grey rows whose check value is wrong: the decoder may have
    // all its rows before it reaches the check, which must be read all the same.
    for (const int side : {64, 3000})
        for (const int flip : {1, 6}) {
            QByteArray grey;
            for (int y = 0; y < side; ++y) {
                grey += '\0';
                for (int x = 0; x < (side + 3) / 4; ++x)
                    grey += char(((x / 8) * 7 + (y / 8) * 13) & 0xFF);
            }
            QByteArray greyZlib = zlibOf(grey);
            greyZlib[greyZlib.size() - flip] = char(greyZlib[greyZlib.size() - flip] ^ 0x01);
            QTest::addRow("zlib check value fails in one IDAT, %d², byte -%d", side, flip)
                << Signature + ihdr(quint32(side), quint32(side), 2, 0) + chunk("IDAT", greyZlib) +
                       chunk("IEND", {})
                << "";
        }
    // The check value covers the rows too: a wrong one after more data than the rows need
    // (less than a row more, or rows more) refuses the file as it does at the rows' end.
    for (const int more : {100, 481 * 40}) {
        QByteArray longer = zlibOf(rgbRows(160, 120) + rgbRows(160, 40).left(more));
        longer[longer.size() - 1] = char(longer[longer.size() - 1] ^ 0x01);
        QTest::addRow("zlib check value fails after %d bytes more", more)
            << rgbPng({}, longer) << "check value is wrong";
    }
    QTest::addRow("zlib check value fails")
        << Signature + ihdr(160, 120, 8, 2) + chunk("IDAT", stored.left(stored.size() - 4)) +
               chunk("IDAT", stored.right(4)) + chunk("IEND", {})
        << "";
}

void tst_Hostile::damagedPngIsRefused()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    const QString error = loadError(file);
    QVERIFY2(!error.isEmpty(), "accepted");
    QVERIFY2(error.contains("hostile") && error.contains(reason), qPrintable(error));
}

void tst_Hostile::pngDataBeyondItsRowsIsSaid_data()
{
    QTest::addColumn<QByteArray>("head"); // the IHDR chunk
    QTest::addColumn<QByteArray>("rows"); // what the picture needs
    QTest::addColumn<QByteArray>("zlib"); // what the file holds
    QTest::addColumn<QStringList>("said");
    const QByteArray head = ihdr(160, 120, 8, 2);
    const QByteArray rows = rgbRows(160, 120);
    const auto wrongCheck = [](QByteArray zlib) {
        zlib[zlib.size() - 1] = char(zlib[zlib.size() - 1] ^ 0x01);
        return zlib;
    };
    QTest::addRow("as it should be") << head << rows << zlibOf(rows) << QStringList();
    // What ImageMagick and libvips call "Too much image data": the decoder has all its rows
    // before it.
    QTest::addRow("a row to spare") << head << rows << zlibOf(rgbRows(160, 121))
                                    << QStringList{"481 bytes more than its rows need"};
    QTest::addRow("far too many rows") << head << rows << wrongCheck(zlibOf(rgbRows(160, 400)))
                                       << QStringList{"more than twice what its rows need"};
    QTest::addRow("bytes after the stream")
        << head << rows << zlibOf(rows) + "trailing" << QStringList{"8 bytes follow the end"};
    QTest::addRow("rows to spare, then cut short")
        << head << rows << zlibOf(rgbRows(160, 130)).chopped(30)
        << QStringList{"more than its rows need", "ends without its check value"};
    // Interlaced, the passes' rows (all of filter 0, black).
    const QByteArray passes(qsizetype(PngChunks::RawBytes(160, 120, 8, 2, true)), '\0');
    QTest::addRow("interlaced, bytes to spare")
        << ihdr(160, 120, 8, 2, true) << passes << zlibOf(passes + QByteArray(100, '\0'))
        << QStringList{"100 bytes more than its rows need"};
}

// The picture is whole, so it opens as its rows give it; what follows them is said.
void tst_Hostile::pngDataBeyondItsRowsIsSaid()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, rows);
    QFETCH(QByteArray, zlib);
    QFETCH(QStringList, said);
    const auto file = [&](const QByteArray &data) {
        return Signature + head + chunk("IDAT", data) + chunk("IEND", {});
    };
    const BitmapCodecs::Photo plain = BitmapCodecs::DecodePhoto(file(zlibOf(rows)), "plain.png");
    const BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(file(zlib), "more.png");
    QCOMPARE(photo.Image, plain.Image);
    QCOMPARE(plain.DataWarnings, QStringList());
    const QString warnings = photo.DataWarnings.join('|');
    QCOMPARE(photo.DataWarnings.size(), said.size());
    for (const QString &part : said)
        QVERIFY2(warnings.contains(part), qPrintable(warnings));
}

// A valid progressive file of ~190 scans (each another pass over every coefficient) is
// refused with the reason; ten scans, as progressive photos have, open.
void tst_Hostile::scansAreBounded()
{
    const QImage picture = photoLike(320, 240);
    const QByteArray many = jpegOf(picture, {false, 190, 90});
    const QString error = loadError(many);
    QVERIFY2(error.contains("scans"), qPrintable(error));
    QVERIFY(loadError(jpegOf(picture, {false, 10, 90})).isEmpty());
}

void tst_Hostile::arithmeticCoding_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QSize>("size"); // empty: refused as damaged
    const QByteArray photo = jpegOf(photoLike(320, 240), {true, 0, 90});
    QTest::addRow("photo") << photo << QSize(320, 240);
    QTest::addRow("restart markers")
        << jpegOf(photoLike(320, 240), {true, 0, 90, 1}) << QSize(320, 240);
    // A blank A4 page at 300 dpi: a few kB for 8.7 megapixels, far beyond Huffman's bound.
    QImage page(2480, 3508, QImage::Format_RGB32);
    page.fill(Qt::white);
    const QByteArray pageFile = jpegOf(page, {true, 0, 75});
    QVERIFY(qint64(2480) * 3508 > 512 * pageFile.size());
    QTest::addRow("blank page") << pageFile << QSize(2480, 3508);
    QTest::addRow("first half") << photo.left(photo.size() / 2) + QByteArray("\xFF\xD9", 2)
                                << QSize();
    QTest::addRow("claims 640 × 480") << withFrameSize(photo, 640, 480) << QSize();
}

// Arithmetic-coded data that ends early decodes from zeros without a word from the decoder:
// the file must be refused, and valid ones (even tiny ones) open.
void tst_Hostile::arithmeticCoding()
{
    QFETCH(QByteArray, file);
    QFETCH(QSize, size);
    QString error;
    QImage image;
    try {
        image = BitmapCodecs::DecodePhoto(file, "scan.jpg").Image;
    } catch (const Exception &e) {
        error = e.Message;
    }
    if (size.isValid()) {
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(image.size(), size);
    } else {
        QVERIFY2(error.contains("scan.jpg") && error.contains("damaged"), qPrintable(error));
    }
}

QTEST_MAIN(tst_Hostile)
#include "tst_hostile.moc"
