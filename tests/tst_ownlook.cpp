// The sixth row: the user's own look from a .cube or Hald file, chosen through the real dialog
// path and by a drop, remembered between runs; and every look on the photo as a thumbnail.

#include "core/resources.h"
#include "core/settings.h"
#include "engine/cubekernel.h"
#include "engine/haldclut.h"
#include "filehelpers.h"
#include "fixture.h"
#include "scenes.h"

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <cmath>

namespace
{
constexpr QRgb Source = 0xFF4080C0;

QByteArray cube(int N, const QByteArray &title)
{
    QByteArray text = "TITLE \"" + title + "\"\nLUT_3D_SIZE " + QByteArray::number(N) + "\n";
    for (int b = 0; b < N; ++b)
        for (int g = 0; g < N; ++g)
            for (int r = 0; r < N; ++r) {
                const double x = r / double(N - 1), y = g / double(N - 1), z = b / double(N - 1);
                text += QByteArray::number(1 - x, 'g', 8) + ' ' +
                        QByteArray::number(std::sqrt(y), 'g', 8) + ' ' +
                        QByteArray::number(0.5 * z + 0.25, 'g', 8) + '\n';
            }
    return text;
}

QRgb centre(const TBitmap &b)
{
    return b.Image().pixel(b.Image().width() / 2, b.Image().height() / 2);
}

QImage throughCube(const QString &path, const QImage &picture)
{
    TBitmap b;
    b.SetImage(picture);
    TScopedMap m(b, TMapAccess::ReadWrite);
    ApplyLookParallel(m.Data(), LoadLookFile(path));
    return b.Image().copy();
}
} // namespace

class tst_OwnLook : public QObject
{
    Q_OBJECT

private slots:
    void sixthRowUnderTheLooks();
    void thumbnailsShowEveryLook();
    void chosenThroughTheDialog();
    void cancelledKeepsThePreviousLook();
    void droppedLookIsChosen_data();
    void droppedLookIsChosen();
    void droppedPictureIsAPhotoUnlessALattice_data();
    void droppedPictureIsAPhotoUnlessALattice();
    void pictureDroppedOnTheLookRowsIsALook();
    void rememberedBetweenRuns();
    void malformedLookChangesNothing();
    void longNameEndsInEllipsis_data();
    void longNameEndsInEllipsis();
    void learnedLookBecomesTheOwnLook_data();
    void learnedLookBecomesTheOwnLook();
    void learningFromAnotherPhotoChangesNothing();
    void anotherExampleAdded();
};

void tst_OwnLook::sixthRowUnderTheLooks()
{
    FormFixture f;
    QCOMPARE(f->LookRow(5)->Position.Y.Value(), f->LookRow(4)->Position.Y.Value() + 50);
    QCOMPARE(f->LookRow(5)->Position.X.Value(), 20.0f);
    QCOMPARE(f->ownLook->Text.Value(), QStringLiteral("your look…"));
    QVERIFY(f->trkStrength->Position.Y >= f->LookRow(5)->Position.Y + 50);
    // The five rows and the buttons are where they were.
    QCOMPARE(f->LookRow(4)->Position.Y.Value(), 642.5f);
    QCOMPARE(f->btnRotate->Position.Y.Value(), f->btnChoose->Position.Y.Value() + 144);
}

// Each row shows the working picture through its look, as the engine makes it.
void tst_OwnLook::thumbnailsShowEveryLook()
{
    FormFixture f;
    f.open(photoLike(300, 200));
    f.settle();
    const QImage plain = f->Thumbnail(0)->Bitmap.Image();
    QVERIFY(!plain.isNull());
    QVERIFY(plain.width() <= 60 && plain.height() <= 40 && plain.width() >= 59);
    for (int look = 1; look <= 4; ++look) {
        TBitmap expected;
        expected.SetImage(plain);
        ApplyHaldCLUT(&expected, f->LookupImage(look));
        QCOMPARE(f->Thumbnail(look)->Bitmap.Image(), expected.Image());
    }
    QVERIFY(f->Thumbnail(5)->Bitmap.IsEmpty()); // no own look yet
}

