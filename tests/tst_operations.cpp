// The operations of a recipe as the list declares them: every parameter reaches the recipe
// file and the batch tool's options; every spatial operation gives the same pixels on a region
// with its margin as on the whole picture (the zoomed detail's and the bands' way); and the
// vignette does what it says, in linear light.
#include "develop/operation.h"
#include "develop/outputsharpen.h"
#include "develop/recipe.h"
#include "develop/render.h"

#include "batchoptions.h"
#include "core/srgb.h"
#include "core/types.h"
#include "filehelpers.h"

#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(TRecipe)

namespace
{
using Operations::TKind;
using Operations::TOperation;
using Operations::TParameter;

// The recipe with each of the operation's parameters at `share` of the way from its lowest to
// its highest value.
TRecipe withParameters(const TOperation &op, double share)
{
    TRecipe r;
    for (const TParameter &p : op.Parameters())
        Operations::SetValue(r, p,
                             std::round((p.Min + (p.Max - p.Min) * share) * p.Steps) / p.Steps);
    return r;
}

// A photo-like picture at 8 or 16 bits, with a few translucent pixels.
QImage picture(bool deep, QSize size)
{
    QImage image = photoLike(size.width(), size.height(), 7).convertToFormat(QImage::Format_ARGB32);
    for (int x = 0; x < image.width(); x += 9)
        image.setPixel(x, 5, qRgba(200, 120, 40, 128));
    if (!deep)
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage wide = image.convertToFormat(QImage::Format_RGBA64);
    // Levels between the 8-bit ones too.
    for (int y = 0; y < wide.height(); ++y) {
        auto *line = reinterpret_cast<QRgba64 *>(wide.scanLine(y));
        for (int x = 0; x < wide.width(); ++x)
            line[x].setGreen(quint16(line[x].green() ^ ((x * 37 + y * 11) & 0xFF)));
    }
    return wide;
}

double channelToLinear(int v)
{
    return Srgb::ToLinear(v / 255.0);
}
} // namespace

class tst_Operations : public QObject
{
    Q_OBJECT

private slots:
    void everyParameterTravels_data();
    void everyParameterTravels();
    void regionGivesTheWholePicturesPixels_data();
    void regionGivesTheWholePicturesPixels();
    void detailIsTheSavedPicture_data();
    void detailIsTheSavedPicture();
    void vignetteInLinearLight_data();
    void vignetteInLinearLight();
    void vignetteAtItsDefaultsIsNoEdit();
    void sharpeningLeavesNoHalo_data();
    void sharpeningLeavesNoHalo();
    void sharpeningLeavesFlatNoise();
    void denoiseKeepsEdges_data();
    void denoiseKeepsEdges();
    void outputSharpening();
    void grainLooksTheSameSmaller();
    void outOfRangeRefused();
};

void tst_Operations::everyParameterTravels_data()
{
    QTest::addColumn<QString>("key");
    for (const TParameter *p : Operations::Parameters())
        QTest::newRow(p->Key) << QString::fromLatin1(p->Key);
}

// Set on the command line, a parameter is in the recipe, in its JSON, and back from it.
void tst_Operations::everyParameterTravels()
{
    QFETCH(QString, key);
    const TParameter &p = *Operations::FindParameter(key);
    // An on-or-off one is on by its option alone.
    const double value =
        p.Toggle ? 1 : p.Max / 2 + p.Min / 4 + (p.Default == p.Max / 2 + p.Min / 4 ? 1 : 0);
    const QString option = QStringLiteral("--") + key.replace('_', '-');
    QStringList arguments{"lutlook-batch", "--look", "chrome", option};
    if (!p.Toggle)
        arguments << QString::number(value);
    const Batch::Parsed parsed =
        Batch::ParseOptions(arguments + QStringList{"-o", "out.jpg", "in.jpg"});
    QVERIFY2(parsed.Value, qPrintable(parsed.Error));
    const TRecipe &recipe = parsed.Value->Recipe;
    QCOMPARE(Operations::Value(recipe, p), value);
    QVERIFY(recipe != TRecipe().With(recipe, {true, false, false}));
    const TRecipe back = Recipes::FromJson(Recipes::ToJson(recipe), "r.json");
    QCOMPARE(Operations::Value(back, p), value);
    QVERIFY(back == recipe);
    QVERIFY(Batch::Usage().contains(option + ' '));
}

