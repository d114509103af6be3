// The photos people take: HEIC/AVIF, camera RAW, TIFF and WebP read through the one loader,
// TIFF and WebP written, and 16 bits kept from a 16-bit photo to a PNG or TIFF. Samples are
// made by each format's own library (samples.h); colours are checked against that library's
// own decode.

#include "app/developpanel.h"
#include "core/settings.h"
#include "filehelpers.h"
#include "fixture.h"
#include "samples.h"

#include "core/bitmap.h"
#include "core/codecs.h"
#include "core/colourtransform.h"
#include "engine/deeplook.h"
#include "engine/lookfile.h"
#include "engine/looks.h"
#include "engine/pipeline.h"

#include <QBuffer>
#include <QComboBox>
#include <QImageWriter>
#include <QProcess>
#include <QStandardPaths>

#include <lcms2.h>
#include <libraw/libraw.h>
#include <webp/decode.h>

namespace
{
// The 16-bit picture the program's loader keeps of a file. It is null for a file of 8 bits a
// channel, so callers use it both to compare deep pixels and to check that a type holds 8 bits.
QImage deepOf(const QString &path)
{
    return BitmapCodecs::DecodePhoto(path).Deep;
}

// Each channel of two pictures of the same format and size equal.
bool samePixels(QImage a, QImage b)
{
    // Pictures of different sizes count as different before any row is read, so the loop below can
    // use the height and width of the first for both.
    if (a.size() != b.size())
        return false;
    // The second picture is brought to the format of the first, so the first decides the depth
    // compared: an 8-bit first picture would drop the low bits of a 16-bit second one. Callers
    // therefore pass the deep pictures as they are and convert the others themselves.
    if (a.format() != b.format())
        b = b.convertToFormat(a.format());
    // Row by row and by the width's own bytes, since a QImage row may end in padding whose content
    // means nothing. A 77-pixel row of 64-bit pixels compares 77 × 8 = 616 bytes.
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y),
                        std::size_t(a.width()) * (a.depth() / 8)) != 0)
            return false;
    return true;
}

// Reads one tag with Exiv2 straight from the file, past the program's own loader, so that what a
// save wrote is checked by another reader. A tag that is not there gives an empty string, which
// lets a test check that a tag was left out.
std::string exifTag(const QString &path, const char *key)
{
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    auto it = image->exifData().findKey(Exiv2::ExifKey(key));
    return it == image->exifData().end() ? std::string() : it->toString();
}

// The profile as the loader reports it after a full decode, so comparing it with the bytes that
// went in covers both the writing and the reading of the profile.
QByteArray iccOf(const QString &path)
{
    return BitmapCodecs::DecodePhoto(path).Metadata.IccProfile();
}

// A profile lcms2 makes of itself, distinct from sRGB (a different white point).
// libheif's own decode of a file's primary image, as 8- or 16-bit RGBA (values scaled to 16
// bits like ours when deep).
QImage libheifDecode(const QByteArray &file, bool deep)
{
    // The context reads the caller's bytes in place without a copy, so the file must stay alive
    // until the context is freed at the end. No return code is looked at here: the function is for
    // samples that libheif can read.
    heif_context *ctx = heif_context_alloc();
    heif_context_read_from_memory_without_copy(ctx, file.constData(), std::size_t(file.size()),
                                               nullptr);
    heif_image_handle *handle = nullptr;
    heif_context_get_primary_image_handle(ctx, &handle);
    // Asked before decoding, because the RGBA layouts requested below have an alpha channel
    // whether the file has one or not.
    const bool alpha = heif_image_handle_has_alpha_channel(handle);
    heif_image *image = nullptr;
    // Interleaved RGBA puts the whole picture into one plane, which is why the size, depth and
    // pixels are all asked of the interleaved channel afterwards. Deep samples come as
    // little-endian 16-bit words.
    heif_decode_image(handle, &image, heif_colorspace_RGB,
                      deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA,
                      nullptr);
    const int w = heif_image_get_width(image, heif_channel_interleaved);
    const int h = heif_image_get_height(image, heif_channel_interleaved);
    // The bits that carry the value, not the bits of storage: a 10-bit picture says 10 here
    // although each sample fills a 16-bit word. The scaling below depends on this.
    const int bits = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
    QImage out(w, h, deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    // The stride of libheif's rows may be larger than the pixels need, so each row starts at y
    // times the stride and is copied apart from the others.
    for (int y = 0; y < h; ++y) {
        if (deep) {
            const auto *in = reinterpret_cast<const quint16 *>(plane + std::size_t(y) * stride);
            auto *o = reinterpret_cast<quint16 *>(out.scanLine(y));
            // Scales the file's range to the full 16 bits, rounding to nearest. With 10 bits top
            // is 1023, and 512 becomes (512 × 65535 + 511) / 1023 = 32800, while 1023 becomes
            // 65535. The sum fits 32 unsigned bits even for 16-bit samples.
            const quint32 top = (1u << bits) - 1;
            for (int i = 0; i < w * 4; ++i)
                o[i] = quint16((quint32(in[i]) * 65535 + top / 2) / top);
        } else {
            std::memcpy(out.scanLine(y), plane + std::size_t(y) * stride, std::size_t(w) * 4);
        }
    }
    if (!alpha) // libheif's filler where there is no alpha is not always the top value
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                out.setPixelColor(x, y, [&] {
                    QColor c = out.pixelColor(x, y);
                    // Sets the pixel opaque and leaves its colour, so that a comparison which
                    // includes the alpha bytes does not fail on the filler.
                    c.setAlphaF(1);
                    return c;
                }());
    // The pixels were copied into the result above, so the image, then its handle, then the
    // context can go without leaving the returned picture pointing at freed memory.
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(ctx);
    return out;
}

// LibRaw's own processing of a RAW with the settings the program asks for.
QImage librawDecode(const QByteArray &file, bool half)
{
    // These settings must stay equal to those the program's own RAW decoder uses: the tests
    // compare the two results bit for bit, and a difference in one parameter would show as a
    // failure of the decoder.
    LibRaw raw;
    raw.imgdata.params.use_camera_wb = 1;
    raw.imgdata.params.output_color = 1;
    raw.imgdata.params.output_bps = 16;
    // Half size joins each 2 × 2 block of the sensor into one pixel, so both sides of the picture
    // are halved. It stands for the loader's quick decode.
    raw.imgdata.params.half_size = half;
    raw.imgdata.params.user_qual = 3;
    raw.imgdata.params.highlight = 2; // clipped highlights blended, as the program asks
    // The steps depend on each other and run in this order; the first that fails ends the chain
    // and gives a null picture. LibRaw keeps reading from the buffer while unpacking, so the
    // file's bytes must outlive that call.
    if (raw.open_buffer(const_cast<char *>(file.constData()), std::size_t(file.size())) !=
            LIBRAW_SUCCESS ||
        raw.unpack() != LIBRAW_SUCCESS || raw.dcraw_process() != LIBRAW_SUCCESS)
        return {};
    int code = 0;
    libraw_processed_image_t *image = raw.dcraw_make_mem_image(&code);
    QImage out(image->width, image->height, QImage::Format_RGBA64);
    // LibRaw's picture is packed, three 16-bit samples a pixel with no padding between rows, as 16
    // output bits were asked for. In a picture 96 wide, pixel (2, 1) starts at sample (96 + 2) × 3
    // = 294.
    const auto *in = reinterpret_cast<const quint16 *>(image->data);
    for (int y = 0; y < image->height; ++y) {
        auto *o = reinterpret_cast<quint16 *>(out.scanLine(y));
        for (int x = 0; x < image->width; ++x) {
            const quint16 *s = in + (std::size_t(y) * image->width + x) * 3;
            // The fourth sample has no source in a RAW, so it is set opaque to match the RGBA
            // layout the loader's deep picture is compared in.
            o[x * 4] = s[0], o[x * 4 + 1] = s[1], o[x * 4 + 2] = s[2], o[x * 4 + 3] = 65535;
        }
    }
    // The memory picture belongs to the caller, not to the LibRaw object, so it is freed here,
    // after the last pixel has been copied.
    LibRaw::dcraw_clear_mem(image);
    return out;
}

// A scene of four flat patches in linear light: red, green, blue and grey.
QImage patches(int w, int h)
{
    QImage scene(w, h, QImage::Format_RGBA64);
    for (int y = 0; y < h; ++y) {
        auto *p = reinterpret_cast<quint16 *>(scene.scanLine(y));
        for (int x = 0; x < w; ++x, p += 4) {
            // Numbers the quarters 0 to 3 from the top left: the lower half adds 2 and the right
            // half adds 1. In a 96 × 64 scene, (10, 10) is 0, the red patch, and (50, 40) is 2 + 1
            // = 3, the grey one.
            const int patch = (y >= h / 2) * 2 + (x >= w / 2);
            // Grey has the high value in all three channels, the others in one. Neither value
            // touches the ends of the range, so the patches are neither black nor clipped.
            const quint16 hi = 40000, lo = 4000;
            p[0] = patch == 0 || patch == 3 ? hi : lo;
            p[1] = patch == 1 || patch == 3 ? hi : lo;
            p[2] = patch == 2 || patch == 3 ? hi : lo;
            p[3] = 65535;
        }
    }
    return scene;
}

// Writes the smallest 3D table there is, two entries an axis, that is the eight corners of the
// colour cube. All values between come from interpolation, so the result is exact: each colour
// given back, or each channel v turned into its opposite.
QString cubeFile(const QString &dir, const QString &name, bool invert)
{
    QByteArray text = "LUT_3D_SIZE 2\n";
    // A .cube file lists its entries with red changing fastest and blue slowest, hence the order
    // of the loops. The identity begins 0 0 0, then 1 0 0; the inversion begins 1 1 1, then 0 1 1.
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                text += invert ? QByteArray::number(1 - r) + ' ' + QByteArray::number(1 - g) + ' ' +
                                     QByteArray::number(1 - b) + '\n'
                               : QByteArray::number(r) + ' ' + QByteArray::number(g) + ' ' +
                                     QByteArray::number(b) + '\n';
    const QString path = dir + '/' + name;
    writeFile(path, text);
    return path;
}

// Runs the batch program, whose path the build passes in as LUTLOOK_BATCH, and gives its exit
// code. What it wrote to its error stream replaces the content of err, so one array can serve
// several runs and holds the last one's text.
int runBatch(const QStringList &arguments, QByteArray *err = nullptr)
{
    QProcess p;
    p.start(QStringLiteral(LUTLOOK_BATCH), arguments);
    // Blocks until the program ends, for at most two minutes, since the exit code and the complete
    // error text exist only after that.
    p.waitForFinished(120000);
    if (err)
        *err = p.readAllStandardError();
    return p.exitCode();
}
} // namespace

