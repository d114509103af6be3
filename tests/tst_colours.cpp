// True colours: a tagged photo is shown through its profile (to the screen's, sRGB here), an
// untagged one untouched, looks still apply to the photo's own numbers, --to-srgb and the
// save's sRGB choice agree with lcms2, and a broken profile costs only the conversion. The
// profiles are made here with lcms2.

#include "app/photostrip.h"
#include "core/colourtransform.h"
#include "filehelpers.h"
#include "fixture.h"
#include "samples.h"

#include <QColorSpace>
#include <QListWidget>
#include <QProcess>
#include <QStandardPaths>

#include <exiv2/exiv2.hpp>
#include <lcms2.h>

#include <cmath>

namespace
{
// Adobe RGB (1998): its primaries, D65, gamma 563/256.
QByteArray adobeRgb()
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1}, {0.21, 0.71, 1}, {0.15, 0.06, 1}};
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve *curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    return Samples::ProfileBytes(p);
}

// Display P3: DCI-P3 primaries, D65, sRGB's curve.
QByteArray displayP3()
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
    const double srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve *curve = cmsBuildParametricToneCurve(nullptr, 4, srgb);
    cmsToneCurve *curves[3] = {curve, curve, curve};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return Samples::ProfileBytes(p);
}

// lcms2's own transform of 8-bit RGB from one profile to another (empty: sRGB), relative
// colorimetric with black-point compensation.
cmsHTRANSFORM lcmsTransform(const QByteArray &from, const QByteArray &to)
{
    auto open = [](const QByteArray &icc) {
        return icc.isEmpty() ? cmsCreate_sRGBProfile()
                             : cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size()));
    };
    cmsHPROFILE in = open(from), out = open(to);
    cmsHTRANSFORM t =
        cmsCreateTransform(in, TYPE_RGB_8, out, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC,
                           cmsFLAGS_BLACKPOINTCOMPENSATION);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    return t;
}

// lcms2's own answer for these colours.
QList<QRgb> reference(const QByteArray &from, const QByteArray &to, const QList<QRgb> &colours)
{
    cmsHTRANSFORM t = lcmsTransform(from, to);
    QList<QRgb> result;
    for (QRgb c : colours) {
        const uchar rgb[3] = {uchar(qRed(c)), uchar(qGreen(c)), uchar(qBlue(c))};
        uchar got[3];
        cmsDoTransform(t, rgb, got, 1);
        result << qRgb(got[0], got[1], got[2]);
    }
    cmsDeleteTransform(t);
    return result;
}

QRgb reference(const QByteArray &from, const QByteArray &to, QRgb colour)
{
    return reference(from, to, QList<QRgb>{colour}).constFirst();
}

int distance(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                     std::abs(qBlue(a) - qBlue(b))});
}

// A PNG of one colour (or a picture) carrying a profile, written by the program's own writer.
void writeTagged(const QString &path, const QImage &picture, const QByteArray &icc)
{
    TPhotoMetadata metadata;
    metadata.SetIccProfile(icc);
    BitmapCodecs::SaveOptions options;
    options.Metadata = &metadata;
    BitmapCodecs::Encode(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied), path,
                         options);
}

QRgb centre(const TBitmap &b)
{
    return b.Image().pixel(b.Image().width() / 2, b.Image().height() / 2);
}

QByteArray profileOf(const QString &path)
{
    auto file = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    file->readMetadata();
    return file->iccProfileDefined()
               ? QByteArray(reinterpret_cast<const char *>(file->iccProfile()->pData_),
                            file->iccProfile()->size_)
               : QByteArray();
}

// A smooth picture with strong colours, where a conversion shows everywhere.
QImage colourful(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y,
                           qRgb(x * 255 / (w - 1), y * 255 / (h - 1), 255 - x * 255 / (w - 1)));
    return image;
}

constexpr QRgb Colour = 0xFFC83C28; // (200, 60, 40): a saturated red, far from sRGB's edge
} // namespace

class tst_Colours : public QObject
{
    Q_OBJECT

private slots:
    // The window's tests first: after the batch tool has been forked from this process many
    // times, ThreadSanitizer has reported the window's pooled colour conversion reading a
    // stack object of the main thread, with that address's last write in an earlier test's
    // frame (its history across the forks); alone, or first, they run clean.
    void windowSaveConvertsWhenAsked();
    void brokenProfileShownUnconverted();
    void viewShowsTheProfilesColours_data();
    void viewShowsTheProfilesColours();
    void viewLatticeOnEveryColour_data();
    void viewLatticeOnEveryColour();
    void untaggedOnSrgbScreenIsUntouched();
    void untaggedOnATaggedScreen();
    void toSrgbAgreesWithLcms_data();
    void toSrgbAgreesWithLcms();
    void toSrgbAgreesWithJpgicc();
};