void tst_Operations::regionGivesTheWholePicturesPixels_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<TRecipe>("recipe");
    QTest::addColumn<bool>("deep");
    QTest::addColumn<bool>("tall"); // a picture that an operation may work on in bands
    for (const TOperation *op : Operations::All()) {
        if (op->Kind() != TKind::Spatial)
            continue;
        for (const double share : {0.15, 0.8})
            for (const bool deep : {false, true})
                QTest::addRow("%s at %.0f %%, %d bits", op->Name(), share * 100, deep ? 16 : 8)
                    << QString::fromLatin1(op->Name()) << withParameters(*op, share) << deep
                    << false;
        QTest::addRow("%s at 15 %%, tall", op->Name())
            << QString::fromLatin1(op->Name()) << withParameters(*op, 0.15) << false << true;
    }
}

// A part of the picture made with its margin of neighbours, then cut to it, has the pixels of
// the whole picture there: parts at the corners, on the edges, inside, and bands of rows.
void tst_Operations::regionGivesTheWholePicturesPixels()
{
    QFETCH(QString, operation);
    QFETCH(TRecipe, recipe);
    QFETCH(bool, deep);
    QFETCH(bool, tall);
    QVERIFY(Operations::Find(operation)->Active(recipe));
    // Large enough that a part inside, with its margin, is still a part.
    const int margin = Operations::SpatialMargin(recipe, 1);
    const QImage source =
        picture(deep, tall ? QSize(61, 3000) : QSize(97 + 2 * margin, 61 + 2 * margin));
    QImage whole = source;
    Operations::ApplySpatial(recipe, whole, 1);
    QVERIFY(whole != source);
    QCOMPARE(whole.format(), source.format());
    const QRect all = source.rect();
    const int w = all.width(), h = all.height(), mx = w / 2, my = h / 2;
    std::vector<QRect> parts = {
        {0, 0, 20, 13}, {w - 17, h - 11, 17, 11}, {mx - 4, 0, 9, h},       {mx - 7, my - 3, 15, 7},
        {0, my, w, 1},  {w - 1, h - 1, 1, 1},     {w - 30, my - 20, 30, 9}};
    for (int y = 0; y < h;
         y += tall ? 16 : std::max(16, h / 6)) // bands, as the band writer makes them
        parts.push_back(QRect(0, y, w, 16) & all);
    for (const QRect &part : parts) {
        const QRect area = part.adjusted(-margin, -margin, margin, margin) & all;
        Operations::TRegion region{source.copy(area), area.topLeft(), source.size(), 1};
        Operations::ApplySpatial(recipe, region);
        QCOMPARE(region.Pixels.format(), source.format());
        QVERIFY2(region.Pixels.copy(part.translated(-area.topLeft())) == whole.copy(part),
                 qPrintable(QString("part %1,%2 %3x%4")
                                .arg(part.x())
                                .arg(part.y())
                                .arg(part.width())
                                .arg(part.height())));
    }
}

void tst_Operations::detailIsTheSavedPicture_data()
{
    QTest::addColumn<TRecipe>("recipe");
    for (const TOperation *op : Operations::All()) {
        if (op->Kind() != TKind::Spatial)
            continue;
        TRecipe r = withParameters(*op, 0.3);
        QTest::addRow("%s alone", op->Name()) << r;
        // After a look at a strength, a colour edit, a straightening, a crop and a turn.
        r.Look = "chrome";
        r.Strength = 70;
        r.Exposure = 0.4;
        r.Saturation = 15;
        r.Straighten = 2.5;
        r.Crop = QRect(20, 15, 240, 170);
        r.CropTurns = 1;
        r.Turns = 1;
        QTest::addRow("%s after a look and an edit", op->Name()) << r;
    }
}

// The zoomed view's detail, made from the photo's pixels that a part comes from, is the saved
// picture's part: at a corner, inside, on an edge.
void tst_Operations::detailIsTheSavedPicture()
{
    QFETCH(TRecipe, recipe);
    const QImage photo =
        photoLike(320, 240, 3).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const TColourChain colour(recipe, Develop::LookOf(recipe));
    const QImage whole = Develop::Render(photo, recipe, colour, TRows::Pool);
    for (const QRect &part :
         {QRect(0, 0, 50, 40), QRect(60, 70, 33, 29), QRect(whole.width() - 20, 10, 20, 60)}) {
        const QImage detail = Develop::RenderPart(photo, recipe, colour, part, whole.size());
        QCOMPARE(detail.size(), part.size());
        QVERIFY2(detail.convertToFormat(whole.format()) == whole.copy(part),
                 qPrintable(QString("part %1,%2").arg(part.x()).arg(part.y())));
    }
}

