// The main window at its designed size: layout, start state, the embedded pictures, and
// how pictures are fitted, centred, turned and clamped in the view.

#include "core/resources.h"
#include "engine/haldclut.h"
#include "fixture.h"

#include <QImageReader>

// Holds the main window to fixed numbers: where its controls sit, what state it starts in, and
// where a picture lands when it is opened, turned, zoomed or clamped. A window test builds a fresh
// FormFixture, drives the form through its handlers or writes its state through access(), then
// reads positions and state back. Slots ending in _data fill a table, and Qt Test runs the slot of
// the same name once per row. The remaining tests need no window: they read the embedded PNG files
// byte by byte, or send single pixels through a look and compare colours.
class tst_Form : public QObject
{
    Q_OBJECT

private slots:
    void layoutAtDesignedSize();
    void startState();
    void placement_data();
    void placement();
    void displayPreviewOfSameLargePicture();
    void quarterTurnOfSample();
    void zoomedRenderingIsCentredWithoutOffsets();
    void clamp_data();
    void clamp();
    void pictureWithoutPixels();
    void resources_data();
    void resources();
    void landscapeSoftensSkin_data();
    void landscapeSoftensSkin();
    void warmKeepsHighlightDetail();
    void formDestroyFreesPreviews();
};

// A failed QCOMPARE returns from this helper only, so the calling test is marked failed but goes
// on to its next line. Expected values can be fractions, as the controls hold float positions.
static void compareRect(const TControl *c, float x, float y, float w, float h)
{
    QCOMPARE(c->Position.X.Value(), x);
    QCOMPARE(c->Position.Y.Value(), y);
    QCOMPARE(c->Width.Value(), w);
    QCOMPARE(c->Height.Value(), h);
}

void tst_Form::layoutAtDesignedSize()
{
    FormFixture f;
    QCOMPARE(f->ClientWidth(), 617);
    QCOMPARE(f->ClientHeight(), 845);
    QCOMPARE(f->Caption.Value(), QStringLiteral("Form1"));
    compareRect(f->ImageFrame(), 0, 0, 615, 422.5f);
    // The first row starts 20 below the frame, 422.5 + 20 = 442.5, and the rows follow at their
    // own height of 50 without a gap. The second row's 492.5 is also why the chrome widget is
    // expected at the whole pixel 493 further down.
    const float rows[] = {442.5f, 492.5f, 542.5f, 592.5f, 642.5f};
    // The order must match the index LookRow takes: row 0 holds original and row 4 landscape.
    TRadioButton *buttons[] = {f->original, f->chrome, f->warm, f->cool, f->landscape};
    for (int i = 0; i < 5; ++i) {
        compareRect(f->LookRow(i), 20, rows[i], 50, 50);
        QCOMPARE(buttons[i]->Parent(), f->LookRow(i));
        compareRect(buttons[i], 0, 0, 120, 50);
    }
    compareRect(f->btnChoose, 547, 442.5f, 50, 50);
    compareRect(f->btnSave, 547, 514.5f, 50, 50);
    compareRect(f->btnRotate, 547, 586.5f, 50, 50);
    compareRect(f->AniIndicator1, 168.5f, 442.5f, 308.5f, 50);
    // The start picture is 1507 × 943. Fitted to the frame's width, 943 · 615 / 1507 gives 384.8,
    // rounded to 385, and the rest of the height is split evenly: (422.5 − 385) / 2 = 18.75.
    compareRect(f->Image1, 0, 18.75f, 615, 385);
    QCOMPARE(f->State().InitialWidth, 615.0f);
    QCOMPARE(f->State().InitialHeight, 385.0f);

    // The radio buttons reach past their 50-wide rows: their widgets are placed on the window.
    QCOMPARE(f->chrome->Widget()->geometry(), QRect(20, 493, 120, 50));
    QCOMPARE(f->btnChoose->Button()->toolTip(), QStringLiteral("Open a photo (Ctrl+O)"));
    QCOMPARE(f->btnSave->Button()->toolTip(),
             QStringLiteral("Save the photo with this look (Ctrl+S)"));
    QCOMPARE(f->btnRotate->Button()->toolTip(), QStringLiteral("Rotate (R)"));
    QCOMPARE(f->warm->Button()->toolTip(), QStringLiteral("warm (3)"));
    QCOMPARE(f->btnChoose->Text.Value(), QStringLiteral("📂"));
    QCOMPARE(f->btnSave->Text.Value(), QStringLiteral("💾"));
    QCOMPARE(f->btnRotate->Text.Value(), QStringLiteral("⟳"));
}

