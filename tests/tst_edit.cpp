// Finishing a photo in the real window: the edit panel's sliders and buttons change the photo
// and its view, undo and redo step through recipes (a drag is one step), the window's save is
// the batch tool's with the same recipe, and a photo's edit comes back when it opens again
// (not when its file has changed).

#include "app/cropframe.h"
#include "app/developpanel.h"
#include "app/histogramview.h"
#include "develop/colourchain.h"
#include "develop/geometry.h"
#include "develop/recipestore.h"
#include "filehelpers.h"
#include "fixture.h"
#include "library/looktiles.h"
#include "recipeprint.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSlider>

namespace
{
QImage scene(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb(40 + x * 180 / w, 60 + y * 150 / h, 200 - (x + y) % 120));
    return image;
}

int brightness(const TBitmap &b)
{
    const QImage &i = b.Image();
    const QRgb c = i.pixel(i.width() / 2, i.height() / 2);
    return qRed(c) + qGreen(c) + qBlue(c);
}

int batch(const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral(LUTLOOK_BATCH), args);
    p.waitForFinished(120000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

struct EditFixture : FormFixture {
    QTemporaryDir dir;
    QString photo;
    EditFixture()
    {
        photo = dir.filePath("photo.png");
        QVERIFY(scene(320, 200).save(photo));
        form->OpenPicture(photo);
        form->Show();
        settle();
        form->btnEdit->Click();
        settle();
    }
    TDevelopPanel *panel() const { return form->DevelopPanel(); }
    QSlider *slider(const char *caption) const { return panel()->Slider(caption); }
    // A key pressed in a window (made the active one, as a click on it does).
    void key(QWidget *window, Qt::Key k, Qt::KeyboardModifiers modifiers) const
    {
        QApplication::setActiveWindow(window);
        QTest::keyClick(window, k, modifiers);
        settle();
    }
    void key(Qt::Key k, Qt::KeyboardModifiers modifiers) const
    {
        key(form->Window(), k, modifiers);
    }
    void click(const char *button) const
    {
        panel()->Button(QString::fromUtf8(button))->click();
        settle();
    }
};
} // namespace

class tst_Edit : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QDir(RecipeStore::Folder()).removeRecursively(); }
    void panelEditsThePhoto();
    void undoRedoThroughRecipes();
    void editComesBackWithThePhoto();
    void cropInTheView();
    void neutralPickedInTheView();
    void histogramAndClipping();
    void recipeAppliedToAnotherPhoto();
    void editCarriedToAnotherPhoto();
    void thumbnailsAreTheEditAndTheLook();
    // Last: ThreadSanitizer loses track of the pool's threads once a process has forked, so
    // no pool work follows the batch tool's run.
    void windowSaveIsTheBatchToolsSave();
    void heldLookIsThePhotos();
};

void tst_Edit::panelEditsThePhoto()
{
    EditFixture f;
    // Beside the window, wholly on its screen.
    QVERIFY(f.panel()->isVisible());
    const QRect screen = f->Widget()->screen()->availableGeometry();
    QVERIFY(screen.contains(f.panel()->frameGeometry()));
    QVERIFY(!f.panel()->frameGeometry().intersects(f->Widget()->frameGeometry()));

    const int before = brightness(*f->WorkingCopy());
    f.slider("Exposure")->setValue(100); // +1 EV
    f.settle();
    QCOMPARE(f->Photo().Edit().Exposure, 1.0);
    QVERIFY(brightness(*f->WorkingCopy()) > before + 60);
    QVERIFY(f->btnSave->Visible); // an edit alone may be saved

    // A double-click puts the slider back.
    QTest::mouseDClick(f.slider("Exposure"), Qt::LeftButton);
    f.settle();
    QCOMPARE(f->Photo().Edit().Exposure, 0.0);
    QCOMPARE(brightness(*f->WorkingCopy()), before);

    // Turning the photo itself changes its shape; the view's R does not.
    const QSize shape = f->WorkingCopy()->Image().size();
    f.click("↻");
    QCOMPARE(f->Photo().Edit().Turns, 1);
    QCOMPARE(f->WorkingCopy()->Image().size(), shape.transposed());
    f.click("Flip");
    f.click("↻"); // under the mirror the turn is still to the right on screen
    QCOMPARE(f->Photo().Edit().Turns, 0);
    QVERIFY(f->Photo().Edit().Flip);
}