// Checks each format by decoding a sample twice, once through the program's loader and once
// through the format's own library or tool, or by reading back what was saved. Qt Test runs the
// private slots in the order they are declared, each once for every row its _data slot makes. One
// object serves the whole run, so the tests share one temporary folder.
class TestFormats : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    // The folder lives as long as the test object and is not emptied between tests or rows. A name
    // used twice is overwritten, so each test writes its sample before it reads it.
    QString path(const QString &name) const { return m_dir.filePath(name); }

private slots:
    // Qt Test pairs the slots by name: the one ending in _data is called first and fills the
    // table, then the other runs for each row. Renaming one without the other would leave the test
    // without its rows.
    void jpegStripsAsOneEncoder_data();
    void jpegStripsAsOneEncoder();
    void rawHighlightsAsAsked();
    void rawHighlightsChosenInTheWindow();
    void ppmAsQtReadsIt_data();
    void ppmAsQtReadsIt();
    void ppmAsQtWritesIt_data();
    void ppmAsQtWritesIt();
    void tiffLayouts_data();
    void tiffLayouts();
    void tiffOrientationAndProfile();
    void tiffWriterAsLibtiffWrites_data();
    void tiffWriterAsLibtiffWrites();
    void unsupportedTiffRefused_data();
    void unsupportedTiffRefused();
    void webpPixelsAndChunks_data();
    void webpPixelsAndChunks();
    void jxlMatchesDjxl_data();
    void jxlMatchesDjxl();
    void jxlWithAGreyProfile();
    void heifMatchesLibheif_data();
    void heifMatchesLibheif();
    void heifRotationNotTurnedTwice();
    void heifNclxGetsAProfile_data();
    void heifNclxGetsAProfile();
    void rawMatchesLibraw_data();
    void rawMatchesLibraw();
    void rawUnknownCameraRefused();
    void deepRoundTrips_data();
    void deepRoundTrips();
    void deepLookArithmetic();
    void outputsCarryMetadata_data();
    void outputsCarryMetadata();
    void unparsableXmpLeftOut_data();
    void unparsableXmpLeftOut();
    void damagedFilesRefused_data();
    void damagedFilesRefused();
    void windowOpensAndSavesDeep();
    void windowRawCompletesInBackground();
    // Last: ThreadSanitizer loses track of the pool's threads once a process has forked, so
    // no pool work follows the batch tool's run.
    void batchFormats();
};

// The rows mix depth, channel count, strips or tiles, and channels stored together or as separate
// planes, because a reader takes another path for each. The column names and types must match the
// QFETCH lines of the test.
void TestFormats::tiffLayouts_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("samples");
    QTest::addColumn<bool>("tiled");
    QTest::addColumn<bool>("separate");
    QTest::addColumn<int>("compression");
    QTest::newRow("16-bit RGB, Deflate strips")
        << 16 << 3 << false << false << COMPRESSION_ADOBE_DEFLATE;
    QTest::newRow("16-bit RGBA, LZW tiles") << 16 << 4 << true << false << COMPRESSION_LZW;
    QTest::newRow("16-bit RGB, planes") << 16 << 3 << false << true << COMPRESSION_NONE;
    QTest::newRow("16-bit grey, PackBits") << 16 << 1 << false << false << COMPRESSION_PACKBITS;
    QTest::newRow("8-bit RGB, LZW") << 8 << 3 << false << false << COMPRESSION_LZW;
    QTest::newRow("8-bit RGBA, tiled planes")
        << 8 << 4 << true << true << COMPRESSION_ADOBE_DEFLATE;
    QTest::newRow("8-bit grey") << 8 << 1 << false << false << COMPRESSION_NONE;
    // Planes in compressed strips (as ImageMagick writes with -interlace plane).
    QTest::newRow("8-bit RGB, LZW planes") << 8 << 3 << false << true << COMPRESSION_LZW;
    QTest::newRow("16-bit RGBA, Deflate planes")
        << 16 << 4 << false << true << COMPRESSION_ADOBE_DEFLATE;
    QTest::newRow("8-bit RGB, PackBits planes") << 8 << 3 << false << true << COMPRESSION_PACKBITS;
    QTest::newRow("8-bit RGB, JPEG planes") << 8 << 3 << false << true << COMPRESSION_JPEG;
}

// Writes one picture in the row's layout and expects the loader to give the same samples whatever
// the layout. The expected picture is worked out here from the source, not taken from another
// decode.
void TestFormats::tiffLayouts()
{
    QFETCH(int, bits);
    QFETCH(int, samples);
    QFETCH(bool, tiled);
    QFETCH(bool, separate);
    QFETCH(int, compression);
    // 77 × 45 is no multiple of 16 either way, while TIFF tiles have sides that are, so the tiled
    // rows end in tiles that reach past the picture and must be cropped.
    const QImage source = Samples::Deep(77, 45, samples == 4);
    Samples::TiffOptions o;
    o.Bits = bits, o.Samples = samples, o.Tiled = tiled, o.Separate = separate;
    o.Compression = compression;
    const QString file = path(QStringLiteral("layout.tif"));
    QVERIFY(Samples::WriteTiff(file, source, o));
    const BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(file);
    QCOMPARE(photo.Image.size(), source.size());
    QCOMPARE(photo.Metadata.HadAlpha(), samples == 4);
    // The expected picture: the samples as written, grey spread to all three channels.
    QImage expected = source.copy();
    // Rewrites the copy in place, so a grey picture's first sample may already be reduced to 8
    // bits when the second and third channels read it. That does no harm, as reducing twice gives
    // the same value.
    for (int y = 0; y < expected.height(); ++y) {
        auto *p = reinterpret_cast<quint16 *>(expected.scanLine(y));
        for (int x = 0; x < expected.width(); ++x, p += 4)
            for (int c = 0; c < 4; ++c) {
                // For a grey file the first channel stands for all three colours; alpha comes from
                // the source in the four-channel rows and is opaque in the others.
                quint16 v = samples == 1 && c < 3 ? p[0] : p[c];
                if (c == 3 && samples != 4)
                    v = 65535;
                // An 8-bit file keeps the high byte, and multiplying by 257 repeats it in both
                // bytes: 0x1234 is stored as 0x12 and expected as 0x1212. So 255 comes back as the
                // full 65535.
                p[c] = bits == 8 ? quint16((v >> 8) * 257) : v;
            }
    }
    // The deep picture exists for 16-bit files alone. For 8-bit files it must be null, which is
    // how the rest of the program tells the two apart.
    if (bits == 16)
        QVERIFY(samePixels(photo.Deep, expected));
    else
        QVERIFY(photo.Deep.isNull());
    // The 8-bit picture is the 16-bit one rounded, straight where there is alpha (JPEG's
    // own changes aside: those are checked against libtiff below).
    if (compression != COMPRESSION_JPEG)
        QVERIFY(samePixels(photo.Image.convertToFormat(QImage::Format_ARGB32),
                           Codecs::EightBit(expected, true)));
    // And for 8 bits it is what libtiff's own reader gives.
    if (bits == 8 && samples != 4) {
        TIFF *t = TIFFOpen(QFile::encodeName(file).constData(), "r");
        // One 32-bit word a pixel, with the rows packed. The top-left orientation is asked for
        // because libtiff's plain raster call puts the bottom row first, which would compare the
        // picture upside down.
        std::vector<quint32> raster(std::size_t(source.width()) * source.height());
        QVERIFY(TIFFReadRGBAImageOriented(t, quint32(source.width()), quint32(source.height()),
                                          raster.data(), ORIENTATION_TOPLEFT, 0));
        TIFFClose(t);
        for (int y = 0; y < source.height(); ++y)
            for (int x = 0; x < source.width(); ++x) {
                // libtiff packs the channels in an order of its own, not Qt's, so they are taken
                // out with its macros and put together again by qRgba. Alpha is fixed at 255, as
                // the four-channel rows do not come here.
                const quint32 v = raster[std::size_t(y) * source.width() + x];
                QCOMPARE(photo.Image.pixel(x, y),
                         qRgba(int(TIFFGetR(v)), int(TIFFGetG(v)), int(TIFFGetB(v)), 255));
            }
    }
}

void TestFormats::tiffOrientationAndProfile()
{
    // The sides differ, 40 × 24, so a turn that was left out or made twice shows in the size
    // alone.
    const QImage source = Samples::Deep(40, 24);
    Samples::TiffOptions o;
    o.Orientation = ORIENTATION_RIGHTTOP; // EXIF 6: turn a quarter clockwise to show
    o.Icc = Samples::SomeProfile();
    const QString file = path(QStringLiteral("turned.tif"));
    QVERIFY(Samples::WriteTiff(file, source, o));
    const BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(file);
    QCOMPARE(photo.Image.size(), QSize(24, 40));
    QCOMPARE(photo.Deep.size(), QSize(24, 40));
    // The stored top-left corner is shown top-right.
    QCOMPARE(photo.Deep.pixelColor(23, 0).rgba64(), source.pixelColor(0, 0).rgba64());
    // A clockwise quarter turn moves (x, y) to (height − 1 − y, x), so the stored (0, 0) lands at
    // (24 − 1 − 0, 0) = (23, 0). The 8-bit and the 16-bit picture are both checked, since each has
    // to be turned.
    QCOMPARE(photo.Image.pixel(23, 0), Codecs::EightBit(source, false).pixel(0, 0));
    QCOMPARE(photo.Metadata.IccProfile(), o.Icc);
}

// Depth and alpha together decide the bytes of a row and so the number of rows in a strip, which
// is why all four combinations are tried.
void TestFormats::tiffWriterAsLibtiffWrites_data()
{
    QTest::addColumn<bool>("deep");
    QTest::addColumn<bool>("alpha");
    // 300 pixels wide: strips of 1166 rows at 8-bit RGB, 437 at 16-bit RGBA; each picture
    // ends with a shorter strip.
    QTest::newRow("8-bit") << false << false;
    QTest::newRow("8-bit with alpha") << false << true;
    QTest::newRow("16-bit") << true << false;
    QTest::newRow("16-bit with alpha") << true << true;
}