void tst_OwnLook::chosenThroughTheDialog()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("mine.cube");
    writeFile(path, cube(17, "Teal night"));
    FormFixture f;
    f.open(solidImage(400, 300, Source));
    f.dialogs->Answer(path);
    f->ownLook->SetIsChecked(true); // a click on "your look…"
    QCOMPARE(f.dialogs->Requests.size(), 1);
    QVERIFY(f.dialogs->Requests[0].Filter.contains("*.cube"));
    f.settle();
    QVERIFY(f->ownLook->IsChecked());
    QCOMPARE(f->ownLook->Text.Value(), QStringLiteral("Teal night"));
    QVERIFY(f->CacheSlot(5));
    const QRgb want = throughCube(path, solidImage(1, 1, Source)).pixel(0, 0);
    QCOMPARE(centre(f->Image1->Bitmap), want);
    QVERIFY(f->btnSave->Visible && f->btnSave->Enabled && !f->AniIndicator1->Visible);
    QCOMPARE(f->Thumbnail(5)->Bitmap.Image().pixel(5, 5), want);
    // The save writes the full-resolution photo through the look.
    f.dialogs->Answer(dir.filePath("saved.png"));
    f->btnSave->Click();
    QVERIFY(f.dialogs->Errors.isEmpty());
    QCOMPARE(QImage(dir.filePath("saved.png")).pixel(200, 150), want);
    // Another built-in look and back: from the cache.
    f->warm->SetIsChecked(true);
    f.settle();
    TBitmap *cached = f->CacheSlot(5);
    f->ownLook->SetIsChecked(true);
    QCOMPARE(f->CacheSlot(5), cached);
    QCOMPARE(centre(f->Image1->Bitmap), want);
}

void tst_OwnLook::cancelledKeepsThePreviousLook()
{
    FormFixture f;
    f->cool->SetIsChecked(true);
    f.settle();
    f.dialogs->Cancel();
    f->ownLook->SetIsChecked(true);
    f.settle();
    QVERIFY(f->cool->IsChecked());
    QVERIFY(!f->ownLook->IsChecked());
    QCOMPARE(f->ownLook->Text.Value(), QStringLiteral("your look…"));
}

void tst_OwnLook::droppedLookIsChosen_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow(".cube") << "cube";
    QTest::addRow("Hald image, level 4") << "hald";
}

void tst_OwnLook::droppedLookIsChosen()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    QString path;
    if (kind == "cube") {
        path = dir.filePath("Dropped.cube");
        writeFile(path, cube(5, "Dropped"));
    } else {
        path = dir.filePath("Dropped.png");
        QImage hald(64, 64, QImage::Format_RGB32);
        for (int i = 0; i < 64 * 64; ++i) // identity with red and blue swapped
            hald.setPixel(i % 64, i / 64,
                          qRgb((i / 256) * 17, ((i / 16) % 16) * 17, (i % 16) * 17));
        QVERIFY(hald.save(path));
    }
    FormFixture f;
    f.open(solidImage(400, 300, Source));
    const QImage photoBefore = f->Source()->Image();
    f->OnDropFiles({path});
    f.settle();
    QVERIFY(f->ownLook->IsChecked());
    QCOMPARE(f->ownLook->Text.Value(), QStringLiteral("Dropped"));
    QVERIFY(f->Source()->Image() == photoBefore); // a look, not a photo
    QVERIFY(centre(f->Image1->Bitmap) != Source);
    if (kind == "hald")
        QCOMPARE(centre(f->Image1->Bitmap), qRgb(qBlue(Source), qGreen(Source), qRed(Source)));
}