void tst_Edit::undoRedoThroughRecipes()
{
    EditFixture f;
    const QImage asShot = f->WorkingCopy()->Image();
    // A drag is one step, however many values it passes.
    QSlider *exposure = f.slider("Exposure");
    exposure->setSliderDown(true);
    for (int v : {20, 40, 60, 80})
        exposure->setValue(v);
    exposure->setSliderDown(false);
    f.settle();
    f.slider("Saturation")->setValue(-100);
    f.settle();
    f.click("↺");
    const TRecipe last = f->Photo().Edit();
    QCOMPARE(last.Exposure, 0.8);
    QCOMPARE(last.Saturation, -100.0);
    QCOMPARE(last.Turns, 3);

    f.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f->Photo().Edit().Turns, 0);
    QCOMPARE(f->Photo().Edit().Saturation, -100.0);
    f.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f->Photo().Edit().Saturation, 0.0);
    QCOMPARE(f.slider("Saturation")->value(), 0); // the panel shows the recipe
    f.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f->Photo().Edit(), TRecipe());
    f.settle();
    QCOMPARE(f->WorkingCopy()->Image(), asShot);
    QVERIFY(!f.panel()->Button("Undo")->isEnabled());
    f.key(Qt::Key_Z, Qt::ControlModifier); // nothing before as shot
    QCOMPARE(f->Photo().Edit(), TRecipe());

    f.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f->Photo().Edit().Exposure, 0.8);
    f.key(Qt::Key_Y, Qt::ControlModifier);
    f.key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(f->Photo().Edit(), last);
    QVERIFY(!f.panel()->Button("Redo")->isEnabled());

    // A new step after an undo drops what could have been redone; Reset is a step too.
    f.key(Qt::Key_Z, Qt::ControlModifier);
    f.slider("Contrast")->setValue(30);
    f.settle();
    QVERIFY(!f->CanRedo());
    f.click("Reset");
    QCOMPARE(f->Photo().Edit(), TRecipe());
    f.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f->Photo().Edit().Contrast, 30.0);
    // The same keys in the panel, its window the active one.
    f.key(f.panel(), Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(f->Photo().Edit(), TRecipe());
    f.key(f.panel(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f->Photo().Edit().Contrast, 30.0);
}

// The recipe saved from the window, applied by lutlook-batch, gives the window's own save.
// A look held in memory only (learned, not kept as a file) is the photo's like any other: its
// recipe, exports and copies have it; a recipe saved to a file asks to keep the look first and
// then names that file, so the batch tool gives the window's pixels.
void tst_Edit::heldLookIsThePhotos()
{
    EditFixture f;
    const QString cube = f.dir.filePath("held.cube");
    QByteArray text = "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                text += QByteArray::number(std::min(1.0, 0.2 + r)) + ' ' +
                        QByteArray::number(g * 0.9) + ' ' + QByteArray::number(b * 0.6) + '\n';
    writeFile(cube, text);
    f->AdoptOwnLook(LoadLookFile(cube), QString());
    QVERIFY(QFile::remove(cube));
    f.settle();
    QCOMPARE(f->CurrentLook(), TLookId::Own);
    const auto held = f->Recipe().HeldLook;
    QVERIFY(held);
    QCOMPARE(f->ExportItems().value(0).Recipe.HeldLook, held);
    // Stepping away and back in the session keeps it.
    const QString other = f.dir.filePath("other.png");
    QVERIFY(scene(100, 100).save(other));
    f->OpenPicture(other);
    f.settle();
    f->OpenPicture(f.photo);
    f.settle();
    QCOMPARE(f->CurrentLook(), TLookId::Own);
    QCOMPARE(f->Recipe().HeldLook, held);
    // Saved as a recipe: the look is kept as a file first.
    f.dialogs->Answer(f.dir.filePath("edit.json"));
    f.dialogs->Answer(f.dir.filePath("kept.cube"));
    f.click("Save recipe…");
    QVERIFY2(f.dialogs->Errors.isEmpty(), qPrintable(f.dialogs->Errors.join('\n')));
    const TRecipe saved = Recipes::Read(f.dir.filePath("edit.json"));
    QCOMPARE(QFileInfo(saved.LookFile).fileName(), QStringLiteral("kept.cube"));
    QVERIFY(!f->Recipe().HeldLook);
    f.dialogs->Answer(f.dir.filePath("window.png"));
    f->btnSave->Click();
    f.settle();
    QCOMPARE(batch({"--recipe", "edit.json", "-o", "batch.png", "photo.png"}, f.dir.path()), 0);
    QCOMPARE(QImage(f.dir.filePath("window.png")).convertToFormat(QImage::Format_RGB32),
             QImage(f.dir.filePath("batch.png")).convertToFormat(QImage::Format_RGB32));
}

void tst_Edit::windowSaveIsTheBatchToolsSave()
{
    EditFixture f;
    f->chrome->SetIsChecked(true);
    f.settle();
    f->SetStrength(70);
    for (auto [caption, value] : {std::pair{"Exposure", 60},
                                  {"Temperature", 25},
                                  {"Contrast", 20},
                                  {"Saturation", 15},
                                  {"Straighten", 35}}) {
        f.slider(caption)->setValue(value);
        f.settle();
    }
    f.click("↻");
    f.dialogs->Answer(f.dir.filePath("edit.json"));
    f.click("Save recipe…");
    f.dialogs->Answer(f.dir.filePath("window.png"));
    f->btnSave->Click();
    f.settle();
    QVERIFY2(f.dialogs->Errors.isEmpty(), qPrintable(f.dialogs->Errors.join('\n')));
    const TRecipe saved = Recipes::Read(f.dir.filePath("edit.json"));
    QCOMPARE(saved.Look, QStringLiteral("chrome"));
    QCOMPARE(saved.Strength, 70);
    QCOMPARE(saved.Straighten, 3.5);
    QCOMPARE(batch({"--recipe", "edit.json", "-o", "batch.png", "photo.png"}, f.dir.path()), 0);
    const QImage window(f.dir.filePath("window.png")), tool(f.dir.filePath("batch.png"));
    QCOMPARE(window.size(), Geometry::ResultSize(saved, QSize(320, 200)));
    QCOMPARE(window.convertToFormat(QImage::Format_RGB32),
             tool.convertToFormat(QImage::Format_RGB32));
}

void tst_Edit::editComesBackWithThePhoto()
{
    EditFixture f;
    f.slider("Shadows")->setValue(40);
    f.settle();
    f.click("↻");
    f->chrome->SetIsChecked(true);
    f.settle();
    f->SetStrength(60);
    const TRecipe edit = f->Photo().Edit();
    QCOMPARE(f->Recipe().Look, QStringLiteral("chrome"));
    // Another photo, then this one again: its edit is back, one undo from as shot.
    const QString other = f.dir.filePath("other.png");
    QVERIFY(scene(100, 100).save(other));
    f->OpenPicture(other);
    f.settle();
    QCOMPARE(f->Photo().Edit(), TRecipe());
    QCOMPARE(f->CurrentLook(), TLookId::Original);
    f->OpenPicture(f.photo);
    f.settle();
    QCOMPARE(f->Photo().Edit(), edit);
    QCOMPARE(f.slider("Shadows")->value(), 40);
    // Its look and strength too, in the window and in the recipe it is saved with.
    QCOMPARE(f->CurrentLook(), TLookId::Chrome);
    QCOMPARE(f->Strength(), 60);
    QCOMPARE(f->Recipe().Look, QStringLiteral("chrome"));
    QCOMPARE(f->Recipe().Strength, 60);
    {
        // And after a restart.
        FormFixture again(false);
        again->OpenPicture(f.photo);
        again.settle();
        QCOMPARE(again->CurrentLook(), TLookId::Chrome);
        QCOMPARE(again->Strength(), 60);
        QCOMPARE(again->Photo().Edit(), edit);
    }
    QCOMPARE(f->WorkingCopy()->Image().height() > f->WorkingCopy()->Image().width(), true);
    f.key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f->Photo().Edit(), TRecipe());
    f.key(f.panel(), Qt::Key_Y, Qt::ControlModifier); // the panel's keys too
    // The photo itself is never changed: the edit is in its sidecar, beside it.
    f->OpenPicture(other);
    f.settle();
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files),
             QStringList({"other.png", "photo.png", "photo.png.xmp"}));
    // It goes where the photo goes: a copy of both elsewhere opens with the edit.
    QTemporaryDir elsewhere;
    QVERIFY(QFile::copy(f.photo, elsewhere.filePath("photo.png")));
    QVERIFY(QFile::copy(f.photo + ".xmp", elsewhere.filePath("photo.png.xmp")));
    f->OpenPicture(elsewhere.filePath("photo.png"));
    f.settle();
    QCOMPARE(f->Photo().Edit(), edit);
}