// Our writer makes its strips over the cores; the file is byte for byte what libtiff's own
// Deflate with the horizontal predictor writes.
void TestFormats::tiffWriterAsLibtiffWrites()
{
    QFETCH(bool, deep);
    QFETCH(bool, alpha);
    // 2500 rows make several strips in each case. At 8-bit RGB they are 1166, 1166 and 168 rows;
    // at 16-bit RGBA five of 437 and a last one of 315.
    const QImage deepSource = Samples::Deep(300, 2500, alpha);
    const QImage source = deep ? deepSource : Codecs::EightBit(deepSource, true);
    const QByteArray icc = Samples::SomeProfile();
    // Encoded before libtiff's file is made, from the same picture and profile. Everything set
    // below must agree with what this encoder chooses, or the comparison of bytes at the end fails
    // though both files may be valid.
    const QByteArray ours = Codecs::EncodeTiff(source, alpha, icc);

    const QString file = path(QStringLiteral("libtiff.tif"));
    TIFF *t = TIFFOpen(QFile::encodeName(file).constData(), "w");
    QVERIFY(t);
    const int w = source.width(), h = source.height(), spp = alpha ? 4 : 3;
    const int bytes = deep ? 2 : 1;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, quint32(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, quint32(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8 * bytes);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    // The compression level changes the Deflate stream though not the pixels, so it has to be the
    // encoder's own.
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, 6);
    if (alpha) {
        // Declares the fourth sample as alpha not multiplied into the colours. Without the tag a
        // reader would know there is an extra sample but not what it means.
        const quint16 extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    TIFFSetField(t, TIFFTAG_ICCPROFILE, quint32(icc.size()), icc.constData());
    // The least whole number of rows that goes past 1 MiB. 8-bit RGB has 300 × 3 = 900 bytes a
    // row, and 1048576 / 900 + 1 = 1166 rows; 16-bit RGBA has 2400 bytes a row and gets 437.
    const int rowsPerStrip = (1 << 20) / (w * spp * bytes) + 1;
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, quint32(rowsPerStrip));
    std::vector<quint8> strip;
    // The strip number moves in step with the first row, as libtiff takes strips by number. The
    // last strip stops at the picture's height and is written with its shorter size.
    for (int y0 = 0, s = 0; y0 < h; y0 += rowsPerStrip, ++s) {
        strip.clear();
        for (int y = y0; y < std::min(h, y0 + rowsPerStrip); ++y)
            for (int x = 0; x < w; ++x) {
                // An 8-bit pixel is widened by repeating each byte, 0x80 to 0x8080, so the high
                // byte taken below gives the first value back and both depths can share the loop.
                const QRgba64 c = deep ? deepSource.pixelColor(x, y).rgba64()
                                       : QRgba64::fromArgb32(source.pixel(x, y));
                const quint16 v[] = {c.red(), c.green(), c.blue(), c.alpha()};
                for (int i = 0; i < spp; ++i) {
                    if (deep) {
                        // Low byte first, as a little-endian machine holds a 16-bit sample in
                        // memory, which is the form libtiff takes its strips in. A wrong order
                        // would also upset the horizontal predictor, which works on whole samples.
                        strip.push_back(quint8(v[i] & 0xff));
                        strip.push_back(quint8(v[i] >> 8));
                    } else {
                        strip.push_back(quint8(v[i] >> 8));
                    }
                }
            }
        QVERIFY(TIFFWriteEncodedStrip(t, tstrip_t(s), strip.data(), tmsize_t(strip.size())) >= 0);
    }
    // Closing writes the directory of tags and completes the file, so it must come before the file
    // is read back.
    TIFFClose(t);
    QCOMPARE(ours, readFile(file));
}

// Each row gives the exact words of the refusal, so a change to the program's message has to be
// made here too.
void TestFormats::unsupportedTiffRefused_data()
{
    QTest::addColumn<bool>("cmyk");
    QTest::addColumn<QString>("reason");
    QTest::newRow("CMYK") << true << QStringLiteral("CMYK TIFF pictures are not supported");
    QTest::newRow("floating point")
        << false << QStringLiteral("floating-point TIFF pictures are not supported");
}

void TestFormats::unsupportedTiffRefused()
{
    QFETCH(bool, cmyk);
    QFETCH(QString, reason);
    // The options have to describe a file that libtiff can write: four 8-bit samples for CMYK,
    // three 32-bit ones for floating point.
    Samples::TiffOptions o;
    o.Cmyk = cmyk;
    o.Float = !cmyk;
    o.Samples = cmyk ? 4 : 3;
    o.Bits = cmyk ? 8 : 32;
    const QString file = path(QStringLiteral("refused.tif"));
    QVERIFY(Samples::WriteTiff(file, Samples::Deep(16, 16), o));
    // Decoding has to throw. If it returns, QFAIL records the failure and leaves the test; the
    // caught message is compared whole, with the file's path in the platform's own form.
    try {
        BitmapCodecs::DecodePhoto(file);
        QFAIL("decoded");
    } catch (const Exception &e) {
        QCOMPARE(e.Message,
                 QStringLiteral("Cannot load %1: %2").arg(QDir::toNativeSeparators(file), reason));
    }
}

void TestFormats::webpPixelsAndChunks_data()
{
    QTest::addColumn<bool>("lossless");
    QTest::newRow("lossless with alpha") << true;
    QTest::newRow("lossy with alpha") << false;
}

void TestFormats::webpPixelsAndChunks()
{
    QFETCH(bool, lossless);
    // The source is reduced to 8 bits first, the depth a WebP holds, so that the lossless row can
    // be compared with it exactly.
    const QImage picture = Codecs::EightBit(Samples::Deep(64, 40, true), true);
    const QByteArray icc = Samples::SomeProfile();
    // The EXIF says orientation 6 on purpose: the size checked below shows that it was not obeyed,
    // and the saved file must not pass it on.
    const QByteArray file = Samples::Webp(picture, lossless, icc, Samples::Exif(6), Samples::Xmp());
    const QString name = path(QStringLiteral("sample.webp"));
    writeFile(name, file);
    const BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(name);
    // libwebp's own decode, straight RGBA.
    int w = 0, h = 0;
    uint8_t *rgba = WebPDecodeRGBA(reinterpret_cast<const uint8_t *>(file.constData()),
                                   std::size_t(file.size()), &w, &h);
    QVERIFY(rgba);
    // This QImage uses libwebp's buffer without copying it, so the buffer is freed only after the
    // comparison, and the image must not be read once it is gone.
    QImage own(rgba, w, h, QImage::Format_RGBA8888);
    QVERIFY(samePixels(photo.Image.convertToFormat(QImage::Format_ARGB32),
                       own.convertToFormat(QImage::Format_ARGB32)));
    WebPFree(rgba);
    // Only the lossless row must give the source back. The lossy one is held to libwebp's decode
    // alone.
    if (lossless)
        QVERIFY(samePixels(photo.Image.convertToFormat(QImage::Format_ARGB32), picture));
    QVERIFY(photo.Metadata.HadAlpha());
    QCOMPARE(photo.Metadata.IccProfile(), icc);
    // As browsers do, a WebP's EXIF orientation does not turn it.
    QCOMPARE(photo.Image.size(), QSize(64, 40));
    const QString saved = path(QStringLiteral("from-webp.png"));
    TBitmap bitmap;
    bitmap.LoadFromFile(name);
    bitmap.SaveToFile(saved);
    QCOMPARE(exifTag(saved, "Exif.Image.Make"), std::string("Lutcam"));
    // The file said 6, yet 1 is written: the pixels are saved as they were shown, and a viewer
    // that obeys EXIF would otherwise turn them.
    QCOMPARE(exifTag(saved, "Exif.Image.Orientation"), std::string("1"));
}

void TestFormats::jxlMatchesDjxl_data()
{
    // A fourth value, "cjxl grey", hands cjxl a grey PNG, so that the file holds a single colour
    // channel.
    QTest::addColumn<QString>("maker"); // "ours", "cjxl" or "libjxl"
    QTest::addColumn<bool>("deep");
    QTest::addColumn<bool>("alpha");
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("orientation"); // the codestream's, and its EXIF's (libjxl's rows)
    QTest::newRow("8-bit lossless") << "ours" << false << false << 100 << 1;
    QTest::newRow("8-bit with alpha lossless") << "ours" << false << true << 100 << 1;
    QTest::newRow("16-bit lossless") << "ours" << true << false << 100 << 1;
    QTest::newRow("16-bit with alpha lossless") << "ours" << true << true << 100 << 1;
    QTest::newRow("8-bit lossy") << "ours" << false << false << 85 << 1;
    QTest::newRow("16-bit with alpha lossy") << "ours" << true << true << 60 << 1;
    QTest::newRow("cjxl 8-bit lossless") << "cjxl" << false << false << 100 << 1;
    QTest::newRow("cjxl 16-bit lossy") << "cjxl" << true << false << 90 << 1;
    QTest::newRow("cjxl grey lossless") << "cjxl grey" << false << false << 100 << 1;
    // Orientation 5 and above swaps width and height. These two rows use libjxl directly, as the
    // sample maker there takes the orientation to put in the codestream.
    QTest::newRow("libjxl turned 6") << "libjxl" << false << false << 100 << 6;
    QTest::newRow("libjxl mirrored and turned 5") << "libjxl" << true << true << 100 << 5;
}