void tst_OwnLook::droppedPictureIsAPhotoUnlessALattice_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("look");
    // Level 10: 1000 × 1000 holds a 100-point lattice, the size of many photos.
    QImage smooth(1000, 1000, QImage::Format_RGB32);
    for (int i = 0; i < 1000 * 1000; ++i) {
        const double r = (i % 100) / 99.0, g = ((i / 100) % 100) / 99.0, b = (i / 10000) / 99.0;
        smooth.setPixel(
            i % 1000, i / 1000,
            qRgb(int(255 * std::sqrt(r)), int(255 * (0.2 + 0.6 * g)), int(255 * b * b)));
    }
    QTest::addRow("level-10 look") << encoded(smooth, "png") << true;
    QTest::addRow("1000² JPEG photo") << encoded(photoLike(1000, 1000), "jpeg", 92) << false;
    QImage gradient(512, 512, QImage::Format_RGB32);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            gradient.setPixel(x, y, qRgb(x / 2, y / 2, 128));
    QTest::addRow("512² smooth gradient") << encoded(gradient, "png") << false;
    for (const char *resource : {"LUT_CHROME", "LUT_WARM", "LUT_EVERYDAY", "LUT_LANDSCAPE"}) {
        TResourceStream stream(QString::fromLatin1(resource));
        QTest::addRow("%s", resource) << stream.readAll() << true;
    }
}

// A dropped picture of a Hald image's size is a look only if its pixels are a lattice.
void tst_OwnLook::droppedPictureIsAPhotoUnlessALattice()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, look);
    QTemporaryDir dir;
    const QString path = dir.filePath("dropped.png");
    writeFile(path, file);
    FormFixture f;
    f->OnDropFiles({path});
    f.settle();
    QCOMPARE(f->ownLook->Text.Value() != QStringLiteral("your look…"), look);
    QCOMPARE(f->Source()->Width() == QImage::fromData(file).width(), !look);
}

// Where a picture falls decides as well: on the rows of the looks it is meant as a look (a
// real drop event at a row), elsewhere a photo is a photo.
void tst_OwnLook::pictureDroppedOnTheLookRowsIsALook()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("square.jpg");
    writeFile(path, encoded(photoLike(1000, 1000), "jpeg", 92));
    for (bool onRows : {false, true}) {
        FormFixture f;
        f->Show();
        QWidget *target =
            onRows ? static_cast<QWidget *>(f->cool->Button()) : f->ImageFrame()->Widget();
        const QPoint at = target->mapTo(f->Window(), target->rect().center());
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f->Window(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(f->Window(), &drop);
        f.settle();
        QCOMPARE(f->ownLook->Text.Value() == QStringLiteral("square"), onRows);
        QCOMPARE(f->Source()->Width() == 1000, !onRows);
    }
}

void tst_OwnLook::rememberedBetweenRuns()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("kept.cube");
    writeFile(path, cube(3, "Kept"));
    {
        FormFixture f;
        f.dialogs->Answer(path);
        f->btnOwnLookClick(nullptr);
        f.settle();
        QCOMPARE(f.dialogs->Requests[0].InitialDir, QString());
    }
    FormFixture again(false);
    QCOMPARE(again->ownLook->Text.Value(), QStringLiteral("Kept"));
    QVERIFY(again->original->IsChecked()); // remembered, not chosen
    again.dialogs->Cancel();
    again->btnOwnLookClick(nullptr);
    QCOMPARE(again.dialogs->Requests[0].InitialDir, QFileInfo(path).absolutePath());
    // The folder of the last photo, for the open dialog.
    again.open(solidImage(10, 10, Source));
    again.dialogs->Cancel();
    again->btnChooseClick(nullptr);
    QVERIFY(!again.dialogs->Requests.last().InitialDir.isEmpty());
}

void tst_OwnLook::malformedLookChangesNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("broken.cube");
    writeFile(path, "LUT_3D_SIZE 2\n0 0 0\n");
    FormFixture f;
    f->chrome->SetIsChecked(true);
    f.settle();
    Guarded([&] { f->OnDropFiles({path}); }); // as the window's drop runs it
    QCOMPARE(f.dialogs->Errors.size(), 1);
    QVERIFY2(f.dialogs->Errors[0].contains("broken.cube") && f.dialogs->Errors[0].contains("line"),
             qPrintable(f.dialogs->Errors[0]));
    QVERIFY(f->chrome->IsChecked());
    QCOMPARE(f->ownLook->Text.Value(), QStringLiteral("your look…"));
}