void tst_Colours::viewShowsTheProfilesColours_data()
{
    QTest::addColumn<QByteArray>("icc");
    QTest::addRow("Adobe RGB") << adobeRgb();
    QTest::addRow("Display P3") << displayP3();
}

// The view, with and without a look, and the thumbnails show lcms2's conversion of what the
// photo's numbers are (the look applied to those numbers first).
void tst_Colours::viewShowsTheProfilesColours()
{
    QFETCH(QByteArray, icc);
    QTemporaryDir dir;
    const QString path = dir.filePath("tagged.png");
    writeTagged(path, solidImage(400, 300, Colour), icc);
    FormFixture f;
    f.dialogs->Answer(path);
    f->btnChooseClick(nullptr);
    f.settle();
    QVERIFY(f.dialogs->Messages.isEmpty());
    const QRgb want = reference(icc, {}, Colour);
    QVERIFY(distance(want, Colour) > 8); // the conversion matters here
    QVERIFY2(distance(centre(f->Image1->Bitmap), want) <= 1,
             qPrintable(QString::number(centre(f->Image1->Bitmap), 16)));
    QVERIFY(distance(centre(f->Thumbnail(0)->Bitmap), want) <= 1);
    // So does the strip's small picture of it.
    f->btnStrip->Click();
    QTRY_VERIFY_WITH_TIMEOUT(f->Strip()->Complete(), 10000);
    const QIcon icon = f->Strip()->List()->item(0)->icon();
    const QImage small = icon.pixmap(icon.availableSizes().value(0)).toImage();
    QVERIFY2(distance(small.pixel(small.width() / 2, small.height() / 2), want) <= 1,
             qPrintable(QString::number(small.pixel(small.width() / 2, small.height() / 2), 16)));
    // The saved file and the look work on the photo's own numbers.
    QCOMPARE(centre(*f->Source()), Colour);
    f->chrome->SetIsChecked(true);
    f.settle();
    TBitmap one;
    one.SetImage(solidImage(1, 1, Colour));
    ApplyHaldCLUT(&one, f->LookupImage(1));
    const QRgb looked = one.Image().pixel(0, 0);
    QVERIFY(distance(centre(f->Image1->Bitmap), reference(icc, {}, looked)) <= 1);
    QVERIFY(distance(centre(f->Thumbnail(1)->Bitmap), reference(icc, {}, looked)) <= 1);
}

void tst_Colours::viewLatticeOnEveryColour_data()
{
    QTest::addColumn<QByteArray>("photo");
    QTest::addColumn<QByteArray>("screen");
    QTest::addRow("Adobe RGB photo") << adobeRgb() << QByteArray();
    QTest::addRow("Display P3 photo") << displayP3() << QByteArray();
    QTest::addRow("sRGB photo, Adobe RGB screen") << QByteArray() << adobeRgb();
}

// The view's lattice against lcms2 itself on all 2^24 colours: on average within half a level;
// the most it strays is where a pure gamma curve is steepest, at the first levels above black.
void tst_Colours::viewLatticeOnEveryColour()
{
    QFETCH(QByteArray, photo);
    QFETCH(QByteArray, screen);
    TViewColours colours;
    colours.SetDisplay(screen);
    QVERIFY(colours.SetPhoto(photo, "photo").isEmpty());
    QVERIFY(colours.Lattice());
    QImage all(4096, 4096, QImage::Format_ARGB32_Premultiplied);
    QByteArray rgb;
    rgb.resize(3 << 24);
    for (int i = 0; i < (1 << 24); ++i) {
        reinterpret_cast<QRgb *>(all.scanLine(i / 4096))[i % 4096] = 0xFF000000u | QRgb(i);
        rgb[3 * i] = char(i >> 16), rgb[3 * i + 1] = char(i >> 8), rgb[3 * i + 2] = char(i);
    }
    TViewColours::Convert(all, colours.Lattice());
    cmsHTRANSFORM t = lcmsTransform(photo, screen);
    cmsDoTransform(t, rgb.data(), rgb.data(), 1 << 24);
    cmsDeleteTransform(t);
    double sum = 0;
    int worst = 0, worstAt = 0;
    for (int i = 0; i < (1 << 24); ++i) {
        const QRgb got = reinterpret_cast<const QRgb *>(all.constScanLine(i / 4096))[i % 4096];
        const int d[3] = {std::abs(qRed(got) - quint8(rgb[3 * i])),
                          std::abs(qGreen(got) - quint8(rgb[3 * i + 1])),
                          std::abs(qBlue(got) - quint8(rgb[3 * i + 2]))};
        sum += d[0] + d[1] + d[2];
        const int most = std::max({d[0], d[1], d[2]});
        if (most > worst)
            worst = most, worstAt = i;
    }
    const double mean = sum / (3.0 * (1 << 24));
    qInfo("mean %.3f, max %d (at %06x)", mean, worst, worstAt);
    QVERIFY2(mean <= 0.5 && worst <= 12,
             qPrintable(QString("mean %1, max %2").arg(mean).arg(worst)));
}