void tst_Operations::vignetteInLinearLight_data()
{
    QTest::addColumn<double>("amount");
    QTest::addColumn<double>("midpoint");
    QTest::addColumn<bool>("deep");
    for (const bool deep : {false, true}) {
        const int bits = deep ? 16 : 8;
        QTest::addRow("darker, %d bits", bits) << -100.0 << 50.0 << deep;
        QTest::addRow("lighter, from the centre, %d bits", bits) << 40.0 << 0.0 << deep;
        QTest::addRow("a little, near the corners, %d bits", bits) << -25.0 << 90.0 << deep;
    }
}

// Inside the midpoint nothing changes; in the corner the light is 2^(2 × amount / 100) times
// what it was; between, it changes steadily outwards. Alpha stays.
void tst_Operations::vignetteInLinearLight()
{
    QFETCH(double, amount);
    QFETCH(double, midpoint);
    QFETCH(bool, deep);
    TRecipe r;
    Operations::SetValue(r, *Operations::FindParameter("vignette"), amount);
    Operations::SetValue(r, *Operations::FindParameter("vignette_midpoint"), midpoint);
    const int w = 300, h = 200;
    QImage grey(w, h, QImage::Format_ARGB32);
    grey.fill(qRgba(100, 100, 100, 255));
    grey.setPixel(w / 2, 0, qRgba(100, 100, 100, 77));
    QImage out = deep ? grey.convertToFormat(QImage::Format_RGBA64) : grey;
    Operations::ApplySpatial(r, out, 1);
    out = out.convertToFormat(QImage::Format_ARGB32);
    const double gain = std::exp2(2 * amount / 100);
    // The corner pixel's centre lies just inside the corner: nearly the whole gain.
    const double corner = Srgb::FromLinear(channelToLinear(100) * gain) * 255;
    QVERIFY2(std::abs(qRed(out.pixel(0, 0)) - corner) <= 1.5,
             qPrintable(QString("%1 for %2").arg(qRed(out.pixel(0, 0))).arg(corner)));
    QCOMPARE(qRed(out.pixel(w - 1, h - 1)), qRed(out.pixel(0, 0))); // about the centre
    QCOMPARE(qRed(out.pixel(w / 2, h / 2)), 100);
    QCOMPARE(qAlpha(out.pixel(w / 2, 0)), 77);
    // Along the diagonal from the corner in: ever nearer what it was, and that inside the
    // midpoint.
    int before = qRed(out.pixel(0, 0));
    for (int i = 0; i <= 100; ++i) {
        const double d = 1 - i / 100.0; // of the way from the centre
        const int x = int((w - 1) / 2.0 * (1 - d)), y = int((h - 1) / 2.0 * (1 - d));
        const int v = qRed(out.pixel(x, y));
        if (d < midpoint / 100 - 0.01)
            QCOMPARE(v, 100);
        QVERIFY(amount < 0 ? v >= before : v <= before);
        QCOMPARE(qGreen(out.pixel(x, y)), v); // a grey stays grey
        before = v;
    }
}

// A midpoint with no amount changes nothing, and is no edit: the photo stays as shot.
void tst_Operations::vignetteAtItsDefaultsIsNoEdit()
{
    TRecipe r;
    Operations::SetValue(r, *Operations::FindParameter("vignette"), 0);
    QVERIFY(r == TRecipe());
    Operations::SetValue(r, *Operations::FindParameter("vignette_midpoint"), 70);
    QVERIFY(!r.Edits());
    Operations::SetValue(r, *Operations::FindParameter("vignette"), -30);
    QVERIFY(r.Edits());
    QVERIFY(r.HasSpatial());
    QVERIFY(!r.AdjustsColour());
    QVERIFY(!r.ChangesGeometry());
    // Pasting the colour brings it, pasting the geometry does not.
    QVERIFY(TRecipe().With(r, {false, true, false}) == r);
    QVERIFY(!TRecipe().With(r, {true, false, true}).HasSpatial());
    // A recipe file of before it had none; it reads as none.
    const TRecipe old =
        Recipes::FromJson(R"({"kind":"lutlook recipe","version":2,"exposure":1})", "old.json");
    QVERIFY(!old.HasSpatial());
}

