// The edit as a recipe: each colour adjustment against its own formula (written here), the
// whole colour function against its double-precision evaluation, 16 bits kept, no edit giving
// today's bytes, the geometry's exact pixels, straightening levelling a horizon, recipes as
// files, and the batch tool's options.
#include "develop/colourchain.h"
#include "develop/geometry.h"
#include "develop/recipe.h"
#include "develop/render.h"
#include "engine/kernel.h"
#include "engine/looks.h"
#include "engine/pipeline.h"
#include "filehelpers.h"
#include "recipeprint.h"
#include "scenes.h"

#include <QtTest>

#include <cmath>
#include <numeric>
#include <random>

#include <sys/stat.h>

namespace
{
double lin(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double enc(double l)
{
    l = std::clamp(l, 0.0, 1.0);
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}
double luma(double r, double g, double b) // of encoded 0…255 values, in linear light
{
    return 0.2126 * lin(r / 255) + 0.7152 * lin(g / 255) + 0.0722 * lin(b / 255);
}

// Every colour of a 64-step grid of the cube, then every grey.
QImage colourGrid()
{
    QImage image(256, 1024 + 1, QImage::Format_ARGB32_Premultiplied);
    int i = 0;
    for (int b = 0; b < 64; ++b)
        for (int g = 0; g < 64; ++g)
            for (int r = 0; r < 64; ++r, ++i)
                image.setPixel(i % 256, i / 256, qRgb(r * 255 / 63, g * 255 / 63, b * 255 / 63));
    for (int v = 0; v < 256; ++v)
        image.setPixel(v, 1024, qRgb(v, v, v));
    return image;
}

QImage render(const QImage &in, const TRecipe &recipe, const TLookData &look = {})
{
    const TColourChain chain(recipe, look);
    return Develop::Render(in, recipe, chain, TRows::Pool);
}

TLookData builtIn(const char *name)
{
    TLookData look;
    look.Hald = LoadLookupImage(*FindLook(QString::fromLatin1(name)));
    return look;
}

struct Result {
    int code;
    QString err;
};
Result batch(const QStringList &args, const QString &dir)
{
    QByteArray err;
    const int code = runTool(QStringLiteral(LUTLOOK_BATCH), args, dir, &err);
    return {code, QString::fromUtf8(err)};
}

enum class Adjustment { Exposure, Saturation, Contrast, Highlights, Shadows, Neutral, Temperature };
} // namespace

Q_DECLARE_METATYPE(Adjustment)
Q_DECLARE_METATYPE(TRecipe)

class TestDevelop : public QObject
{
    Q_OBJECT

private slots:
    void adjustment_data();
    void adjustment();
    void chainMatchesDoublePrecision_data();
    void chainMatchesDoublePrecision();
    void translucentKeepsItsColour_data();
    void translucentKeepsItsColour();
    void deepKeepsSixteenBits();
    void brightColoursKeepTheirHue_data();
    void brightColoursKeepTheirHue();
    void noEditGivesTodaysBytes();
    void lookStillToLoad_data();
    void lookStillToLoad();
    void lookThatFailsToLoad();
    void geometryExact_data();
    void geometryExact();
    void geometryComposes_data();
    void geometryComposes();
    void olderRecipesRead();
    void colourEditTravels_data();
    void colourEditTravels();
    void straightenLevelsHorizon_data();
    void straightenLevelsHorizon();
    void straightenSameOnEveryPath_data();
    void straightenSameOnEveryPath();
    void colourSameOnEveryPath_data();
    void colourSameOnEveryPath();
    void partIsTheWholesPart_data();
    void partIsTheWholesPart();
    void recipeFile();
    // The batch tool's runs last, this first of them: ThreadSanitizer loses track of the
    // pool's threads once the process has forked, so no pool work follows them.
    void batchRecipeSavedAndApplied();
    void recipeFileFaults_data();
    void recipeFileFaults();
    void batchUsageErrors_data();
    void batchUsageErrors();
};

void TestDevelop::adjustment_data()
{
    QTest::addColumn<Adjustment>("kind");
    QTest::addColumn<double>("amount");
    QTest::newRow("exposure -1.5") << Adjustment::Exposure << -1.5;
    QTest::newRow("exposure +1") << Adjustment::Exposure << 1.0;
    QTest::newRow("exposure +2.3") << Adjustment::Exposure << 2.3;
    QTest::newRow("exposure +5") << Adjustment::Exposure << 5.0;
    QTest::newRow("saturation -100") << Adjustment::Saturation << -100.0;
    QTest::newRow("saturation +60") << Adjustment::Saturation << 60.0;
    QTest::newRow("contrast +70") << Adjustment::Contrast << 70.0;
    QTest::newRow("contrast -50") << Adjustment::Contrast << -50.0;
    QTest::newRow("highlights -100") << Adjustment::Highlights << -100.0;
    QTest::newRow("highlights +60") << Adjustment::Highlights << 60.0;
    QTest::newRow("shadows +100") << Adjustment::Shadows << 100.0;
    QTest::newRow("shadows -60") << Adjustment::Shadows << -60.0;
    QTest::newRow("neutral") << Adjustment::Neutral << 0.0;
    QTest::newRow("temperature +80") << Adjustment::Temperature << 80.0;
}

// Each adjustment alone, rendered at 8 bits, against what it must do.
void TestDevelop::adjustment()
{
    QFETCH(Adjustment, kind);
    QFETCH(double, amount);
    TRecipe r;
    const QRgb picked = qRgb(200, 170, 120); // a warm grey card
    switch (kind) {
    case Adjustment::Exposure:
        r.Exposure = amount;
        break;
    case Adjustment::Saturation:
        r.Saturation = amount;
        break;
    case Adjustment::Contrast:
        r.Contrast = amount;
        break;
    case Adjustment::Highlights:
        r.Highlights = amount;
        break;
    case Adjustment::Shadows:
        r.Shadows = amount;
        break;
    case Adjustment::Neutral:
        r.Neutral = {200.0, 170.0, 120.0};
        break;
    case Adjustment::Temperature:
        r.Temperature = amount;
        break;
    }
    QImage in = colourGrid();
    in.setPixel(255, 255, picked);
    const QImage out = render(in, r);
    QCOMPARE(out.size(), in.size());
    auto greyAt = [&](int v) { return out.pixel(v, 1024); };
    int worst = 0;
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x) {
            const QRgb a = in.pixel(x, y), b = out.pixel(x, y);
            const int ar = qRed(a), ag = qGreen(a), ab = qBlue(a);
            switch (kind) {
            case Adjustment::Exposure: {
                // A colour that stays at or under 80 % linear is exactly 2^EV times the
                // original; a brighter one keeps its hue as it rolls off.
                const double gain = std::exp2(amount);
                const int in3[3] = {ar, ag, ab}, out3[3] = {qRed(b), qGreen(b), qBlue(b)};
                const double top = lin(std::max({ar, ag, ab}) / 255.0) * gain;
                for (int k = 0; k < 3; ++k) {
                    const double l = lin(in3[k] / 255.0) * gain;
                    if (top <= 0.8)
                        worst = std::max(worst, std::abs(out3[k] - int(std::lround(enc(l) * 255))));
                }
                break;
            }
            case Adjustment::Saturation:
                // Luminance kept (within a level's worth at its place), greys unmoved.
                if (amount == -100) {
                    const int grey = int(std::lround(enc(luma(ar, ag, ab)) * 255));
                    worst = std::max({worst, std::abs(qRed(b) - grey), std::abs(qGreen(b) - grey),
                                      std::abs(qBlue(b) - grey)});
                } else {
                    const double before = enc(luma(ar, ag, ab)) * 255,
                                 after = enc(luma(qRed(b), qGreen(b), qBlue(b))) * 255;
                    worst = std::max(worst, int(std::lround(std::abs(before - after) - 0.5)));
                }
                if (ar == ag && ag == ab)
                    QCOMPARE(b, a);
                break;
            default:
                break;
            }
        }
    QVERIFY2(worst <= 1, qPrintable(QString("off by %1 levels").arg(worst)));