// A name uses the room its row has, right up to the row's buttons; one longer than that is
// cut with "…", and the whole name is in the tooltip.
void tst_OwnLook::longNameEndsInEllipsis_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("cut");
    QTest::newRow("fits the row") << "Kodachrome 64, pushed a stop" << false;
    QTest::newRow("longer than the row")
        << "Kodachrome 64 pushed one stop, faded, from the 1970s, scanned on a drum" << true;
}

void tst_OwnLook::longNameEndsInEllipsis()
{
    QFETCH(QString, name);
    QFETCH(bool, cut);
    QTemporaryDir dir;
    const QString path = dir.filePath("long.cube");
    writeFile(path, cube(5, name.toUtf8()));
    FormFixture f;
    f->OpenLook(path);
    QCOMPARE(f->ownLook->Text.Value(), name);
    const QString shown = f->ownLook->Button()->text();
    if (!cut) {
        QCOMPARE(shown, name);
        return;
    }
    QVERIFY2(shown.endsWith(QChar(0x2026)) && shown.size() < name.size(), qPrintable(shown));
    QVERIFY(f->ownLook->Button()->toolTip().startsWith(name));
    QVERIFY(f->ownLook->Button()->toolTip().contains("(6)"));
    // The name stops short of the row's buttons.
    const QRect button = f->ownLook->Button()->geometry();
    QVERIFY(button.right() < f->btnOwnLook->Widget()->geometry().left());
}

namespace
{
// The photo through a built-in look, as the edited version of it.
QImage throughLook(const QImage &photo, const char *name)
{
    TBitmap picture;
    picture.SetImage(photo.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    ApplyHaldCLUT(&picture, LoadLookupImage(*FindLook(QString::fromLatin1(name))).get());
    return picture.Image();
}
} // namespace

void tst_OwnLook::learnedLookBecomesTheOwnLook_data()
{
    QTest::addColumn<bool>("kept");
    QTest::newRow("kept in the look folder") << true;
    QTest::newRow("not kept") << false;
}

// "Learn…": the photo's edited version chosen, the learned look is the own look at once;
// kept, it is a .cube file in the first look folder, remembered as any own look.
void tst_OwnLook::learnedLookBecomesTheOwnLook()
{
    QFETCH(bool, kept);
    QTemporaryDir dir;
    FormFixture f;
    Settings::SetValue(QStringLiteral("lookLibraryFolders"), dir.filePath("looks"));
    QDir().mkpath(dir.filePath("looks"));
    const QImage photo = Scenes::Make(Scenes::Kind::Market, 600, 400);
    f.open(photo);
    const QString edited = dir.filePath("market graded.png");
    QVERIFY(throughLook(photo, "warm").save(edited));
    f.dialogs->Answer(edited);
    f.dialogs->Replies << 0; // Keep it…
    if (kept)
        f.dialogs->Answer(dir.filePath("looks/market graded.cube"));
    else
        f.dialogs->Cancel();
    f->btnLearn->Click();
    QTRY_VERIFY_WITH_TIMEOUT(f.dialogs->Requests.size() == 2, 120000);
    f.settle();
    QVERIFY2(f.dialogs->Messages.isEmpty(), qPrintable(f.dialogs->Messages.join('\n')));
    QCOMPARE(f->CurrentLook(), TLookId::Own);
    // Named after the photo it was learned on (the fixture's file), not its edited version.
    QCOMPARE(f->ownLook->Text.Value(), QStringLiteral("picture1-look"));
    QCOMPARE(f.dialogs->Requests[1].InitialDir, dir.filePath("looks"));
    QCOMPARE(f.dialogs->Requests[1].InitialName, QStringLiteral("picture1-look.cube"));
    QCOMPARE(QFileInfo::exists(dir.filePath("looks/market graded.cube")), kept);
    QCOMPARE(Settings::Value(QStringLiteral("ownLook")),
             kept ? dir.filePath("looks/market graded.cube") : QString());
    // The own look gives the warm look's colours, as a save writes them.
    const QImage looked = f->OwnLook().Cube ? [&] {
        TBitmap picture;
        picture.SetImage(photo.convertToFormat(QImage::Format_ARGB32_Premultiplied));
        ApplyLook(picture, f->OwnLook());
        return picture.Image();
    }()
                                            : QImage();
    QVERIFY(!looked.isNull());
    const QImage truth = throughLook(photo, "warm");
    qint64 off = 0;
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) {
            const QRgb a = looked.pixel(x, y), b = truth.pixel(x, y);
            off += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
                   std::abs(qBlue(a) - qBlue(b));
        }
    QVERIFY2(off / (3.0 * photo.width() * photo.height()) < 1.5, qPrintable(QString::number(off)));
}

