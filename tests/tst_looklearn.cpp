// A look learned from one example: judged on other photos against the look itself, CIEDE2000
// by Little CMS; pairs that are not one photo refused; the batch tool's --learn.
#include "core/bitmap.h"
#include "engine/colourdifference.h"
#include "engine/cubefile.h"
#include "engine/lookfile.h"
#include "engine/looklearn.h"
#include "engine/looks.h"
#include "filehelpers.h"
#include "scenes.h"

#include <QBuffer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTransform>
#include <QtTest>

using Scenes::Kind;

namespace
{
// Only Name and Hald are filled in, so a built-in look is applied through its lookup image, while
// a learned one goes through its cube. The name must be one that FindLook knows, because its
// result is dereferenced straight away.
TLookData builtIn(const char *name)
{
    TLookData look;
    look.Name = QString::fromLatin1(name);
    look.Hald = LoadLookupImage(*FindLook(look.Name));
    return look;
}

// The picture through a look, by the engine as the window and the batch tool apply it.
QImage looked(const QImage &picture, const TLookData &look)
{
    TBitmap bitmap;
    // The photos come in several formats, 16-bit and JPEG-decoded ones among them, so each is
    // brought to one format before the engine works on it. The caller's picture is left as it was.
    bitmap.SetImage(picture.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    ApplyLook(bitmap, look);
    return bitmap.Image();
}

// Compares the pictures pixel by pixel at the same position, so b must be at least as large as a.
// Both lists are filled in the same loop, which keeps entry i of one paired with entry i of the
// other. Channels go in as fractions: 255 becomes 1.0 and 51 becomes 0.2.
double meanDeltaE(const QImage &a, const QImage &b)
{
    std::vector<ColourDifference::Rgb> ca, cb;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb u = a.pixel(x, y), v = b.pixel(x, y);
            ca.push_back({qRed(u) / 255.0, qGreen(u) / 255.0, qBlue(u) / 255.0});
            cb.push_back({qRed(v) / 255.0, qGreen(v) / 255.0, qBlue(v) / 255.0});
        }
    return ColourDifference::Summarise(ColourDifference::DeltaE2000(ca, cb)).Mean;
}

// Encodes and decodes in memory, so the result carries the losses of a real JPEG at this quality
// without a file on disk.
QImage jpegCopy(const QImage &picture, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", quality);
    return QImage::fromData(bytes, "JPEG");
}

// Returns the tool's exit code, or -1 if it crashed, which matches none of the codes the tests
// expect (0, 1 and 2). Either text pointer may be null; a given one is overwritten, so nothing
// from an earlier run is left in it.
int runBatch(const QStringList &arguments, QString *errors = nullptr, QString *output = nullptr)
{
    QProcess p;
    p.start(QStringLiteral(LUTLOOK_BATCH), arguments);
    p.waitForFinished(120000);
    if (errors)
        *errors = QString::fromLocal8Bit(p.readAllStandardError());
    if (output)
        *output = QString::fromLocal8Bit(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
} // namespace

// Qt Test runs the private slots, and a slot ending in _data supplies the rows for the one it is
// named after. The tests share no members: each builds its own pictures and temporary folder, so
// they can run alone or in another order.
class TestLookLearn : public QObject
{
    Q_OBJECT

private slots:
    void learnedLookOnOtherPhotos_data();
    void learnedLookOnOtherPhotos();
    void refusesAnotherPicture_data();
    void refusesAnotherPicture();
    void severalExamples();
    void largePngReadSmaller_data();
    void largePngReadSmaller();
    void largeJpegDecodedSmaller();
    void batchLearns();
    void batchRefusesAndWritesNothing();
};

void TestLookLearn::learnedLookOnOtherPhotos_data()
{
    QTest::addColumn<bool>("halfJpeg");
    QTest::addColumn<double>("meanBound");
    QTest::addColumn<double>("worstBound");
    // The bounds are mean CIEDE2000 differences. The JPEG row is allowed more, since scaling and
    // compression move the edited pixels away from what the look gave them.
    QTest::newRow("the edited photo itself") << false << 1.0 << 2.0;
    QTest::newRow("a half-size JPEG of it") << true << 1.5 << 3.0;
}

// Learned from one photo (a market stall) through each built-in look, applied to other scenes:
// the mean difference from the look itself, on average and for the worst look and scene.
void TestLookLearn::learnedLookOnOtherPhotos()
{
    QFETCH(bool, halfJpeg);
    QFETCH(double, meanBound);
    QFETCH(double, worstBound);
    const QImage example = Scenes::Make(Kind::Market, 900, 600);
    // Market is left out because the look is learned from it; these scenes test colours the
    // example may not hold.
    const QList<Kind> others{Kind::Landscape, Kind::Portrait, Kind::Night, Kind::Flowers};
    double sum = 0, worst = 0;
    int count = 0;
    for (const char *name : {"chrome", "warm", "cool", "landscape"}) {
        const TLookData truth = builtIn(name);
        QImage after = looked(example, truth);
        // Only the edited picture is halved, from 900 × 600 to 450 × 300. Learn therefore gets two
        // sizes of the same frame and has to match them itself.
        if (halfJpeg)
            after = jpegCopy(
                after.scaled(450, 300, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 90);
        const LookLearn::TLearned learned =
            LookLearn::Learn(example, after, "market.png", "market-edited.png");
        // The learned cube becomes a look like any other, so it and the true look pass through the
        // same engine and only their colours can differ.
        const TLookData look = LookOfCube(learned.Cube, "learned");
        // On the example itself the fit must be closer than on other scenes. This holds for the
        // exact pair only; the JPEG's losses would blur the figure.
        if (!halfJpeg) {
            const double self = meanDeltaE(looked(example, look), looked(example, truth));
            qInfo("%s on the example: %.2f (fit reported %.2f, covers %.0f %%)", name, self,
                  learned.MeanDeltaE, learned.Coverage * 100);
            QVERIFY2(self <= 0.5, qPrintable(QString::number(self)));
        }
        for (const Kind kind : others) {
            const QImage photo = Scenes::Make(kind, 360, 240, 11);
            const double d = meanDeltaE(looked(photo, look), looked(photo, truth));
            qInfo("%s on scene %d: %.2f", name, int(kind), d);
            sum += d;
            worst = std::max(worst, d);
            ++count;
        }
    }
    // Four looks on four scenes make 16 differences. They are logged before the checks, so a
    // failing run still shows every figure.
    qInfo("mean %.2f, worst %.2f", sum / count, worst);
    QVERIFY2(sum / count <= meanBound, qPrintable(QString::number(sum / count)));
    QVERIFY2(worst <= worstBound, qPrintable(QString::number(worst)));
}

void TestLookLearn::refusesAnotherPicture_data()
{
    QTest::addColumn<QImage>("after");
    const QImage photo = Scenes::Make(Kind::Landscape, 600, 400);
    const QImage edited = looked(photo, builtIn("warm"));
    // The same look at the same size: only the scene tells this pair apart.
    QTest::newRow("another photo")
        << looked(Scenes::Make(Kind::Flowers, 600, 400), builtIn("warm"));
    // 540 × 360 has the same 3:2 shape as 600 × 400, so the crop cannot be told by its
    // proportions, only by its content.
    QTest::newRow("cropped") << edited.copy(0, 0, 540, 360);
    // 60 + 540 = 600 and 40 + 360 = 400: this crop ends exactly at the bottom right corner, where
    // the one before starts at the top left.
    QTest::newRow("cropped off centre") << edited.copy(60, 40, 540, 360);
    QTest::newRow("turned a half") << edited.transformed(QTransform().rotate(180));
    QTest::newRow("turned a quarter") << edited.transformed(QTransform().rotate(90));
    // Mirroring keeps the size and the exact set of colours, so a comparison of colour counts
    // alone would accept it.
    QTest::newRow("mirrored") << edited.mirrored(true, false);
}

void TestLookLearn::refusesAnotherPicture()
{
    QFETCH(QImage, after);
    const QImage photo = Scenes::Make(Kind::Landscape, 600, 400);
    try {
        // Learn must throw here; if it returns, QFAIL ends the test. The message gives the edited
        // file with its full path but the original by its name alone.
        LookLearn::Learn(photo, after, "/photos/hill.jpg", "/photos/hill-edited.jpg");
        QFAIL("learned from a pair that is not one photo");
    } catch (const Exception &e) {
        QVERIFY2(e.Message.startsWith(QDir::toNativeSeparators("/photos/hill-edited.jpg") +
                                      ": not the same photo as hill.jpg"),
                 qPrintable(e.Message));
    }
}

// A second example of another scene adds the colours it has: the look carries better to a
// third, the cover grows, and a pair that is not one photo is named whichever place it has.
void TestLookLearn::severalExamples()
{
    const TLookData truth = builtIn("landscape");
    // Neither scene is used for judging below, so neither example has an advantage there.
    const QImage market = Scenes::Make(Kind::Market, 600, 400),
                 night = Scenes::Make(Kind::Night, 600, 400, 5);
    const LookLearn::TExample first{market, looked(market, truth), "market.png", "m-edited.png"},
        second{night, looked(night, truth), "night.png", "n-edited.png"};
    const LookLearn::TLearned one = LookLearn::Learn({first}),
                              two = LookLearn::Learn({first, second});
    QCOMPARE(two.Examples, 2);
    QVERIFY2(two.Coverage > one.Coverage,
             qPrintable(QString("%1 %2").arg(one.Coverage).arg(two.Coverage)));
    QVERIFY(one.OutsideDeltaE > 0);
    QVERIFY(LookLearn::Report(two).contains("The 2 examples cover"));
    // Both sums run over the same three photos, so they can be compared directly; dividing by 3
    // only makes the printed figures means.
    double alone = 0, both = 0;
    for (const Kind kind : {Kind::Portrait, Kind::Flowers, Kind::Landscape}) {
        const QImage photo = Scenes::Make(kind, 360, 240, 11);
        alone += meanDeltaE(looked(photo, LookOfCube(one.Cube, "one")), looked(photo, truth));
        both += meanDeltaE(looked(photo, LookOfCube(two.Cube, "two")), looked(photo, truth));
    }
    qInfo("one example %.2f, two %.2f", alone / 3, both / 3);
    QVERIFY2(both < alone, qPrintable(QString("%1 against %2").arg(both / 3).arg(alone / 3)));
    try {
        // The first pair is good and the second puts a market picture against a night one, so the
        // error has to name the second pair's files.
        LookLearn::Learn({first, {night, looked(market, truth), "night.png", "wrong.png"}});
        QFAIL("learned from a pair that is not one photo");
    } catch (const Exception &e) {
        QVERIFY2(e.Message.startsWith("wrong.png: not the same photo as night.png"),
                 qPrintable(e.Message));
    }
}

void TestLookLearn::largePngReadSmaller_data()
{
    QTest::addColumn<bool>("deep");
    QTest::addColumn<QSize>("size");
    // Even sides divide into whole 2 × 2 blocks. Odd ones leave a last column and row one pixel
    // wide.
    QTest::newRow("16 bits") << true << QSize(2100, 2000);
    QTest::newRow("8 bits, blocks cut at the edges") << false << QSize(2101, 2001);
}

// A PNG larger than learning reads is read a row at a time into a smaller picture, each pixel
// the mean of its block of the file's (never the whole picture in memory).
void TestLookLearn::largePngReadSmaller()
{
    QFETCH(bool, deep);
    QFETCH(QSize, size);
    QImage picture(size, deep ? QImage::Format_RGBA64 : QImage::Format_RGB32);
    // The values wrap at 65536: x = 2099, y = 1999 gives 79062 for red, stored as 13526. Green
    // rises by 29 a row, so in the 16-bit case taking one pixel instead of the block's mean would
    // be off by more than the tolerance.
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixelColor(x, y,
                                  QColor::fromRgba64(quint16(x * 31 + y * 7), quint16(y * 29),
                                                     quint16((x ^ y) * 97), 65535));
    QTemporaryDir dir;
    const QString file = dir.filePath("large.png");
    QVERIFY(picture.save(file));
    const BitmapCodecs::Photo whole = BitmapCodecs::DecodePhoto(file);
    const BitmapCodecs::Photo small =
        BitmapCodecs::DecodePhoto(file, {}, BitmapCodecs::TDetail::Sampled);
    // A 16-bit file is decoded into Deep, an 8-bit one into Image.
    const QImage &full = deep ? whole.Deep : whole.Image, &got = deep ? small.Deep : small.Image;
    // Halves are rounded up: 2101 × 2001 gives 1051 × 1001.
    QCOMPARE(got.size(), QSize((size.width() + 1) / 2, (size.height() + 1) / 2));
    int worst = 0;
    for (int y = 0; y < got.height(); ++y)
        for (int x = 0; x < got.width(); ++x) {
            double sum[3] = {}, n = 0;
            // The limits keep cut blocks inside the file's picture. In the 2101 × 2001 case the
            // corner block holds one pixel, so n is 1 and the mean is that pixel.
            for (int dy = 0; dy < 2 && 2 * y + dy < size.height(); ++dy)
                for (int dx = 0; dx < 2 && 2 * x + dx < size.width(); ++dx) {
                    const QRgba64 p = full.pixelColor(2 * x + dx, 2 * y + dy).rgba64();
                    sum[0] += p.red();
                    sum[1] += p.green();
                    sum[2] += p.blue();
                    ++n;
                }
            const QRgba64 p = got.pixelColor(x, y).rgba64();
            // rgba64 widens an 8-bit value v to v × 257, so dividing by 257 turns the difference
            // back into 8-bit steps. Fractions are dropped: a difference of 385 counts as 1.
            const int scale = deep ? 1 : 257;
            worst = std::max({worst, int(std::abs(p.red() - sum[0] / n)) / scale,
                              int(std::abs(p.green() - sum[1] / n)) / scale,
                              int(std::abs(p.blue() - sum[2] / n)) / scale});
        }
    QVERIFY2(worst <= 1, qPrintable(QString::number(worst)));
}

// A JPEG more than four times larger than learning reads is decoded at half size by its DCT:
// the same colours as the whole picture averaged.
void TestLookLearn::largeJpegDecodedSmaller()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("large.jpg");
    QVERIFY(Scenes::Make(Kind::Market, 6000, 3000).save(file, "JPEG", 95));
    const QImage whole = BitmapCodecs::DecodePhoto(file).Image;
    const QImage small = BitmapCodecs::DecodePhoto(file, {}, BitmapCodecs::TDetail::Sampled).Image;
    QCOMPARE(small.size(), QSize(3000, 1500));
    // The sides shrink by exactly two, so smooth scaling gives an averaged picture to compare
    // with. DCT scaling does not give identical pixels, hence a bound on the mean difference per
    // channel and not on the worst.
    const QImage averaged =
        whole.scaled(small.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double off = 0;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) {
            const QRgb a = small.pixel(x, y), b = averaged.pixel(x, y);
            off += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b));
        }
    off /= 3.0 * small.width() * small.height();
    QVERIFY2(off < 2, qPrintable(QString::number(off)));
}

