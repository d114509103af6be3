// Opening and saving photos through the real window, with real files in a temporary folder.

#include "engine/haldclut.h"
#include "filehelpers.h"
#include "fixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>

namespace
{
// A picture whose halves differ, so that turns and mirrors show.
QImage twoHalves(int w, int h)
{
    // Format_RGB32 carries no usable alpha, so the colours set here are opaque and a lossless save
    // gives them back unchanged.
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, x < w / 2 ? qRgb(200, 30, 40) : qRgb(20, 60, 210));
    return image;
}

QByteArray jpegBytes(const QImage &image)
{
    // The bytes stay in memory so that a test can damage or extend them before writing them to
    // disk.
    return encoded(image, "jpeg");
}

// The same JPEG with an EXIF block saying how to turn it for display.
QByteArray withOrientation(const QByteArray &jpeg, quint16 orientation)
{
    // Each piece is given an explicit length because it contains zero bytes; built from a plain C
    // string it would end at the first one.
    QByteArray exif("Exif\0\0", 6);
    exif += QByteArray("MM\0\x2a\0\0\0\x08", 8);       // big-endian TIFF, first IFD at 8
    exif += QByteArray("\0\x01", 2);                   // one entry
    exif += QByteArray("\x01\x12\0\x03\0\0\0\x01", 8); // Orientation, SHORT, count 1
    // A SHORT value fills only the first two bytes of the four-byte value field, high byte first
    // to match the MM header. Orientation 6 is written as 00 06.
    exif += char(orientation >> 8);
    exif += char(orientation & 0xFF);
    exif += QByteArray("\0\0\0\0\0\0", 6); // padding, no next IFD
    // The length field of a JPEG segment counts itself but not the marker before it. The block
    // here is 6 + 8 + 2 + 8 + 2 + 6 = 32 bytes, so 34 is written, as 00 22.
    const int length = int(exif.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    segment += exif;
    // The first two bytes are the JPEG's start marker, which has to stay in front; the EXIF
    // segment goes straight after it and the rest of the file follows untouched.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

} // namespace

// Each test builds its own FormFixture, queues what the file dialog shall return with Answer or
// Cancel, and then works the form's controls. The fixture's dialogs keep the requests and errors
// they were given, so the tests read those lists instead of looking at windows. Slots ending in
// _data fill the rows for the test of the same name.
class tst_Files : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also when a check failed and
    // the test returned early. The hook is shared by the whole program, so one left set would make
    // later saves throw.
    void cleanup() { BitmapCodecs::BeforeCommit = nullptr; }
    void cancelOpen();
    void cancelSave();
    void saveDialogStartsBesideThePhoto_data();
    void saveDialogStartsBesideThePhoto();
    void openWhileChromeSelected();
    void openWhileZoomed();
    void openListsEveryCase();
    void saveByExtension_data();
    void saveByExtension();
    void savedPixelsAreEngineResult();
    void savedSizeIgnoresView();
    void savingTwiceGivesSameBytes();
    void badFileKeepsPicture_data();
    void badFileKeepsPicture();
    void saveIntoUnwritableFolder();
    void failedSaveKeepsExistingFile();
    void exifOrientationIsApplied();
    void largePictures();
    void dropOpens();
};

void tst_Files::cancelOpen()
{
    FormFixture f;
    f->chrome->SetIsChecked(true);
    f.settle();
    // The pointer is kept, not a copy of the picture: the check after the cancel also shows that
    // the source object was not replaced by an equal one.
    const TBitmap *before = f->Source();
    const QImage shown = f->Image1->Bitmap.Image();
    f.dialogs->Cancel();
    f->btnChooseClick(nullptr);
    QCOMPARE(f->Source(), before);
    QVERIFY(f->Image1->Bitmap.Image() == shown);
    QVERIFY(!f->CacheSlot(1)); // the previews are dropped; choosing again recomputes
    QCOMPARE(f.dialogs->Requests.size(), 1);
    // Every type the program reads, in one entry.
    const QString filter = f.dialogs->Requests[0].Filter;
    QVERIFY(filter.startsWith(QStringLiteral("Image Files|")));
    // The semicolon is part of the searched text, so that "*.tif;" is not found inside "*.tiff;".
    // It also means that a type listed here must not be the last one in the filter.
    for (const char *type : {"*.jpg;", "*.jpeg;", "*.png;", "*.tif;", "*.webp;", "*.heic;",
                             "*.avif;", "*.dng;", "*.cr3;", "*.nef;"})
        QVERIFY2(filter.contains(QLatin1String(type)), type);
    QVERIFY(!f.dialogs->Requests[0].Save);
}