// No profile on an sRGB screen: no transform at all, the numbers shown as they are.
void tst_Colours::untaggedOnSrgbScreenIsUntouched()
{
    FormFixture f;
    f.open(solidImage(400, 300, Colour));
    QVERIFY(!f->ViewColours().Lattice());
    QCOMPARE(centre(f->Image1->Bitmap), Colour);
    f->warm->SetIsChecked(true);
    f.settle();
    TBitmap one;
    one.SetImage(solidImage(1, 1, Colour));
    ApplyHaldCLUT(&one, f->LookupImage(2));
    QCOMPARE(centre(f->Image1->Bitmap), one.Image().pixel(0, 0));
}

// A screen that publishes a profile (here Adobe RGB): an untagged photo is sRGB, converted.
void tst_Colours::untaggedOnATaggedScreen()
{
    FormFixture f;
    f.open(solidImage(400, 300, Colour));
    const QByteArray screen = adobeRgb();
    f->SetDisplayProfile(screen);
    f.settle();
    QVERIFY(distance(centre(f->Image1->Bitmap), reference({}, screen, Colour)) <= 1);
}

void tst_Colours::toSrgbAgreesWithLcms_data()
{
    QTest::addColumn<QByteArray>("icc");
    QTest::addColumn<QString>("format");
    QTest::addRow("Adobe RGB to PNG") << adobeRgb() << "png";
    QTest::addRow("Display P3 to PNG") << displayP3() << "png";
    QTest::addRow("untagged to PNG") << QByteArray() << "png";
}

// --to-srgb: every pixel as lcms2 converts it (mean within 0.5, none beyond 2 levels), an
// sRGB profile in the file; without it, the photo's numbers and profile as they were.
void tst_Colours::toSrgbAgreesWithLcms()
{
    QFETCH(QByteArray, icc);
    QFETCH(QString, format);
    QTemporaryDir dir;
    const QString source = dir.filePath("photo.png");
    const QImage picture = colourful(256, 64);
    // Written by Qt's own writer: no pool work in this process between the runs it starts
    // (ThreadSanitizer loses track of the pool's stack reads across a fork).
    QImage tagged = picture;
    if (!icc.isEmpty())
        tagged.setColorSpace(QColorSpace::fromIccProfile(icc));
    QVERIFY(tagged.save(source, "PNG"));
    const QString out = dir.filePath("web." + format);
    QProcess p;
    p.start(QStringLiteral(LUTLOOK_BATCH), {"--look", "original", "--to-srgb", "-o", out, source});
    QVERIFY(p.waitForFinished(60000));
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    const QImage got = QImage(out).convertToFormat(QImage::Format_RGB32);
    QList<QRgb> colours;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            colours << picture.pixel(x, y);
    const QList<QRgb> want = reference(icc, {}, colours);
    double sum = 0;
    int worst = 0;
    for (int i = 0; i < colours.size(); ++i) {
        const QRgb g = got.pixel(i % picture.width(), i / picture.width());
        const QRgb w = want[i];
        sum += (std::abs(qRed(g) - qRed(w)) + std::abs(qGreen(g) - qGreen(w)) +
                std::abs(qBlue(g) - qBlue(w))) /
               3.0;
        worst = std::max(worst, distance(g, w));
    }
    QVERIFY2(sum / colours.size() <= 0.5 && worst <= 2,
             qPrintable(QString("mean %1, max %2").arg(sum / colours.size()).arg(worst)));
    QCOMPARE(profileOf(out), ColourProfiles::Srgb());
    QVERIFY(QColorSpace::fromIccProfile(profileOf(out)).isValid()); // readable by others
    // Without --to-srgb nothing is converted and the profile is the photo's.
    const QString kept = dir.filePath("kept.png");
    QProcess q;
    q.start(QStringLiteral(LUTLOOK_BATCH), {"--look", "original", "-o", kept, source});
    QVERIFY(q.waitForFinished(60000));
    QCOMPARE(BitmapCodecs::Decode(kept).convertToFormat(QImage::Format_RGB32), picture);
    QCOMPARE(profileOf(kept), icc);
}