    // Along the greys: each curve as it must be.
    for (int v = 1; v < 256; ++v) {
        const QRgb g = greyAt(v);
        if (kind != Adjustment::Neutral && kind != Adjustment::Temperature)
            QVERIFY2(qRed(g) == qGreen(g) && qGreen(g) == qBlue(g), "greys stay grey");
        QVERIFY2(qGreen(g) >= qGreen(greyAt(v - 1)), "monotonic");
    }
    switch (kind) {
    case Adjustment::Contrast:
        QCOMPARE(qGreen(greyAt(118)), 118);
        QCOMPARE(greyAt(0), qRgb(0, 0, 0));
        QCOMPARE(greyAt(255), qRgb(255, 255, 255));
        if (amount > 0)
            QVERIFY(qGreen(greyAt(128)) - qGreen(greyAt(108)) > 24); // steeper at the middle
        break;
    case Adjustment::Highlights:
        for (int v = 0; v <= 63; ++v)
            QCOMPARE(qGreen(greyAt(v)), v); // the shadows kept
        QCOMPARE(qGreen(greyAt(255)), 255);
        QVERIFY(amount < 0 ? qGreen(greyAt(200)) < 195 : qGreen(greyAt(200)) > 205);
        break;
    case Adjustment::Shadows:
        for (int v = 192; v <= 255; ++v)
            QCOMPARE(qGreen(greyAt(v)), v); // the highlights kept
        QCOMPARE(qGreen(greyAt(0)), 0);
        QVERIFY(amount > 0 ? qGreen(greyAt(50)) > 60 : qGreen(greyAt(50)) < 45);
        break;
    case Adjustment::Neutral: {
        // The picked colour becomes grey with its luminance.
        const QRgb p = out.pixel(255, 255);
        const int grey = int(std::lround(enc(luma(200, 170, 120)) * 255));
        QVERIFY2(
            std::abs(qRed(p) - grey) <= 1 && std::abs(qGreen(p) - grey) <= 1 &&
                std::abs(qBlue(p) - grey) <= 1,
            qPrintable(
                QString("%1 %2 %3, not %4").arg(qRed(p)).arg(qGreen(p)).arg(qBlue(p)).arg(grey)));
        break;
    }
    case Adjustment::Temperature: {
        const QRgb g = greyAt(128);
        QVERIFY(qRed(g) > qGreen(g) && qGreen(g) > qBlue(g)); // warmer
        QVERIFY(std::abs(enc(luma(qRed(g), qGreen(g), qBlue(g))) * 255 - 128) < 1.5);
        break;
    }
    default:
        break;
    }
}

void TestDevelop::chainMatchesDoublePrecision_data()
{
    QTest::addColumn<TRecipe>("recipe");
    QTest::addColumn<QString>("look");
    TRecipe tone;
    tone.Exposure = 0.7;
    tone.Temperature = -30;
    tone.Contrast = 40;
    tone.Highlights = -50;
    tone.Shadows = 30;
    TRecipe all = tone;
    all.Saturation = 30;
    all.Vibrance = 40;
    TRecipe grey;
    grey.Saturation = -100;
    grey.Exposure = -0.5;
    TRecipe half = all;
    half.Strength = 60;
    QTest::newRow("tone, chrome") << tone << "chrome";
    QTest::newRow("tone, no look") << tone << "original";
    QTest::newRow("all, warm") << all << "warm";
    QTest::newRow("all, no look") << all << "original";
    QTest::newRow("all at 60 %, landscape") << half << "landscape";
    QTest::newRow("black and white, cool") << grey << "cool";
}