void tst_Files::cancelSave()
{
    QTemporaryDir dir;
    FormFixture f;
    f->warm->SetIsChecked(true);
    f.settle();
    f.dialogs->Cancel();
    f->btnSaveClick(nullptr);
    QVERIFY(entries(dir).isEmpty());
    QVERIFY(!f->AniIndicator1->Visible && !f->AniIndicator1->IsAnimating());
    const FileDialogRequest &r = f.dialogs->Requests.last();
    QCOMPARE(r.Title, QStringLiteral("Save Image As"));
    QCOMPARE(r.Filter, QStringLiteral("PNG Image|*.png|JPEG Image|*.jpg|TIFF Image|*.tif|WebP "
                                      "Image|*.webp|JPEG XL Image|*.jxl"));
    QCOMPARE(r.DefaultExt, QStringLiteral("png"));
    // Filter entries are counted from 1, so this is the PNG entry, in agreement with the default
    // extension.
    QCOMPARE(r.FilterIndex, 1);
    QVERIFY(r.Save);
}

// The save dialog opens in the photo's folder, offering the photo's name with the look's and
// the photo's type (never the photo's own name, which one Enter would replace).
void tst_Files::saveDialogStartsBesideThePhoto_data()
{
    QTest::addColumn<QString>("photo");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<int>("filter");
    QTest::addRow("JPEG") << "Beach.jpg"
                          << "Beach-warm.jpg" << 2;
    // The offered extension is the usual one for the type, not the photo's own spelling: .JPEG
    // becomes .jpg.
    QTest::addRow("JPEG, long extension") << "dunes.JPEG"
                                          << "dunes-warm.jpg" << 2;
    QTest::addRow("PNG") << "scan.png"
                         << "scan-warm.png" << 1;
}

void tst_Files::saveDialogStartsBesideThePhoto()
{
    QFETCH(QString, photo);
    QFETCH(QString, offered);
    QFETCH(int, filter);
    QTemporaryDir dir;
    const QString file = dir.filePath(photo);
    // The format is named outright, chosen from the suffix without regard to case, so the file's
    // content does not depend on how Qt reads an unusual spelling.
    QVERIFY(twoHalves(300, 200).save(file, QFileInfo(photo).suffix().toLower() == "png" ? "PNG"
                                                                                        : "JPEG"));
    FormFixture f;
    f->OpenPicture(file);
    f->warm->SetIsChecked(true);
    f.settle();
    // The dialog is cancelled because only the request matters here; it is recorded before the
    // answer has any effect.
    f.dialogs->Cancel();
    f->btnSaveClick(nullptr);
    const FileDialogRequest &r = f.dialogs->Requests.last();
    // Comparing as QDir rather than as text lets two spellings of the same folder, such as one
    // with a trailing slash, count as equal.
    QCOMPARE(QDir(r.InitialDir), QDir(dir.path()));
    QCOMPARE(r.InitialName, offered);
    QCOMPARE(r.FilterIndex, filter);
    QCOMPARE(r.Filter, QStringLiteral("PNG Image|*.png|JPEG Image|*.jpg|TIFF Image|*.tif|WebP "
                                      "Image|*.webp|JPEG XL Image|*.jxl"));
}

void tst_Files::openWhileChromeSelected()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("photo.png");
    QVERIFY(twoHalves(300, 200).save(file));
    FormFixture f;
    f->chrome->SetIsChecked(true);
    f.settle();
    QVERIFY(f->btnSave->Visible);
    f.dialogs->Answer(file);
    f->btnChooseClick(nullptr);
    f.settle();
    // Opening a photo is expected to put the look back to the original, which also hides the save
    // button and empties the preview slot checked below.
    QVERIFY(f->original->IsChecked());
    QVERIFY(!f->btnSave->Visible);
    QVERIFY(f->btnChoose->Enabled);
    QCOMPARE(f->Source()->Width(), 300);
    QCOMPARE(f->Image1->Bitmap.Image().pixel(2, 2), qRgb(200, 30, 40)); // unprocessed
    QVERIFY(!f->CacheSlot(1));
}