void TestLookLearn::batchLearns()
{
    QTemporaryDir dir;
    const QString before = dir.filePath("shoot.png"), after = dir.filePath("shoot-graded.jpg"),
                  cube = dir.filePath("graded.cube");
    const QImage photo = Scenes::Make(Kind::Market, 900, 600);
    QVERIFY(photo.save(before));
    QVERIFY(looked(photo, builtIn("chrome")).save(after, "JPEG", 95));
    QString errors, output;
    // The edited photo is a JPEG and the original a PNG, so the tool is tried on mixed formats.
    QCOMPARE(
        runBatch({"--learn", before, after, "-o", cube, "--cube-size", "25"}, &errors, &output), 0);
    QVERIFY2(errors.isEmpty(), qPrintable(errors));
    QVERIFY2(output.contains("mean CIEDE2000") && output.contains("of the colour cube"),
             qPrintable(output));
    const TLookData look = LoadLookFile(cube);
    QCOMPARE(look.Cube->File->Size3D, 25);
    QCOMPARE(look.Name, QStringLiteral("shoot-look")); // named after the photo it was learned on
    const QImage other = Scenes::Make(Kind::Portrait, 300, 200);
    QVERIFY(meanDeltaE(looked(other, look), looked(other, builtIn("chrome"))) < 2.0);
    // An existing file is kept.
    QCOMPARE(runBatch({"--learn", before, after, "-o", cube}, &errors), 1);
    // This run repeats a pair that has just succeeded, so the existing cube is what stops it.
    QVERIFY2(errors.contains("exists"), qPrintable(errors));
}