void tst_OwnLook::learningFromAnotherPhotoChangesNothing()
{
    QTemporaryDir dir;
    FormFixture f;
    f.open(Scenes::Make(Scenes::Kind::Landscape, 600, 400));
    f->chrome->SetIsChecked(true);
    f.settle();
    const QString other = dir.filePath("night.png");
    QVERIFY(Scenes::Make(Scenes::Kind::Night, 600, 400).save(other));
    f.dialogs->Answer(other);
    f->btnLearn->Click();
    QTRY_VERIFY_WITH_TIMEOUT(!f.dialogs->Messages.isEmpty(), 120000);
    QVERIFY2(f.dialogs->Messages.first().startsWith(QDir::toNativeSeparators(other) +
                                                    ": not the same photo as"),
             qPrintable(f.dialogs->Messages.first()));
    QCOMPARE(f.dialogs->Requests.size(), 1); // nothing offered to keep
    QCOMPARE(f->CurrentLook(), TLookId::Chrome);
    QVERIFY(!f->OwnLook().IsLook());
    QVERIFY(f->btnLearn->Enabled);
}

// "Add another example…": another photo and its edited version chosen, the look is learned
// again from both; the cover said grows, and the look is then kept.
void tst_OwnLook::anotherExampleAdded()
{
    QTemporaryDir dir;
    FormFixture f;
    const QImage photo = Scenes::Make(Scenes::Kind::Market, 600, 400);
    f.open(photo);
    const QImage flowers = Scenes::Make(Scenes::Kind::Flowers, 600, 400, 5);
    QVERIFY(throughLook(photo, "cool").save(dir.filePath("market graded.png")));
    QVERIFY(flowers.save(dir.filePath("flowers.png")));
    QVERIFY(throughLook(flowers, "cool").save(dir.filePath("flowers graded.png")));
    f.dialogs->Answer(dir.filePath("market graded.png"));
    f.dialogs->Replies << 1 << 0; // Add another example…, then Keep it…
    f.dialogs->Answer(dir.filePath("flowers.png"));
    f.dialogs->Answer(dir.filePath("flowers graded.png"));
    f.dialogs->Answer(dir.filePath("cool.cube"));
    f->btnLearn->Click();
    QTRY_VERIFY_WITH_TIMEOUT(f.dialogs->Requests.size() == 4, 120000);
    f.settle();
    QVERIFY2(f.dialogs->Messages.isEmpty(), qPrintable(f.dialogs->Messages.join('\n')));
    QCOMPARE(f.dialogs->Questions.size(), 2);
    QVERIFY2(f.dialogs->Questions[0].contains("from its example,"),
             qPrintable(f.dialogs->Questions[0]));
    QVERIFY2(f.dialogs->Questions[1].contains("from its 2 examples,"),
             qPrintable(f.dialogs->Questions[1]));
    const auto cover = [](const QString &text) {
        return text.section(QStringLiteral("which cover"), 1).section(' ', 1, 1).toInt();
    };
    QVERIFY2(cover(f.dialogs->Questions[1]) > cover(f.dialogs->Questions[0]),
             qPrintable(f.dialogs->Questions.join('\n')));
    QCOMPARE(f.dialogs->Requests[1].Title, QStringLiteral("Add another example: a photo as shot"));
    QVERIFY(QFileInfo::exists(dir.filePath("cool.cube")));
    QCOMPARE(f->CurrentLook(), TLookId::Own);
}

QTEST_MAIN(tst_OwnLook)
#include "tst_ownlook.moc"