// The same file through lcms2's own command-line tool: jpgicc converts a tagged JPEG to sRGB
// (relative colorimetric, black-point compensation), and so does --to-srgb.
void tst_Colours::toSrgbAgreesWithJpgicc()
{
    const QString jpgicc = QStandardPaths::findExecutable("jpgicc");
    if (jpgicc.isEmpty())
        QSKIP("jpgicc (liblcms2-utils) is not installed");
    QTemporaryDir dir;
    const QString source = dir.filePath("photo.jpg");
    QImage picture = colourful(256, 128);
    picture.setColorSpace(QColorSpace::fromIccProfile(adobeRgb()));
    QVERIFY(picture.save(source, "JPEG", 100));
    QVERIFY(!profileOf(source).isEmpty());
    const QString theirs = dir.filePath("theirs.jpg"), ours = dir.filePath("ours.png");
    QCOMPARE(QProcess::execute(jpgicc, {"-t1", "-b", "-q100", source, theirs}), 0);
    QProcess p;
    p.start(QStringLiteral(LUTLOOK_BATCH), {"--look", "original", "--to-srgb", "-o", ours, source});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const QImage a = QImage(theirs).convertToFormat(QImage::Format_RGB32);
    const QImage b = QImage(ours).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(a.size(), b.size());
    double sum = 0;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb g = b.pixel(x, y), w = a.pixel(x, y);
            sum += (std::abs(qRed(g) - qRed(w)) + std::abs(qGreen(g) - qGreen(w)) +
                    std::abs(qBlue(g) - qBlue(w))) /
                   3.0;
            worst = std::max(worst, distance(g, w));
        }
    const double mean = sum / (a.width() * a.height());
    QVERIFY2(mean <= 0.5 && worst <= 2,
             qPrintable(QString("mean %1, max %2").arg(mean).arg(worst)));
}

// The window's save: the sRGB entries convert and tag the file; the plain ones do not.
void tst_Colours::windowSaveConvertsWhenAsked()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("tagged.png");
    const QByteArray icc = adobeRgb();
    writeTagged(path, solidImage(40, 30, Colour), icc);
    FormFixture f;
    f.dialogs->Answer(path);
    f->btnChooseClick(nullptr);
    f->warm->SetIsChecked(true);
    f.settle();
    f->SetStrength(0); // the photo's own numbers, to compare with lcms2
    f.settle();
    f.dialogs->Answer(dir.filePath("web.png"), 1, {true});
    f->btnSave->Click();
    f.dialogs->Answer(dir.filePath("plain.png"), 1);
    f->btnSave->Click();
    QVERIFY2(f.dialogs->Errors.isEmpty(), qPrintable(f.dialogs->Errors.join('\n')));
    QVERIFY(distance(QImage(dir.filePath("web.png")).pixel(5, 5), reference(icc, {}, Colour)) <= 1);
    QCOMPARE(profileOf(dir.filePath("web.png")), ColourProfiles::Srgb());
    QCOMPARE(QImage(dir.filePath("plain.png")).pixel(5, 5), Colour);
    QCOMPARE(profileOf(dir.filePath("plain.png")), icc);
    // "Convert to sRGB" is offered beside the name, and not chosen unless asked.
    const FileDialogRequest &request = f.dialogs->Requests.last();
    QCOMPARE(request.Choices, QStringList{TForm1::ConvertToSrgbChoice});
    QCOMPARE(request.Filter, QStringLiteral("PNG Image|*.png|JPEG Image|*.jpg|TIFF "
                                            "Image|*.tif|WebP Image|*.webp|JPEG XL Image|*.jxl"));
}

// A profile that cannot be read: the photo opens, shown as its numbers, with a word naming
// the file; the profile is still written on save.
void tst_Colours::brokenProfileShownUnconverted()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.png");
    QByteArray junk(600, '\0');
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char(i * 37 + 11);
    writeTagged(path, solidImage(40, 30, Colour), junk);
    FormFixture f;
    f.dialogs->Answer(path);
    f->btnChooseClick(nullptr);
    f.settle();
    QCOMPARE(f->Source()->Width(), 40);
    QCOMPARE(f.dialogs->Messages.size(), 1);
    QVERIFY2(f.dialogs->Messages[0].contains("broken.png") &&
                 f.dialogs->Messages[0].contains("colour"),
             qPrintable(f.dialogs->Messages[0]));
    QCOMPARE(centre(f->Image1->Bitmap), Colour);
    f->cool->SetIsChecked(true);
    f.settle();
    f.dialogs->Answer(dir.filePath("saved.png"));
    f->btnSave->Click();
    QCOMPARE(profileOf(dir.filePath("saved.png")), junk);
}

QTEST_MAIN(tst_Colours)
#include "tst_colours.moc"