// The one function applied at 8 bits against its evaluation in double precision.
void TestDevelop::chainMatchesDoublePrecision()
{
    QFETCH(TRecipe, recipe);
    QFETCH(QString, look);
    const TLookData data = look == "original" ? TLookData() : builtIn(qPrintable(look));
    const TColourChain chain(recipe, data);
    QImage in = colourGrid();
    std::mt19937 random(3);
    // Enough pixels for the chain to keep every colour it meets in its table.
    QImage extra(1024, 1280, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < extra.height(); ++y)
        for (int x = 0; x < extra.width(); ++x)
            extra.setPixel(x, y, random() | 0xFF000000u);
    for (const QImage &picture : {in, extra}) {
        QImage out = picture;
        QCOMPARE(chain.Apply(out, TRows::Pool), TApplyOutcome::Applied);
        int worst = 0;
        for (int y = 0; y < out.height(); ++y)
            for (int x = 0; x < out.width(); ++x) {
                const QRgb a = picture.pixel(x, y), b = out.pixel(x, y);
                const auto exact =
                    chain.Evaluate({qRed(a) / 255.0, qGreen(a) / 255.0, qBlue(a) / 255.0});
                worst = std::max({worst, std::abs(qRed(b) - int(std::lround(exact[0] * 255))),
                                  std::abs(qGreen(b) - int(std::lround(exact[1] * 255))),
                                  std::abs(qBlue(b) - int(std::lround(exact[2] * 255)))});
            }
        QVERIFY2(worst <= 1, qPrintable(QString("off by %1 levels").arg(worst)));
    }
}

void TestDevelop::translucentKeepsItsColour_data()
{
    QTest::addColumn<TRecipe>("recipe");
    QTest::addColumn<int>("format");
    TRecipe bright; // bright colours roll off as a whole
    bright.Exposure = 0.3;
    bright.Temperature = 10;
    TRecipe saturated = bright;
    saturated.Saturation = 30;
    TRecipe contrast;
    contrast.Contrast = 20;
    for (const auto &[name, recipe] :
         {std::pair{"rolled off", bright}, {"saturated", saturated}, {"contrast", contrast}}) {
        QTest::addRow("%s, straight", name) << recipe << int(QImage::Format_ARGB32);
        QTest::addRow("%s, premultiplied", name)
            << recipe << int(QImage::Format_ARGB32_Premultiplied);
    }
}

// A translucent pixel is given the colour an opaque one of its colour is given, and keeps its
// alpha (a photo with transparency keeps its colours straight).
void TestDevelop::translucentKeepsItsColour()
{
    QFETCH(TRecipe, recipe);
    QFETCH(int, format);
    const TColourChain chain(recipe, builtIn("warm"));
    QImage picture(64, 2, QImage::Format(format));
    const bool straight = format == QImage::Format_ARGB32;
    for (int x = 0; x < 64; ++x) {
        // Premultiplied, the opaque pixel has the colour its translucent one stands for.
        const QRgb translucent = qRgba(250 - x, 60 + 2 * x, 30 + x, 128 + x);
        const QRgb stored = straight ? translucent : qPremultiply(translucent);
        reinterpret_cast<QRgb *>(picture.scanLine(0))[x] =
            straight ? stored | 0xFF000000u : qUnpremultiply(stored) | 0xFF000000u;
        reinterpret_cast<QRgb *>(picture.scanLine(1))[x] = stored;
    }
    QCOMPARE(chain.Apply(picture, TRows::Pool), TApplyOutcome::Applied);
    const QImage out = picture.convertToFormat(QImage::Format_ARGB32);
    int worst = 0;
    for (int x = 0; x < 64; ++x) {
        const QRgb opaque = out.pixel(x, 0), translucent = out.pixel(x, 1);
        QCOMPARE(qAlpha(translucent), 128 + x);
        worst = std::max({worst, std::abs(qRed(opaque) - qRed(translucent)),
                          std::abs(qGreen(opaque) - qGreen(translucent)),
                          std::abs(qBlue(opaque) - qBlue(translucent))});
    }
    // Premultiplied, a translucent colour is held less finely than an opaque one.
    QVERIFY2(worst <= (straight ? 0 : 1), qPrintable(QString("off by %1 levels").arg(worst)));
}

// A 16-bit picture keeps 16-bit precision: exposure alone within a quarter of an 8-bit level.
void TestDevelop::deepKeepsSixteenBits()
{
    QImage deep(256, 256, QImage::Format_RGBA64);
    for (int i = 0; i < 65536; ++i) {
        const quint16 v = quint16(i);
        reinterpret_cast<QRgba64 *>(deep.scanLine(i / 256))[i % 256] =
            QRgba64::fromRgba64(v, quint16(65535 - v), v, 65535);
    }
    TRecipe r;
    r.Exposure = 1.3;
    const QImage out = render(deep, r);
    QCOMPARE(out.format(), QImage::Format_RGBA64);
    double worst = 0;
    for (int i = 0; i < 65536; ++i) {
        const QRgba64 p = reinterpret_cast<const QRgba64 *>(out.constScanLine(i / 256))[i % 256];
        const double l = lin(i / 65535.0) * std::exp2(1.3);
        if (lin(std::max(i, 65535 - i) / 65535.0) * std::exp2(1.3) <= 0.8)
            worst = std::max(worst, std::abs(p.red() / 65535.0 - enc(l)) * 255);
    }
    QVERIFY2(worst <= 0.25, qPrintable(QString("%1 of a level").arg(worst)));
}

void TestDevelop::brightColoursKeepTheirHue_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<double>("exposure");
    QTest::addColumn<bool>("deep");
    for (const bool deep : {false, true})
        for (const double ev : {1.0, 2.5}) {
            const int bits = deep ? 16 : 8;
            QTest::addRow("orange +%.1f EV, %d bits", ev, bits)
                << QColor(255, 160, 40) << ev << deep;
            QTest::addRow("yellow +%.1f EV, %d bits", ev, bits)
                << QColor(240, 200, 60) << ev << deep;
            QTest::addRow("sky +%.1f EV, %d bits", ev, bits) << QColor(150, 200, 250) << ev << deep;
            QTest::addRow("pink +%.1f EV, %d bits", ev, bits)
                << QColor(250, 120, 180) << ev << deep;
        }
}