void tst_Files::openWhileZoomed()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("photo.png");
    QVERIFY(twoHalves(400, 400).save(file));
    FormFixture f;
    f->landscape->SetIsChecked(true);
    f.settle();
    bool handled = false;
    // The last number of a gesture is the distance between the fingers: it starts at 100 and grows
    // to 300, which gives the scale of 3 expected below.
    f->Image1Gesture(nullptr, {igiZoom, TPointF(100, 100), {gfBegin}, 100}, handled);
    f->Image1Gesture(nullptr, {igiZoom, TPointF(100, 100), {0}, 300}, handled);
    f->btnRotateClick(nullptr);
    QCOMPARE(f->State().CurrentScale, 3.0f);
    f.dialogs->Answer(file);
    f->btnChooseClick(nullptr);
    f.settle();
    // 400 × 400 in 615 × 422.5: fit 1.05625, shown 422 × 422 (422.5 to the even neighbour).
    QCOMPARE(f->State().CurrentScale, 1.0f);
    QCOMPARE(f->Image1->Width.Value(), 422.0f);
    // The picture is centred across the width: (615 - 422) / 2 = 96.5.
    QCOMPARE(f->Image1->Position.X.Value(), 96.5f);
    QCOMPARE(f->State().InitialWidth, 422.0f);
    // Zooming to twice the size and then double-tapping must return to the fit of the new photo.
    // Sizes left over from the earlier picture would show up here, even if the first layout after
    // opening was right.
    f->Image1Gesture(nullptr, {igiZoom, TPointF(100, 100), {gfBegin}, 100}, handled);
    f->Image1Gesture(nullptr, {igiZoom, TPointF(100, 100), {0}, 200}, handled);
    f->Image1Gesture(nullptr, {igiDoubleTap, TPointF(0, 0), {0}, 0}, handled);
    QCOMPARE(f->Image1->Width.Value(), 422.0f);
    QCOMPARE(f->Image1->Position.X.Value(), 96.5f);
}

void tst_Files::openListsEveryCase()
{
    // The filter names only three lower-case patterns; the longer spellings and the upper-case
    // ones have to be added by the conversion.
    const QStringList filters = Dialogs::QtNameFilters("Image Files|*.jpg;*.png;*.tif");
    QCOMPARE(filters.size(), 1);
    // A pattern must be followed by a space or the closing bracket. Otherwise "*.tif" would be
    // found within "*.tiff" and its own absence would go unnoticed.
    for (const char *pattern :
         {"*.jpg", "*.jpeg", "*.JPG", "*.JPEG", "*.png", "*.PNG", "*.tif", "*.tiff", "*.TIFF"})
        QVERIFY2(filters[0].contains(QLatin1String(pattern) + QLatin1Char(' ')) ||
                     filters[0].contains(QLatin1String(pattern) + QLatin1Char(')')),
                 pattern);
    QTemporaryDir dir;
    FormFixture f;
    for (const char *name : {"a.jpeg", "b.JPG", "c.PNG"}) {
        const QString path = dir.filePath(name);
        QImageWriter writer(path, QByteArray(name).endsWith("PNG") ? "png" : "jpeg");
        QVERIFY(writer.write(twoHalves(64, 32)));
        f.dialogs->Answer(path);
        f->btnChooseClick(nullptr);
        QCOMPARE(f->Source()->Width(), 64);
        QVERIFY(f.dialogs->Errors.isEmpty());
    }
}