// C shows the whole picture with a frame; a drag of a corner and Enter crop, Esc keeps the
// photo as it was, a Ctrl-drag along a tilted line straightens; a ratio is kept.
void tst_Edit::cropInTheView()
{
    EditFixture f;
    QWidget *view = f->ImageFrame()->Widget();
    f.key(f->Window(), Qt::Key_Escape, {}); // nothing to leave
    view->setFocus();
    QTest::keyClick(view, Qt::Key_C);
    f.settle();
    QVERIFY(f->Cropping());
    TCropFrame *frame = f->CropFrame();
    QCOMPARE(frame->Rect(), QRect(0, 0, 320, 200));
    // The picture is shown fitted: drag the top-left corner to a quarter of the way in.
    const QRectF shown(double(f->Image1->Position.X), double(f->Image1->Position.Y),
                       double(f->Image1->Width), double(f->Image1->Height));
    const QPoint corner = shown.topLeft().toPoint() + QPoint(1, 1);
    const QPoint in = (shown.topLeft() + QPointF(shown.width() / 4, shown.height() / 4)).toPoint();
    QTest::mousePress(frame, Qt::LeftButton, {}, corner);
    QTest::mouseMove(frame, (corner + in) / 2);
    QVERIFY(frame->Dragging());
    QTest::mouseMove(frame, in);
    QTest::mouseRelease(frame, Qt::LeftButton, {}, in);
    const QRect dragged = frame->Rect();
    QVERIFY2(std::abs(dragged.left() - 80) <= 3 && std::abs(dragged.top() - 50) <= 3 &&
                 dragged.right() == 319 && dragged.bottom() == 199,
             qPrintable(QString("%1 %2 %3 %4")
                            .arg(dragged.x())
                            .arg(dragged.y())
                            .arg(dragged.width())
                            .arg(dragged.height())));
    // Esc: as it was.
    QTest::keyClick(frame, Qt::Key_Escape);
    f.settle();
    QVERIFY(!f->Cropping());
    QCOMPARE(f->Photo().Edit(), TRecipe());
    // Again, and Enter: the part kept, a step of the edit.
    QTest::keyClick(view, Qt::Key_C);
    f.settle();
    frame->SetRect(QRectF(dragged));
    QTest::keyClick(frame, Qt::Key_Return);
    f.settle();
    QVERIFY(!f->Cropping());
    QCOMPARE(f->Photo().Edit().Crop, std::optional<QRect>(dragged));
    const QSize working = f->WorkingCopy()->Image().size();
    QVERIFY(std::abs(double(working.width()) / working.height() -
                     double(dragged.width()) / dragged.height()) < 0.02);
    QTest::keyClick(f->Window(), Qt::Key_Z, Qt::ControlModifier);
    f.settle();

    // A ratio: the frame takes it, and keeps it while a corner is dragged.
    QTest::keyClick(view, Qt::Key_C);
    f.settle();
    auto *ratio = f.panel()->findChild<QComboBox *>("cropRatio");
    ratio->setCurrentText("1:1");
    QCOMPARE(frame->Rect().width(), frame->Rect().height());
    const QRectF square = QRectF(frame->Rect());
    const QPoint bottomRight = QPointF(shown.x() + square.right() * shown.width() / 320,
                                       shown.y() + square.bottom() * shown.height() / 200)
                                   .toPoint() -
                               QPoint(1, 1);
    QTest::mousePress(frame, Qt::LeftButton, {}, bottomRight);
    QTest::mouseMove(frame, bottomRight - QPoint(30, 5));
    QTest::mouseRelease(frame, Qt::LeftButton, {}, bottomRight - QPoint(30, 5));
    QVERIFY(std::abs(frame->Rect().width() - frame->Rect().height()) <= 1);
    QVERIFY(frame->Rect().width() < square.width() - 8);
    ratio->setCurrentText("Free");

    // A line rising 5° to the right, drawn with Ctrl, is levelled.
    const QPoint from = shown.center().toPoint() - QPoint(100, 0);
    const QPoint to = from + QPoint(200, -int(std::lround(200 * std::tan(5 * M_PI / 180))));
    QTest::mousePress(frame, Qt::LeftButton, Qt::ControlModifier, from);
    QTest::mouseMove(frame, to);
    QTest::mouseRelease(frame, Qt::LeftButton, Qt::ControlModifier, to);
    f.settle();
    QVERIFY2(std::abs(f->Photo().Edit().Straighten - 5) < 0.4,
             qPrintable(QString::number(f->Photo().Edit().Straighten)));
    QVERIFY(f->Cropping()); // still choosing the crop, now within the straightened picture
    QVERIFY(Geometry::Inside(QRectF(frame->Rect()), QSize(320, 200), f->Photo().Edit().Straighten));
    QTest::keyClick(frame, Qt::Key_Return);
    f.settle();
    QVERIFY(Geometry::Inside(QRectF(*f->Photo().Edit().Crop), QSize(320, 200),
                             f->Photo().Edit().Straighten));
}