// A bright colour made brighter rolls off towards white as a whole: its hue stays (an orange
// turned yellow when each channel rolled off alone).
void TestDevelop::brightColoursKeepTheirHue()
{
    QFETCH(QColor, colour);
    QFETCH(double, exposure);
    QFETCH(bool, deep);
    TRecipe r;
    r.Exposure = exposure;
    QImage in(4, 4, QImage::Format_ARGB32_Premultiplied);
    in.fill(colour);
    const QImage out = render(deep ? in.convertToFormat(QImage::Format_RGBA64) : in, r)
                           .convertToFormat(QImage::Format_ARGB32);
    const QColor got = out.pixelColor(1, 1);
    QVERIFY2(std::abs(got.hsvHueF() - colour.hsvHueF()) * 360 < 3,
             qPrintable(QString("hue %1° became %2° (%3, %4, %5)")
                            .arg(colour.hsvHueF() * 360)
                            .arg(got.hsvHueF() * 360)
                            .arg(got.red())
                            .arg(got.green())
                            .arg(got.blue())));
    QVERIFY(got.valueF() >= colour.valueF()); // brighter, or white's edge
    // The chain in double precision agrees.
    const TColourChain chain(r, TLookData());
    const Adjust::TColour reference =
        chain.Evaluate({colour.redF(), colour.greenF(), colour.blueF()});
    QVERIFY(std::abs(reference[0] * 255 - got.red()) <= 1.5);
    QVERIFY(std::abs(reference[1] * 255 - got.green()) <= 1.5);
    QVERIFY(std::abs(reference[2] * 255 - got.blue()) <= 1.5);
}

// No adjustment: the look as the engine has always applied it, byte for byte.
void TestDevelop::noEditGivesTodaysBytes()
{
    QImage in(300, 200, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(11);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x)
            in.setPixel(x, y, random() | 0xFF000000u);
    const TLookData look = builtIn("chrome");
    for (int strength : {100, 37}) {
        TRecipe r;
        r.Strength = strength;
        TBitmap today;
        today.SetImage(in);
        ApplyLookAt(today, look, strength, TRows::Pool);
        QCOMPARE(render(in, r, look), today.Image());
    }
}

void TestDevelop::lookStillToLoad_data()
{
    QTest::addColumn<TRecipe>("recipe");
    TRecipe half;
    half.Strength = 40;
    TRecipe tone;
    tone.Exposure = 0.6;
    tone.Contrast = 30;
    TRecipe vivid = tone;
    vivid.Vibrance = 35;
    QTest::newRow("look alone") << TRecipe();
    QTest::newRow("at 40 %") << half;
    QTest::newRow("with tone") << tone;
    QTest::newRow("with vibrance") << vivid;
}

// A chain whose look is loaded on a thread of its own gives what the chain given the look
// gives: at 8 bits (on the pool and on the caller) and at 16, and in double precision.
void TestDevelop::lookStillToLoad()
{
    QFETCH(TRecipe, recipe);
    const TColourChain given(recipe, builtIn("warm"));
    const TColourChain toLoad(recipe, [] { return builtIn("warm"); });
    const QImage in = colourGrid();
    for (TRows rows : {TRows::Pool, TRows::Caller}) {
        QImage a = in, b = in;
        QCOMPARE(toLoad.Apply(b, rows), given.Apply(a, rows));
        QCOMPARE(b, a);
    }
    QImage deepA = in.convertToFormat(QImage::Format_RGBA64), deepB = deepA;
    given.ApplyDeep(deepA);
    toLoad.ApplyDeep(deepB);
    QCOMPARE(deepB, deepA);
    const Adjust::TColour colour{0.2, 0.5, 0.9};
    QCOMPARE(toLoad.Evaluate(colour), given.Evaluate(colour));
}

// What the loading throws, the chain's first use throws (and each use after it), the picture
// left as it was.
void TestDevelop::lookThatFailsToLoad()
{
    const TColourChain chain(TRecipe(), []() -> TLookData {
        throw Exception(QStringLiteral("Cannot load warm.png: it is damaged"));
    });
    const QImage in = colourGrid();
    for (int attempt = 0; attempt < 2; ++attempt) {
        QImage out = in;
        try {
            chain.Apply(out, TRows::Pool);
            QFAIL("no failure");
        } catch (const Exception &e) {
            QCOMPARE(e.Message, QStringLiteral("Cannot load warm.png: it is damaged"));
        }
        QCOMPARE(out, in);
    }
}

void TestDevelop::geometryExact_data()
{
    QTest::addColumn<int>("turns");
    QTest::addColumn<bool>("flip");
    QTest::addColumn<QRect>("crop");
    for (int turns = 0; turns < 4; ++turns)
        for (bool flip : {false, true}) {
            QTest::addRow("%d° %s", turns * 90, flip ? "flipped" : "") << turns << flip << QRect();
            QTest::addRow("%d° %s cropped", turns * 90, flip ? "flipped" : "")
                << turns << flip << QRect(3, 5, 11, 7);
        }
}

// Turns, mirror and crop move pixels and never change them.
void TestDevelop::geometryExact()
{
    QFETCH(int, turns);
    QFETCH(bool, flip);
    QFETCH(QRect, crop);
    const int W = 23, H = 17;
    QImage in(W, H, QImage::Format_ARGB32);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            in.setPixel(x, y, qRgba(x * 11, y * 13, (x * y) % 256, 255 - x));
    TRecipe r;
    r.Turns = turns;
    r.Flip = flip;
    if (!crop.isNull()) {
        // A crop of the picture as turned and mirrored.
        r.Crop = crop;
        r.CropTurns = turns;
        r.CropFlip = flip;
    }
    const QImage out = Geometry::Apply(in, r);
    const QSize turned = turns % 2 ? QSize(H, W) : QSize(W, H);
    const QRect kept = crop.isNull() ? QRect(QPoint(0, 0), turned) : crop;
    QCOMPARE(out.size(), kept.size());
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            // Where the pixel was: undo the mirror, then the clockwise turns.
            int tx = x + kept.x(), ty = y + kept.y();
            if (flip)
                tx = turned.width() - 1 - tx;
            int sx = tx, sy = ty;
            switch (turns) {
            case 1:
                sx = ty, sy = H - 1 - tx;
                break;
            case 2:
                sx = W - 1 - tx, sy = H - 1 - ty;
                break;
            case 3:
                sx = W - 1 - ty, sy = tx;
                break;
            }
            QCOMPARE(out.pixel(x, y), in.pixel(sx, sy));
        }
}