void TestFormats::jxlMatchesDjxl()
{
    QFETCH(QString, maker);
    QFETCH(bool, deep);
    QFETCH(bool, alpha);
    QFETCH(int, quality);
    QFETCH(int, orientation);
    // Both tools are asked for whatever the maker, since djxl is the reference for each row. A
    // machine without them skips the row instead of failing it.
    if (QStandardPaths::findExecutable(QStringLiteral("djxl")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("cjxl")).isEmpty())
        QSKIP("djxl and cjxl (libjxl-tools) are not installed");
    const QImage deepSource = Samples::Deep(67, 45, alpha, 11);
    const QImage source = deep ? deepSource : Codecs::EightBit(deepSource, alpha);
    // The row's name goes into the file's name, so no row can read a file left behind by another.
    const QString name = path(QStringLiteral("sample-%1.jxl").arg(QTest::currentDataTag()));
    if (maker == QLatin1String("libjxl")) {
        // The same orientation goes into the codestream and the EXIF. A loader that obeyed both
        // would turn the picture twice, and that is what the size and pixel checks below look for.
        writeFile(name,
                  Samples::Jxl(
                      alpha ? source : source.convertToFormat(QImage::Format_RGB32),
                      {.Orientation = orientation, .Exif = Samples::Exif(orientation), .Xmp = {}}));
    } else if (maker == QLatin1String("ours")) {
        BitmapCodecs::SaveOptions options;
        options.JpegQuality = quality;
        BitmapCodecs::Encode(source, name, options);
    } else {
        // cjxl reads its picture from a PNG, which keeps 16 bits where the row is deep, so nothing
        // is lost before the encoder sees it.
        const QString png = path(QStringLiteral("for-cjxl.png"));
        if (maker == QLatin1String("cjxl grey"))
            QVERIFY(source.convertToFormat(QImage::Format_Grayscale8).save(png));
        else
            BitmapCodecs::Encode(source, png);
        QCOMPARE(
            runTool(QStringLiteral("cjxl"), {png, name, QStringLiteral("-q"),
                                             QString::number(quality), QStringLiteral("--quiet")}),
            0);
    }
    const BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(name);
    QCOMPARE(photo.Deep.isNull(), !deep);
    QCOMPARE(photo.Metadata.HadAlpha(), alpha);
    // libjxl's own tool, to a PNG of the file's depth.
    const QString png = path(QStringLiteral("djxl-%1.png").arg(QTest::currentDataTag()));
    QCOMPARE(runTool(QStringLiteral("djxl"), {name, png, QStringLiteral("--quiet")}), 0);
    // The tool's PNG goes through the same loader, so both sides come in the same formats and the
    // comparison needs no code of its own for PNG.
    const BitmapCodecs::Photo theirs = BitmapCodecs::DecodePhoto(png);
    if (deep) {
        QVERIFY(samePixels(photo.Deep, theirs.Deep));
    } else {
        QVERIFY(samePixels(photo.Image.convertToFormat(QImage::Format_ARGB32),
                           theirs.Image.convertToFormat(QImage::Format_ARGB32)));
    }
    // Turned once, by the codestream's header (its EXIF says the same and is not obeyed again);
    // its header tells the size so.
    QCOMPARE(photo.Image.size(), orientation >= 5 ? source.size().transposed() : source.size());
    // The size peeked without a full decode must already have the turn in it: a 67 × 45 picture
    // with orientation 5 or 6 is announced as 45 × 67.
    QCOMPARE(BitmapCodecs::PeekSize(name), photo.Image.size());
    // A grey file comes as RGB, with a profile for RGB (its grey one would not describe it).
    const QByteArray icc = photo.Metadata.IccProfile();
    QVERIFY(icc.isEmpty() || ColourProfiles::IsUsableRgb(icc));
    if (maker == QLatin1String("cjxl grey"))
        return;
    // The source itself can be expected only where nothing was lost or moved, at quality 100 and
    // upright. The grey row has left already, as its colours were dropped before encoding.
    if (quality == 100 && orientation == 1)
        QVERIFY(deep ? samePixels(photo.Deep, source)
                     : samePixels(photo.Image.convertToFormat(QImage::Format_ARGB32),
                                  source.convertToFormat(QImage::Format_ARGB32)));
}