// A click with the picker on a tinted card makes it grey with its luminance; under a view
// turned by R the click still finds the card.
void tst_Edit::neutralPickedInTheView()
{
    FormFixture f;
    QTemporaryDir dir;
    // Left half a warm card, right half a blue sky.
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(qRgb(90, 140, 220));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 150; ++x)
            image.setPixel(x, y, qRgb(200, 170, 120));
    QVERIFY(image.save(dir.filePath("card.png")));
    f->OpenPicture(dir.filePath("card.png"));
    f->Show();
    f.settle();
    f->btnRotate->Click(); // the card is now at the top of what is shown
    f.settle();
    f->OpenDevelop();
    f->DevelopPanel()->Button("Pick neutral")->click();
    auto *picker = f->ImageFrame()->Widget()->findChild<QWidget *>("viewPicker");
    QVERIFY(picker && picker->isVisible());
    const QPoint onCard((QPointF(double(f->Image1->Position.X), double(f->Image1->Position.Y)) +
                         QPointF(double(f->Image1->Width) / 2, double(f->Image1->Height) / 4))
                            .toPoint());
    QTest::mouseClick(picker, Qt::LeftButton, {}, onCard);
    f.settle();
    QVERIFY(!picker->isVisible());
    QVERIFY(f->Photo().Edit().Neutral);
    const QRgb card = f->WorkingCopy()->Image().pixel(40, 60);
    QVERIFY2(std::abs(qRed(card) - qBlue(card)) <= 1 && std::abs(qRed(card) - qGreen(card)) <= 1,
             qPrintable(QString("%1 %2 %3").arg(qRed(card)).arg(qGreen(card)).arg(qBlue(card))));
    QVERIFY(std::abs(qGreen(card) - 174) <= 2); // the card's own luminance
    QVERIFY(f->CanUndo());
    // The colour picked shows in the panel, and is forgotten like a slider is put back.
    auto *shown = f->DevelopPanel()->findChild<QLabel *>("neutralPicked");
    QVERIFY2(shown && shown->text().contains("200, 170, 120"), qPrintable(shown->text()));
    f->DevelopPanel()->Button("×")->click();
    f.settle();
    QVERIFY(!f->Photo().Edit().Neutral);
    QCOMPARE(shown->text(), QStringLiteral("none picked"));
    f->UndoEdit();
    QVERIFY(f->Photo().Edit().Neutral);
    QVERIFY(shown->text().contains("200, 170, 120"));
}