void tst_Form::startState()
{
    FormFixture f;
    QVERIFY(f->original->IsChecked());
    for (TRadioButton *r : {f->chrome, f->warm, f->cool, f->landscape})
        QVERIFY(!r->IsChecked());
    for (TRadioButton *r : {f->original, f->chrome, f->warm, f->cool, f->landscape})
        QVERIFY(r->Enabled);
    QVERIFY(f->btnChoose->Visible && f->btnChoose->Enabled);
    QVERIFY(f->btnRotate->Visible && f->btnRotate->Enabled);
    // Saving starts out hidden rather than disabled, so showing the button is enough to make it
    // usable.
    QVERIFY(!f->btnSave->Visible && f->btnSave->Enabled);
    QVERIFY(!f->btnchooseHald->Visible && !f->btnApply->Visible);
    QVERIFY(!f->AniIndicator1->Visible && !f->AniIndicator1->Enabled);
    QVERIFY(!f->AniIndicator1->IsAnimating());
    QCOMPARE(f->AniIndicator1->FindStyleResource("indicator")->Fill.Color, 0xFF0000FFu);
    QCOMPARE(f->State().JobToken, 0);
    QCOMPARE(f->State().RotationAngle, 0);
    QCOMPARE(f->State().CurrentScale, 1.0f);
    // Looks count from 1 here, chrome being 1. At the start the lookup images are loaded, but no
    // slot holds a preview until a look is chosen.
    for (int look = 1; look <= 4; ++look) {
        QVERIFY(!f->CacheSlot(look));
        QCOMPARE(f->LookupImage(look)->Width(), 512);
    }
    QVERIFY(!f->Mobile());
    QVERIFY(f.dialogs->Messages.isEmpty());
    QCOMPARE(f->Source()->Width(), 1507);
    // The working copy fits a box twice the frame, 1230 × 845. The sample is limited by its width:
    // 943 · 1230 / 1507 = 769.7, hence 770.
    QCOMPARE(f->WorkingCopy()->Width(), 1230);
    QCOMPARE(f->WorkingCopy()->Height(), 770);
}

void tst_Form::placement_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("working");
    QTest::addColumn<QRectF>("view");
    QTest::addRow("sample size") << QSize(1507, 943) << QSize(1230, 770)
                                 << QRectF(0, 18.75, 615, 385);
    QTest::addRow("4000x3000") << QSize(4000, 3000) << QSize(1127, 845)
                               << QRectF(25.5, 0.25, 564, 422);
    QTest::addRow("100x50, enlarged")
        << QSize(100, 50) << QSize(1230, 615) << QRectF(0, 57.25, 615, 308);
}

void tst_Form::placement()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, working);
    QFETCH(QRectF, view);
    FormFixture f;
    f.open(solidImage(picture.width(), picture.height(), 0xFF336699));
    QCOMPARE(f->WorkingCopy()->Width(), working.width());
    QCOMPARE(f->WorkingCopy()->Height(), working.height());
    compareRect(f->Image1, float(view.x()), float(view.y()), float(view.width()),
                float(view.height()));
    // InitialWidth is the fitted width at scale 1, the base that zooming multiplies, so opening a
    // picture has to renew it along with the scale and offset.
    QCOMPARE(f->State().InitialWidth, float(view.width()));
    QCOMPARE(f->State().CurrentScale, 1.0f);
    QCOMPARE(f->State().CurrentOffsetX, 0.0f);
    QVERIFY(f.dialogs->Messages.isEmpty());
}

// Regenerating gives a view one pixel narrower than opening does. Fitting 4000 × 3000 straight
// into the frame yields 563.3, so 563, where the way through the 1127-wide working copy yields
// 563.5, so 564. The left edge moves with it, from 25.5 to (615 − 563) / 2 = 26.
void tst_Form::displayPreviewOfSameLargePicture()
{
    FormFixture f;
    f.open(solidImage(4000, 3000, 0xFF336699));
    f->ReGenerateDisplay();
    compareRect(f->Image1, 26, 0.25f, 563, 422);
    QCOMPARE(f->Image1->Bitmap.Width(), 563);
    QCOMPARE(f->State().InitialWidth, 563.0f);
}