void tst_Files::saveByExtension_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QByteArray>("format");
    QTest::addRow(".png") << "out.png" << 1 << "out.png" << QByteArray("png");
    QTest::addRow(".jpg") << "out.jpg" << 2 << "out.jpg" << QByteArray("jpeg");
    // A typed extension wins over the chosen filter entry; the entry decides only when no
    // extension was typed, as in the two rows below.
    QTest::addRow(".jpg with the PNG entry") << "out.jpg" << 1 << "out.jpg" << QByteArray("jpeg");
    QTest::addRow("no extension, PNG entry") << "out" << 1 << "out.png" << QByteArray("png");
    QTest::addRow("no extension, JPEG entry") << "out" << 2 << "out.jpg" << QByteArray("jpeg");
    // The extension stays as typed, while its type is recognised regardless of case.
    QTest::addRow(".JPEG") << "out.JPEG" << 1 << "out.JPEG" << QByteArray("jpeg");
}

void tst_Files::saveByExtension()
{
    QFETCH(QString, typed);
    QFETCH(int, filterIndex);
    QFETCH(QString, written);
    QFETCH(QByteArray, format);
    QTemporaryDir dir;
    FormFixture f;
    f->chrome->SetIsChecked(true);
    f.settle();
    f.dialogs->Answer(dir.filePath(typed), filterIndex);
    f->btnSaveClick(nullptr);
    // The whole folder is compared, so a second file, such as one under the name without its
    // extension, would fail the test too.
    QCOMPARE(entries(dir), QStringList{written});
    QImageReader reader(dir.filePath(written));
    // The reader is given no format, and its answer is compared with the row's, so the content has
    // to agree with the name.
    QCOMPARE(reader.format(), format);
    // No photo was opened, so this is the size of the picture the form starts with, saved whole
    // rather than at the size of the preview.
    QCOMPARE(reader.size(), QSize(1507, 943));
    if (format == "jpeg") {
        // Photographic quality: the chart's flat patches come back within a few levels.
        const QImage saved = reader.read();
        // The look is applied to a copy of the full-size source, because ApplyHaldCLUT changes the
        // bitmap it is given. Slot 1 belongs to chrome.
        TBitmap expected;
        expected.Assign(f->Source());
        ApplyHaldCLUT(&expected, f->LookupImage(1));
        const QRgb a = saved.pixel(190, 130), b = expected.Image().pixel(190, 130);
        QVERIFY(std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qBlue(a) - qBlue(b)) <= 3);
    }
}

void tst_Files::savedPixelsAreEngineResult()
{
    QTemporaryDir dir;
    const QString in = dir.filePath("in.png");
    QImage picture(333, 211, QImage::Format_RGB32);
    // Red, green and blue follow different patterns, so swapped channels or shifted rows would
    // show. The values wrap at 256: at x = 300, y = 100 the pixel is (44, 44, 48).
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 256, (y * 3) % 256, (x * y) % 256));
    QVERIFY(picture.save(in));
    FormFixture f;
    f.dialogs->Answer(in);
    f->btnChooseClick(nullptr);
    f->cool->SetIsChecked(true);
    f.settle();
    f.dialogs->Answer(dir.filePath("out.png"));
    f->btnSaveClick(nullptr);
    TBitmap expected;
    expected.Assign(f->Source());
    // The expected picture comes from the Reference version of the function, not the one used for
    // the tolerance check in saveByExtension. PNG loses nothing, so the two pictures must be equal
    // in every pixel.
    Reference::ApplyHaldCLUT(&expected, f->LookupImage(3));
    // QImage's comparison also takes the pixel format into account, so the loaded file is
    // converted before it is compared.
    const QImage saved =
        QImage(dir.filePath("out.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVERIFY(saved == expected.Image());
    // The source picture never carries a look.
    QCOMPARE(f->Source()->Image().pixel(10, 10), picture.pixel(10, 10));
}

void tst_Files::savedSizeIgnoresView()
{
    QTemporaryDir dir;
    const QString in = dir.filePath("in.png");
    // The odd width and height would reveal a size that was rounded or worked out back from the
    // view.
    QVERIFY(twoHalves(1201, 517).save(in));
    FormFixture f;
    f.dialogs->Answer(in);
    f->btnChooseClick(nullptr);
    f->chrome->SetIsChecked(true);
    f.settle();
    f->btnRotateClick(nullptr);
    bool handled = false;
    f->Image1Gesture(nullptr, {igiZoom, TPointF(100, 100), {gfBegin}, 100}, handled);
    f->Image1Gesture(nullptr, {igiZoom, TPointF(100, 100), {0}, 250}, handled);
    f.dialogs->Answer(dir.filePath("out.jpg"), 2);
    f->btnSaveClick(nullptr);
    // Neither the quarter turn of the view nor the zoom of 2.5 reaches the file: width and height
    // are the source's, not swapped or scaled.
    QCOMPARE(QImageReader(dir.filePath("out.jpg")).size(), QSize(1201, 517));
}

void tst_Files::savingTwiceGivesSameBytes()
{
    QTemporaryDir dir;
    FormFixture f;
    f->landscape->SetIsChecked(true);
    f.settle();
    f.dialogs->Answer(dir.filePath("one.png"));
    f->btnSaveClick(nullptr);
    f.dialogs->Answer(dir.filePath("two.png"));
    f->btnSaveClick(nullptr);
    QFile one(dir.filePath("one.png")), two(dir.filePath("two.png"));
    QVERIFY(one.open(QIODevice::ReadOnly) && two.open(QIODevice::ReadOnly));
    // Without a least size, two empty files would pass as equal.
    QVERIFY(one.size() > 1000);
    QVERIFY(one.readAll() == two.readAll());
}

void tst_Files::badFileKeepsPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const QByteArray jpeg = jpegBytes(twoHalves(200, 100));
    // Half of the file still holds a valid JPEG header, so the fault can only be noticed once the
    // picture data runs out.
    QTest::addRow("truncated JPEG") << "cut.jpg" << jpeg.left(jpeg.size() / 2) << "ends early";
    QTest::addRow("empty file") << "empty.png" << QByteArray() << "empty";
    QTest::addRow("text renamed .png")
        << "notes.png" << QByteArray("shopping list\n") << "not a picture";
}

