// Culling a shoot: verdicts (stars, rejects, labels) in XMP sidecars as the peers write them,
// read in their order, merged without loss; the window's keys and the strip's filter; the
// batch tool choosing by them and spread over shards.

#include "app/developpanel.h"
#include "app/photostrip.h"
#include "core/sidecar.h"
#include "develop/culling.h"
#include "develop/recipestore.h"
#include "filehelpers.h"
#include "fixture.h"

#include <QComboBox>
#include <QListWidget>
#include <QProcess>
#include <QStandardPaths>

#include <exiv2/exiv2.hpp>

#include <map>

namespace
{
// A sidecar as darktable 4 writes one (its history, its own colour labels, keywords) and one
// as Lightroom Classic does (its develop settings, a title, keywords, its history).
QByteArray peers(const char *name)
{
    return readFile(QFINDTESTDATA(QStringLiteral("sidecars/%1.xmp").arg(QLatin1String(name))));
}

// A packet's properties, each as its key and its value as text (with its type's name).
std::map<std::string, std::string> properties(const QByteArray &packet)
{
    Exiv2::XmpData xmp;
    if (Exiv2::XmpParser::decode(xmp, packet.toStdString()) != 0)
        return {{"", "not XMP"}};
    std::map<std::string, std::string> out;
    for (const Exiv2::Xmpdatum &d : xmp)
        out[d.key()] = d.typeName() + std::string(": ") + d.toString();
    return out;
}

// Everything but what this program changes.
std::map<std::string, std::string> foreign(std::map<std::string, std::string> all)
{
    for (const char *ours : {"Xmp.xmp.Rating", "Xmp.xmp.Label", "Xmp.lutlook.recipe"})
        all.erase(ours);
    return all;
}

// A JPEG with the XMP given embedded in it (written by exiv2, as a camera or Bridge would).
void jpegWithRating(const QString &path, int rating)
{
    QVERIFY(solidImage(40, 30, 0xFF806040).save(path, "JPEG"));
    auto image = Exiv2::ImageFactory::open(QFile::encodeName(path).toStdString());
    image->readMetadata();
    image->xmpData()["Xmp.xmp.Rating"] = std::to_string(rating);
    image->writeMetadata();
}

struct Batch {
    int code;
    QString err;
};
Batch batch(const QStringList &args, const QString &dir, const QByteArray &input = {})
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral(LUTLOOK_BATCH), args);
    if (!input.isNull()) {
        p.write(input);
        p.closeWriteChannel();
    }
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError())};
}
} // namespace

class tst_Culling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void mergeKeepsTheirs_data();
    void mergeKeepsTheirs();
    void readInOrder_data();
    void readInOrder();
    void damagedSidecarLeftAsItIs();
    void keysInTheWindow();
    void readOnlyFolderSaidOnce();
    void stripFiltersAndSteps();
    void batchChooses_data();
    void batchChooses();
    void shardsTogetherAreOneRun();
    void recipeOfEachPhoto();
};

void tst_Culling::initTestCase()
{
    // The data folder is this test's own.
    static QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
}

void tst_Culling::mergeKeepsTheirs_data()
{
    QTest::addColumn<QByteArray>("theirs");
    QTest::addColumn<QString>("name"); // where the other program wrote it
    QTest::newRow("darktable's, NAME.EXT.xmp") << peers("darktable") << "IMG_0001.CR2.xmp";
    QTest::newRow("Lightroom's, NAME.EXT.xmp") << peers("lightroom") << "IMG_0001.CR2.xmp";
    QTest::newRow("Lightroom's, NAME.xmp") << peers("lightroom") << "IMG_0001.xmp";
}

