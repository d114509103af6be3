// Lens correction against lensfun's own model of a kit lens at its widest: a grid photographed
// through it (made here from the database's coefficients, the EXIF naming camera and lens) is
// straight again; a flat grey field darkened by the lens's vignetting is flat again; the red
// and blue edges meet the green.
#include "develop/bandexport.h"
#include "develop/lens.h"
#include "develop/operation.h"
#include "develop/photoexport.h"
#include "develop/render.h"

#include "core/bitmap.h"
#include "core/memorybudget.h"
#include "core/metadata.h"
#include "core/srgb.h"
#include "filehelpers.h"
#include "lenssample.h"

#include <QtTest>

#include <cmath>

namespace
{
using LensSample::Aperture;
using LensSample::Focal;
using LensSample::LensName;

// Where a dark horizontal line crosses column x near row y0 (its centre, weighted).
double lineAt(const QImage &image, int x, int y0, int reach, int channel = 1)
{
    double sum = 0, weight = 0;
    for (int y = std::max(0, y0 - reach); y <= std::min(image.height() - 1, y0 + reach); ++y) {
        const QRgb c = image.pixel(x, y);
        const int v = channel == 0 ? qRed(c) : channel == 1 ? qGreen(c) : qBlue(c);
        const double dark = std::max(0, 200 - v);
        sum += dark * y;
        weight += dark;
    }
    return weight > 0 ? sum / weight : -1;
}
} // namespace

class tst_Lens : public QObject
{
    Q_OBJECT

private slots:
    void foundFromTheExif();
    void gridStraightAgain();
    void vignettingFlatAgain();
    void savedPhotoCorrected();
    void correctedInBands_data();
    void correctedInBands();
    void partIsTheWholesPart_data();
    void partIsTheWholesPart();
};

void tst_Lens::foundFromTheExif()
{
    QString why;
    const auto found = Lens::Find(LensSample::Metadata(LensName), {}, &why);
    QVERIFY2(found, qPrintable(why));
    QCOMPARE(found->Lens, QString(LensName));
    QCOMPARE(found->Focal, Focal);
    // A lens the camera does not name, named by hand; one the database does not know.
    QVERIFY(!Lens::Find(LensSample::Metadata(nullptr), {}, &why));
    QCOMPARE(why, QString("its EXIF names no lens"));
    QVERIFY(Lens::Find(LensSample::Metadata(nullptr), LensName, &why));
    QVERIFY(!Lens::Find(LensSample::Metadata("Lutcam 12mm f/1.0 Wonder"), {}, &why));
    QVERIFY2(why.startsWith("not in the lens database"), qPrintable(why));
}

// A grid of straight lines through the lens bows (barrel distortion at 18 mm); corrected, its
// top line is straight within a pixel, and its red and blue lines lie on the green one.
void tst_Lens::gridStraightAgain()
{
    const int W = 900, H = 600;
    QImage grid(W, H, QImage::Format_RGB32);
    grid.fill(qRgb(230, 230, 230));
    for (int y = 60; y < H; y += 120)
        for (int x = 0; x < W; ++x)
            for (int t = -1; t <= 1; ++t)
                grid.setPixel(x, y + t, qRgb(20, 20, 20));
    for (int x = 60; x < W; x += 120)
        for (int y = 0; y < H; ++y)
            for (int t = -1; t <= 1; ++t)
                grid.setPixel(x + t, y, qRgb(20, 20, 20));
    const QImage photo = LensSample::ThroughTheLens(grid, false);
    QString why;
    const auto lens = Lens::Find(LensSample::Metadata(LensName), {}, &why);
    QVERIFY2(lens, qPrintable(why));
    const QImage fixed = Lens::Correct(photo, *lens);
    QCOMPARE(fixed.size(), photo.size());
    auto bow = [](const QImage &image) {
        // The line nearest the top, from its middle to near the sides.
        const int y0 = int(std::lround(lineAt(image, image.width() / 2, 60, 40)));
        double lo = 1e9, hi = -1e9;
        for (int x = 150; x < image.width() - 150; x += 30) {
            const double y = lineAt(image, x, y0, 25);
            if (std::abs(x - 60) % 120 < 6)
                continue; // a vertical line crosses here
            lo = std::min(lo, y);
            hi = std::max(hi, y);
        }
        return hi - lo;
    };
    QVERIFY2(bow(photo) > 2, qPrintable(QString::number(bow(photo)))); // the lens bows it
    QVERIFY2(bow(fixed) <= 1, qPrintable(QString::number(bow(fixed))));
    // Lateral colour: near a corner, the red and blue lines where the green is.
    const int y0 = int(std::lround(lineAt(fixed, 120, 60, 40)));
    for (int channel : {0, 2}) {
        const double off = lineAt(fixed, 120, y0, 20, channel) - lineAt(fixed, 120, y0, 20, 1);
        const double was = lineAt(photo, 120, y0, 20, channel) - lineAt(photo, 120, y0, 20, 1);
        QVERIFY2(std::abs(off) <= 0.3, qPrintable(QString("%1 px (was %2)").arg(off).arg(was)));
    }
}