void tst_Edit::histogramAndClipping()
{
    FormFixture f;
    QTemporaryDir dir;
    // A quarter black, a quarter white, half mid grey.
    QImage image(200, 100, QImage::Format_RGB32);
    image.fill(qRgb(128, 128, 128));
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 50; ++x) {
            image.setPixel(x, y, qRgb(0, 0, 0));
            image.setPixel(199 - x, y, qRgb(255, 255, 255));
        }
    QVERIFY(image.save(dir.filePath("steps.png")));
    f->OpenPicture(dir.filePath("steps.png"));
    f->Show();
    f.settle();
    f->OpenDevelop();
    THistogramView *histogram = f->DevelopPanel()->HistogramView();
    QVERIFY(std::abs(histogram->Histogram().ClippedShadows - 0.25) < 0.03);
    QVERIFY(std::abs(histogram->Histogram().ClippedHighlights - 0.25) < 0.03);
    QVERIFY(histogram->HighlightsLabel()->text().contains("2"));
    // Brighter: the histogram follows (the grey rolls off towards white without reaching it).
    QVERIFY(histogram->Histogram().Counts[3][128] > 0);
    f->DevelopPanel()->Slider("Exposure")->setValue(250);
    f.settle();
    QCOMPARE(histogram->Histogram().Counts[3][128], 0u);
    QVERIFY(std::abs(histogram->Histogram().ClippedHighlights - 0.25) < 0.03);
    // Pointing at the share marks those pixels in the view; leaving shows the picture again.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(histogram->ShadowsLabel(), &enter);
    const QImage marked = f->Image1->Bitmap.Image();
    auto leftColumn = [&](const QImage &shown) { return shown.pixel(2, shown.height() / 2); };
    QCOMPARE(qBlue(leftColumn(marked)), 255);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(histogram->ShadowsLabel(), &leave);
    QCOMPARE(qBlue(leftColumn(f->Image1->Bitmap.Image())), 0);
}

