// How much of the look, and what it changed: the strength blend, the slider and keys, the
// saved file and the batch option; before/after with the \ key and a press held on the view.

#include "engine/haldclut.h"
#include "engine/strength.h"
#include "filehelpers.h"
#include "fixture.h"
#include "ui/layoutwidget.h"

#include <QAbstractSlider>
#include <QProcess>
#include <QWidget>

#include <cmath>

namespace
{
// Opaque, with red 64, green 128 and blue 192: three different values, so channels that were mixed
// up could not give this colour back at 0 %.
constexpr QRgb Source = 0xFF4080C0;

// The blend computed apart from the program: the exact value in double (the numerator is a
// whole number, so halves are exact) rounded half up.
int expectedChannel(int o, int l, int p)
{
    // For o 10, l 13 and p 50 this is floor(10 + 1.5 + 0.5) = 12; with o and l exchanged it is
    // floor(13 - 1.5 + 0.5) = 12 again. A half goes up whichever way the look pulls the channel.
    return int(std::floor(o + double((l - o) * p) / 100.0 + 0.5));
}

// Alpha is blended like the colours, so where both pixels are opaque the result stays at 255.
QRgb expectedPixel(QRgb o, QRgb l, int p)
{
    return qRgba(expectedChannel(qRed(o), qRed(l), p), expectedChannel(qGreen(o), qGreen(l), p),
                 expectedChannel(qBlue(o), qBlue(l), p), expectedChannel(qAlpha(o), qAlpha(l), p));
}

// The look at full strength, made straight by the engine without the form or the batch tool. Mixed
// with the original through expectedPixel it gives the reference for the saved files.
QImage lookOf(const QImage &picture, TLookId id)
{
    TBitmap b;
    b.SetImage(picture);
    auto lut = LoadLookupImage(LookOf(id));
    ApplyHaldCLUT(&b, lut.get());
    return b.Image();
}

// One pixel stands for the view because the fixture's picture is a single flat colour; the centre
// also stays the centre when the picture is turned.
QRgb centre(const TBitmap &b)
{
    return b.Image().pixel(b.Image().width() / 2, b.Image().height() / 2);
}

QWidget *view(const FormFixture &f)
{
    return f->ImageFrame()->Widget();
}

// A flat picture with the chrome look already finished: settle() comes last, so a test can read
// the look's colour from the view as soon as the fixture exists.
struct StrengthFixture : FormFixture {
    StrengthFixture()
    {
        open(solidImage(400, 300, Source));
        form->Show();
        form->chrome->SetIsChecked(true);
        settle();
    }
};
} // namespace

class tst_Strength : public QObject
{
    Q_OBJECT

private slots:
    void blend_data();
    void blend();
    void sliderFollowsTheLook();
    void sliderBlendsTheView();
    void keysStepByTen();
    void savedAtStrength();
    void openingAndOriginalReset();
    void batchStrength_data();
    void batchStrength();
    void compareWithBackslash();
    void compareWithPressAndHold();
    void movingIsNotAHold();
    void splitShowsBothSides();
};

void tst_Strength::blend_data()
{
    QTest::addColumn<int>("percent");
    // 0 and 100 must give back one side exactly, 1 and 99 are their neighbours, and 50 produces a
    // half for every odd difference: o 0 and l 1 give 0.5, which becomes 1.
    for (int p : {0, 1, 50, 99, 100})
        QTest::addRow("%d %%", p) << p;
}

// Every pair of channel values.
void tst_Strength::blend()
{
    QFETCH(int, percent);
    for (int o = 0; o < 256; ++o)
        for (int l = 0; l < 256; ++l) {
            // The multiplication copies one value into all four bytes, 0x40 becoming 0x40404040,
            // so one call checks four channels and a carry from one byte into the next shows up as
            // a difference.
            const TAlphaColor got =
                BlendStrength(TAlphaColor(o) * 0x01010101u, TAlphaColor(l) * 0x01010101u, percent);
            const int want = expectedChannel(o, l, percent);
            if (got != TAlphaColor(want) * 0x01010101u)
                QFAIL(qPrintable(QString("o %1, l %2: %3, expected %4")
                                     .arg(o)
                                     .arg(l)
                                     .arg(got & 0xFF)
                                     .arg(want)));
        }
}