// A flat grey field darkened towards the corners by the lens at f/3.5 is flat again within 2 %
// of its light.
void tst_Lens::vignettingFlatAgain()
{
    const int W = 600, H = 400;
    QImage flat(W, H, QImage::Format_RGB32);
    flat.fill(qRgb(150, 150, 150));
    const QImage photo = LensSample::ThroughTheLens(flat, true);
    QString why;
    const auto lens = Lens::Find(LensSample::Metadata(LensName), {}, &why);
    QVERIFY2(lens, qPrintable(why));
    const QImage fixed = Lens::Correct(photo, *lens);
    const double centre = Srgb::ToLinear(qGreen(fixed.pixel(W / 2, H / 2)) / 255.0);
    const double before = Srgb::ToLinear(qGreen(photo.pixel(8, 8)) / 255.0);
    QVERIFY2(before < centre * 0.85, qPrintable(QString::number(before / centre))); // darkened
    for (const QPoint p : {QPoint(8, 8), QPoint(W - 9, 8), QPoint(8, H - 9), QPoint(W - 9, H - 9),
                           QPoint(W / 2, 10), QPoint(10, H / 2)}) {
        const double v = Srgb::ToLinear(qGreen(fixed.pixel(p)) / 255.0);
        QVERIFY2(std::abs(v / centre - 1) <= 0.02,
                 qPrintable(QString("%1 at %2,%3").arg(v / centre).arg(p.x()).arg(p.y())));
    }
}

// A photo saved with "lens" in its recipe: corrected for the lens its EXIF names, as the one
// render makes it; a lens the database does not know leaves it as it is, with a word.
void tst_Lens::savedPhotoCorrected()
{
    QTemporaryDir dir;
    QImage checks(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < checks.height(); ++y)
        for (int x = 0; x < checks.width(); ++x)
            checks.setPixel(x, y, (x / 20 + y / 20) % 2 ? qRgb(48, 48, 48) : qRgb(224, 224, 224));
    const QImage scene = LensSample::ThroughTheLens(checks, true);
    for (const char *lens : {LensName, "Lutcam 12mm f/1.0 Wonder"}) {
        const TPhotoMetadata metadata = LensSample::Metadata(lens);
        const QString input = dir.filePath("in.png"), output = dir.filePath("out.png");
        BitmapCodecs::SaveOptions save;
        save.Metadata = &metadata;
        save.Existing = FileWriter::Existing::Replace;
        BitmapCodecs::Encode(scene.convertToFormat(QImage::Format_ARGB32_Premultiplied), input,
                             save);
        TRecipe recipe;
        Operations::SetValue(recipe, *Operations::FindParameter("lens"), 1);
        QVERIFY(recipe.CorrectsLens());
        const TColourChain colour(recipe, TLookData());
        PhotoExport::TSettings settings;
        settings.Existing = FileWriter::Existing::Replace;
        TMemoryBudget budget(TMemoryBudget::DefaultBytes());
        FileWriter::TWrittenFiles written;
        QStringList warnings;
        PhotoExport::Write(input, output, recipe, colour, settings, budget, written, TRows::Pool,
                           &warnings);
        const QImage got =
            BitmapCodecs::DecodePhoto(output).Image.convertToFormat(QImage::Format_RGB32);
        QString why;
        const auto profile = Lens::Find(metadata, {}, &why);
        if (profile) {
            QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));
            const QImage expected =
                Lens::Correct(scene.convertToFormat(QImage::Format_ARGB32_Premultiplied), *profile)
                    .convertToFormat(QImage::Format_RGB32);
            QVERIFY(got == expected);
            QVERIFY(got != scene.convertToFormat(QImage::Format_RGB32));
        } else {
            QVERIFY2(
                warnings.join('\n').contains("its lens is not corrected: not in the lens database"),
                qPrintable(warnings.join('\n')));
            QVERIFY(got == scene.convertToFormat(QImage::Format_RGB32));
        }
    }
}

Q_DECLARE_METATYPE(TRecipe)
Q_DECLARE_METATYPE(TRows)

void tst_Lens::correctedInBands_data()
{
    QTest::addColumn<TRecipe>("recipe");
    QTest::addColumn<QString>("to");
    QTest::addColumn<TRows>("rows");
    TRecipe plain;
    plain.Look = "chrome";
    Operations::SetValue(plain, *Operations::FindParameter("lens"), 1);
    // Rows above, below and within a band left out, columns on both sides, mirrored, an edit
    // and an operation by each pixel's place.
    TRecipe edited = plain;
    edited.Strength = 60;
    edited.Saturation = 20;
    edited.Crop = QRect(13, 70, 251, 555);
    edited.Flip = true;
    edited.Values["vignette"] = -50;
    for (const TRows rows : {TRows::Pool, TRows::Caller}) {
        const char *on = rows == TRows::Pool ? "three threads" : "one thread";
        QTest::addRow("JPEG, %s", on) << plain << "jpg" << rows;
        QTest::addRow("edited, cropped, mirrored, vignetted, %s", on) << edited << "jpg" << rows;
        QTest::addRow("to PPM, edited, %s", on) << edited << "ppm" << rows;
    }
}