// A sidecar another program wrote keeps every property it had; only the rating, the label and
// our recipe change, in NAME.EXT.xmp (a NAME.xmp stays byte for byte).
void tst_Culling::mergeKeepsTheirs()
{
    QFETCH(QByteArray, theirs);
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString photo = dir.filePath("IMG_0001.CR2");
    writeFile(photo, "a RAW file's bytes");
    writeFile(dir.filePath(name), theirs);
    // What the other program said is read (darktable's own colour label too).
    QCOMPARE(Culling::Of(photo), theirs.contains("xmp:Rating=\"4\"")
                                     ? (Culling::TVerdict{4, QStringLiteral("Green")})
                                     : (Culling::TVerdict{2, QStringLiteral("Red")}));

    QVERIFY(Culling::Keep(photo, {5, QStringLiteral("Red")}));
    TRecipe edit;
    edit.Exposure = 0.5;
    QVERIFY(RecipeStore::Remember(photo, edit));
    QCOMPARE(readFile(photo), QByteArray("a RAW file's bytes"));
    const QByteArray written = readFile(dir.filePath("IMG_0001.CR2.xmp"));
    const auto after = properties(written);
    if (name.endsWith(".CR2.xmp"))
        QCOMPARE(foreign(after), foreign(properties(theirs)));
    else
        QCOMPARE(readFile(dir.filePath(name)), theirs);
    QCOMPARE(after.at("Xmp.xmp.Rating"), std::string("XmpText: 5"));
    QCOMPARE(after.at("Xmp.xmp.Label"), std::string("XmpText: Red"));
    QCOMPARE(Culling::Of(photo), (Culling::TVerdict{5, QStringLiteral("Red")}));
    QCOMPARE(RecipeStore::Recall(photo)->Exposure, 0.5);
    // The edit taken away: our recipe goes, theirs stays.
    QVERIFY(RecipeStore::Remember(photo, TRecipe()));
    QVERIFY(!RecipeStore::Recall(photo));
    QVERIFY(!properties(readFile(dir.filePath("IMG_0001.CR2.xmp"))).count("Xmp.lutlook.recipe"));

    // Another reader of XMP sees the same.
    const QString exiftool = QStandardPaths::findExecutable(QStringLiteral("exiftool"));
    if (exiftool.isEmpty())
        QSKIP("exiftool is not installed (libimage-exiftool-perl)");
    QProcess p;
    p.start(exiftool,
            {"-s3", "-XMP:Rating", "-XMP:Label", "-XMP:Subject", dir.filePath("IMG_0001.CR2.xmp")});
    QVERIFY(p.waitForFinished(60000));
    const QString seen = QString::fromUtf8(p.readAllStandardOutput());
    const QString keywords = !name.endsWith(".CR2.xmp")   ? QString() // not ours to copy
                             : theirs.contains("wedding") ? "wedding, ceremony\n"
                                                          : "holiday, sea\n";
    QCOMPARE(seen, "5\nRed\n" + keywords);
}

void tst_Culling::readInOrder_data()
{
    QTest::addColumn<int>("full");   // NAME.EXT.xmp's rating (0: no such file)
    QTest::addColumn<int>("brief");  // NAME.xmp's
    QTest::addColumn<int>("inside"); // the photo's own XMP
    QTest::addColumn<int>("expected");
    QTest::newRow("the photo's own") << 0 << 0 << 2 << 2;
    QTest::newRow("NAME.xmp before the photo") << 0 << 3 << 2 << 3;
    QTest::newRow("NAME.EXT.xmp first") << 4 << 3 << 2 << 4;
    QTest::newRow("a reject") << -1 << 3 << 2 << -1;
}

// Ratings come from NAME.EXT.xmp, then NAME.xmp, then the photo itself.
void tst_Culling::readInOrder()
{
    QFETCH(int, full);
    QFETCH(int, brief);
    QFETCH(int, inside);
    QFETCH(int, expected);
    QTemporaryDir dir;
    const QString photo = dir.filePath("DSC_0002.jpg");
    jpegWithRating(photo, inside);
    const auto sidecar = [](int rating) {
        return QByteArray("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                          "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                          "<rdf:Description rdf:about=\"\" "
                          "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:Rating=\"") +
               QByteArray::number(rating) + "\"/></rdf:RDF></x:xmpmeta>";
    };
    if (full)
        writeFile(dir.filePath("DSC_0002.jpg.xmp"), sidecar(full));
    if (brief)
        writeFile(dir.filePath("DSC_0002.xmp"), sidecar(brief));
    QCOMPARE(Culling::Of(photo).Rating, expected);
}

// A sidecar this program cannot read is never replaced: the verdict goes to the data folder
// (and is read from there).
void tst_Culling::damagedSidecarLeftAsItIs()
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("IMG_3.jpg");
    QVERIFY(solidImage(40, 30, 0xFF806040).save(photo, "JPEG"));
    const QByteArray damaged = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF cut short";
    writeFile(photo + ".xmp", damaged);
    QString why;
    QVERIFY(!Culling::Keep(photo, {3, {}}, &why));
    QVERIFY2(why.contains("IMG_3.jpg.xmp") && why.contains("left as it is"), qPrintable(why));
    QCOMPARE(readFile(photo + ".xmp"), damaged);
    QCOMPARE(Culling::Of(photo).Rating, 3);
}

