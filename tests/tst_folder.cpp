// From one photo to the next of its folder: the order (numbers as numbers, case aside), files
// that cannot be read passed over, the ends, the keys, and the next photo read ahead.
#include "core/naturalorder.h"
#include "core/photofolder.h"
#include "develop/recipestore.h"
#include "filehelpers.h"
#include "fixture.h"

#include "app/developpanel.h"
#include "app/photostrip.h"

#include <QApplication>
#include <QListWidget>
#include <QScreen>

#include <cstdio>
#include <unistd.h>

namespace
{
// A folder of photos, each a solid picture whose width tells which it is, among other files.
struct Shoot {
    QTemporaryDir dir;
    QStringList photos{"img_1.png", "IMG_2.jpg", "IMG_3.JPG", "IMG_10.png"};
    Shoot()
    {
        for (int i = 0; i < photos.size(); ++i)
            solidImage(100 + i, 80, 0xFF406080).save(path(photos[i]));
        writeFile(path("IMG_5.jpg"), "not a JPEG at all"); // between 3 and 10: passed over
        writeFile(path("notes.txt"), "shot at dusk");
        QDir().mkpath(path("IMG_4.png")); // a folder with a photo's name
    }
    QString path(const QString &name) const { return dir.filePath(name); }
};

int widthShown(const FormFixture &f)
{
    return f->Source()->Width();
}
} // namespace

class tst_Folder : public QObject
{
    Q_OBJECT

private slots:
    void photosInNameOrder();
    void naturalOrder_data();
    void naturalOrder();
    void keysStepThroughTheFolder_data();
    void keysStepThroughTheFolder();
    void nextPhotoReadAhead();
    void changedFileReadAgain();
    void stripOfTheFolder();
    void namesNotUtf8Open();
};

void tst_Folder::photosInNameOrder()
{
    Shoot shoot;
    QStringList names;
    for (const QString &p : PhotoFolder::Photos(shoot.dir.path()))
        names << QFileInfo(p).fileName();
    QCOMPARE(names,
             (QStringList{"img_1.png", "IMG_2.jpg", "IMG_3.JPG", "IMG_5.jpg", "IMG_10.png"}));
    QCOMPARE(PhotoFolder::Beside(shoot.path("IMG_10.png"), 1), QString());
    QCOMPARE(PhotoFolder::Beside(shoot.path("img_1.png"), -1), QString());
    // A photo gone from the folder still has its place.
    QCOMPARE(PhotoFolder::Beside(shoot.path("IMG_7.jpg"), 1), shoot.path("IMG_10.png"));
    QCOMPARE(PhotoFolder::Beside(shoot.path("IMG_7.jpg"), -1), shoot.path("IMG_5.jpg"));
}

void tst_Folder::naturalOrder_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::newRow("numbers as numbers") << "IMG_9.jpg"
                                        << "IMG_10.jpg";
    QTest::newRow("the name before the type") << "w.avif"
                                              << "w16.tif";
    QTest::newRow("a name before a longer one") << "IMG_2.jpg"
                                                << "IMG_2-edit.jpg";
    QTest::newRow("then the type") << "IMG_2.heic"
                                   << "IMG_2.jpg";
    QTest::newRow("case aside") << "a.JPG"
                                << "B.jpg";
    QTest::newRow("no type") << "look 8"
                             << "look 16";
}

// The order of file managers: natural numbers, names before their types.
void tst_Folder::naturalOrder()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QVERIFY(NaturalLess(first, second));
    QVERIFY(!NaturalLess(second, first));
}

void tst_Folder::keysStepThroughTheFolder_data()
{
    QTest::addColumn<int>("forward");
    QTest::addColumn<int>("back");
    QTest::addColumn<bool>("onALook"); // a look's radio button has the focus
    QTest::newRow("Page Down, Page Up") << int(Qt::Key_PageDown) << int(Qt::Key_PageUp) << false;
    QTest::newRow("Space, Backspace") << int(Qt::Key_Space) << int(Qt::Key_Backspace) << false;
    QTest::newRow("Space, Backspace on a look")
        << int(Qt::Key_Space) << int(Qt::Key_Backspace) << true;
}

// Forward through the folder to its end (stepping stops there), then back to its start.
void tst_Folder::keysStepThroughTheFolder()
{
    QFETCH(int, forward);
    QFETCH(int, back);
    QFETCH(bool, onALook);
    Shoot shoot;
    FormFixture f;
    f->OpenPicture(shoot.path("img_1.png"));
    f->Show();
    QApplication::setActiveWindow(f->Window());
    QWidget *focus =
        onALook ? f->LookRadio(int(TLookId::Warm))->Widget() : f->ImageFrame()->Widget();
    auto press = [&](int key) {
        focus->setFocus();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : f->Window(),
                        Qt::Key(key));
        f.settle();
        return widthShown(f);
    };
    QCOMPARE(widthShown(f), 100);
    QCOMPARE(press(forward), 101);
    QCOMPARE(press(forward), 102);
    QCOMPARE(press(forward), 103); // IMG_5.jpg, unreadable, passed over
    QCOMPARE(press(forward), 103); // the end
    QVERIFY(f.dialogs->Messages.isEmpty());
    QCOMPARE(press(back), 102);
    QCOMPARE(press(back), 101);
    QCOMPARE(press(back), 100);
    QCOMPARE(press(back), 100); // the start
    QCOMPARE(f->CurrentLook(), TLookId::Original);
}