// A grey photo's profile, carried with its pixels made RGB, is none a JPEG XL of RGB can hold:
// the file is written, as sRGB, saying so (libjxl refused it, and the save with it).
void TestFormats::jxlWithAGreyProfile()
{
    // The curve is needed until the profile has been turned into bytes, so it is freed after that
    // line and not before.
    cmsToneCurve *curve = cmsBuildGamma(nullptr, 2.2);
    const QByteArray icc = Samples::ProfileBytes(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    QStringList warnings;
    // The same list takes the warnings of building the metadata and then of the save, so the check
    // below looks through the joined text instead of counting entries.
    const TPhotoMetadata metadata = TPhotoMetadata::FromParts({}, {}, icc, &warnings);
    BitmapCodecs::SaveOptions options;
    // The options point at the metadata and the list without owning them; both are locals that
    // live past the call to Encode.
    options.Metadata = &metadata;
    options.Warnings = &warnings;
    const QString name = path(QStringLiteral("grey-profile.jxl"));
    BitmapCodecs::Encode(Codecs::EightBit(Samples::Deep(40, 30), false), name, options);
    QVERIFY2(warnings.join(' ').contains("written as sRGB"), qPrintable(warnings.join("; ")));
    // The warning is not enough: the file must have been written and must decode at its full size.
    QCOMPARE(BitmapCodecs::DecodePhoto(name).Image.size(), QSize(40, 30));
}

// Two containers and two depths: 10 bits must reach the deep picture, and 8 bits must leave it
// null.
void TestFormats::heifMatchesLibheif_data()
{
    QTest::addColumn<bool>("avif");
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("HEIC 8-bit") << false << 8 << false;
    QTest::newRow("HEIC 10-bit") << false << 10 << false;
    QTest::newRow("AVIF 8-bit with alpha") << true << 8 << true;
    // (libaom here aborts on 10-bit AVIF: the deep path is the HEIC row's.)
}

void TestFormats::heifMatchesLibheif()
{
    QFETCH(bool, avif);
    QFETCH(int, bits);
    QFETCH(bool, alpha);
    Samples::HeifOptions o;
    o.Avif = avif, o.Bits = bits, o.Alpha = alpha;
    const QByteArray file = Samples::Heif(Samples::Deep(64, 48, alpha), o);
    // The sample maker gives no bytes where this libheif was built without the encoder. The row is
    // then skipped, as there is nothing to decode.
    if (file.isEmpty())
        QSKIP("libheif has no encoder for this format here");
    const QString name = path(avif ? QStringLiteral("sample.avif") : QStringLiteral("sample.heic"));
    writeFile(name, file);
    const BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(name);
    QCOMPARE(photo.Metadata.HadAlpha(), alpha);
    // More than 8 bits means the deep picture is compared with libheif's samples stretched to 16
    // bits, and the 8-bit picture must be those same samples rounded, not a second decode of its
    // own.
    if (bits > 8) {
        const QImage own = libheifDecode(file, true);
        QVERIFY(!photo.Deep.isNull());
        QVERIFY(samePixels(photo.Deep, own));
        QVERIFY(samePixels(photo.Image.convertToFormat(QImage::Format_ARGB32),
                           Codecs::EightBit(own, true)));
    } else {
        QVERIFY(photo.Deep.isNull());
        QVERIFY(samePixels(photo.Image.convertToFormat(QImage::Format_ARGB32),
                           libheifDecode(file, false).convertToFormat(QImage::Format_ARGB32)));
    }
}

void TestFormats::heifRotationNotTurnedTwice()
{
    // Phones write a rotation box and an EXIF orientation saying the same turn.
    Samples::HeifOptions o;
    o.Orientation = heif_orientation_rotate_90_cw;
    o.Exif = Samples::Exif(6);
    o.Xmp = Samples::Xmp();
    o.Icc = Samples::SomeProfile();
    // Twice as wide as high, 64 × 32: one quarter turn gives 32 × 64, while none or two leave the
    // size as it was.
    const QImage source = Samples::Deep(64, 32);
    const QByteArray file = Samples::Heif(source, o);
    if (file.isEmpty())
        QSKIP("libheif has no HEVC encoder here");
    const QString name = path(QStringLiteral("phone.heic"));
    writeFile(name, file);
    const BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(name);
    QCOMPARE(photo.Image.size(), QSize(32, 64)); // one quarter turn, not two
    // libheif applies the rotation box itself when it decodes, so its picture is already turned
    // and must match the loader's without more work.
    QVERIFY(samePixels(photo.Image.convertToFormat(QImage::Format_ARGB32),
                       libheifDecode(file, false).convertToFormat(QImage::Format_ARGB32)));
    // The left of the picture (red near 0) is its top once turned clockwise.
    QVERIFY(qRed(photo.Image.pixel(16, 1)) < 40);
    // Shown (x, y) comes from stored (y, 31 − x), so (16, 1) is stored (1, 15) at the left edge
    // and (16, 62) is stored (62, 15) at the right. A turn the other way would swap the dark and
    // the bright end, which the size alone would not tell.
    QVERIFY(qRed(photo.Image.pixel(16, 62)) > 215);
    QCOMPARE(photo.Metadata.IccProfile(), o.Icc);
    const QString saved = path(QStringLiteral("phone.jpg"));
    TBitmap bitmap;
    bitmap.LoadFromFile(name);
    bitmap.SaveToFile(saved);
    QCOMPARE(exifTag(saved, "Exif.Image.Model"), std::string("Sample One"));
    QCOMPARE(exifTag(saved, "Exif.Photo.LensModel"), std::string("Sample 35mm f/2"));
    QCOMPARE(exifTag(saved, "Exif.Image.Orientation"), std::string("1"));
    QCOMPARE(iccOf(saved), o.Icc);
    // QImage loads the pixels without obeying EXIF, so this size shows that the rows themselves
    // were saved turned and not merely marked so.
    QImage shown(saved);
    QCOMPARE(shown.size(), QSize(32, 64));
}

// The first two columns are the codes the file's nclx box carries; the last two are the x and y
// chromaticity of red in the colour space the row is named after.
void TestFormats::heifNclxGetsAProfile_data()
{
    QTest::addColumn<int>("primaries");
    QTest::addColumn<int>("transfer");
    QTest::addColumn<double>("redX");
    QTest::addColumn<double>("redY");
    QTest::newRow("Display P3") << 12 << 13 << 0.680 << 0.320;
    QTest::newRow("BT.2020") << 9 << 14 << 0.708 << 0.292;
}

void TestFormats::heifNclxGetsAProfile()
{
    QFETCH(int, primaries);
    QFETCH(int, transfer);
    QFETCH(double, redX);
    QFETCH(double, redY);
    // The sample gets the colour codes and no ICC profile, so a profile found after decoding must
    // have been made from those codes.
    Samples::HeifOptions o;
    o.NclxPrimaries = primaries;
    o.NclxTransfer = transfer;
    const QByteArray file = Samples::Heif(Samples::Deep(32, 32), o);
    if (file.isEmpty())
        QSKIP("libheif has no HEVC encoder here");
    const QString name = path(QStringLiteral("wide.heic"));
    writeFile(name, file);
    const BitmapCodecs::Photo decoded = BitmapCodecs::DecodePhoto(name);
    const QByteArray icc = decoded.Metadata.IccProfile();
    QVERIFY2(!icc.isEmpty(), qPrintable(decoded.MetadataWarnings.join("; ")));
    // The profile's red primary is the nclx box's (adapted to D50 as ICC profiles hold it, so
    // compared through its chromaticity seen from D65).
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    QVERIFY(p);
    // Pure red is sent through the profile into XYZ to measure its primary. The absolute intent
    // takes the adaptation to D50 back out, so that the result can be held against the published
    // D65 figures.
    cmsHPROFILE xyz = cmsCreateXYZProfile();
    cmsHTRANSFORM t =
        cmsCreateTransform(p, TYPE_RGB_DBL, xyz, TYPE_XYZ_DBL, INTENT_ABSOLUTE_COLORIMETRIC, 0);
    const double red[3] = {1, 0, 0};
    cmsCIEXYZ out;
    cmsDoTransform(t, red, &out, 1);
    cmsDeleteTransform(t);
    cmsCloseProfile(xyz);
    cmsCloseProfile(p);
    // Chromaticity is each value's share of the sum, x = X / (X + Y + Z). The limit of 0.01 is
    // narrow enough to tell the spaces apart: the red of sRGB has x = 0.640, against 0.680 for
    // Display P3.
    const double sum = out.X + out.Y + out.Z;
    QVERIFY2(std::abs(out.X / sum - redX) < 0.01 && std::abs(out.Y / sum - redY) < 0.01,
             qPrintable(QStringLiteral("%1 %2").arg(out.X / sum).arg(out.Y / sum)));
    // And a saved JPEG carries it.
    const QString saved = path(QStringLiteral("wide.jpg"));
    TBitmap bitmap;
    bitmap.LoadFromFile(name);
    bitmap.SaveToFile(saved);
    // Byte for byte the profile made at decoding, so the save carried it along and did not build
    // another.
    QCOMPARE(iccOf(saved), icc);
}

void TestFormats::rawMatchesLibraw_data()
{
    QTest::addColumn<bool>("half");
    QTest::addColumn<int>("orientation");
    QTest::newRow("full, upright") << false << 1;
    QTest::newRow("half size, upright") << true << 1;
    QTest::newRow("full, turned") << false << 6;
    // With 1 and 6 above, these cover all eight EXIF orientations, the mirrored ones included.
    for (int orientation : {2, 3, 4, 5, 7, 8})
        QTest::addRow("full, orientation %d", orientation) << false << orientation;
}

void TestFormats::rawMatchesLibraw()
{
    QFETCH(bool, half);
    QFETCH(int, orientation);
    // The scene is 96 × 64, sides that halve evenly and differ from each other, so both the half
    // size and a turn can be read from the result's size.
    const QByteArray file = Samples::Dng(patches(96, 64), orientation);
    const QString name = path(QStringLiteral("camera.dng"));
    writeFile(name, file);
    const BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(
        name, {}, half ? BitmapCodecs::TDetail::Quick : BitmapCodecs::TDetail::Full);
    // The photo must say that it is reduced, since a caller can't know from the pixels that a
    // larger picture is still to come.
    QCOMPARE(photo.Reduced, half);
    const QImage own = librawDecode(file, half);
    QVERIFY(!own.isNull());
    QVERIFY(samePixels(photo.Deep, own));
    // Orientations 5 to 8 swap the sides. Orientation 6 at full size gives 64 × 96; the half-size
    // row, which is upright, gives 48 × 32.
    const QSize upright = orientation >= 5 ? QSize(64, 96) : QSize(96, 64);
    QCOMPARE(photo.Image.size(), half ? upright / 2 : upright);
    if (orientation != 1 && orientation != 6)
        return; // the same pixels as LibRaw's, turned as it turns them
    // The red patch (top left of the scene) is red, the grey one grey.
    const QImage shown =
        orientation == 6 ? photo.Image.transformed(QTransform().rotate(-90)) : photo.Image;
    // A quarter and three quarters of the way along are the middles of the first and last patch,
    // far from the edges where demosaicing mixes colours. At 96 × 64 they are (24, 16) and (72,
    // 48).
    const QRgb red = shown.pixel(shown.width() / 4, shown.height() / 4);
    const QRgb grey = shown.pixel(shown.width() * 3 / 4, shown.height() * 3 / 4);
    // Wide limits, as the colours have gone through white balance and a tone curve: red has to
    // lead the other channels clearly and grey has to stay near neutral. Exact values were
    // compared with LibRaw's above.
    QVERIFY2(qRed(red) > qGreen(red) + 60 && qRed(red) > qBlue(red) + 60,
             qPrintable(QString::number(red, 16)));
    QVERIFY2(std::abs(qRed(grey) - qGreen(grey)) < 12 && std::abs(qBlue(grey) - qGreen(grey)) < 12,
             qPrintable(QString::number(grey, 16)));
    // The camera's EXIF travels to a saved file.
    const QString saved = path(QStringLiteral("camera.jpg"));
    TBitmap bitmap;
    bitmap.LoadFromFile(name);
    bitmap.SaveToFile(saved);
    QCOMPARE(exifTag(saved, "Exif.Image.Make"), std::string("Lutcam"));
    QCOMPARE(exifTag(saved, "Exif.Image.Model"), std::string("Sample One"));
    QCOMPARE(exifTag(saved, "Exif.Image.Orientation"), std::string("1"));
    QCOMPARE(exifTag(saved, "Exif.Image.StripOffsets"), std::string()); // the RAW's layout is not
    // What LibRaw reads of a RAW's EXIF, for RAW files the metadata library cannot read.
    const Codecs::Decoded raw = Codecs::DecodeRaw(
        file, [](int, int) {}, true);
    // The bytes are parsed directly by Exiv2, without a file round them, which shows that the
    // block built from LibRaw's fields is a well-formed EXIF structure in itself.
    Exiv2::ExifData fromLibraw;
    Exiv2::ExifParser::decode(fromLibraw,
                              reinterpret_cast<const Exiv2::byte *>(raw.Exif.constData()),
                              uint32_t(raw.Exif.size()));
    QCOMPARE(fromLibraw["Exif.Image.Make"].toString(), std::string("Lutcam"));
    QCOMPARE(fromLibraw["Exif.Image.Model"].toString(), std::string("Sample One"));
}

void TestFormats::rawUnknownCameraRefused()
{
    // A RAW name on something LibRaw cannot place.
    const QString name = path(QStringLiteral("mystery.cr2"));
    // The first eight bytes are a little-endian TIFF header, so the file looks like the start of a
    // RAW, and filler follows. The length is given because the header has zero bytes, at which a
    // plain string would end.
    writeFile(name, QByteArray("II*\0\x08\0\0\0", 8) + QByteArray(4000, '\x11'));
    try {
        BitmapCodecs::DecodePhoto(name);
        QFAIL("decoded");
    } catch (const Exception &e) {
        // Only the start of the message and the part about the camera are fixed; what stands
        // between them may change without breaking the test.
        QVERIFY2(e.Message.startsWith(
                     QStringLiteral("Cannot load %1: ").arg(QDir::toNativeSeparators(name))),
                 qPrintable(e.Message));
        QVERIFY2(e.Message.contains(QStringLiteral("LibRaw does not know")), qPrintable(e.Message));
    }
}

// These are the types that can hold 16 bits without loss, each with and without alpha, as the
// channel counts take separate paths in the writers.
void TestFormats::deepRoundTrips_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<bool>("alpha");
    QTest::newRow("PNG") << QStringLiteral("png") << false;
    QTest::newRow("PNG with alpha") << QStringLiteral("png") << true;
    QTest::newRow("TIFF") << QStringLiteral("tif") << false;
    QTest::newRow("TIFF with alpha") << QStringLiteral("tif") << true;
    QTest::newRow("JPEG XL") << QStringLiteral("jxl") << false;
    QTest::newRow("JPEG XL with alpha") << QStringLiteral("jxl") << true;
}

void TestFormats::deepRoundTrips()
{
    QFETCH(QString, extension);
    QFETCH(bool, alpha);
    const QImage source = Samples::Deep(61, 37, alpha, 7);
    const QString first = path(QStringLiteral("deep1.") + extension);
    BitmapCodecs::SaveOptions lossless;
    lossless.JpegQuality = 100; // a JPEG XL's; the others have no other way
    BitmapCodecs::Encode(source, first, lossless);
    const BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(first);
    // One write and one read must already be exact. Checking it here tells a fault of the format
    // from one of the bitmap's handling below.
    QVERIFY(samePixels(photo.Deep, source));
    // Through a bitmap and a save, as the window and the batch tool carry it.
    TBitmap bitmap;
    bitmap.LoadFromFile(first);
    const QString second = path(QStringLiteral("deep2.") + extension);
    // A bare pointer to what the bitmap holds: the bitmap has to stay alive, and keep this photo,
    // until Encode returns.
    lossless.Metadata = bitmap.Metadata().get();
    BitmapCodecs::Encode(bitmap.Deep(), second, lossless);
    QVERIFY(samePixels(deepOf(second), source));
    // An 8-bit type gets the 8-bit picture.
    const QString eight = path(QStringLiteral("deep.webp"));
    // The bitmap still holds its deep picture when it is saved to a type of 8 bits, so this covers
    // the choice of picture by the file's type.
    bitmap.SaveToFile(eight);
    QVERIFY(deepOf(eight).isNull());
}