// Ctrl+digits rate and label the photo shown, X and U reject and take it back; the verdict is
// shown in the view's corner and follows its photo.
void tst_Culling::keysInTheWindow()
{
    QTemporaryDir dir;
    QVERIFY(solidImage(60, 40, 0xFF406080).save(dir.filePath("a.png")));
    QVERIFY(solidImage(61, 40, 0xFF406080).save(dir.filePath("b.png")));
    FormFixture f;
    f->Show();
    f->OpenPicture(dir.filePath("a.png"));
    f.settle();
    QVERIFY(!f->VerdictLabel()->Visible);
    QTest::keyClick(f->Window(), Qt::Key_3, Qt::ControlModifier);
    QTest::keyClick(f->Window(), Qt::Key_6, Qt::ControlModifier);
    QCOMPARE(f->Verdict(), (Culling::TVerdict{3, QStringLiteral("Red")}));
    QVERIFY(f->VerdictLabel()->Visible);
    QVERIFY(QString(f->VerdictLabel()->Text).contains("★★★☆☆"));
    QVERIFY(QString(f->VerdictLabel()->Text).contains("Red"));
    // The look keys stay what they were.
    QTest::keyClick(f->Window(), Qt::Key_2);
    f.settle();
    QCOMPARE(f->CurrentLook(), TLookId::Chrome);
    QCOMPARE(f->Verdict().Rating, 3);
    // Beside the photo, for other programs.
    QCOMPARE(Sidecar::Read(dir.filePath("a.png")).Rating, 3);
    QTest::keyClick(f->Window(), Qt::Key_X);
    QCOMPARE(f->Verdict().Rating, -1);
    QVERIFY(QString(f->VerdictLabel()->Text).contains("Rejected"));
    // The next photo has its own verdict (none), and this one keeps its.
    QTest::keyClick(f->Window(), Qt::Key_PageDown);
    f.settle();
    QCOMPARE(f->Source()->Width(), 61);
    f.settle();
    QCOMPARE(f->Verdict(), Culling::TVerdict());
    QVERIFY(!f->VerdictLabel()->Visible);
    QTest::keyClick(f->Window(), Qt::Key_PageUp);
    f.settle();
    QCOMPARE(f->Verdict().Rating, -1);
    QTest::keyClick(f->Window(), Qt::Key_U);
    QCOMPARE(f->Verdict(), (Culling::TVerdict{0, QStringLiteral("Red")}));
    QVERIFY(f.dialogs->Messages.isEmpty());
}

// A folder that cannot be written (a card, a read-only share): the data folder keeps the
// verdicts and the edits, and the window says so once.
void tst_Culling::readOnlyFolderSaidOnce()
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("card.png"), other = dir.filePath("card2.png");
    QVERIFY(solidImage(60, 40, 0xFF406080).save(photo));
    QVERIFY(solidImage(61, 40, 0xFF406080).save(other));
    const auto mount = [](const QStringList &args) {
        return QProcess::execute(QStringLiteral("mount"), args) == 0;
    };
    if (!mount({"--bind", dir.path(), dir.path()}))
        QSKIP("a read-only folder needs mount (root)");
    struct Unmount {
        QString path;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {path}); }
    } unmount{dir.path()};
    QVERIFY(mount({"-o", "remount,ro,bind", dir.path()}));
    {
        FormFixture f;
        f->Show();
        f->OpenPicture(photo);
        f.settle();
        QTest::keyClick(f->Window(), Qt::Key_4, Qt::ControlModifier);
        QTest::keyClick(f->Window(), Qt::Key_7, Qt::ControlModifier);
        QCOMPARE(f.dialogs->Messages.size(), 1);
        QVERIFY2(f.dialogs->Messages[0].contains("kept in this program's own folder"),
                 qPrintable(f.dialogs->Messages[0]));
        f->OpenDevelop();
        f->DevelopPanel()->Button("↻")->click();
        f.settle();
        QTest::keyClick(f->Window(), Qt::Key_PageDown);
        f.settle();
        QCOMPARE(f->Source()->Width(), 61);
        QCOMPARE(f.dialogs->Messages.size(), 1);
        QTest::keyClick(f->Window(), Qt::Key_PageUp);
        f.settle();
        QCOMPARE(f->Verdict(), (Culling::TVerdict{4, QStringLiteral("Yellow")}));
        QCOMPARE(f->Photo().Edit().Turns, 1);
    }
    QCOMPARE(entries(dir), (QStringList{"card.png", "card2.png"}));
}