void TestDevelop::geometryComposes_data()
{
    QTest::addColumn<double>("degrees");
    QTest::addColumn<int>("turns");
    QTest::addColumn<bool>("flip");
    QTest::addColumn<QString>("steps"); // r: turn right, l: turn left, m: mirror
    for (double degrees : {0.0, 4.1})
        for (int turns : {0, 1, 2, 3})
            for (bool flip : {false, true})
                for (const char *steps : {"m", "r", "l", "mr", "rm", "rrm", "mlm"})
                    QTest::addRow("%g° %d%s %s", degrees, turns * 90, flip ? " mirrored" : "",
                                  steps)
                        << degrees << turns << flip << QString::fromLatin1(steps);
}

// A crop chosen on the picture as the view shows it, then turns and mirrors: the result is the
// picture that was shown, turned and mirrored as the user asked (the crop kept, a level
// horizon level), never straightened twice or cropped afresh.
void TestDevelop::geometryComposes()
{
    QFETCH(double, degrees);
    QFETCH(int, turns);
    QFETCH(bool, flip);
    QFETCH(QString, steps);
    const int W = 61, H = 43;
    QImage in(W, H, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            in.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) % 256));
    TRecipe r;
    r.Straighten = degrees;
    r.Turns = turns;
    r.Flip = flip;
    // Chosen in the view: of the picture turned and mirrored as it is now.
    r.Crop = turns % 2 ? QRect(9, 14, 20, 27) : QRect(14, 9, 27, 20);
    r.CropTurns = turns;
    r.CropFlip = flip;
    r.CropFrame = Geometry::Turned(in.size(), turns);
    QImage expected = Geometry::Apply(in, r);
    for (const QChar step : steps) {
        if (step == 'm') {
            r = Geometry::Mirrored(r);
            expected = expected.mirrored(true, false);
        } else {
            const int q = step == 'r' ? 1 : -1;
            r = Geometry::TurnedBy(r, q);
            expected = expected.transformed(QTransform().rotate(90 * q));
        }
    }
    const QImage out = Geometry::Apply(in, r);
    QCOMPARE(out.size(), expected.size());
    // Straightened pixels are filtered: mirrored, their sums may round the other way.
    int worst = 0;
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const QRgb a = out.pixel(x, y), b = expected.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b))});
        }
    QVERIFY2(worst <= (degrees == 0 ? 0 : 1), qPrintable(QString::number(worst)));
    // Written and read back, the recipe gives the same.
    QCOMPARE(Recipes::FromJson(Recipes::ToJson(r), "r.json"), r);
}

// A recipe of the version that turned and mirrored before straightening and cropping gives the
// picture it gave.
void TestDevelop::olderRecipesRead()
{
    {
        // A look file named relative to the recipe is beside it, wherever the recipe is read
        // from; a pipe is not read at all (nothing would ever come).
        QTemporaryDir dir;
        QDir().mkpath(dir.filePath("recipes/looks"));
        writeFile(dir.filePath("recipes/r.json"), R"({"look_file": "looks/film.cube"})");
        QCOMPARE(Recipes::Read(dir.filePath("recipes/r.json")).LookFile,
                 dir.filePath("recipes/looks/film.cube"));
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath("pipe.json")).constData(), 0600), 0);
        try {
            Recipes::Read(dir.filePath("pipe.json"));
            QFAIL("a pipe read as a recipe");
        } catch (const Exception &e) {
            QVERIFY2(e.Message.contains("not a regular file"), qPrintable(e.Message));
        }
    }
    const TRecipe r = Recipes::FromJson(R"({"kind": "lutlook recipe", "version": 1, "turn": 90,
        "flip": true, "straighten": 3, "crop": [4, 6, 20, 30]})",
                                        "old.json");
    QCOMPARE(r.Straighten, -3.0);
    QCOMPARE(r.CropTurns, 1);
    QVERIFY(r.CropFlip);
    QImage in(50, 40, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x)
            in.setPixel(x, y, qRgb(x * 5, y * 6, (x + y) * 2));
    // As it was made then: turned, mirrored, straightened 3°, cropped.
    const QImage turned = in.transformed(QTransform().rotate(90)).mirrored(true, false);
    const QImage then = Geometry::Straightened(turned, 3, QRectF(4, 6, 20, 30), QSize(20, 30));
    QCOMPARE(Geometry::Apply(in, r), then);
}

// The edit's whole colour written as a look: another program applying the .cube gives the
// render's colours (here the tool itself through --lut); what a look cannot hold is said.
void TestDevelop::colourEditTravels_data()
{
    QTest::addColumn<QStringList>("edit");
    QTest::addColumn<QString>("size");
    QTest::newRow("exposure") << QStringList{"--exposure", "0.4"} << "65";
    QTest::newRow("contrast") << QStringList{"--contrast", "20"} << "65";
    QTest::newRow("white balance") << QStringList{"--temperature", "-15", "--tint", "10"} << "65";
    // Saturation in linear light is steep next to black: the finer table follows it.
    QTest::newRow("saturation") << QStringList{"--saturation", "25"} << "129";
    QTest::newRow("vibrance") << QStringList{"--vibrance", "30"} << "65";
    QTest::newRow("all") << QStringList{"--exposure",    "0.4", "--contrast",   "20",
                                        "--temperature", "-15", "--saturation", "25",
                                        "--vibrance",    "10",  "--shadows",    "20"}
                         << "129";
}