void tst_Form::quarterTurnOfSample()
{
    FormFixture f;
    f->btnRotateClick(nullptr);
    QCOMPARE(f->State().RotationAngle, 90);
    // Turned, the sample is 943 × 1507 and its height is the limit: 943 · 422.5 / 1507 = 264.4, so
    // 264 wide, with (615 − 264) / 2 = 175.5 on either side.
    compareRect(f->Image1, 175.5f, 0.25f, 264, 422);
    QCOMPARE(f->Image1->Bitmap.Width(), 264);
    QCOMPARE(f->Image1->Bitmap.Height(), 422);
    // The picture and the working copy are never turned.
    QCOMPARE(f->Source()->Width(), 1507);
    QCOMPARE(f->WorkingCopy()->Width(), 1230);
    // Three more turns make four, and the angle must wrap to 0 instead of reaching 360.
    for (int i = 0; i < 3; ++i)
        f->btnRotateClick(nullptr);
    QCOMPARE(f->State().RotationAngle, 0);
    compareRect(f->Image1, 0, 18.75f, 615, 385);
}

void tst_Form::zoomedRenderingIsCentredWithoutOffsets()
{
    FormFixture f;
    // Set directly in the state, with both offsets still 0, which stands for no remembered
    // position.
    f.access().scale() = 2.5f;
    f->ReGenerateDisplay();
    // Zoom stretches the control and leaves the rendered bitmap at its fitted size. 615 · 2.5 =
    // 1537.5 becomes 1538 and 385 · 2.5 = 962.5 becomes 962, again to the even number. Centring
    // then gives (615 − 1538) / 2 = −461.5, and this is not written back as an offset.
    QCOMPARE(f->Image1->Bitmap.Width(), 615);
    QCOMPARE(f->Image1->Bitmap.Height(), 385);
    compareRect(f->Image1, -461.5f, -269.75f, 1538, 962);
    QCOMPARE(f->State().CurrentOffsetX, 0.0f);

    // One remembered coordinate counts: both are applied, then clamped.
    f.access().offsetX() = 0;
    // With Y at −40 the X of 0 is taken as a real coordinate and no longer as a request to centre.
    // Both lie within the limits, −923 to 0 and −539.5 to 0, so clamping changes neither.
    f.access().offsetY() = -40;
    f->ReGenerateDisplay();
    compareRect(f->Image1, 0, -40, 1538, 962);
    QCOMPARE(f->State().CurrentOffsetY, -40.0f);

    // A scale of 0 has to be replaced by 1, or the picture would be drawn with no size at all.
    f.access().scale() = 0;
    f.access().offsetY() = 0;
    f->ReGenerateDisplay();
    QCOMPARE(f->State().CurrentScale, 1.0f);
    compareRect(f->Image1, 0, 18.75f, 615, 385);
}

// A picture wider than the frame may lie anywhere from 615 − width to 0, so that no gap opens at
// either side: for 1538 that is −923 to 0. One that is no wider ignores its x and is centred, as
// in (615 − 300) / 2 = 157.5.
void tst_Form::clamp_data()
{
    QTest::addColumn<float>("width");
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("expected");
    QTest::addRow("right of the left edge") << 1538.0f << 100.0f << 0.0f;
    QTest::addRow("past the right edge") << 1538.0f << -1000.0f << -923.0f;
    QTest::addRow("inside") << 1538.0f << -500.0f << -500.0f;
    QTest::addRow("as wide as the frame is centred") << 615.0f << -100.0f << 0.0f;
    QTest::addRow("narrower is centred") << 300.0f << 12.0f << 157.5f;
}

void tst_Form::clamp()
{
    QFETCH(float, width);
    QFETCH(float, x);
    QFETCH(float, expected);
    FormFixture f;
    // Position and size are set on the control itself, since clamping starts from them. The height
    // of 300 stays below the frame's 422.5 in every row, so y comes out as (422.5 − 300) / 2 =
    // 61.25 whatever it was before.
    f->Image1->Width = width;
    f->Image1->Height = 300;
    f->Image1->Position.X = x;
    f->Image1->Position.Y = -50;
    f->ClampImagePosition();
    QCOMPARE(f->Image1->Position.X.Value(), expected);
    QCOMPARE(f->Image1->Position.Y.Value(), 61.25f); // lower than the frame: centred
    QCOMPARE(f->State().CurrentOffsetX, expected);
    QCOMPARE(f->State().CurrentOffsetY, 61.25f);
}