void TestFormats::deepLookArithmetic()
{
    // The source has alpha, since a look must change the colours and leave the alpha samples as
    // they are. The checks below include them.
    const QImage source = Samples::Deep(50, 30, true, 3);
    // A .cube look applies through the file's own table: the identity gives every value back,
    // the inversion 65535 − v, half strength the mean rounded.
    QImage same = source;
    QCOMPARE(ApplyLookDeep(same, LoadLookFile(cubeFile(m_dir.path(), "same.cube", false)), 100),
             TApplyOutcome::Applied);
    QVERIFY(samePixels(same, source));
    const TLookData invert = LoadLookFile(cubeFile(m_dir.path(), "invert.cube", true));
    QImage inverted = source, half = source;
    ApplyLookDeep(inverted, invert, 100);
    ApplyLookDeep(half, invert, 50);
    // All results are compared sample by sample, four to a pixel, so every fourth one, where x % 4
    // is 3, is the alpha.
    for (int y = 0; y < source.height(); ++y) {
        const auto *s = reinterpret_cast<const quint16 *>(source.constScanLine(y));
        const auto *i = reinterpret_cast<const quint16 *>(inverted.constScanLine(y));
        const auto *h = reinterpret_cast<const quint16 *>(half.constScanLine(y));
        for (int x = 0; x < source.width() * 4; ++x) {
            const bool alphaChannel = x % 4 == 3;
            // Inversion has no rounding at the table's two ends or between them: 1000 must give
            // exactly 64535.
            QCOMPARE(i[x], alphaChannel ? s[x] : quint16(65535 - s[x]));
            // Half strength mixes the old and the new value and adds 50 to round. For 1000 that is
            // (50000 + 3226750 + 50) / 100 = 32768, and as the two parts add up to the same sum,
            // every colour sample comes out as 32768.
            QCOMPARE(h[x],
                     alphaChannel ? s[x] : quint16((s[x] * 50 + (65535 - s[x]) * 50 + 50) / 100));
        }
    }
    // A Hald image: 8-bit colours at 16-bit positions agree with the 8-bit engine within one
    // step of 8 bits.
    TLookData warm;
    warm.Hald = LoadLookupImage(LookOf(TLookId::Warm));
    // The deep path gets the same 8-bit colours widened, not the 16-bit source. Otherwise the two
    // engines would start from different values and the limit of one step could not hold.
    QImage eightAsDeep = Codecs::EightBit(source, false).convertToFormat(QImage::Format_RGBA64);
    QImage deepResult = eightAsDeep;
    ApplyLookDeep(deepResult, warm, 100);
    TBitmap eight;
    eight.SetImage(Codecs::EightBit(source, false));
    ApplyLookAt(eight, warm, 100, TRows::Pool);
    const QImage fromDeep = Codecs::EightBit(deepResult, false);
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) {
            const QRgb a = fromDeep.pixel(x, y), b = eight.Image().pixel(x, y);
            // One step is allowed because the two engines round at different points; a larger gap
            // would mean that they read the table differently.
            QVERIFY(std::abs(qRed(a) - qRed(b)) <= 1 && std::abs(qGreen(a) - qGreen(b)) <= 1 &&
                    std::abs(qBlue(a) - qBlue(b)) <= 1);
        }
}

void TestFormats::outputsCarryMetadata_data()
{
    QTest::addColumn<QString>("extension");
    QTest::newRow("TIFF") << QStringLiteral("tif");
    QTest::newRow("WebP") << QStringLiteral("webp");
    QTest::newRow("JPEG XL") << QStringLiteral("jxl");
}

void TestFormats::outputsCarryMetadata()
{
    // Loads one photo that has EXIF, XMP and a profile, saves it as the row's type and reads the
    // parts back with Exiv2 and with the loader. The source is a lossless WebP.
    QFETCH(QString, extension);
    // A JPEG with EXIF, XMP and a profile, saved as the new types.
    const QString source = path(QStringLiteral("meta-source.webp"));
    const QByteArray icc = Samples::SomeProfile();
    writeFile(source, Samples::Webp(Codecs::EightBit(Samples::Deep(40, 30), false), true, icc,
                                    Samples::Exif(1), Samples::Xmp()));
    TBitmap bitmap;
    bitmap.LoadFromFile(source);
    const QString saved = path(QStringLiteral("meta.") + extension);
    QStringList warnings;
    bitmap.SaveToFile(saved, &warnings);
    // Warnings are how a save tells what it had to leave out, so an empty list is part of the
    // result: everything was carried.
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join("; ")));
    if (extension == QLatin1String("jxl")) {
        // The metadata library reads a JPEG XL's boxes (it does not write them).
#ifdef EXV_ENABLE_BMFF
        Exiv2::enableBMFF(true);
#endif
        // Reading the boxes of this container has to be switched on in Exiv2 first, where the
        // library was built with it, or opening the file would fail.
        QCOMPARE(exifTag(saved, "Exif.Image.Make"), std::string("Lutcam"));
        QCOMPARE(exifTag(saved, "Exif.Photo.DateTimeOriginal"), std::string("2026:12:16 10:30:00"));
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(saved).toStdString());
        image->readMetadata();
        QVERIFY(image->xmpPacket().find("Sample Author") != std::string::npos);
        // The loader's own way to the EXIF is checked besides Exiv2's, so a photo saved as JPEG XL
        // keeps its details when it is opened again.
        QCOMPARE(BitmapCodecs::DecodePhoto(saved).Metadata.ExifText("Exif.Image.Make"),
                 QStringLiteral("Lutcam"));
    } else {
        QCOMPARE(exifTag(saved, "Exif.Image.Make"), std::string("Lutcam"));
        QCOMPARE(exifTag(saved, "Exif.Photo.DateTimeOriginal"), std::string("2026:12:16 10:30:00"));
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(saved).toStdString());
        image->readMetadata();
        QVERIFY(image->xmpPacket().find("Sample Author") != std::string::npos);
    }
    // (A lossy JPEG XL with a profile other than sRGB is coded in that profile's colours.)
    QCOMPARE(iccOf(saved), icc);
    // Metadata in the right place is not enough; the pixels must still decode, at the size they
    // were saved.
    const BitmapCodecs::Photo back = BitmapCodecs::DecodePhoto(saved);
    QCOMPARE(back.Image.size(), QSize(40, 30));
}

void TestFormats::unparsableXmpLeftOut_data()
{
    QTest::addColumn<QString>("extension");
    QTest::newRow("TIFF") << QStringLiteral("tif");
    QTest::newRow("WebP") << QStringLiteral("webp");
}

void TestFormats::unparsableXmpLeftOut()
{
    // XMP the metadata library cannot parse is carried by hand into JPEG and PNG only; the
    // other types are saved whole without it, saying so.
    QFETCH(QString, extension);
    // The source itself has to load although its XMP is broken: the bad packet is met at saving,
    // not at opening.
    const QString source = path(QStringLiteral("bad-xmp.webp"));
    writeFile(source, Samples::Webp(Codecs::EightBit(Samples::Deep(20, 10), false), true, {},
                                    Samples::Exif(), "<x:xmpmeta><unclosed>"));
    TBitmap bitmap;
    bitmap.LoadFromFile(source);
    const QString saved = path(QStringLiteral("bad-xmp.") + extension);
    QStringList warnings;
    bitmap.SaveToFile(saved, &warnings);
    // The test asks for the word XMP in the warnings and no more, so the sentence round it can
    // change.
    QVERIFY2(warnings.join(' ').contains(QStringLiteral("XMP")), qPrintable(warnings.join("; ")));
    QCOMPARE(BitmapCodecs::DecodePhoto(saved).Image.size(), QSize(20, 10));
    // One broken part must not take the others with it: the EXIF is still written.
    QCOMPARE(exifTag(saved, "Exif.Image.Make"), std::string("Lutcam"));
}