void TestDevelop::colourEditTravels()
{
    QFETCH(QStringList, edit);
    QFETCH(QString, size);
    edit << "--look"
         << "warm"
         << "--strength"
         << "80";
    QTemporaryDir dir;
    // Photo-like: a market's colours, flowers' saturated ones, a night's dark ones.
    QImage in(3 * 160, 120, QImage::Format_RGB32);
    {
        QPainter painter(&in);
        int x = 0;
        for (Scenes::Kind kind :
             {Scenes::Kind::Market, Scenes::Kind::Flowers, Scenes::Kind::Night}) {
            painter.drawImage(x, 0, Scenes::Make(kind, 160, 120));
            x += 160;
        }
    }
    QVERIFY(in.save(dir.filePath("in.png")));
    const Result exported =
        batch(edit + QStringList{"--turn", "90", "--export-look", "edit.cube", "--cube-size", size},
              dir.path());
    QCOMPARE(exported.code, 0);
    QVERIFY2(exported.err.contains("edit.cube holds the edit's colour only"),
             qPrintable(exported.err));
    QCOMPARE(batch(edit + QStringList{"-o", "direct.png", "in.png"}, dir.path()).code, 0);
    QCOMPARE(batch({"--lut", "edit.cube", "-o", "cube.png", "in.png"}, dir.path()).code, 0);
    const QImage direct = QImage(dir.filePath("direct.png")).convertToFormat(QImage::Format_RGB32);
    const QImage cube = QImage(dir.filePath("cube.png")).convertToFormat(QImage::Format_RGB32);
    QCOMPARE(cube.size(), direct.size());
    std::vector<int> differences;
    for (int y = 0; y < direct.height(); ++y)
        for (int x = 0; x < direct.width(); ++x) {
            const QRgb a = direct.pixel(x, y), b = cube.pixel(x, y);
            for (int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)})
                differences.push_back(std::abs(d));
        }
    std::sort(differences.begin(), differences.end());
    const double mean =
        std::accumulate(differences.begin(), differences.end(), 0.0) / double(differences.size());
    const int p999 = differences[differences.size() * 999 / 1000];
    QVERIFY2(mean <= 0.75 && p999 <= 2,
             qPrintable(QString("mean %1, 99.9th percentile %2").arg(mean).arg(p999)));
}

void TestDevelop::straightenLevelsHorizon_data()
{
    QTest::addColumn<double>("degrees");
    QTest::newRow("3°") << 3.0;
    QTest::newRow("-7.5°") << -7.5;
    QTest::newRow("20°") << 20.0;
}

// A horizon rising by the angle to the right comes out level, with no empty corner, and the
// edge as sharp as drawn.
void TestDevelop::straightenLevelsHorizon()
{
    QFETCH(double, degrees);
    const int W = 900, H = 600;
    QImage in(W, H, QImage::Format_ARGB32_Premultiplied);
    const double t = std::tan(degrees * M_PI / 180);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Sky above the line through the centre, ground below, with a little texture.
            const double horizon = H / 2.0 - (x + 0.5 - W / 2.0) * t;
            const bool sky = y + 0.5 < horizon;
            in.setPixel(x, y, sky ? qRgb(60, 90, 200 + (x % 3)) : qRgb(200, 190, 120 + (y % 3)));
        }
    TRecipe r;
    r.Straighten = degrees;
    const QImage out = render(in, r);
    const QRect crop = Geometry::CropOf(r, in.size());
    QCOMPARE(out.size(), crop.size());
    QVERIFY(Geometry::Inside(QRectF(crop), in.size(), degrees));
    // Little is lost: the largest part of the same proportions.
    const double c = std::cos(degrees * M_PI / 180), s = std::abs(std::sin(degrees * M_PI / 180));
    QVERIFY(crop.width() >= int(W * std::min(W / (W * c + H * s), H / (W * s + H * c))) - 3);
    // Where the sky ends, in columns near both sides: the same row, and a sharp step.
    auto horizonAt = [&](int x) {
        for (int y = 1; y < out.height(); ++y)
            if (qBlue(out.pixel(x, y)) < 160)
                return y;
        return -1;
    };
    const int left = horizonAt(5), right = horizonAt(out.width() - 6);
    QVERIFY2(std::abs(left - right) <= 1, qPrintable(QString("%1 and %2").arg(left).arg(right)));
    QVERIFY(std::abs(left - out.height() / 2) <= 2);
    // Sharp: from sky to ground within three rows.
    const int x = out.width() / 2, y = horizonAt(x);
    QVERIFY(qBlue(out.pixel(x, y - 2)) > 190 && qBlue(out.pixel(x, y + 1)) < 130);
}

void TestDevelop::straightenSameOnEveryPath_data()
{
    QTest::addColumn<double>("degrees");
    QTest::addColumn<QRect>("crop");
    QTest::addColumn<bool>("translucent");
    for (const double degrees : {3.0, -7.3, 0.2, 0.01, 12.0, 45.0, -45.0})
        QTest::addRow("%g°", degrees) << degrees << QRect() << false;
    QTest::newRow("-30°, cropped") << -30.0 << QRect(31, 17, 97, 61) << false;
    QTest::newRow("5°, translucent") << 5.0 << QRect() << true;
}

// The processor's wider paths (two pixels at a time, four) give the one-pixel path's bytes.
void TestDevelop::straightenSameOnEveryPath()
{
    QFETCH(double, degrees);
    QFETCH(QRect, crop);
    QFETCH(bool, translucent);
    QImage in = Scenes::Make(Scenes::Kind::Market, 301, 207)
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (translucent)
        for (int y = 0; y < in.height(); ++y)
            for (int x = 0; x < in.width(); ++x) {
                const QRgb c = in.pixel(x, y);
                in.setPixel(x, y,
                            qPremultiply(qRgba(qRed(c), qGreen(c), qBlue(c), (x * 7 + y) % 256)));
            }
    TRecipe r;
    r.Straighten = degrees;
    if (crop.isValid())
        r.Crop = crop;
    const HaldKernel::Variant best = HaldKernel::Current();
    HaldKernel::Use(HaldKernel::Variant::Scalar);
    const QImage expected = Geometry::Apply(in, r);
    for (const HaldKernel::Variant v : HaldKernel::SupportedVariants()) {
        HaldKernel::Use(v);
        const QImage got = Geometry::Apply(in, r);
        HaldKernel::Use(best);
        QVERIFY2(got == expected, HaldKernel::Name(v));
    }
}

void TestDevelop::colourSameOnEveryPath_data()
{
    QTest::addColumn<TRecipe>("recipe");
    QTest::addColumn<bool>("inParts");
    TRecipe mixed; // vibrance and saturation, and bright colours rolled off
    mixed.Look = "chrome";
    mixed.Exposure = 0.3;
    mixed.Contrast = 15;
    mixed.Highlights = -10;
    mixed.Saturation = 20;
    mixed.Vibrance = 10;
    TRecipe rolled = mixed; // the roll-off alone mixes the channels
    rolled.Saturation = rolled.Vibrance = 0;
    rolled.Exposure = 1.2;
    QTest::newRow("saturation, as a whole picture") << mixed << false;
    QTest::newRow("saturation, in parts") << mixed << true;
    QTest::newRow("roll-off, in parts") << rolled << true;
}