void tst_Operations::sharpeningLeavesNoHalo_data()
{
    QTest::addColumn<double>("radius");
    QTest::addColumn<bool>("soft"); // the edge blurred as a lens would, or as sharp as can be
    for (const double radius : {0.5, 1.0, 3.0})
        for (const bool soft : {false, true})
            QTest::addRow("radius %.1f, %s edge", radius, soft ? "soft" : "hard") << radius << soft;
}

// A step sharpened at full amount goes no further than a twentieth of the step past either side.
void tst_Operations::sharpeningLeavesNoHalo()
{
    QFETCH(double, radius);
    QFETCH(bool, soft);
    TRecipe r;
    Operations::SetValue(r, *Operations::FindParameter("sharpen"), 100);
    Operations::SetValue(r, *Operations::FindParameter("sharpen_radius"), radius);
    constexpr int Dark = 40, Light = 200;
    QImage step(120, 40, QImage::Format_RGB32);
    for (int x = 0; x < step.width(); ++x) {
        // A soft edge: a ramp over a few pixels.
        const double t = soft ? std::clamp((x - 57) / 6.0, 0.0, 1.0) : x >= 60;
        const int v = int(std::lround(Dark + (Light - Dark) * t));
        for (int y = 0; y < step.height(); ++y)
            step.setPixel(x, y, qRgb(v, v, v));
    }
    QImage out = step;
    Operations::ApplySpatial(r, out, 1);
    if (soft)
        QVERIFY(out != step); // it does sharpen
    const double room = 0.05 * (Light - Dark);
    for (int x = 0; x < out.width(); ++x) {
        const int v = qRed(out.pixel(x, out.height() / 2));
        QVERIFY2(v >= Dark - room - 0.5 && v <= Light + room + 0.5,
                 qPrintable(QString("%1 at x = %2").arg(v).arg(x)));
        QCOMPARE(qGreen(out.pixel(x, out.height() / 2)), v);
    }
}

// Grain on a flat grey (±1 level) is not made grainier.
void tst_Operations::sharpeningLeavesFlatNoise()
{
    TRecipe r;
    Operations::SetValue(r, *Operations::FindParameter("sharpen"), 100);
    QImage flat(200, 200, QImage::Format_RGB32);
    quint32 seed = 12345;
    for (int y = 0; y < flat.height(); ++y)
        for (int x = 0; x < flat.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int v = 128 + int(seed >> 30) - 1; // 127, 128, 129 or 130
            flat.setPixel(x, y, qRgb(v, v, v));
        }
    auto spread = [](const QImage &image) {
        double sum = 0, squares = 0;
        const int n = image.width() * image.height();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int v = qRed(image.pixel(x, y));
                sum += v;
                squares += v * v;
            }
        return std::sqrt(squares / n - (sum / n) * (sum / n));
    };
    QImage out = flat;
    Operations::ApplySpatial(r, out, 1);
    QVERIFY2(spread(out) <= spread(flat) * 1.25,
             qPrintable(QString("%1 against %2").arg(spread(out)).arg(spread(flat))));
}

void tst_Operations::denoiseKeepsEdges_data()
{
    QTest::addColumn<double>("luma");
    QTest::addColumn<double>("colour");
    QTest::addColumn<bool>("colourNoise"); // the noise in the colour only, the luma clean
    QTest::newRow("luma") << 50.0 << 0.0 << false;
    QTest::newRow("both") << 50.0 << 50.0 << false;
    QTest::newRow("colour blotches") << 0.0 << 60.0 << true;
}