void tst_Files::badFileKeepsPicture()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    writeFile(path, bytes);
    FormFixture f;
    f->chrome->SetIsChecked(true);
    f.settle();
    const TBitmap *before = f->Source();
    // The preview's address is remembered because a failed open is expected to leave the cached
    // preview in place, unlike the cancelled dialog in cancelOpen, which empties the slot.
    TBitmap *preview = f->CacheSlot(1);
    const QImage shown = f->Image1->Bitmap.Image();
    f.dialogs->Answer(path);
    f->btnChoose->Click(); // as the user does: the failure goes to the default handling
    QCOMPARE(f.dialogs->Errors.size(), 1);
    const QString error = f.dialogs->Errors.constFirst();
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)) && error.contains(reason),
             qPrintable(error));
    QCOMPARE(f->Source(), before);
    QCOMPARE(f->CacheSlot(1), preview);
    QVERIFY(f->chrome->IsChecked());
    QVERIFY(f->Image1->Bitmap.Image() == shown);
}

void tst_Files::saveIntoUnwritableFolder()
{
    FormFixture f;
    f->chrome->SetIsChecked(true);
    f.settle();
    // Nobody, root included, may create a file in /proc.
    const QString target = QStringLiteral("/proc/lutlook-test.png");
    f.dialogs->Answer(target);
    f->btnSave->Click();
    QCOMPARE(f.dialogs->Errors.size(), 1);
    QVERIFY2(f.dialogs->Errors[0].startsWith("Cannot save " + target),
             qPrintable(f.dialogs->Errors[0]));
    QVERIFY(!QFile::exists(target));
    // The busy indicator has to be hidden on the failing path as well, not just after a finished
    // save.
    QVERIFY(!f->AniIndicator1->Visible);
}

void tst_Files::failedSaveKeepsExistingFile()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("keep.png");
    writeFile(target, "the photographer's earlier file");
    FormFixture f;
    f->warm->SetIsChecked(true);
    f.settle();
    // The hook throws in the middle of the save, which stands in for a disk error without needing
    // a full disk. cleanup() removes it afterwards.
    BitmapCodecs::BeforeCommit = [] { throw Exception("disk full"); };
    f.dialogs->Answer(target);
    f->btnSave->Click();
    // The text of the exception reaches the user unchanged, and exactly once.
    QCOMPARE(f.dialogs->Errors, QStringList{"disk full"});
    QCOMPARE(entries(dir), QStringList{"keep.png"}); // no partial or temporary file
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("the photographer's earlier file"));
    QVERIFY(!f->AniIndicator1->Visible);
}