// The exit code separates two failures: 1 when the command is well formed but the pair is refused,
// 2 when the words themselves are wrong.
void TestLookLearn::batchRefusesAndWritesNothing()
{
    QTemporaryDir dir;
    const QString before = dir.filePath("a.png"), after = dir.filePath("b.png"),
                  cube = dir.filePath("look.cube");
    QVERIFY(Scenes::Make(Kind::Landscape, 600, 400).save(before));
    QVERIFY(Scenes::Make(Kind::Night, 600, 400).save(after));
    QString errors;
    QCOMPARE(runBatch({"--learn", before, after, "-o", cube}, &errors), 1);
    QVERIFY2(errors.contains(QDir::toNativeSeparators(after) + ": not the same photo as a.png"),
             qPrintable(errors));
    QVERIFY(!QFileInfo::exists(cube));
    // Counting the files also catches a partial or temporary file under another name: only the two
    // photos may be there.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    // Malformed command lines are usage errors.
    for (const QStringList &words :
         {QStringList{"--learn", before, "-o", cube}, QStringList{"--learn", before, after},
          QStringList{"--learn", before, after, "-o", "x.png"},
          QStringList{"--learn", before, after, "-o", cube, "--cube-size", "7"},
          QStringList{"--learn", before, after, "-o", cube, "--look", "warm"},
          QStringList{"--learn", before, after, before, "-o", cube}})
        QCOMPARE(runBatch(words), 2);
}

// The tests need images but no widgets or windows, so a core application without a display is
// enough.
QTEST_GUILESS_MAIN(TestLookLearn)
#include "tst_looklearn.moc"