// The colour edit's wider paths (its table read eight and sixteen pixels at a time, its colours
// worked out eight at a time) give the one-pixel path's bytes, on a picture big enough for the
// table and of a width that leaves a few pixels over.
void TestDevelop::colourSameOnEveryPath()
{
    QFETCH(TRecipe, recipe);
    QFETCH(bool, inParts);
    const QImage in = Scenes::Make(Scenes::Kind::Market, 1021, 1100)
                          .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    auto coloured = [&] {
        const TColourChain chain(recipe, builtIn("chrome"));
        QImage out = in.copy();
        if (inParts)
            chain.Expect(std::size_t(in.width()) * std::size_t(in.height()));
        for (int y = 0; y < out.height(); y += 64) {
            QImage part(out.bits() + y * out.bytesPerLine(), out.width(),
                        std::min(64, out.height() - y), out.bytesPerLine(), out.format());
            if (inParts)
                chain.ApplyPart(part, TRows::Pool);
            else
                chain.Apply(part, TRows::Pool);
        }
        return out;
    };
    const HaldKernel::Variant best = HaldKernel::Current();
    HaldKernel::Use(HaldKernel::Variant::Scalar);
    const QImage expected = coloured();
    for (const HaldKernel::Variant v : HaldKernel::SupportedVariants()) {
        HaldKernel::Use(v);
        const QImage got = coloured();
        HaldKernel::Use(best);
        QVERIFY2(got == expected, HaldKernel::Name(v));
    }
    QVERIFY(expected != in);
}

void TestDevelop::partIsTheWholesPart_data()
{
    QTest::addColumn<TRecipe>("recipe");
    QTest::addColumn<QRect>("part");
    TRecipe turned;
    turned.Turns = 1;
    turned.Flip = true;
    turned.Crop = QRect(7, 9, 150, 200);
    TRecipe straight;
    straight.Straighten = 6.5;
    TRecipe both = turned;
    both.Straighten = -11;
    both.Crop.reset();
    both.Turns = 3;
    QTest::newRow("turned, mirrored, cropped") << turned << QRect(20, 30, 61, 47);
    QTest::newRow("straightened") << straight << QRect(0, 0, 90, 70);
    QTest::newRow("straightened, far corner") << straight << QRect(150, 80, 64, 50);
    QTest::newRow("turned and straightened") << both << QRect(33, 100, 50, 80);
}

// A zoomed view's detail is made from the part of the photo it needs: the same pixels as the
// whole render there.
void TestDevelop::partIsTheWholesPart()
{
    QFETCH(TRecipe, recipe);
    QFETCH(QRect, part);
    QImage photo(320, 240, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(5);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, random() | 0xFF000000u);
    const QImage whole = Geometry::Apply(photo, recipe);
    QVERIFY(QRect(QPoint(0, 0), whole.size()).contains(part));
    QCOMPARE(Geometry::Part(photo, recipe, part), whole.copy(part));
}

void TestDevelop::recipeFile()
{
    QTemporaryDir dir;
    TRecipe r;
    r.Turns = 3;
    r.Flip = true;
    r.Straighten = -2.25;
    r.Crop = QRect(10, 20, 300, 200);
    r.Exposure = -1.5;
    r.Neutral = {{120.5, 128, 140}};
    r.Saturation = -100;
    r.LookFile = dir.filePath("mine.cube");
    r.Look.clear();
    r.Strength = 40;
    const QString name = dir.filePath("edit.json");
    Recipes::Write(name, r);
    QCOMPARE(Recipes::Read(name), r);
    QVERIFY(readFile(name).contains("\"exposure\": -1.5"));
    QVERIFY(!(Recipes::Read(name) == TRecipe()));
    // A recipe of nothing but a look leaves the rest as shot.
    writeFile(name, R"({"look": "warm"})");
    TRecipe warm;
    warm.Look = "warm";
    QCOMPARE(Recipes::Read(name), warm);
}

void TestDevelop::recipeFileFaults_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("said");
    QTest::newRow("not JSON") << QByteArray("{exposure: 1") << "not a recipe";
    QTest::newRow("a list") << QByteArray("[1, 2]") << "not a recipe";
    QTest::newRow("out of range") << QByteArray(R"({"exposure": 7})")
                                  << "\"exposure\" must be from -5 to 5";
    QTest::newRow("text for a number")
        << QByteArray(R"({"contrast": "high"})") << "\"contrast\" must be a number";
    QTest::newRow("odd turn") << QByteArray(R"({"turn": 45})")
                              << "\"turn\" must be 0, 90, 180 or 270";
    QTest::newRow("short crop") << QByteArray(R"({"crop": [1, 2, 3]})") << "\"crop\" must be";
    QTest::newRow("empty crop") << QByteArray(R"({"crop": [1, 2, 0, 3]})") << "\"crop\" must be";
    QTest::newRow("crop past 2^31")
        << QByteArray(R"({"crop": [2147483647, 0, 10, 10]})") << "within 1073741824 pixels";
    QTest::newRow("unknown part") << QByteArray(R"({"clarity": 3})") << "\"clarity\" is not a part";
    QTest::newRow("on or off as a number")
        << QByteArray(R"({"lens": 1})") << "\"lens\" must be true or false";
    QTest::newRow("a lens without a name") << QByteArray(R"({"lens": true, "lens_model": " "})")
                                           << "\"lens_model\" must be a lens's name";
    QTest::newRow("a part twice") << QByteArray(
                                         R"({"exposure": 1, "look": "warm", "exposure": -2})")
                                  << "\"exposure\" is given twice";
    QTest::newRow("a part twice, spelt otherwise")
        << QByteArray(R"({"tint": 1, "t\u0069nt": 2})") << "\"tint\" is given twice";
    QTest::newRow("strength") << QByteArray(R"({"strength": 100.5})") << "\"strength\" must be";
    QTest::newRow("other program's")
        << QByteArray(R"({"kind": "darktable"})") << "not a lutlook recipe";
}