void tst_Files::exifOrientationIsApplied()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("portrait.jpg");
    // Stored 80 × 40 with red left; orientation 6 means "turn a quarter clockwise to view".
    writeFile(path, withOrientation(jpegBytes(twoHalves(80, 40)), 6));
    FormFixture f;
    f.dialogs->Answer(path);
    f->btnChooseClick(nullptr);
    // Width and height are swapped, since the source is kept already turned upright.
    QCOMPARE(f->Source()->Width(), 40);
    QCOMPARE(f->Source()->Height(), 80);
    const QImage &upright = f->Source()->Image();
    // The limit of 150 leaves room for JPEG loss and still tells the halves apart: red is 200 in
    // one and 20 in the other, blue 210 against 40. Both points lie well away from the border at
    // row 40.
    QVERIFY(qRed(upright.pixel(20, 10)) > 150);  // red on top
    QVERIFY(qBlue(upright.pixel(20, 70)) > 150); // blue below
}

void tst_Files::largePictures()
{
    QTemporaryDir dir;
    // A PNG header claiming 30000 × 30000 pixels (3.6 GB decoded) is refused by name.
    QByteArray huge("\x89PNG\r\n\x1a\n\0\0\0\x0d", 12);
    // 0x7530 is 30000, given for width and then height. Eight bits in each of four channels make 4
    // bytes a pixel, hence the 3.6 GB.
    const QByteArray ihdr =
        QByteArray("IHDR", 4) + QByteArray("\0\0\x75\x30\0\0\x75\x30\x08\x06\0\0\0", 13);
    // A PNG checksum covers the chunk's type and data but not the length in front of them, which
    // is why the length was put into the header bytes separately.
    const quint32 crc = crc32(ihdr);
    huge += ihdr;
    for (int shift : {24, 16, 8, 0})
        huge += char((crc >> shift) & 0xFF);
    // Both chunks are empty: four zero bytes of length, the type, and a checksum over the type
    // alone. The file is well formed in its chunks but holds no pixels, so the refusal has to come
    // from the size in the header.
    for (const char *chunk : {"IDAT", "IEND"}) {
        huge += QByteArray(4, '\0');
        huge += chunk;
        const quint32 c = crc32(chunk);
        for (int shift : {24, 16, 8, 0})
            huge += char((c >> shift) & 0xFF);
    }
    const QString hugePath = dir.filePath("huge.png");
    writeFile(hugePath, huge);
    FormFixture f;
    f.dialogs->Answer(hugePath);
    f->btnChoose->Click();
    QCOMPARE(f.dialogs->Errors.size(), 1);
    QVERIFY2(f.dialogs->Errors[0].contains("huge.png") && f.dialogs->Errors[0].contains("30000"),
             qPrintable(f.dialogs->Errors[0]));

    // 100 megapixels open.
    const QString big = dir.filePath("big.png");
    {
        // This image takes 400 MB, so it lives in a block of its own and is freed before the form
        // loads the file.
        QImage image(10000, 10000, QImage::Format_RGB32);
        image.fill(qRgb(90, 120, 150));
        QImageWriter writer(big, "png");
        writer.setQuality(0); // fastest
        QVERIFY(writer.write(image));
    }
    f.dialogs->Answer(big);
    f->btnChoose->Click();
    // Still the one error from the refused file: the second open added none.
    QCOMPARE(f.dialogs->Errors.size(), 1);
    QCOMPARE(f->Source()->Width(), 10000);
    // The source keeps its full size while the working copy is reduced. 845 is twice 422.5, the
    // height available to the picture in the view.
    QCOMPARE(f->WorkingCopy()->Width(), 845);
}

void tst_Files::dropOpens()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("dropped.png");
    QVERIFY(twoHalves(50, 50).save(path));
    FormFixture f;
    // The handler is called directly with the list of paths, so no drag and drop events are
    // needed, and the file dialog has no part in it.
    f->OnDropFiles({path});
    QCOMPARE(f->Source()->Width(), 50);
}

// The class is declared in a .cpp file, so the moc output has to be included below for its slots
// to be found and the program to link.
QTEST_MAIN(tst_Files)
#include "tst_files.moc"