void tst_Folder::nextPhotoReadAhead()
{
    Shoot shoot;
    FormFixture f;
    f->OpenPicture(shoot.path("IMG_2.jpg"));
    QCOMPARE(f.access().ahead().File(), shoot.path("IMG_3.JPG"));
    f->StepPhoto(1);
    QCOMPARE(widthShown(f), 102);
    QCOMPARE(f.access().ahead().File(), shoot.path("IMG_5.jpg"));
    f->StepPhoto(-1);
    QCOMPARE(widthShown(f), 101);
    QCOMPARE(f.access().ahead().File(), shoot.path("img_1.png")); // the way it goes
}

// A photo changed after it was read ahead is read again, not shown as it was.
void tst_Folder::changedFileReadAgain()
{
    Shoot shoot;
    FormFixture f;
    f->OpenPicture(shoot.path("img_1.png"));
    f.settle();
    QVERIFY(solidImage(150, 80, 0xFF406080).save(shoot.path("IMG_2.jpg")));
    f->StepPhoto(1);
    QCOMPARE(widthShown(f), 150);
}

// A photo whose name is not UTF-8 (an old camera's, a Latin-1 archive's), as the folder and
// the open dialog list it (its bytes replaced): opened and stepped to by the bytes of its name.
void tst_Folder::namesNotUtf8Open()
{
    Shoot shoot;
    const QByteArray bytes = QFile::encodeName(shoot.dir.path()) + "/IMG_2b_caf\xe9.png";
    QVERIFY(solidImage(120, 80, 0xFF406080).save(shoot.path("tmp.png")));
    QVERIFY(::rename(QFile::encodeName(shoot.path("tmp.png")).constData(), bytes.constData()) == 0);
    const QString listed = QFile::decodeName(bytes);
    QVERIFY(listed.contains(QChar::ReplacementCharacter));
    QVERIFY(PhotoFolder::Photos(shoot.dir.path()).contains(listed));
    FormFixture f;
    f.dialogs->Answer(listed);
    f->btnChooseClick(nullptr);
    f.settle();
    QVERIFY2(f.dialogs->Messages.isEmpty(), qPrintable(f.dialogs->Messages.join(' ')));
    QCOMPARE(widthShown(f), 120);
    f->StepPhoto(-1);
    QCOMPARE(widthShown(f), 101); // IMG_2.jpg
    f->StepPhoto(1);
    QCOMPARE(widthShown(f), 120);
    ::unlink(bytes.constData()); // which the temporary folder cannot name
}

// The strip: the folder's photos in order, pictures made in the background (one that cannot
// be read keeps its name), the one shown marked, a click or Enter opens another, and stepping
// moves the mark.
void tst_Folder::stripOfTheFolder()
{
    Shoot shoot;
    FormFixture f;
    // One photo left turned and with a look: its small picture shows it, marked.
    TRecipe left;
    left.Turns = 1;
    left.Look = QStringLiteral("warm");
    RecipeStore::Remember(shoot.path("IMG_3.JPG"), left);
    f->Show();
    f->OpenPicture(shoot.path("IMG_2.jpg"));
    f.settle();
    f->btnStrip->Click();
    TPhotoStrip *strip = f->Strip();
    QVERIFY(strip->isVisible());
    QVERIFY(f->Widget()->screen()->availableGeometry().contains(strip->frameGeometry()));
    QListWidget *list = strip->List();
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    QCOMPARE(names,
             (QStringList{"img_1.png", "IMG_2.jpg", "IMG_3.JPG", "IMG_5.jpg", "IMG_10.png"}));
    QCOMPARE(strip->Current(), shoot.path("IMG_2.jpg"));
    QTRY_VERIFY_WITH_TIMEOUT(strip->Complete(), 10000);
    QVERIFY(!list->item(0)->icon().isNull());
    QVERIFY(list->item(3)->icon().isNull()); // not a JPEG: its name alone
    auto shape = [&](int i) {
        const QSize size = list->item(i)->icon().availableSizes().value(0);
        return size.width() > size.height() ? "lying" : "standing";
    };
    QCOMPARE(shape(1), "lying");
    QCOMPARE(shape(2), "standing");
    QVERIFY(list->item(2)->toolTip().endsWith("(edited)"));
    QVERIFY(!list->item(1)->toolTip().endsWith("(edited)"));
    // The shown photo edited: its small picture follows.
    f->OpenDevelop();
    f->DevelopPanel()->Button("↻")->click();
    f.settle();
    QTRY_COMPARE_WITH_TIMEOUT(shape(1), "standing", 10000);
    QVERIFY(list->item(1)->toolTip().endsWith("(edited)"));
    // A click on one opens it.
    const QRect at = list->visualItemRect(list->item(4));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at.center());
    f.settle();
    QCOMPARE(widthShown(f), 103);
    QCOMPARE(strip->Current(), shoot.path("IMG_10.png"));
    // Keys: to the first and Enter.
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Home);
    QTest::keyClick(list, Qt::Key_Return);
    f.settle();
    QCOMPARE(widthShown(f), 100);
    // Stepping with Page Down moves the mark.
    QTest::keyClick(f->Window(), Qt::Key_PageDown);
    f.settle();
    QCOMPARE(strip->Current(), shoot.path("IMG_2.jpg"));
}

QTEST_MAIN(tst_Folder)
#include "tst_folder.moc"