void tst_Strength::sliderFollowsTheLook()
{
    FormFixture f;
    QVERIFY(!f->trkStrength->Enabled); // original
    f->warm->SetIsChecked(true);
    // Checked before settle() on purpose: the look is chosen but its result is not there yet, and
    // the slider has to stay off until it is.
    QVERIFY(!f->trkStrength->Enabled); // busy
    f.settle();
    QVERIFY(f->trkStrength->Enabled);
    QCOMPARE(f->trkStrength->Value.Value(), 100);
    QCOMPARE(f->lblStrength->Text.Value(), QStringLiteral("Strength 100 %"));
    // Under the look rows, clear of the buttons.
    QVERIFY(f->trkStrength->Position.Y >= f->LookRow(4)->Position.Y + 50);
}

// The view follows the slider at once, from the cached preview and the working picture.
void tst_Strength::sliderBlendsTheView()
{
    StrengthFixture f;
    const QRgb look = centre(f->Image1->Bitmap);
    auto *slider = f->trkStrength->Widget();
    QVERIFY(slider);
    // Read before the slider moves, so that an equal token at the end shows that neither change of
    // strength started a job.
    const std::int32_t token = f->State().JobToken;
    // The Qt slider itself is set, not the form's value, so the change travels through the
    // widget's signal as it does when a user drags it.
    static_cast<QAbstractSlider *>(slider)->setValue(50);
    QCOMPARE(f->Strength(), 50);
    QCOMPARE(f->lblStrength->Text.Value(), QStringLiteral("Strength 50 %"));
    const QRgb half = centre(f->Image1->Bitmap);
    const QRgb want = expectedPixel(Source, look, 50);
    // At 50 % each colour channel may be one step off the exact value; at 0 % below the source
    // colour must come back exactly.
    QVERIFY2(std::abs(qRed(half) - qRed(want)) <= 1 && std::abs(qGreen(half) - qGreen(want)) <= 1 &&
                 std::abs(qBlue(half) - qBlue(want)) <= 1,
             qPrintable(QString::number(half, 16) + " " + QString::number(want, 16)));
    static_cast<QAbstractSlider *>(slider)->setValue(0);
    QCOMPARE(centre(f->Image1->Bitmap), Source);
    QCOMPARE(f->State().JobToken, token); // no job
}

void tst_Strength::keysStepByTen()
{
    StrengthFixture f;
    QTest::keyClick(f->Window(), Qt::Key_BracketLeft);
    QTest::keyClick(f->Window(), Qt::Key_BracketLeft);
    QCOMPARE(f->Strength(), 80);
    QTest::keyClick(f->Window(), Qt::Key_BracketRight);
    QCOMPARE(f->Strength(), 90);
    // From 90, five steps of ten would reach 140. The strength has to stop at 100, and the slider
    // has to agree with it.
    for (int i = 0; i < 5; ++i)
        QTest::keyClick(f->Window(), Qt::Key_BracketRight);
    QCOMPARE(f->Strength(), 100);
    QCOMPARE(f->trkStrength->Value.Value(), 100);
}