// A recipe saved on one photo and applied to another: its look, strength and adjustments
// come, its crop only when asked.
void tst_Edit::recipeAppliedToAnotherPhoto()
{
    EditFixture f;
    f->warm->SetIsChecked(true);
    f.settle();
    f->SetStrength(60);
    TRecipe edit;
    edit.Exposure = -0.7;
    edit.Vibrance = 35;
    edit.Crop = QRect(10, 10, 100, 80);
    f->SetEdit(edit, true);
    f.dialogs->Answer(f.dir.filePath("warm.json"));
    f.click("Save recipe…");
    const QString other = f.dir.filePath("other.png");
    QVERIFY(scene(400, 300).save(other));
    f->OpenPicture(other);
    f.settle();
    QVERIFY(f->original->IsChecked());
    f.dialogs->Answer(f.dir.filePath("warm.json"));
    f.click("Apply recipe…");
    QVERIFY(f->warm->IsChecked());
    QCOMPARE(f->Strength(), 60);
    QCOMPARE(f->Photo().Edit().Exposure, -0.7);
    QCOMPARE(f->Photo().Edit().Vibrance, 35.0);
    QVERIFY(!f->Photo().Edit().Crop);
    const QSize working = f->WorkingCopy()->Image().size();
    QVERIFY(std::abs(double(working.width()) / working.height() - 4.0 / 3) < 0.01);
    // Asked for, the crop comes too.
    f.panel()->findChild<QCheckBox *>()->setChecked(true);
    f.dialogs->Answer(f.dir.filePath("warm.json"));
    f.click("Apply recipe…");
    QCOMPARE(f->Photo().Edit().Crop, edit.Crop);
    QCOMPARE(f->Recipe().Look, QStringLiteral("warm"));
    QVERIFY2(f.dialogs->Errors.isEmpty(), qPrintable(f.dialogs->Errors.join('\n')));
}