void TestFormats::damagedFilesRefused_data()
{
    // A JPEG XL of ours, with a profile, EXIF and XMP (in a container) or bare.
    const auto jxl = [&](const QImage &picture, int quality) {
        // The metadata comes from a small WebP that is written and loaded again, because a loaded
        // bitmap is a ready source of a profile, EXIF and XMP together.
        const QString source = path(QStringLiteral("meta-source.webp"));
        writeFile(source, Samples::Webp(Codecs::EightBit(Samples::Deep(64, 48), false), true,
                                        Samples::SomeProfile(), Samples::Exif(), Samples::Xmp()));
        TBitmap meta;
        meta.LoadFromFile(source);
        BitmapCodecs::SaveOptions options;
        options.JpegQuality = quality;
        // Lossy samples get the metadata and with it the container of boxes; at quality 100 it is
        // left out and the file stays bare. So the two JPEG XL samples differ in their structure
        // as well as in their coding.
        if (quality < 100)
            options.Metadata = meta.Metadata().get();
        const QString name = path(QStringLiteral("good.jxl"));
        BitmapCodecs::Encode(picture, name, options);
        return readFile(name);
    };
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("file");
    Samples::TiffOptions tiff;
    const QString t = m_dir.filePath(QStringLiteral("good.tif"));
    Samples::WriteTiff(t, Samples::Deep(64, 48), tiff);
    const QByteArray heic = Samples::Heif(Samples::Deep(64, 48), {});
    Samples::HeifOptions avifOptions;
    avifOptions.Avif = true;
    const QByteArray avif = Samples::Heif(Samples::Deep(64, 48), avifOptions);
    // One good file for each reader and for each coding that takes another path. The names matter,
    // as the damaged copies are written under them and keep the extension of their type.
    const QList<std::pair<QString, QByteArray>> good = {
        {QStringLiteral("t.tif"), readFile(t)},
        {QStringLiteral("w.webp"),
         Samples::Webp(Codecs::EightBit(Samples::Deep(64, 48, true), true), true,
                       Samples::SomeProfile(), Samples::Exif(), Samples::Xmp())},
        {QStringLiteral("l.webp"),
         Samples::Webp(Codecs::EightBit(Samples::Deep(64, 48), false), false, {}, {}, {})},
        {QStringLiteral("h.heic"), heic},
        {QStringLiteral("a.avif"), avif},
        {QStringLiteral("c.dng"), Samples::Dng(patches(64, 48))},
        {QStringLiteral("x.jxl"), jxl(Samples::Deep(64, 48, true), 80)},
        {QStringLiteral("y.jxl"), jxl(Codecs::EightBit(Samples::Deep(64, 48), false), 100)},
    };
    for (const auto &[name, bytes] : good) {
        // A format whose encoder is not installed gave no bytes, and its rows are left out.
        if (bytes.isEmpty())
            continue;
        // The cuts fall inside the header, shortly after it, halfway, and just before the last
        // byte, the case where nearly everything can be read and the end is still missing.
        for (int cut : {8, 40, 200, int(bytes.size() / 2), int(bytes.size() - 1)})
            QTest::newRow(qPrintable(QStringLiteral("%1 cut at %2").arg(name).arg(cut)))
                << name << bytes.left(cut);
        // A fixed start gives the same damage on every run, so a row that fails can be repeated by
        // its name. It is set again for each file and runs on through the six copies, which makes
        // them differ.
        quint32 state = 12345;
        for (int k = 0; k < 6; ++k) {
            QByteArray flipped = bytes;
            for (int i = 0; i < 4; ++i) {
                // A linear congruential step; the product wraps at 32 bits, as unsigned arithmetic
                // does. From 12345 the first step gives 87628868.
                state = state * 1664525u + 1013904223u;
                const qsizetype at =
                    qsizetype(state % quint32(std::min<qsizetype>(bytes.size(), 600)));
                // The place is the remainder within the first 600 bytes, or the whole of a shorter
                // file, and the top three bits choose one of eight bits. 87628868 % 600 = 68 and
                // 87628868 >> 29 = 0, so the first flip is the lowest bit of byte 68.
                flipped[at] = char(flipped[at] ^ (1 << (state >> 29)));
            }
            QTest::newRow(qPrintable(QStringLiteral("%1 flipped %2").arg(name).arg(k)))
                << name << flipped;
        }
    }
    // Lying sizes: a TIFF claiming a huge picture in a small file; a DNG claiming more
    // rows than it holds.
    QByteArray huge = readFile(t);
    // A little-endian TIFF holds the offset of its directory in bytes 4 to 7. The directory starts
    // with a count of two bytes, then come entries of twelve: tag, type, count and value.
    const qsizetype ifd = qsizetype(qFromLittleEndian<quint32>(huge.constData() + 4));
    for (qsizetype at = ifd + 2; at + 12 <= huge.size(); at += 12) {
        const quint16 tag = qFromLittleEndian<quint16>(huge.constData() + at);
        // Tags 256 and 257 are the width and the height. Only their values change; the strips and
        // their sizes stay as they were, so the file claims far more pixels than it has data for.
        if (tag == 256 || tag == 257) {
            const quint16 type = qFromLittleEndian<quint16>(huge.constData() + at + 2);
            // Type 3 is a 16-bit number held in the first two bytes of the value field, other
            // types here fill all four. Writing by the wrong width would damage the entry instead
            // of changing the number.
            if (type == 3)
                qToLittleEndian(quint16(12000), huge.data() + at + 8);
            else
                qToLittleEndian(quint32(12000), huge.data() + at + 8);
        }
        // Entries are sorted by tag, so nothing of interest follows 257. Stopping also keeps the
        // loop from reading on past the directory into other data.
        if (tag > 257)
            break;
    }
    QTest::newRow("TIFF claiming 12000 × 12000") << QStringLiteral("huge.tif") << huge;
    QByteArray tall = Samples::Dng(patches(64, 48));
    // Replaces the height entry: tag 0x0101, type 4, count 1 and the value, low byte first. 30 00
    // is 48, the scene's height, and 30 75 is 0x7530 = 30000. The lengths are given because of the
    // zero bytes, and the size stays equal, so no offset in the file moves.
    tall.replace(QByteArray("\x01\x01\x04\x00\x01\x00\x00\x00\x30\x00", 10),
                 QByteArray("\x01\x01\x04\x00\x01\x00\x00\x00\x30\x75", 10));
    QTest::newRow("DNG claiming 30000 rows") << QStringLiteral("tall.dng") << tall;
}

void TestFormats::damagedFilesRefused()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, file);
    // Written under the sample's own name, since the loader's choice of reader may go by the
    // extension, and the refusal must name this path.
    const QString p = path(name);
    writeFile(p, file);
    // Either a picture (a flip may hit nothing that matters) or a refusal naming the file; a
    // size the file cannot hold is refused before any pixel memory is taken.
    try {
        const BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(p);
        QVERIFY(!photo.Image.isNull());
        // The picture with the false size must not come back at all, not even blank.
        QVERIFY(name != QLatin1String("huge.tif"));
    } catch (const Exception &e) {
        // This row has to be refused for its size and not for some later error, so its message is
        // checked for the reason as well.
        if (name == QLatin1String("huge.tif"))
            QVERIFY2(e.Message.contains(QStringLiteral("more than its")), qPrintable(e.Message));
        QVERIFY2(e.Message.startsWith(
                     QStringLiteral("Cannot load %1: ").arg(QDir::toNativeSeparators(p))),
                 qPrintable(e.Message));
    }
}

void TestFormats::batchFormats()
{
    // A 16-bit photo through the batch tool: TIFF keeps 16 bits; WebP at quality 100 is
    // lossless; a HEIC into a folder comes out as JPEG.
    const QImage source = Samples::Deep(48, 32, false, 5);
    const QString in = path(QStringLiteral("batch16.png"));
    BitmapCodecs::Encode(source, in);
    // The identity table leaves each value as it was, so what the program writes can be compared
    // with the source and shows losses of the formats alone.
    const QString cube = cubeFile(m_dir.path(), "b.cube", false);
    const QString out = path(QStringLiteral("batch-out"));
    QDir().mkpath(out);
    QByteArray err;
    QCOMPARE(runBatch({"--lut", cube, "--out-dir", out, "--format", "tif", in}, &err), 0);
    // The output takes the input's base name and the extension of the chosen format, in the folder
    // given.
    QVERIFY(samePixels(deepOf(out + "/batch16.tif"), source));
    QCOMPARE(runBatch({"--lut", cube, "--out-dir", out, "--format", "webp", "--quality", "100", in},
                      &err),
             0);
    // WebP holds 8 bits, so the 16-bit source rounded is the best it can give, and at quality 100
    // it must give exactly that.
    QVERIFY(samePixels(BitmapCodecs::DecodePhoto(out + "/batch16.webp").Image,
                       Codecs::EightBit(source, false)));
    QCOMPARE(runBatch({"--lut", cube, "--out-dir", out, "--format", "jxl", "--quality", "100", in},
                      &err),
             0);
    QVERIFY(samePixels(deepOf(out + "/batch16.jxl"), source));
    // An unknown format ends with exit code 2 and a message that lists the known ones, so a format
    // added to the program changes this line too.
    QCOMPARE(runBatch({"--lut", cube, "--out-dir", out, "--format", "gif", in}, &err), 2);
    QVERIFY2(err.contains("unknown format 'gif' (png, jpg, tif, webp, jxl or ppm)"),
             err.constData());
    const QByteArray heic = Samples::Heif(source, {});
    if (heic.isEmpty())
        return;
    const QString phone = path(QStringLiteral("phone2.heic"));
    writeFile(phone, heic);
    // No format is given here: the program has to choose one itself for a type it reads and does
    // not write.
    QCOMPARE(runBatch({"--look", "warm", "--out-dir", out, phone}, &err), 0);
    QVERIFY2(QFileInfo(out + "/phone2.jpg").isFile(), err.constData());
}

void TestFormats::windowOpensAndSavesDeep()
{
    FormFixture f;
    const QImage source = Samples::Deep(120, 80, false, 9);
    // The name window16.tif matters below: the save dialog takes its starting type and its
    // proposed name from the photo that is open.
    const QString tiff = path(QStringLiteral("window16.tif"));
    QVERIFY(Samples::WriteTiff(tiff, source, {}));
    f->OpenPicture(tiff);
    f.settle();
    QVERIFY(f.dialogs->Errors.isEmpty());
    QCOMPARE(f.access().img()->Width(), 120);
    // Saved with no look as PNG: every 16-bit value back.
    const QString saved = path(QStringLiteral("window16-out.png"));
    // The answer is laid down before the click, because the dialog is asked during the click and
    // the test has no chance to reply while it is open.
    f.dialogs->Answer(saved);
    f->btnSaveClick(nullptr);
    f.settle();
    QVERIFY2(f.dialogs->Errors.isEmpty(), qPrintable(f.dialogs->Errors.join("; ")));
    QVERIFY(samePixels(deepOf(saved), source));
    // The save dialog offers the new types, starting from the photo's own.
    const FileDialogRequest &r = f.dialogs->Requests.last();
    QCOMPARE(r.Filter, QStringLiteral("PNG Image|*.png|JPEG Image|*.jpg|TIFF Image|*.tif|WebP "
                                      "Image|*.webp|JPEG XL Image|*.jxl"));
    // The index counts from 1 as the filter's pairs do, so 3 is the TIFF entry. A type added
    // before it would move this number.
    QCOMPARE(r.FilterIndex, 3);
    QVERIFY(r.InitialName.endsWith(QStringLiteral(".tif")));
}

void TestFormats::windowRawCompletesInBackground()
{
    FormFixture f;
    const QString raw = path(QStringLiteral("window.dng"));
    writeFile(raw, Samples::Dng(patches(200, 120)));
    // Nothing lets the background work finish between opening and the first check, so the width
    // read there is the quick picture's: 200 / 2 = 100.
    f->OpenPicture(raw);
    // First the half-size picture, then the full one once the pool is through.
    QCOMPARE(f.access().img()->Width(), 100);
    f.settle();
    QVERIFY(f.dialogs->Errors.isEmpty());
    QCOMPARE(f.access().img()->Width(), 200);
    // The picture that replaced the quick one must be the 16-bit one, not just larger.
    QVERIFY(!f.access().img()->Deep().isNull());
}

void TestFormats::jpegStripsAsOneEncoder_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("stripRows");
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("profile");
    // 1100 rows in strips of 512 make 512, 512 and 76, so the last strip is short. The width of
    // 301 is no multiple of a block either, so the right edge has to be filled up.
    QTest::newRow("full chroma, strips of 512") << QSize(301, 1100) << 512 << 92 << true;
    QTest::newRow("4:2:0, strips of 512") << QSize(301, 1100) << 512 << 80 << true;
    // Strips of one row of 4:2:0 blocks: more than eight restarts wrap round the markers.
    QTest::newRow("4:2:0, strips of 16, odd sizes") << QSize(17, 1601) << 16 << 75 << false;
    // 333 rows make 20 full strips of 16 and one of 13, again more than the eight restart markers
    // there are.
    QTest::newRow("full chroma, strips of 16") << QSize(40, 333) << 16 << 95 << false;
    QTest::newRow("whole strips only") << QSize(64, 1024) << 512 << 92 << false;
    // A single strip has no joint, so this row checks the head and the end of the file by
    // themselves.
    QTest::newRow("one strip") << QSize(120, 90) << 512 << 92 << true;
}