// The strip rates what is selected in it, filters, and Page Down and Export… follow the filter.
void tst_Culling::stripFiltersAndSteps()
{
    QTemporaryDir dir;
    const QStringList names{"p1.png", "p2.png", "p3.png", "p4.png", "p5.png"};
    for (const QString &name : names)
        QVERIFY(solidImage(60, 40, 0xFF406080).save(dir.filePath(name)));
    FormFixture f;
    f->Show();
    f->OpenPicture(dir.filePath("p1.png"));
    f.settle();
    f->btnStrip->Click();
    TPhotoStrip *strip = f->Strip();
    QListWidget *list = strip->List();
    list->setFocus();
    // p2 and p4 picks, p3 rejected, p5 one star with a label.
    const auto give = [&](int row, int key) {
        list->clearSelection();
        list->item(row)->setSelected(true);
        QTest::keyClick(list, key);
    };
    give(1, Qt::Key_4);
    give(3, Qt::Key_2);
    give(2, Qt::Key_X);
    give(4, Qt::Key_1);
    give(4, Qt::Key_9);
    QCOMPARE(Culling::Of(dir.filePath("p2.png")).Rating, 4);
    QCOMPARE(Culling::Of(dir.filePath("p3.png")).Rating, -1);
    QCOMPARE(Culling::Of(dir.filePath("p5.png")), (Culling::TVerdict{1, QStringLiteral("Blue")}));
    const auto shown = [&] {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            if (!list->item(i)->isHidden())
                out << list->item(i)->text();
        return out;
    };
    strip->FilterBox()->setCurrentIndex(1); // not rejected
    QCOMPARE(shown(), (QStringList{"p1.png", "p2.png", "p4.png", "p5.png"}));
    strip->FilterBox()->setCurrentIndex(3); // two stars or more
    QCOMPARE(shown(), (QStringList{"p2.png", "p4.png"}));
    // Page Down steps through the photos shown only; Export… takes them.
    list->clearSelection();
    QTest::keyClick(f->Window(), Qt::Key_PageDown);
    f.settle();
    QCOMPARE(strip->Current(), dir.filePath("p2.png"));
    QTest::keyClick(f->Window(), Qt::Key_PageDown);
    f.settle();
    QCOMPARE(strip->Current(), dir.filePath("p4.png"));
    QStringList exported;
    for (const TExportItem &item : f->ExportItems())
        exported << QFileInfo(item.Photo).fileName();
    QCOMPARE(exported, (QStringList{"p2.png", "p4.png"}));
    strip->FilterBox()->setCurrentIndex(0);
    QCOMPARE(shown().size(), 5);
}

void tst_Culling::batchChooses_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QString>("said");
    QTest::newRow("all") << QStringList{} << QStringList{"a.png", "b.png", "c.png", "d.png"} << "";
    QTest::newRow("--picks") << QStringList{"--picks"} << QStringList{"b.png", "d.png"}
                             << "2 of 4 photos skipped (not picks)";
    QTest::newRow("--min-rating 3") << QStringList{"--min-rating", "3"} << QStringList{"d.png"}
                                    << "3 of 4 photos skipped (not rated 3 or more)";
    QTest::newRow("--label red") << QStringList{"--label", "red"} << QStringList{"b.png", "c.png"}
                                 << "2 of 4 photos skipped (not labelled red)";
    QTest::newRow("--picks --label Red")
        << QStringList{"--picks", "--label", "Red"} << QStringList{"b.png"}
        << "3 of 4 photos skipped (not picks, labelled Red)";
}