void tst_Strength::savedAtStrength()
{
    // Declared before the form, so it is destroyed after it and the folder outlives everything
    // that uses its files.
    QTemporaryDir dir;
    const QImage photo = photoLike(90, 60);
    const QString source = dir.filePath("photo.png");
    QVERIFY(photo.save(source));
    FormFixture f;
    f->OpenPicture(source);
    f->landscape->SetIsChecked(true);
    f.settle();
    f->SetStrength(30);
    // The file name is made ready before the click, and the saved file is read right after it
    // without settle().
    f.dialogs->Answer(dir.filePath("saved.png"));
    f->btnSave->Click();
    QVERIFY(f.dialogs->Errors.isEmpty());
    const QImage original = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage look = lookOf(original, TLookId::Landscape);
    const QImage saved(dir.filePath("saved.png"));
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 90; ++x)
            QCOMPARE(saved.pixel(x, y), expectedPixel(original.pixel(x, y), look.pixel(x, y), 30));
    // At 100 % the file is the engine's result, byte for byte.
    f->SetStrength(100);
    f.dialogs->Answer(dir.filePath("full.png"));
    f->btnSave->Click();
    // QImage equality takes the format into account as well as the pixels, so the file read back
    // is first converted to the format of the reference.
    QCOMPARE(QImage(dir.filePath("full.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied),
             look);
}

void tst_Strength::openingAndOriginalReset()
{
    StrengthFixture f;
    f->SetStrength(40);
    f->original->SetIsChecked(true);
    QCOMPARE(f->Strength(), 100);
    // A real look and a lowered strength are set up again, since choosing the original has just
    // reset both and opening a picture would otherwise have nothing to reset.
    f->cool->SetIsChecked(true);
    f.settle();
    f->SetStrength(70);
    f.open(solidImage(50, 50, Source));
    QCOMPARE(f->Strength(), 100);
    QCOMPARE(f->trkStrength->Value.Value(), 100);
    QVERIFY(!f->trkStrength->Enabled);
}

void tst_Strength::batchStrength_data()
{
    QTest::addColumn<QString>("strength");
    // The expected exit status: 0 when the photo is written, 2 when the value is refused as a
    // usage error.
    QTest::addColumn<int>("code");
    QTest::addRow("25") << "25" << 0;
    QTest::addRow("0") << "0" << 0;
    QTest::addRow("100 with a percent sign") << "100%" << 0;
    QTest::addRow("above 100") << "101" << 2;
    QTest::addRow("negative") << "-5" << 2;
    QTest::addRow("not a number") << "half" << 2;
    QTest::addRow("fraction") << "12.5" << 2;
}

void tst_Strength::batchStrength()
{
    QFETCH(QString, strength);
    QFETCH(int, code);
    QTemporaryDir dir;
    const QImage photo = photoLike(40, 30);
    const QString source = dir.filePath("in.png");
    QVERIFY(photo.save(source));
    const QString out = dir.filePath("out.png");
    QProcess p;
    // The arguments go as a list without a shell, so "100%" arrives as typed, and "-5" is taken as
    // the value of --strength because it follows that option.
    p.start(QStringLiteral(LUTLOOK_BATCH),
            {"--look", "warm", "--strength", strength, "-o", out, source});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), code);
    if (code != 0) {
        // A refusal has to name the option and repeat the value as it was typed, and it must leave
        // no output file behind.
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains("--strength") && err.contains(strength), qPrintable(err));
        QVERIFY(!QFile::exists(out));
        return;
    }
    // Drops the sign that the tool also accepts, so "100%" gives 100 for the reference.
    const int percent = strength.chopped(strength.endsWith('%') ? 1 : 0).toInt();
    const QImage original = photo.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage look = lookOf(original, TLookId::Warm);
    const QImage saved(out);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            QCOMPARE(saved.pixel(x, y),
                     expectedPixel(original.pixel(x, y), look.pixel(x, y), percent));
}

// Held \\ shows the original; zoom, turn and the cache are kept.
void tst_Strength::compareWithBackslash()
{
    StrengthFixture f;
    f->btnRotateClick(nullptr);
    const QRgb look = centre(f->Image1->Bitmap);
    // Without a visible difference between look and source, the comparisons below would pass even
    // if the key did nothing.
    QVERIFY(look != Source);
    TBitmap *cached = f->CacheSlot(1);
    const auto before = f->State();
    // Press and release are sent apart, since the original is shown just as long as the key is
    // down; a key click would send both before anything could be checked.
    QTest::keyPress(f->Window(), Qt::Key_Backslash);
    QVERIFY(f->Comparing());
    QCOMPARE(centre(f->Image1->Bitmap), Source);
    QTest::keyRelease(f->Window(), Qt::Key_Backslash);
    QVERIFY(!f->Comparing());
    QCOMPARE(centre(f->Image1->Bitmap), look);
    QCOMPARE(f->CacheSlot(1), cached);
    QCOMPARE(f->State().JobToken, before.JobToken);
    QCOMPARE(f->State().RotationAngle, 90);
    QCOMPARE(f->Image1->Width.Value(), before.InitialWidth);
}