// A picture held whole encoded in strips (each by an encoder of its own, written in any
// order) gives one encoder's bytes.
void TestFormats::jpegStripsAsOneEncoder()
{
    QFETCH(QSize, size);
    QFETCH(int, stripRows);
    QFETCH(int, quality);
    QFETCH(bool, profile);
    const QImage picture =
        photoLike(size.width(), size.height()).convertToFormat(QImage::Format_RGB32);
    const QByteArray icc = profile ? Samples::SomeProfile() : QByteArray();
    // The chroma choice is made once and given to both encoders. Were it left to each, a
    // difference there would look like a fault in joining the strips.
    const bool full = BitmapCodecs::FullChroma(quality, BitmapCodecs::TChroma::ByQuality);
    const QByteArray one = Codecs::EncodeJpeg(picture, quality, icc, full);
    Codecs::JpegStrips strips(size.width(), size.height(), stripRows, quality, icc, full);
    // From the last strip to the first, the reverse of the order in the file, so a strip that
    // relied on the one before it would show. Strip k starts at row k × stripRows: strip 2 of 512
    // rows starts at row 1024.
    for (int k = strips.Strips() - 1; k >= 0; --k)
        strips.Write(k, picture.constScanLine(k * stripRows), picture.bytesPerLine());
    const QByteArray joined = strips.Finish();
    // The sizes come first, as their comparison prints both numbers when it fails, which says more
    // than the plain inequality of the bytes.
    QCOMPARE(joined.size(), one.size());
    QVERIFY(joined == one);
}

void TestFormats::ppmAsQtReadsIt_data()
{
    // The head is the whole text before the pixels, with the one white space that ends it; pixels
    // is its width times its height, such as 7 × 5 = 35, and must be kept in step with it.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("pixels");
    QTest::newRow("plain") << QByteArray("P6\n7 5\n255\n") << 35;
    QTest::newRow("rows of 37") << QByteArray("P6\n37 3\n255\n") << 111;
    // A comment after the magic number and another after the size, a tab between the numbers and a
    // carriage return at the end: white space of any kind counts, but after the largest value
    // exactly one character is skipped.
    QTest::newRow("comments and spaces") << QByteArray("P6 # made here\n 7\t5 # size\n255\r") << 35;
    QTest::newRow("largest value 1000 (Qt's)") << QByteArray("P6\n7 5\n1000\n") << 35;
}

// An 8-bit PPM read here, with comments and any white space, gives what Qt's reader gives;
// one of another largest value is Qt's to read. Cut short, it is refused with its name.
void TestFormats::ppmAsQtReadsIt()
{
    QFETCH(QByteArray, head);
    QFETCH(int, pixels);
    const bool wide = head.contains("1000");
    QByteArray bytes = head;
    for (int i = 0; i < pixels * 3; ++i) {
        // 37 has no factor in common with 256, so the samples step through different values, 0,
        // 37, 74 and so on, and a shift by one byte can't go unnoticed.
        const int v = (i * 37) % 256;
        // A largest value above 255 means two bytes a sample, the high one first: 100 becomes 400,
        // written as 0x01 0x90.
        if (wide)
            bytes.append(char((v * 4) >> 8)).append(char((v * 4) & 0xFF));
        else
            bytes.append(char(v));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.ppm");
    writeFile(path, bytes);
    QImage byQt;
    QVERIFY(byQt.loadFromData(bytes, "PPM"));
    // The loader's picture is premultiplied ARGB, so Qt's is converted to that before comparing. A
    // PPM has no alpha, so the conversion does not change its colours.
    QCOMPARE(BitmapCodecs::Decode(path), byQt.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // The cut file is tried with the 8-bit rows alone, as the exact message below belongs to the
    // reader of this program.
    if (wide)
        return;
    // Four bytes short takes the last pixel and one sample of the pixel before it, while the
    // header stays whole.
    writeFile(path, bytes.left(bytes.size() - 4));
    try {
        BitmapCodecs::Decode(path);
        QFAIL("read");
    } catch (const Exception &e) {
        QCOMPARE(e.Message, QString("Cannot load %1: the file ends before its pixels do (it is "
                                    "incomplete)")
                                .arg(QDir::toNativeSeparators(path)));
    }
}

void TestFormats::ppmAsQtWritesIt_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("9 × 4") << QSize(9, 4);
    QTest::newRow("37 × 3") << QSize(37, 3);
}

// Written here: the bytes Qt's writer writes, a translucent pixel as it shows over black.
void TestFormats::ppmAsQtWritesIt()
{
    QFETCH(QSize, size);
    QImage picture = photoLike(size.width(), size.height()).convertToFormat(QImage::Format_ARGB32);
    // The one translucent pixel lies at (3, 2), so each size in the table needs at least four
    // columns and three rows.
    picture.setPixel(3, 2, qRgba(200, 100, 50, 128));
    QTemporaryDir dir;
    BitmapCodecs::Encode(picture, dir.filePath("ours.ppm"));
    QByteArray byQt;
    QBuffer buffer(&byQt);
    buffer.open(QIODevice::WriteOnly);
    // Qt's writer gets the picture with its alpha dropped to RGB32, the form in which our encoder
    // has to match it although it was given the alpha.
    QVERIFY(QImageWriter(&buffer, "ppm").write(picture.convertToFormat(QImage::Format_RGB32)));
    QCOMPARE(readFile(dir.filePath("ours.ppm")), byQt);
}

// A RAW whose green clipped over part of it: blended by default (what LibRaw gives with its
// blend mode), cut to white when clip is asked for, rebuilt when that is; each different there.
void TestFormats::rawHighlightsAsAsked()
{
    QImage scene = Samples::Deep(96, 64);
    // The upper half of the 64 rows is overexposed and the lower half is left alone, so the three
    // ways have a region to differ in.
    for (int y = 0; y < 32; ++y) {
        auto *p = reinterpret_cast<quint16 *>(scene.scanLine(y));
        for (int x = 0; x < scene.width(); ++x, p += 4)
            p[0] = 40000, p[1] = 65535, p[2] = 30000; // a green that passed what the sensor holds
    }
    // Red and blue weaker than green on the sensor, as cameras' are: made up by the white
    // balance, red passes white where green clipped.
    const QByteArray dng = Samples::Dng(scene, 1, "Lutcam", {1, 2, 1, 1, 2, 3});
    // The way is a setting of the whole process, not an argument of the decode, so it is set right
    // before each one.
    auto decode = [&](Codecs::TRawHighlights way) {
        Codecs::SetRawHighlights(way);
        // This decode works from bytes in memory; the name is passed along with them to tell the
        // type.
        return BitmapCodecs::DecodePhoto(dng, QStringLiteral("clipped.dng")).Deep;
    };
    // Checked before the first call of the lambda changes it, or it would show what was set last
    // and not the default.
    QCOMPARE(Codecs::RawHighlights(), Codecs::TRawHighlights::Blend); // unless asked otherwise
    const QImage blend = decode(Codecs::TRawHighlights::Blend),
                 clip = decode(Codecs::TRawHighlights::Clip),
                 rebuild = decode(Codecs::TRawHighlights::Rebuild);
    // Put back for the tests after this one: the RAW comparisons there expect LibRaw's blend mode.
    Codecs::SetRawHighlights(Codecs::TRawHighlights::Blend);
    QVERIFY(!blend.isNull());
    QVERIFY(blend == librawDecode(dng, false));
    QVERIFY(clip != blend);
    QVERIFY(rebuild != blend);
    QCOMPARE(*Codecs::RawHighlightsFromName("rebuild"), Codecs::TRawHighlights::Rebuild);
    // A name that is none of the ways gives no value, so a mistyped setting can be noticed by the
    // caller.
    QVERIFY(!Codecs::RawHighlightsFromName("magenta"));
}

// Chosen in the edit panel, the way is remembered and the RAW shown is read again with it.
void TestFormats::rawHighlightsChosenInTheWindow()
{
    QImage scene = Samples::Deep(96, 64);
    for (int y = 0; y < 32; ++y) {
        auto *p = reinterpret_cast<quint16 *>(scene.scanLine(y));
        for (int x = 0; x < scene.width(); ++x, p += 4)
            p[0] = 40000, p[1] = 65535, p[2] = 30000;
    }
    const QString raw = path(QStringLiteral("clipped.dng"));
    writeFile(raw, Samples::Dng(scene, 1, "Lutcam", {1, 2, 1, 1, 2, 3}));
    FormFixture f;
    f->OpenPicture(raw);
    f.settle();
    // A RAW is shown from its quick decode first, so the test waits, for up to ten seconds, before
    // it takes the picture to compare with.
    QTRY_VERIFY_WITH_TIMEOUT(!f->Source()->Deep().isNull(), 10000); // the full decode
    f.settle();
    // Kept to compare with later: the new reading is recognised by its pixels being different from
    // these.
    const QImage blended = f->Source()->Deep();
    f->OpenDevelop();
    // The box is found by its object name and the entry by its data, so the test depends neither
    // on the texts shown nor on their order.
    auto *choice = f->DevelopPanel()->findChild<QComboBox *>(QStringLiteral("rawHighlights"));
    QVERIFY(choice);
    choice->setCurrentIndex(choice->findData(int(Codecs::TRawHighlights::Clip)));
    // Runs when the test is left in any way, a failed check included, so that the changed setting
    // does not reach the tests that follow.
    auto restore = qScopeGuard([] { Codecs::SetRawHighlights(Codecs::TRawHighlights::Blend); });
    f.settle();
    // Changing the choice starts another reading in the background. For a time the old picture may
    // still be shown, or none at all, so both conditions are waited for together.
    QTRY_VERIFY_WITH_TIMEOUT(!f->Source()->Deep().isNull() && f->Source()->Deep() != blended,
                             10000);
    // The choice is checked in both places it must reach: the stored settings, by its name, and
    // the decoder's own setting, which the next RAW uses.
    QCOMPARE(Settings::Value(QStringLiteral("rawHighlights")), QStringLiteral("clip"));
    QCOMPARE(Codecs::RawHighlights(), Codecs::TRawHighlights::Clip);
    Settings::SetValue(QStringLiteral("rawHighlights"), QString());
}

// Makes the main function with an application object, which the window tests need before any
// widget is created.
QTEST_MAIN(TestFormats)
#include "tst_formats.moc"