// A JPEG whose EXIF names a lens, written corrected in bands (its rows to linear light in a
// ring, each band of the result from the rows it reads): the whole picture's bytes.
void tst_Lens::correctedInBands()
{
    QFETCH(TRecipe, recipe);
    QFETCH(QString, to);
    QFETCH(TRows, rows);
    QTemporaryDir dir;
    QImage checks(320, 720, QImage::Format_RGB32);
    for (int y = 0; y < checks.height(); ++y)
        for (int x = 0; x < checks.width(); ++x)
            checks.setPixel(x, y, (x / 20 + y / 20) % 2 ? qRgb(60, 90, 48) : qRgb(224, 200, 190));
    const TPhotoMetadata metadata = LensSample::Metadata(LensName);
    const QString input = dir.filePath("in.jpg");
    BitmapCodecs::SaveOptions save;
    save.Metadata = &metadata;
    BitmapCodecs::Encode(LensSample::ThroughTheLens(checks, true), input, save);

    const TColourChain colour(recipe, Develop::LookOf(recipe));
    PhotoExport::TSettings settings;
    TMemoryBudget budget(TMemoryBudget::DefaultBytes());
    FileWriter::TWrittenFiles written;
    QStringList warnings;
    const QString banded = dir.filePath("bands." + to), whole = dir.filePath("whole." + to);
    QVERIFY(PhotoExport::WriteInBands(input, banded, recipe, colour, settings, budget, written,
                                      rows, &warnings));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join('\n')));

    BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(input);
    QString why;
    const auto lens = Lens::Find(photo.Metadata, {}, &why);
    QVERIFY2(lens, qPrintable(why));
    const QImage pixels = Develop::Render(std::move(photo.Image), recipe, colour, TRows::Pool, 1,
                                          nullptr, lens.get());
    BitmapCodecs::SaveOptions options;
    options.Metadata = &photo.Metadata;
    BitmapCodecs::Encode(pixels, whole, options);
    QVERIFY(readFile(banded) == readFile(whole));
}

void tst_Lens::partIsTheWholesPart_data()
{
    QTest::addColumn<TRecipe>("recipe");
    QTest::addColumn<QRect>("part");
    TRecipe lens;
    Operations::SetValue(lens, *Operations::FindParameter("lens"), 1);
    TRecipe edited = lens; // the noise reduction reads neighbours about the part
    edited.Saturation = 25;
    Operations::SetValue(edited, *Operations::FindParameter("denoise"), 40);
    TRecipe cropped = lens; // from the whole corrected photo
    cropped.Crop = QRect(20, 30, 200, 150);
    QTest::newRow("a corner") << lens << QRect(0, 0, 90, 70);
    QTest::newRow("the middle, edited") << edited << QRect(100, 80, 64, 50);
    QTest::newRow("the far corner, edited") << edited << QRect(250, 170, 70, 50);
    QTest::newRow("cropped") << cropped << QRect(10, 10, 60, 40);
}

// The zoomed view's part of a lens-corrected photo, made from the rows it reads: the whole
// picture's pixels there.
void tst_Lens::partIsTheWholesPart()
{
    QFETCH(TRecipe, recipe);
    QFETCH(QRect, part);
    QImage checks(320, 220, QImage::Format_RGB32);
    for (int y = 0; y < checks.height(); ++y)
        for (int x = 0; x < checks.width(); ++x)
            checks.setPixel(x, y, (x / 16 + y / 16) % 2 ? qRgb(70, 40, 30) : qRgb(210, 220, 200));
    const QImage photo = LensSample::ThroughTheLens(checks, true)
                             .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QString why;
    const auto lens = Lens::Find(LensSample::Metadata(LensName), {}, &why);
    QVERIFY2(lens, qPrintable(why));
    const TColourChain colour(recipe, TLookData());
    const QImage whole =
        Develop::Render(photo, recipe, colour, TRows::Pool, 1, nullptr, lens.get());
    const QImage detail =
        Develop::RenderPart(photo, recipe, colour, part, whole.size(), lens.get());
    QCOMPARE(detail.size(), part.size());
    QVERIFY(detail.convertToFormat(QImage::Format_ARGB32) ==
            whole.copy(part).convertToFormat(QImage::Format_ARGB32));
}

QTEST_GUILESS_MAIN(tst_Lens)
#include "tst_lens.moc"