void TestDevelop::recipeFileFaults()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString name = dir.filePath("bad.json");
    writeFile(name, json);
    try {
        Recipes::Read(name);
        QFAIL("read");
    } catch (const Exception &e) {
        QVERIFY2(e.Message.startsWith(name + ": ") && e.Message.contains(said),
                 qPrintable(e.Message));
    }
    // The batch tool: a usage error naming the file, nothing written.
    writeFile(dir.filePath("in.png"), QByteArray());
    QImage(8, 8, QImage::Format_RGB32).save(dir.filePath("in.png"));
    const Result result = batch({"--recipe", name, "-o", "out.png", "in.png"}, dir.path());
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(said) && result.err.contains("bad.json"), qPrintable(result.err));
    QVERIFY(!QFile::exists(dir.filePath("out.png")));
}

void TestDevelop::batchUsageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said");
    QTest::newRow("exposure") << QStringList{"--exposure", "-6"}
                              << "--exposure must be a number from -5 to 5, not '-6'";
    QTest::newRow("exposure text") << QStringList{"--exposure", "bright"} << "--exposure must be";
    QTest::newRow("contrast") << QStringList{"--contrast", "150"}
                              << "--contrast must be a number from -100 to 100";
    QTest::newRow("turn") << QStringList{"--turn", "45"}
                          << "--turn must be 90, 180 or 270, not '45'";
    QTest::newRow("straighten") << QStringList{"--straighten", "50"}
                                << "--straighten must be a number from -45 to 45";
    QTest::newRow("crop") << QStringList{"--crop", "1,2,3"} << "--crop must be X,Y,W,H";
    QTest::newRow("crop size") << QStringList{"--crop", "0,0,0,10"}
                               << "width and height of at least 1";
    QTest::newRow("crop off the photo")
        << QStringList{"--crop", "400,0,10,10"}
        << "in.png: the crop of --crop, 400,0,10,10 lies outside the picture (8 × 8)";
    QTest::newRow("crop partly off")
        << QStringList{"--crop", "6,6,4,4"} << "6,6,4,4 lies partly outside the picture (8 × 8)";
    QTest::newRow("crop past 2^31")
        << QStringList{"--crop", "1073741824,0,1073741824,10"} << "within 1073741824 pixels";
    QTest::newRow("recipe's crop off the photo")
        << QStringList{"--recipe", "crop.json"}
        << "the crop of --recipe crop.json, 20,0,4,4 lies outside the picture";
    QTest::newRow("neutral") << QStringList{"--neutral", "300,1,1"} << "--neutral must be R,G,B";
    QTest::newRow("missing recipe")
        << QStringList{"--recipe", "none.json"} << "none.json: cannot be read";
}

void TestDevelop::batchUsageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QImage(8, 8, QImage::Format_RGB32).save(dir.filePath("in.png"));
    writeFile(dir.filePath("crop.json"), R"({"crop": [20, 0, 4, 4]})");
    const Result result = batch(
        QStringList{"--look", "warm"} + args + QStringList{"-o", "out.png", "in.png"}, dir.path());
    QCOMPARE(result.code, 2);
    QVERIFY2(result.err.contains(said), qPrintable(result.err));
    QVERIFY(!QFile::exists(dir.filePath("out.png")));
}

// The options written as a recipe and the recipe applied give the same file; negative values
// are read as values; the saved photo has the recipe's size.
void TestDevelop::batchRecipeSavedAndApplied()
{
    QTemporaryDir dir;
    QImage in(320, 200, QImage::Format_RGB32);
    for (int y = 0; y < in.height(); ++y)
        for (int x = 0; x < in.width(); ++x)
            in.setPixel(x, y, qRgb(x % 256, y, (x + y) % 256));
    QVERIFY(in.save(dir.filePath("in.png")));
    TRecipe expected;
    expected.Look = "chrome";
    expected.Strength = 70;
    expected.Exposure = -1.5;
    expected.Tint = -20;
    expected.Vibrance = 30;
    expected.Turns = 1;
    expected.Flip = true;
    expected.Straighten = -4;
    expected.Crop = QRect(10, 20, 150, 250);
    expected.CropTurns = 1; // of the turned picture, before the mirror
    // The render path itself, before the batch tool runs (ThreadSanitizer loses track of the
    // pool's threads once the process has forked).
    const TColourChain chain(expected, builtIn("chrome"));
    const QImage rendered = Develop::Render(in.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                                            expected, chain, TRows::Pool)
                                .convertToFormat(QImage::Format_RGB32);
    const QStringList edit{"--look", "chrome",       "--strength", "70",     "--exposure",   "-1.5",
                           "--tint", "-20",          "--vibrance", "30",     "--turn",       "90",
                           "--flip", "--straighten", "-4",         "--crop", "10,20,150,250"};
    QCOMPARE(batch(edit + QStringList{"--save-recipe", "edit.json"}, dir.path()).code, 0);
    QCOMPARE(batch(edit + QStringList{"-o", "direct.png", "in.png"}, dir.path()).code, 0);
    QCOMPARE(batch({"--recipe", "edit.json", "-o", "recipe.png", "in.png"}, dir.path()).code, 0);
    const TRecipe saved = Recipes::Read(dir.filePath("edit.json"));
    QCOMPARE(saved.Exposure, -1.5);
    QCOMPARE(saved.Tint, -20.0);
    QCOMPARE(saved.Turns, 1);
    QCOMPARE(saved.Strength, 70);
    QCOMPARE(saved, expected);
    QCOMPARE(readFile(dir.filePath("recipe.png")), readFile(dir.filePath("direct.png")));
    const QImage out(dir.filePath("direct.png"));
    QCOMPARE(out.size(), Geometry::CropOf(saved, in.size()).size());
    QCOMPARE(out.convertToFormat(QImage::Format_RGB32), rendered);
}

QTEST_GUILESS_MAIN(TestDevelop)
#include "tst_develop.moc"