// Noise on two flat fields either side of an edge: the fields come out smoother (the noise
// asked for, at least halved), the edge as steep as it was, the luma left alone when only the
// colour is asked for.
void tst_Operations::denoiseKeepsEdges()
{
    QFETCH(double, luma);
    QFETCH(double, colour);
    QFETCH(bool, colourNoise);
    TRecipe r;
    Operations::SetValue(r, *Operations::FindParameter("denoise"), luma);
    Operations::SetValue(r, *Operations::FindParameter("denoise_colour"), colour);
    const int w = 120, h = 80;
    QImage noisy(w, h, QImage::Format_RGB32);
    quint32 seed = 99;
    auto noise = [&seed] { // about ±8 levels
        seed = seed * 1664525u + 1013904223u;
        return int(seed >> 28) - 8;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = x < w / 2 ? 70 : 180;
            if (colourNoise) { // red and blue against each other, the luma kept
                const int n = noise();
                noisy.setPixel(x, y, qRgb(v + n, v - n * 2126 / 7152 + n * 722 / 7152, v - n));
            } else {
                noisy.setPixel(x, y, qRgb(v + noise(), v + noise(), v + noise()));
            }
        }
    QImage out = noisy;
    Operations::ApplySpatial(r, out, 1);
    // The spread of the luma (channel 0) or of red less the luma (1) over a part of a field.
    auto spread = [&](const QImage &image, int channel, int x0, int x1) {
        double sum = 0, squares = 0;
        int n = 0;
        for (int y = 0; y < h; ++y)
            for (int x = x0; x < x1; ++x, ++n) {
                const QRgb p = image.pixel(x, y);
                const double Y = 0.2126 * qRed(p) + 0.7152 * qGreen(p) + 0.0722 * qBlue(p);
                const double v = channel == 0 ? Y : qRed(p) - Y;
                sum += v;
                squares += v * v;
            }
        return std::sqrt(std::max(squares / n - (sum / n) * (sum / n), 0.0));
    };
    for (const auto &[x0, x1] : {std::pair{4, w / 2 - 6}, std::pair{w / 2 + 6, w - 4}})
        for (int channel = 0; channel < 2; ++channel) {
            const double before = spread(noisy, channel, x0, x1),
                         after = spread(out, channel, x0, x1);
            const bool asked = (channel == 0 ? luma : colour) > 0;
            QVERIFY2(asked ? after < before / 2 : after > before * 0.8,
                     qPrintable(QString("%1 of %2: %3 against %4")
                                    .arg(channel == 0 ? "luma" : "colour")
                                    .arg(x0)
                                    .arg(after)
                                    .arg(before)));
        }
    // The edge: the columns beside it keep their sides' levels.
    double left = 0, right = 0;
    for (int y = 0; y < h; ++y) {
        const QRgb a = out.pixel(w / 2 - 1, y), b = out.pixel(w / 2, y);
        left += (qRed(a) + qGreen(a) + qBlue(a)) / 3.0;
        right += (qRed(b) + qGreen(b) + qBlue(b)) / 3.0;
    }
    QVERIFY2(std::abs(left / h - 70) < 6 && std::abs(right / h - 180) < 6,
             qPrintable(QString("%1 and %2").arg(left / h).arg(right / h)));
    // Each pixel is weighed against all its neighbours alike, on every side: the picture
    // turned half a turn comes out as the same picture turned, within a level (the sums'
    // order differs).
    QImage turned = noisy.transformed(QTransform().rotate(180));
    Operations::ApplySpatial(r, turned, 1);
    turned = turned.transformed(QTransform().rotate(180));
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb a = out.pixel(x, y), b = turned.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    QVERIFY2(worst <= 1, qPrintable(QString("%1 levels apart").arg(worst)));
}

// A soft edge, as making a photo smaller leaves one: each level steeper than the one before,
// none past its sides by more than a twentieth of the step; none leaves it as it was. Asked for
// without --long-edge, or by another name, it is a usage error.
void tst_Operations::outputSharpening()
{
    using OutputSharpen::TLevel;
    QImage soft(40, 8, QImage::Format_RGB32);
    for (int x = 0; x < soft.width(); ++x) {
        const int v = 60 + int(std::lround(120 / (1 + std::exp(-(x - 19.5) / 0.5))));
        for (int y = 0; y < soft.height(); ++y)
            soft.setPixel(x, y, qRgb(v, v, v));
    }
    auto steepness = [](const QImage &image) {
        return qGreen(image.pixel(21, 4)) - qGreen(image.pixel(18, 4)); // the shoulders
    };
    QImage none = soft;
    OutputSharpen::Apply(none, OutputSharpen::For(TLevel::Auto, false));
    QVERIFY(none == soft);
    int before = steepness(soft);
    for (const TLevel level : {TLevel::Low, TLevel::Standard, TLevel::High}) {
        QImage out = soft;
        OutputSharpen::Apply(out, level);
        QVERIFY2(steepness(out) > before, qPrintable(QString("%1: %2 after %3")
                                                         .arg(OutputSharpen::NameOf(level))
                                                         .arg(steepness(out))
                                                         .arg(before)));
        before = steepness(out);
        for (int x = 0; x < out.width(); ++x) {
            const int v = qGreen(out.pixel(x, 4));
            QVERIFY2(v >= 60 - 6 && v <= 180 + 6, qPrintable(QString("%1 at %2").arg(v).arg(x)));
        }
    }
    QCOMPARE(OutputSharpen::For(TLevel::Auto, true), TLevel::Standard);
    const QStringList plain{"lutlook-batch", "--look", "warm", "-o", "o.jpg", "i.jpg"};
    const Batch::Parsed alone =
        Batch::ParseOptions(plain + QStringList{"--output-sharpen", "high"});
    QCOMPARE(alone.Error, QString("--output-sharpen goes with --long-edge: it sharpens a photo "
                                  "made smaller"));
    const Batch::Parsed odd =
        Batch::ParseOptions(plain + QStringList{"--long-edge", "100", "--output-sharpen", "crisp"});
    QCOMPARE(odd.Error,
             QString("--output-sharpen must be none, low, standard or high, not 'crisp'"));
    const Batch::Parsed fine =
        Batch::ParseOptions(plain + QStringList{"--long-edge", "100", "--output-sharpen", "low"});
    QVERIFY2(fine.Value, qPrintable(fine.Error));
    QCOMPARE(fine.Value->OutputSharpen, TLevel::Low);
}