// Copied on one photo, pasted on the next with the parts ticked; each keeps its own after.
void tst_Edit::editCarriedToAnotherPhoto()
{
    EditFixture f;
    f->warm->SetIsChecked(true);
    f.settle();
    f->SetStrength(50);
    TRecipe edit;
    edit.Exposure = 1;
    edit.Shadows = 20;
    edit.Straighten = 2;
    edit.Crop = QRect(20, 20, 200, 150);
    f->SetEdit(edit, true);
    f.key(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(f->HasCopiedEdit());
    const QString next = f.dir.filePath("next.png");
    QVERIFY(scene(320, 200).save(next));
    f->OpenPicture(next);
    f.settle();
    // By default the look and the colour travel, not the crop and straightening.
    f.key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(f->warm->IsChecked());
    QCOMPARE(f->Strength(), 50);
    QCOMPARE(f->Photo().Edit().Exposure, 1.0);
    QCOMPARE(f->Photo().Edit().Shadows, 20.0);
    QCOMPARE(f->Photo().Edit().Straighten, 0.0);
    QVERIFY(!f->Photo().Edit().Crop);
    // Only the geometry, and the look left as it is.
    f->cool->SetIsChecked(true);
    f.settle();
    f.panel()->findChild<QCheckBox *>("look")->setChecked(false);
    f.panel()->findChild<QCheckBox *>("colour")->setChecked(false);
    f.panel()->findChild<QCheckBox *>("geometry")->setChecked(true);
    TRecipe mine = f->Photo().Edit();
    mine.Exposure = -0.5;
    f->SetEdit(mine, true);
    f.click("Paste edit");
    QVERIFY(f->cool->IsChecked());
    QCOMPARE(f->Photo().Edit().Exposure, -0.5);
    QCOMPARE(f->Photo().Edit().Straighten, 2.0);
    QCOMPARE(f->Photo().Edit().Crop, edit.Crop);
    const TRecipe nextEdit = f->Photo().Edit();
    // Each keeps its own.
    f->OpenPicture(f.photo);
    f.settle();
    QCOMPARE(f->Photo().Edit(), edit);
    f->OpenPicture(next);
    f.settle();
    QCOMPARE(f->Photo().Edit(), nextEdit);
}

// A look's thumbnail of an edited photo is the edit's colour and the look as one function on
// the turned and cropped copy (a slider let go remakes them).
void tst_Edit::thumbnailsAreTheEditAndTheLook()
{
    EditFixture f;
    f.slider("Saturation")->setValue(-100);
    f.slider("Exposure")->setValue(80);
    f.click("↻");
    f.settle();
    const TRecipe edit = f->Photo().Edit();
    const QImage small = LookTiles::SmallCopy(f->Photo().Shaped()->Image(), QSize(60, 40));
    TLookData chrome;
    chrome.Hald = LoadLookupImage(*FindLook("chrome"));
    TBitmap expected;
    expected.SetImage(small);
    TColourChain(edit, chrome).Apply(expected, TRows::Caller);
    const QImage shown = f->Thumbnail(1)->Bitmap.Image();
    QCOMPARE(shown.size(), expected.Image().size());
    QVERIFY(shown.height() > shown.width()); // turned
    QCOMPARE(shown.convertToFormat(QImage::Format_RGB32),
             expected.Image().convertToFormat(QImage::Format_RGB32));
}

QTEST_MAIN(tst_Edit)
#include "tst_edit.moc"