void tst_Form::pictureWithoutPixels()
{
    FormFixture f;
    // No file decodes to a picture without pixels: put one in place of the source.
    f.access().img() = std::make_unique<TBitmap>();
    f->scaleAndShow();
    // The failure has to end in exactly one message, with a reason after the prefix, and must not
    // leave scaleAndShow as an exception.
    QCOMPARE(f.dialogs->Messages.size(), 1);
    const QString message = f.dialogs->Messages.constFirst();
    QVERIFY2(message.startsWith("Error during image scaling: "), qPrintable(message));
    QVERIFY(message.size() > QStringLiteral("Error during image scaling: ").size());
    // The view keeps what it showed; the zoom state is reset all the same.
    compareRect(f->Image1, 0, 18.75f, 615, 385);
    QCOMPARE(f->State().CurrentScale, 1.0f);
}

void tst_Form::resources_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("colourType"); // PNG: 2 RGB, 6 RGBA
    QTest::addRow("COLOR_CHECKER") << "COLOR_CHECKER" << QSize(1507, 943) << 6;
    QTest::addRow("LUT_CHROME") << "LUT_CHROME" << QSize(512, 512) << 6;
    QTest::addRow("LUT_EVERYDAY") << "LUT_EVERYDAY" << QSize(512, 512) << 2;
    QTest::addRow("LUT_LANDSCAPE") << "LUT_LANDSCAPE" << QSize(512, 512) << 6;
    QTest::addRow("LUT_WARM") << "LUT_WARM" << QSize(512, 512) << 6;
}

void tst_Form::resources()
{
    QFETCH(QString, name);
    QFETCH(QSize, size);
    QFETCH(int, colourType);
    TResourceStream stream(name);
    const QByteArray png = stream.readAll();
    QVERIFY(png.startsWith("\x89PNG\r\n\x1a\n"));
    // IHDR: width, height, bit depth, colour type, compression, filter, interlace.
    QCOMPARE(png.mid(12, 4), QByteArray("IHDR"));
    // PNG numbers are big-endian. The signature takes 8 bytes, the chunk length 4 and the name
    // IHDR 4, so width is at 16, height at 20, bit depth at 24, colour type at 25 and interlace at
    // 28. The uchar casts keep bytes above 127 from being extended as negative numbers.
    auto be32 = [&](int at) {
        return (uchar(png[at]) << 24) | (uchar(png[at + 1]) << 16) | (uchar(png[at + 2]) << 8) |
               uchar(png[at + 3]);
    };
    QCOMPARE(int(be32(16)), size.width());
    QCOMPARE(int(be32(20)), size.height());
    QCOMPARE(int(png[24]), 8);
    QCOMPARE(int(png[25]), colourType);
    QCOMPARE(int(png[28]), 0);

    // Even the files stored as RGBA must be opaque at every pixel.
    QImage image = QImage::fromData(png).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QVERIFY(qAlpha(image.pixel(x, y)) == 255);
    if (name == "COLOR_CHECKER") {
        QCOMPARE(image.pixel(0, 0), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(98 + 95, 40 + 95), qRgb(115, 82, 68)); // first patch
        // Patches repeat every 224 pixels from (98, 40), and adding 95 lands inside one. Column 5,
        // row 3 is read at (1313, 807).
        QCOMPARE(image.pixel(98 + 5 * 224 + 95, 40 + 3 * 224 + 95), qRgb(52, 52, 52)); // last
        return;
    }
    // Hald level 8: lattice point (r, g, b) at column r + 64·(g mod 8), row g div 8 + 8·b,
    // each a colour near its input (the looks are gentle), so a wrong order shows at once.
    double error = 0;
    for (int b = 0; b < 64; ++b)
        for (int g = 0; g < 64; ++g)
            for (int r = 0; r < 64; ++r) {
                // For r 10, g 20, b 3 this reads column 10 + 64 · 4 = 266, row 2 + 24 = 26, and
                // compares it with the input scaled from 0–63 to 0–255.
                const QRgb c = image.pixel(r + 64 * (g % 8), g / 8 + 8 * b);
                error += std::abs(qRed(c) - r * 255 / 63.0) + std::abs(qGreen(c) - g * 255 / 63.0) +
                         std::abs(qBlue(c) - b * 255 / 63.0);
            }
    const double mean = error / (3 * 64 * 64 * 64);
    QVERIFY2(mean < 25, qPrintable(QString::number(mean)));
}