void tst_Culling::batchChooses()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, written);
    QFETCH(QString, said);
    QTemporaryDir dir;
    // a: none; b: 1 star, Red; c: rejected, Red; d: 5 stars.
    const QList<Culling::TVerdict> verdicts{
        {}, {1, QStringLiteral("Red")}, {-1, QStringLiteral("Red")}, {5, {}}};
    QStringList inputs;
    for (int i = 0; i < 4; ++i) {
        const QString photo = dir.filePath(QStringLiteral("%1.png").arg(QChar('a' + i)));
        QVERIFY(solidImage(30, 20, 0xFF406080).save(photo));
        QVERIFY(Culling::Keep(photo, verdicts[i]));
        inputs << photo;
    }
    const Batch r =
        batch(QStringList{"--look", "warm", "--out-dir", "out"} + options + inputs, dir.path());
    QCOMPARE(r.code, 0);
    QCOMPARE(entries(dir.filePath("out")), written);
    if (said.isEmpty())
        QVERIFY(!r.err.contains("skipped"));
    else
        QVERIFY2(r.err.contains(said), qPrintable(r.err));
}

// N runs of --shard K/N write what one run writes, each photo once; the inputs listed with
// --files-from, NUL-separated (a name with a new line in it) and from standard input.
void tst_Culling::shardsTogetherAreOneRun()
{
    QTemporaryDir dir;
    QByteArray list;
    for (int i = 0; i < 7; ++i) {
        const QString name =
            i == 3 ? QStringLiteral("photo\n3.png") : QStringLiteral("photo%1.png").arg(i);
        QVERIFY(photoLike(40 + i, 30, quint32(i + 1)).save(dir.filePath(name), "PNG"));
        list += QFile::encodeName(name) + '\0';
    }
    const QStringList common{"--look", "chrome", "--name", "{n}-{name}", "-0", "--files-from"};
    Batch whole = batch(common + QStringList{"-", "--out-dir", "whole"}, dir.path(), list);
    QCOMPARE(whole.code, 0);
    const QStringList all = entries(dir.filePath("whole"));
    QCOMPARE(all.size(), 7);
    QStringList together;
    for (int k = 1; k <= 3; ++k) {
        const QString out = QStringLiteral("shard%1").arg(k);
        writeFile(dir.filePath("list"), list);
        const Batch part =
            batch(common + QStringList{"list", "--shard", QStringLiteral("%1/3").arg(k),
                                       "--out-dir", out},
                  dir.path());
        QCOMPARE(part.code, 0);
        for (const QString &name : entries(dir.filePath(out))) {
            QVERIFY2(!together.contains(name), qPrintable(name)); // in one shard only
            together << name;
            QCOMPARE(readFile(dir.filePath(out + "/" + name)),
                     readFile(dir.filePath("whole/" + name)));
        }
    }
    together.sort();
    QCOMPARE(together, all);
    QCOMPARE(
        batch({"--look", "chrome", "--out-dir", "x", "--shard", "4/3", "a.png"}, dir.path()).code,
        2);
}

// --recipe sidecar: each photo with the edit the window left in its sidecar.
void tst_Culling::recipeOfEachPhoto()
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.png"), b = dir.filePath("b.png");
    QVERIFY(photoLike(48, 32, 3).save(a, "PNG"));
    QVERIFY(photoLike(48, 32, 4).save(b, "PNG"));
    TRecipe edit;
    edit.Exposure = 0.7;
    edit.Turns = 1;
    edit.Look = QStringLiteral("warm");
    QVERIFY(RecipeStore::Remember(a, edit));
    Recipes::Write(dir.filePath("edit.json"), edit);
    QCOMPARE(batch({"--recipe", "sidecar", "--out-dir", "each", a, b}, dir.path()).code, 0);
    QCOMPARE(batch({"--recipe", "edit.json", "-o", "a-by-file.png", a}, dir.path()).code, 0);
    QCOMPARE(readFile(dir.filePath("each/a.png")), readFile(dir.filePath("a-by-file.png")));
    // One with no edit is written as it is.
    QCOMPARE(QImage(dir.filePath("each/b.png")).convertToFormat(QImage::Format_RGB32),
             QImage(b).convertToFormat(QImage::Format_RGB32));
    const Batch mixed =
        batch({"--recipe", "sidecar", "--exposure", "1", "--out-dir", "x", a}, dir.path());
    QCOMPARE(mixed.code, 2);
    QVERIFY(mixed.err.contains("not --exposure"));
}

QTEST_MAIN(tst_Culling)
#include "tst_culling.moc"