// Grain on a grey field: there, the same on a second run, and on a copy made at a quarter of
// the size about as soft as the full picture's seen at that size.
void tst_Operations::grainLooksTheSameSmaller()
{
    TRecipe r;
    Operations::SetValue(r, *Operations::FindParameter("grain"), 60);
    Operations::SetValue(r, *Operations::FindParameter("grain_size"), 0);
    QImage grey(1200, 800, QImage::Format_RGB32);
    grey.fill(qRgb(118, 118, 118));
    QImage full = grey, again = grey, small = grey.scaled(300, 200);
    Operations::ApplySpatial(r, full, 1);
    Operations::ApplySpatial(r, again, 1);
    Operations::ApplySpatial(r, small, 0.25);
    QVERIFY(full == again);
    auto spread = [](const QImage &image) {
        double sum = 0, squares = 0;
        const int n = image.width() * image.height();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int v = qGreen(image.pixel(x, y));
                sum += v;
                squares += v * v;
            }
        return std::sqrt(squares / n - (sum / n) * (sum / n));
    };
    const double seenSmaller =
        spread(full.scaled(300, 200, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    QVERIFY2(spread(full) > 3, qPrintable(QString::number(spread(full))));
    QVERIFY2(spread(small) > seenSmaller * 0.7 && spread(small) < seenSmaller * 1.4,
             qPrintable(QString("%1 against %2 (full size: %3)")
                            .arg(spread(small))
                            .arg(seenSmaller)
                            .arg(spread(full))));
}

void tst_Operations::outOfRangeRefused()
{
    try {
        Recipes::FromJson(R"({"vignette_midpoint": -1})", "r.json");
        QFAIL("a midpoint below 0 was taken");
    } catch (const Exception &e) {
        QCOMPARE(e.Message, QString("r.json: \"vignette_midpoint\" must be from 0 to 100, not -1"));
    }
    const QStringList refused[][2] = {
        {{"--vignette", "101"}, {"--vignette must be a number from -100 to 100, not '101'"}},
        {{"--sharpen", "40,9"},
         {"--sharpen must be a number from 0.5 to 3 after the comma (its radius), not '40,9'"}},
        {{"--sharpen", "40,1,2"}, {"--sharpen must be N[,RADIUS], not '40,1,2'"}},
        {{"--vignette", "10,20"}, {"--vignette must be N, not '10,20'"}},
    };
    for (const auto &[arguments, message] : refused) {
        const Batch::Parsed parsed = Batch::ParseOptions(
            QStringList{"lutlook-batch", "--look", "warm", "-o", "o.jpg", "i.jpg"} + arguments);
        QVERIFY(!parsed.Value);
        QCOMPARE(parsed.Error, message.first());
    }
    // Amount and radius in one.
    const Batch::Parsed both = Batch::ParseOptions(
        {"lutlook-batch", "--look", "warm", "--sharpen", "40,1.5", "-o", "o.jpg", "i.jpg"});
    QVERIFY2(both.Value, qPrintable(both.Error));
    QCOMPARE(Operations::Value(both.Value->Recipe, *Operations::FindParameter("sharpen")), 40.0);
    QCOMPARE(Operations::Value(both.Value->Recipe, *Operations::FindParameter("sharpen_radius")),
             1.5);
}

QTEST_GUILESS_MAIN(tst_Operations)
#include "tst_operations.moc"