namespace
{
QRgb throughLook(TLookId id, QRgb colour)
{
    // A 1 × 1 picture turns the whole-picture routine into a function of one colour. The lookup
    // image is loaded again on each call.
    TBitmap one;
    one.SetImage(solidImage(1, 1, colour));
    auto lut = LoadLookupImage(LookOf(id));
    ApplyHaldCLUT(&one, lut.get());
    return one.Image().pixel(0, 0);
}

// Saturation as HSV has it, 0 to 1.
double saturation(QRgb c)
{
    const int mx = std::max({qRed(c), qGreen(c), qBlue(c)});
    const int mn = std::min({qRed(c), qGreen(c), qBlue(c)});
    // Black has no largest channel to divide by and counts as 0. The dark skin patch gives (115 −
    // 68) / 115 = 0.41.
    return mx ? double(mx - mn) / mx : 0;
}
} // namespace

void tst_Form::landscapeSoftensSkin_data()
{
    QTest::addColumn<QRgb>("skin");
    QTest::addRow("dark skin patch") << qRgb(115, 82, 68);
    QTest::addRow("light skin patch") << qRgb(194, 150, 130);
    QTest::addRow("orange patch") << qRgb(214, 126, 44);
}

// What the README says of landscape: orange hues such as skin get less saturation.
void tst_Form::landscapeSoftensSkin()
{
    QFETCH(QRgb, skin);
    const QRgb out = throughLook(TLookId::Landscape, skin);
    // The margin of 0.01 keeps a mere rounding difference from passing as softening.
    QVERIFY2(saturation(out) < saturation(skin) - 0.01,
             qPrintable(QString("%1 -> %2").arg(saturation(skin)).arg(saturation(out))));
}

// Warm keeps highlight detail: distinct input levels above 230 stay distinct on every channel
// (a grey ramp, and each channel's own ramp among other highlights), and white stays white.
void tst_Form::warmKeepsHighlightDetail()
{
    const std::function<QRgb(int)> ramps[] = {
        [](int v) { return qRgb(v, v, v); },
        [](int v) { return qRgb(v, 240, 235); },
        [](int v) { return qRgb(245, v, 235); },
        [](int v) { return qRgb(245, 240, v); },
    };
    for (const auto &ramp : ramps) {
        QRgb previous = throughLook(TLookId::Warm, ramp(230));
        for (int v = 231; v <= 255; ++v) {
            const QRgb in = ramp(v), before = ramp(v - 1), out = throughLook(TLookId::Warm, in);
            // A channel the ramp holds still is exempt. One that moved must come out strictly
            // higher than for the level before, so two inputs merging into one output fail.
            auto rises = [&](int (*channel)(QRgb)) {
                return channel(in) == channel(before) || channel(out) > channel(previous);
            };
            QVERIFY2(rises(qRed) && rises(qGreen) && rises(qBlue),
                     qPrintable(QString("input %1: %2 after %3")
                                    .arg(in, 0, 16)
                                    .arg(out, 0, 16)
                                    .arg(previous, 0, 16)));
            previous = out;
        }
    }
    QCOMPARE(throughLook(TLookId::Warm, qRgb(255, 255, 255)), qRgb(255, 255, 255));
}

void tst_Form::formDestroyFreesPreviews()
{
    FormFixture f;
    // Checking the button starts the preview, and settle() waits until it has reached its slot.
    f->chrome->SetIsChecked(true);
    f.settle();
    QVERIFY(f->CacheSlot(1));
    f->FormDestroy(nullptr);
    QVERIFY(!f->CacheSlot(1));
    f->FormDestroy(nullptr); // nothing left: frees nothing twice
}

QTEST_MAIN(tst_Form)
#include "tst_form.moc"