void tst_Strength::compareWithPressAndHold()
{
    StrengthFixture f;
    const QRgb look = centre(f->Image1->Bitmap);
    QTest::mousePress(view(f), Qt::LeftButton, {}, QPoint(300, 200));
    // The comparison begins some time after the press, so the event loop has to run while waiting.
    // Its end is checked without waiting: the release must take effect at once.
    QTRY_VERIFY_WITH_TIMEOUT(f->Comparing(), 2000);
    QCOMPARE(centre(f->Image1->Bitmap), Source);
    QTest::mouseRelease(view(f), Qt::LeftButton, {}, QPoint(300, 200));
    QVERIFY(!f->Comparing());
    QCOMPARE(centre(f->Image1->Bitmap), look);
}

// A press that moves (a pan) is not a hold.
void tst_Strength::movingIsNotAHold()
{
    StrengthFixture f;
    GestureRecognizer &gestures = f->ImageFrame()->LayoutWidget()->Gestures();
    QTest::mousePress(view(f), Qt::LeftButton, {}, QPoint(300, 200));
    // Makes sure the press did start a hold; otherwise the check after the move would pass for the
    // wrong reason.
    QVERIFY(gestures.HoldPending());
    QTest::mouseMove(view(f), QPoint(340, 200));
    QVERIFY(!gestures.HoldPending()); // called off by the move: no hold can begin
    QVERIFY(!f->Comparing());
    QTest::mouseRelease(view(f), Qt::LeftButton, {}, QPoint(340, 200));
}

// Y splits the view: the photo without its look left of the divider, with it right of it; the
// divider follows a drag that starts on it; Y again shows the look whole.
void tst_Strength::splitShowsBothSides()
{
    StrengthFixture f;
    // Colour on the middle row at a share of the shown width, 0 being the first column and 1 the
    // last. The width less one keeps the column in range: 401 columns at 0.25 give column 100.
    auto at = [&](double share) {
        const QImage shown = f->Image1->Bitmap.Image();
        return shown.pixel(int(share * (shown.width() - 1)), shown.height() / 2);
    };
    const QRgb look = at(0.5);
    QVERIFY(look != Source);
    QTest::keyClick(f->Window(), Qt::Key_Y);
    QVERIFY(f->Split());
    QCOMPARE(at(0.25), Source);
    QCOMPARE(at(0.75), look);
    // Dragged from the divider to four fifths of the picture's width.
    const double x0 = f->Image1->Position.X.Value(), w = f->Image1->Width.Value();
    const int y = int(f->Image1->Position.Y.Value() + f->Image1->Height.Value() / 2);
    // The divider starts at half the picture's width. The picture's own position is added because
    // mouse points are counted from the view's corner.
    QTest::mousePress(view(f), Qt::LeftButton, {}, QPoint(int(x0 + w / 2), y));
    QTest::mouseMove(view(f), QPoint(int(x0 + w * 0.65), y));
    QTest::mouseMove(view(f), QPoint(int(x0 + w * 0.8), y));
    QTest::mouseRelease(view(f), Qt::LeftButton, {}, QPoint(int(x0 + w * 0.8), y));
    // 0.7 was right of the divider at 0.5 and is now left of it at 0.8, so it must have changed to
    // the source, while 0.9 still shows the look.
    QCOMPARE(at(0.7), Source);
    QCOMPARE(at(0.9), look);
    QCOMPARE(f->Image1->Position.X.Value(), x0); // the picture did not move
    QVERIFY(!f->Comparing());
    QTest::keyClick(f->Window(), Qt::Key_Y);
    QVERIFY(!f->Split());
    QCOMPARE(at(0.25), look);
}

QTEST_MAIN(tst_Strength)
#include "tst_strength.moc"
