// Files are never lost, cut short or silently replaced, and damaged photos are refused:
// the codecs and the file writer shared by the window and lutlook-batch, with real files,
// a real small filesystem where the test may mount one, and a write seam otherwise.

#include "core/memorybudget.h"
#include "filehelpers.h"
#include "fixture.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtEndian>

#include <cerrno>
#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
// A tmpfs of a few hundred kB mounted for the test (root only; skipped otherwise).
struct SmallDisk {
    QTemporaryDir dir;
    bool mounted = false;
    explicit SmallDisk(int kilobytes)
    {
        if (::geteuid() != 0)
            return;
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
        mounted = ::mount("tmpfs", QFile::encodeName(dir.path()).constData(), "tmpfs", 0,
                          options.constData()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted)
            ::umount2(QFile::encodeName(dir.path()).constData(), MNT_DETACH);
    }
    QString filePath(const QString &name) const { return dir.filePath(name); }
    // Fills the disk, then frees `room` bytes again.
    void fill(qint64 room) const
    {
        QFile filler(dir.filePath("filler"));
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        const qint64 size = QFileInfo(filler).size();
        QVERIFY(filler.resize(std::max<qint64>(0, size - room)));
    }
};

int quietly(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(60000);
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A real exFAT filesystem through FUSE, as memory cards and USB sticks are formatted (root with
// exfatprogs and exfat-fuse, which the test script installs; skipped otherwise).
struct ExfatDisk {
    QTemporaryDir dir;
    QTemporaryDir imageDir;
    QString loop;
    bool mounted = false;
    ExfatDisk()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable("mkfs.exfat").isEmpty() ||
            QStandardPaths::findExecutable("mount.exfat-fuse").isEmpty() ||
            !QFile::exists("/dev/fuse"))
            return;
        const QString image = imageDir.filePath("card.img");
        QFile f(image);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(32 << 20))
            return;
        f.close();
        if (quietly("mkfs.exfat", {image}) != 0)
            return;
        QProcess losetup;
        losetup.start("losetup", {"-f", "--show", image});
        losetup.waitForFinished();
        loop = QString::fromUtf8(losetup.readAllStandardOutput()).trimmed();
        if (loop.isEmpty())
            return;
        mounted = quietly("mount.exfat-fuse", {loop, dir.path()}) == 0;
    }
    ~ExfatDisk()
    {
        if (mounted)
            quietly("umount", {dir.path()});
        if (!loop.isEmpty())
            quietly("losetup", {"-d", loop});
    }
    QString filePath(const QString &name) const { return dir.filePath(name); }
};

// A picture that does not compress: its PNG is about 4 bytes per pixel.
QImage noise(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, rng.generate() | 0xFF000000u);
    return image;
}

struct Run {
    int code;
    QString err;
};

Run batch(const QStringList &args, const QStringList &env = {})
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &kv : env)
        e.insert(kv.section('=', 0, 0), kv.section('=', 1));
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(LUTLOOK_BATCH), args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError())};
}

// Offset of the first marker `code` (0xFFcode) in a JPEG, walking its segments.
qsizetype segment(const QByteArray &jpeg, uchar code)
{
    qsizetype at = 2;
    while (at + 4 <= jpeg.size()) {
        if (uchar(jpeg[at + 1]) == code)
            return at;
        at += 2 + qFromBigEndian<quint16>(jpeg.constData() + at + 2);
    }
    return -1;
}

QByteArray withSize(QByteArray jpeg, int w, int h)
{
    const qsizetype sof = segment(jpeg, 0xC0);
    qToBigEndian(quint16(h), jpeg.data() + sof + 5);
    qToBigEndian(quint16(w), jpeg.data() + sof + 7);
    return jpeg;
}

// A PNG chunk's data changed in place, its CRC fixed or not.
QByteArray pngWithIdatByteFlipped(QByteArray png, bool fixCrc)
{
    const qsizetype idat = png.indexOf("IDAT");
    const quint32 length = qFromBigEndian<quint32>(png.constData() + idat - 4);
    png[idat + 4 + length / 2] = char(png[idat + 4 + length / 2] ^ 0x5A);
    if (fixCrc)
        qToBigEndian(crc32(png.mid(idat, 4 + length)), png.data() + idat + 4 + length);
    return png;
}

void failingWrites(int error)
{
    FileWriter::Hooks::Write = [error](int, const char *, long) -> long {
        errno = error;
        return -1;
    };
}
} // namespace

class tst_Saving : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void failedWriteKeepsTarget_data();
    void failedWriteKeepsTarget();
    void fullDisk_data();
    void fullDisk();
    void fullDiskThroughBatch();
    void windowSaveOnFullDisk();
    void noReplaceIsAtomic_data();
    void noReplaceIsAtomic();
    void damagedFilesAreRefused_data();
    void damagedFilesAreRefused();
    void dataAfterTheEndIsIgnored();
    void claimedSizeMustFitTheData_data();
    void claimedSizeMustFitTheData();
    void memoryBudgetIsShared();
    void longestNameWithNamedTemporary();
    void interruptedBatchLeavesNoTemporary_data();
    void interruptedBatchLeavesNoTemporary();
    void racingRunsClaimEachNameOnce_data();
    void racingRunsClaimEachNameOnce();
    void namesThatAreOneFileAreNotReplaced();
    void caseInsensitiveFolderKeepsBothResults();
    void modesAreBestEffort();
    void namesThatAreNotFiles_data();
    void namesThatAreNotFiles();
    void missingOutDirIsMade();
    void sixteenBitPngOpens();
    void noLibraryChatterOnStandardError();
    void danglingLinkIsNotWrittenThrough();
};

void tst_Saving::cleanup()
{
    FileWriter::Hooks::Write = nullptr;
    FileWriter::Hooks::BeforeCommit = nullptr;
    FileWriter::Hooks::ForceNamedTemporary = false;
    FileWriter::Hooks::Chmod = nullptr;
}

void tst_Saving::failedWriteKeepsTarget_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("named");
    QTest::addColumn<QString>("says");
    QTest::addRow("disk full") << ENOSPC << false << "No space left on device";
    QTest::addRow("disk full, named temporary") << ENOSPC << true << "No space left on device";
    QTest::addRow("quota") << EDQUOT << false << "quota";
    QTest::addRow("I/O error") << EIO << true << "Input/output error";
}

// Through the write seam: any failed write ends the save with its reason, and the target keeps
// its bytes.
void tst_Saving::failedWriteKeepsTarget()
{
    QFETCH(int, error);
    QFETCH(bool, named);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString target = dir.filePath("victim.png");
    writeFile(target, "earlier bytes");
    FileWriter::Hooks::ForceNamedTemporary = named;
    failingWrites(error);
    try {
        BitmapCodecs::Encode(noise(64, 64), target);
        QFAIL("the save succeeded");
    } catch (const Exception &e) {
        QVERIFY2(e.Message.startsWith("Cannot save " + QDir::toNativeSeparators(target)) &&
                     e.Message.contains(says, Qt::CaseInsensitive),
                 qPrintable(e.Message));
    }
    QCOMPARE(readFile(target), QByteArray("earlier bytes"));
    QCOMPARE(entries(dir), QStringList{"victim.png"});
}

void tst_Saving::fullDisk_data()
{
    QTest::addColumn<qint64>("room");
    QTest::addColumn<bool>("named");
    QTest::addRow("nearly full") << qint64(16 << 10) << false;
    QTest::addRow("nearly full, named temporary") << qint64(16 << 10) << true;
    QTest::addRow("full") << qint64(0) << false;
}

// On a real filesystem that fills up: the existing file is untouched, nothing else is left.
void tst_Saving::fullDisk()
{
    QFETCH(qint64, room);
    QFETCH(bool, named);
    SmallDisk disk(512);
    if (!disk.mounted)
        QSKIP("needs root to mount a small filesystem (the write seam covers the same path)");
    const QString victim = disk.filePath("victim.png");
    const QByteArray earlier = encoded(noise(20, 20), "png");
    writeFile(victim, earlier);
    disk.fill(room);
    FileWriter::Hooks::ForceNamedTemporary = named;
    try {
        BitmapCodecs::Encode(noise(200, 200), victim); // about 160 kB
        QFAIL("the save succeeded");
    } catch (const Exception &e) {
        QVERIFY2(e.Message.contains("No space left on device"), qPrintable(e.Message));
    }
    QCOMPARE(readFile(victim), earlier);
    QCOMPARE(entries(disk.dir), (QStringList{"filler", "victim.png"}));
}

void tst_Saving::fullDiskThroughBatch()
{
    SmallDisk disk(512);
    if (!disk.mounted)
        QSKIP("needs root to mount a small filesystem");
    const QString photo = disk.filePath("photo.png");
    writeFile(photo, encoded(noise(200, 200), "png"));
    const QByteArray original = readFile(photo);
    const QString victim = disk.filePath("victim.png");
    const QByteArray earlier = encoded(noise(20, 20), "png");
    writeFile(victim, earlier);
    disk.fill(8 << 10);
    Run r = batch({"--look", "warm", "--force", "-o", victim, photo});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("victim.png") && r.err.contains("No space left on device"),
             qPrintable(r.err));
    QCOMPARE(readFile(victim), earlier);
    // The input as its own output: never destroyed.
    r = batch({"--look", "warm", "--force", "-o", photo, photo});
    QCOMPARE(r.code, 1);
    QCOMPARE(readFile(photo), original);
    QCOMPARE(entries(disk.dir), (QStringList{"filler", "photo.png", "victim.png"}));
}

void tst_Saving::windowSaveOnFullDisk()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("keep.jpg");
    writeFile(target, "the photographer's earlier file");
    FormFixture f;
    f->chrome->SetIsChecked(true);
    f.settle();
    failingWrites(ENOSPC);
    f.dialogs->Answer(target, 2);
    f->btnSave->Click();
    QCOMPARE(f.dialogs->Errors.size(), 1);
    QVERIFY2(f.dialogs->Errors[0].contains("keep.jpg") &&
                 f.dialogs->Errors[0].contains("No space left on device"),
             qPrintable(f.dialogs->Errors[0]));
    QCOMPARE(readFile(target), QByteArray("the photographer's earlier file"));
    QCOMPARE(entries(dir), QStringList{"keep.jpg"});
}

void tst_Saving::noReplaceIsAtomic_data()
{
    QTest::addColumn<bool>("named");
    QTest::addRow("unnamed temporary") << false;
    QTest::addRow("named temporary") << true;
}

// A name taken while the file is being made (by the user, or another run) is not replaced.
void tst_Saving::noReplaceIsAtomic()
{
    QFETCH(bool, named);
    QTemporaryDir dir;
    const QString target = dir.filePath("out.png");
    FileWriter::Hooks::ForceNamedTemporary = named;
    FileWriter::Hooks::BeforeCommit = [&] { writeFile(target, "written meanwhile"); };
    BitmapCodecs::SaveOptions keep;
    keep.Existing = FileWriter::Existing::Keep;
    QVERIFY_THROWS_EXCEPTION(FileWriter::EExists,
                             BitmapCodecs::Encode(noise(16, 16), target, keep));
    QCOMPARE(readFile(target), QByteArray("written meanwhile"));
    QCOMPARE(entries(dir), QStringList{"out.png"});
    // Replacing, when asked, is still one step.
    FileWriter::Hooks::BeforeCommit = nullptr;
    BitmapCodecs::Encode(noise(16, 16), target);
    QCOMPARE(QImage(target).size(), QSize(16, 16));
    QCOMPARE(entries(dir), QStringList{"out.png"});
}

void tst_Saving::damagedFilesAreRefused_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("says");
    const QByteArray jpeg = encoded(photoLike(160, 120), "jpeg", 90);
    const qsizetype sos = segment(jpeg, 0xDA);
    const qsizetype scan = sos + 2 + qFromBigEndian<quint16>(jpeg.constData() + sos + 2);
    const qsizetype middle = (scan + jpeg.size()) / 2;

    QTest::addRow("JPEG claiming more rows") << withSize(jpeg, 160, 240) << "Corrupt JPEG data";
    QTest::addRow("JPEG claiming fewer rows") << withSize(jpeg, 160, 60) << "Corrupt JPEG data";
    QByteArray ones; // all one bits (stuffed), never a valid Huffman code
    for (int i = 0; i < 20; ++i)
        ones.append("\xFF\x00", 2);
    QTest::addRow("JPEG with bad Huffman codes")
        << jpeg.left(middle) + ones + jpeg.mid(middle + 40) << "Corrupt JPEG data";
    QTest::addRow("JPEG with extraneous bytes")
        << jpeg.left(jpeg.size() - 2) + "\x12\x34\x56" + jpeg.right(2) << "Corrupt JPEG data";
    QTest::addRow("JPEG segment ending early")
        << jpeg.left(middle) + "\xFF\xD3" + jpeg.mid(middle) << "Corrupt JPEG data";
    QTest::addRow("JPEG cut short") << jpeg.left(middle) << "ends early";
    const QByteArray png = encoded(photoLike(60, 40), "png");
    QTest::addRow("PNG with a bad chunk CRC") << pngWithIdatByteFlipped(png, false) << "IDAT";
    QTest::addRow("PNG with a bad data check") << pngWithIdatByteFlipped(png, true) << "";
}

void tst_Saving::damagedFilesAreRefused()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged.img");
    writeFile(path, data);
    try {
        BitmapCodecs::Decode(path);
        QFAIL("a damaged file was decoded");
    } catch (const Exception &e) {
        QVERIFY2(e.Message.startsWith("Cannot load " + QDir::toNativeSeparators(path) + ": ") &&
                     e.Message.contains(says),
                 qPrintable(e.Message));
    }
    // lutlook-batch reports it and writes nothing.
    const Run r = batch({"--look", "warm", "-o", dir.filePath("out.png"), path});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("damaged.img"), qPrintable(r.err));
    QVERIFY(!QFile::exists(dir.filePath("out.png")));
}

// Motion photos: a whole JPEG followed by a video. Whatever the trailing bytes hold (stray
// marker pairs included), the picture is the JPEG's.
void tst_Saving::dataAfterTheEndIsIgnored()
{
    QTemporaryDir dir;
    const QByteArray jpeg = encoded(photoLike(120, 80), "jpeg", 90);
    const QString alone = dir.filePath("alone.jpg");
    writeFile(alone, jpeg);
    const QImage expected = BitmapCodecs::Decode(alone);
    for (quint32 seed = 1; seed <= 24; ++seed) {
        QByteArray tail(300 << 10, '\0');
        QRandomGenerator rng(seed);
        rng.fillRange(reinterpret_cast<quint32 *>(tail.data()), tail.size() / 4);
        tail.replace(100, 2, "\xFF\xDA"); // a start-of-scan pair, for certain
        const QString path = dir.filePath("motion.jpg");
        writeFile(path, jpeg + tail);
        QCOMPARE(BitmapCodecs::Decode(path), expected);
    }
}

void tst_Saving::claimedSizeMustFitTheData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("accepted");
    const QByteArray small = encoded(photoLike(64, 64), "jpeg", 90);
    QTest::addRow("small file claiming 16000 x 16000") << withSize(small, 16000, 16000) << false;
    QTest::addRow("small file claiming 4000 x 3000") << withSize(small, 4000, 3000) << false;
    // Real photos on the other side: a detailed one, and the most compressible kind, one
    // even grey (about 100 pixels per byte).
    QTest::addRow("photo 3000 x 2000") << encoded(photoLike(3000, 2000), "jpeg", 92) << true;
    QImage grey(4000, 3000, QImage::Format_RGB32);
    grey.fill(qRgb(128, 128, 128));
    QTest::addRow("even grey 4000 x 3000") << encoded(grey, "jpeg", 75) << true;
}

// A small file may not claim more pixels than its data can hold; refused before any memory
// is taken (the admission of pixel memory is never reached).
void tst_Saving::claimedSizeMustFitTheData()
{
    QFETCH(QByteArray, data);
    QFETCH(bool, accepted);
    QTemporaryDir dir;
    const QString path = dir.filePath("claim.jpg");
    writeFile(path, data);
    bool admitted = false;
    try {
        const QImage image =
            BitmapCodecs::DecodePhoto(path, [&](int, int, qint64) { admitted = true; }).Image;
        QVERIFY(accepted);
        QVERIFY(!image.isNull());
    } catch (const Exception &e) {
        QVERIFY2(!accepted, qPrintable(e.Message));
        QVERIFY2(e.Message.contains("claim.jpg") && e.Message.contains("damaged"),
                 qPrintable(e.Message));
        QVERIFY(!admitted);
    }
}

// Shares taken side by side never add up to more than the budget; one larger than the whole
// budget runs alone.
void tst_Saving::memoryBudgetIsShared()
{
    TMemoryBudget budget(100);
    std::vector<std::thread> threads;
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            auto share = budget.Take(i == 3 ? 150 : 40);
            QThread::msleep(5);
            ++done;
        });
    for (auto &t : threads)
        t.join();
    QCOMPARE(done.load(), 8);
    QCOMPARE(budget.Held(), qint64(0));
    QCOMPARE(budget.Peak(), qint64(150)); // the large one alone; the others two at a time
}

void tst_Saving::longestNameWithNamedTemporary()
{
    QTemporaryDir dir;
    const QString name = QString(251, QLatin1Char('n')) + ".png"; // 255 bytes, the limit
    FileWriter::Hooks::ForceNamedTemporary = true;
    BitmapCodecs::Encode(noise(8, 8), dir.filePath(name));
    QCOMPARE(entries(dir), QStringList{name});
}

void tst_Saving::interruptedBatchLeavesNoTemporary_data()
{
    QTest::addColumn<QStringList>("env");
    QTest::addColumn<QString>("pause"); // what the batch says where it waits
    QTest::addColumn<bool>("force");
    QTest::addRow("named temporary")
        << QStringList{"LUTLOOK_TEST_NAMED_TEMPORARY"} << "committing" << false;
    // An unnamed file gets a hidden name for the moment before it replaces the target.
    QTest::addRow("unnamed, linked for the replace") << QStringList{} << "renaming" << true;
    // FAT and exFAT: the target is claimed empty before the temporary takes its place.
    QTest::addRow("claimed target")
        << QStringList{"LUTLOOK_TEST_NO_ATOMIC_NO_REPLACE"} << "renaming" << false;
}

// Whatever name a file has while it is being saved, an interrupted batch removes it.
void tst_Saving::interruptedBatchLeavesNoTemporary()
{
    QFETCH(QStringList, env);
    QFETCH(QString, pause);
    QFETCH(bool, force);
    QTemporaryDir dir;
    const QString photo = dir.filePath("photo.png");
    writeFile(photo, encoded(photoLike(64, 64), "png"));
    QTemporaryDir out;
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env)
        e.insert(name, "1");
    e.insert(pause == "committing" ? "LUTLOOK_TEST_PAUSE_BEFORE_COMMIT"
                                   : "LUTLOOK_TEST_PAUSE_BEFORE_RENAME",
             "1");
    p.setProcessEnvironment(e);
    QStringList args{"--look", "cool", "-o", out.filePath("result.png"), photo};
    if (force)
        args << "--force";
    p.start(QStringLiteral(LUTLOOK_BATCH), args);
    QByteArray said;
    p.setReadChannel(QProcess::StandardError);
    while (!said.contains(pause.toUtf8()) && p.waitForReadyRead(30000))
        said += p.readAllStandardError();
    if (!said.contains(pause.toUtf8()) && p.state() == QProcess::NotRunning && force)
        QSKIP("this filesystem has no unnamed temporary files");
    QVERIFY2(said.contains(pause.toUtf8()), said.constData());
    QVERIFY(!entries(out).isEmpty());
    ::kill(pid_t(p.processId()), SIGTERM);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::CrashExit);
    QCOMPARE(entries(out), QStringList());
}

void tst_Saving::racingRunsClaimEachNameOnce_data()
{
    QTest::addColumn<bool>("exfat");
    QTest::addRow("as on FAT (seam)") << false;
    QTest::addRow("real exFAT") << true;
}

// Two runs into one folder where neither rename-without-replace nor hard links exist: each
// name is written by exactly one of them, the other is told it exists, nothing is replaced.
void tst_Saving::racingRunsClaimEachNameOnce()
{
    QFETCH(bool, exfat);
    ExfatDisk disk;
    if (exfat && !disk.mounted)
        QSKIP("no exFAT filesystem can be mounted here (needs root, exfatprogs, exfat-fuse)");
    QTemporaryDir plain;
    const QString out = exfat ? disk.filePath("out") : plain.filePath("out");
    QTemporaryDir inputs[2];
    constexpr int count = 60;
    QStringList args[2];
    for (int run = 0; run < 2; ++run) {
        args[run] = {"--look", "original", "--out-dir", out};
        const QByteArray png =
            encoded(solidImage(8, 8, run ? qRgb(0, 0, 255) : qRgb(255, 0, 0)), "png");
        for (int i = 0; i < count; ++i) {
            const QString name = inputs[run].filePath(QString("p%1.png").arg(i, 2, 10, QChar('0')));
            writeFile(name, png);
            args[run] << name;
        }
    }
    QDir().mkpath(out);
    QProcess p[2];
    for (int run = 0; run < 2; ++run) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        if (!exfat)
            e.insert("LUTLOOK_TEST_NO_ATOMIC_NO_REPLACE", "1");
        p[run].setProcessEnvironment(e);
    }
    for (int run = 0; run < 2; ++run)
        p[run].start(QStringLiteral(LUTLOOK_BATCH), args[run]);
    int refused[2];
    for (int run = 0; run < 2; ++run) {
        QVERIFY(p[run].waitForFinished(120000));
        refused[run] = int(QString::fromUtf8(p[run].readAllStandardError()).count("exists"));
    }
    QCOMPARE(refused[0] + refused[1], count);
    QCOMPARE(entries(out).size(), count); // no temporary or claim left behind
    int red = 0;
    for (const QString &name : entries(out)) {
        const QImage image(QDir(out).filePath(name));
        QVERIFY(!image.isNull());
        red += image.pixel(0, 0) == qRgb(255, 0, 0);
    }
    QCOMPARE(red, count - refused[0]);
}

// Two names that reach one file (a folder that does not tell upper from lower case; here, a
// hard link): the second save of a run never replaces the first.
void tst_Saving::namesThatAreOneFileAreNotReplaced()
{
    QTemporaryDir dir;
    FileWriter::TWrittenFiles written;
    FileWriter::WriteAtomically(dir.filePath("Photo.png"), "first", FileWriter::Existing::Replace,
                                &written);
    QCOMPARE(::link(QFile::encodeName(dir.filePath("Photo.png")).constData(),
                    QFile::encodeName(dir.filePath("photo.png")).constData()),
             0);
    QString error;
    try {
        FileWriter::WriteAtomically(dir.filePath("photo.png"), "second",
                                    FileWriter::Existing::Replace, &written);
    } catch (const Exception &e) {
        error = e.Message;
    }
    QVERIFY2(error.contains("photo.png") && error.contains("Photo.png") &&
                 error.contains("upper from lower case"),
             qPrintable(error));
    QCOMPARE(readFile(dir.filePath("Photo.png")), QByteArray("first"));
    // A later run may replace it, as --force asks.
    FileWriter::WriteAtomically(dir.filePath("photo.png"), "later", FileWriter::Existing::Replace);
    QCOMPARE(readFile(dir.filePath("photo.png")), QByteArray("later"));
}

// --force on a real exFAT card: a/Photo.jpg and b/photo.jpg into one folder keep the first
// result and say why the second is not written.
void tst_Saving::caseInsensitiveFolderKeepsBothResults()
{
    ExfatDisk disk;
    if (!disk.mounted)
        QSKIP("no exFAT filesystem can be mounted here (needs root, exfatprogs, exfat-fuse)");
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("a");
    QDir(dir.path()).mkpath("b");
    writeFile(dir.filePath("a/Photo.jpg"), encoded(solidImage(8, 8, qRgb(255, 0, 0)), "jpeg"));
    writeFile(dir.filePath("b/photo.jpg"), encoded(solidImage(8, 8, qRgb(0, 0, 255)), "jpeg"));
    const Run run = batch({"--look", "original", "--force", "--out-dir", disk.filePath("M"),
                           dir.filePath("a/Photo.jpg"), dir.filePath("b/photo.jpg")});
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains("upper from lower case"), qPrintable(run.err));
    QCOMPARE(entries(disk.filePath("M")).size(), 1);
}

// A filesystem that keeps no modes (FAT through FUSE answers ENOSYS): the file is saved.
void tst_Saving::modesAreBestEffort()
{
    QTemporaryDir dir;
    FileWriter::Hooks::Chmod = [](int, unsigned) {
        errno = ENOSYS;
        return -1;
    };
    BitmapCodecs::Encode(noise(8, 8), dir.filePath("saved.png"));
    FileWriter::Hooks::Chmod = nullptr;
    QCOMPARE(entries(dir), QStringList{"saved.png"});
}

void tst_Saving::namesThatAreNotFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("says");
    QTest::addRow("missing") << "missing"
                             << "does not exist";
    QTest::addRow("folder") << "folder"
                            << "folder";
    QTest::addRow("FIFO") << "fifo"
                          << "pipe";
    QTest::addRow("device") << "device"
                            << "device";
    QTest::addRow("link loop") << "loop"
                               << "symbolic links";
    QTest::addRow("dangling link") << "dangling"
                                   << "link to a file that does not exist";
}

void tst_Saving::namesThatAreNotFiles()
{
    QFETCH(QString, kind);
    QFETCH(QString, says);
    QTemporaryDir dir;
    QString path = dir.filePath(kind);
    const QByteArray p = QFile::encodeName(path);
    if (kind == "folder")
        QVERIFY(QDir().mkdir(path));
    else if (kind == "fifo")
        QCOMPARE(::mkfifo(p.constData(), 0600), 0);
    else if (kind == "device")
        path = QStringLiteral("/dev/null");
    else if (kind == "loop")
        QCOMPARE(::symlink(p.constData(), p.constData()), 0);
    else if (kind == "dangling")
        QCOMPARE(::symlink("nowhere", p.constData()), 0);
    const Run r = batch({"--look", "warm", "-o", dir.filePath("out.png"), path});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(QDir::toNativeSeparators(path)) && r.err.contains(says),
             qPrintable(r.err));
}

void tst_Saving::missingOutDirIsMade()
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("photo.png");
    writeFile(photo, encoded(photoLike(32, 32), "png"));
    const QString outDir = dir.filePath("new/deeper");
    Run r = batch({"--look", "warm", "--out-dir", outDir, photo});
    QCOMPARE(r.code, 0);
    QVERIFY(QFile::exists(outDir + "/photo.png"));
    // A file where the folder should be is still refused.
    r = batch({"--look", "warm", "--out-dir", photo, photo});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains("not a folder"), qPrintable(r.err));
    // A folder that cannot be made says why.
    r = batch({"--look", "warm", "--out-dir", photo + "/below", photo});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("cannot make the folder") && r.err.contains("is a file, not a folder"),
             qPrintable(r.err));
    // An output whose name a folder has: --force cannot help, so it is not suggested.
    QVERIFY(QDir(dir.path()).mkpath("taken.png"));
    for (const QStringList &extra : {QStringList{}, QStringList{"--force"}}) {
        r = batch(QStringList{"--look", "warm", "-o", dir.filePath("taken.png"), photo} + extra);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("a folder has that name") && !r.err.contains("--force"),
                 qPrintable(r.err));
    }
}

// 16-bit PNGs open with each channel rounded to the nearest 8-bit value.
void tst_Saving::sixteenBitPngOpens()
{
    QImage deep(300, 2, QImage::Format_RGBA64);
    for (int x = 0; x < 300; ++x) {
        const quint16 v = quint16(x * 219);
        deep.setPixelColor(x, 0, QColor::fromRgba64(v, quint16(65535 - v), 257 * 7, 65535));
        deep.setPixelColor(x, 1, QColor::fromRgba64(v, v, v, 65535));
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("deep.png");
    writeFile(path, encoded(deep, "png"));
    QVERIFY(readFile(path).mid(24, 1) == QByteArray("\x10", 1)); // written with 16 bits
    const QImage image = BitmapCodecs::Decode(path);
    for (int x = 0; x < 300; ++x) {
        const int v = qRound(x * 219 / 257.0);
        QCOMPARE(image.pixel(x, 0), qRgb(v, 255 - v, 7));
    }
}

void tst_Saving::noLibraryChatterOnStandardError()
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.png");
    writeFile(good, encoded(photoLike(32, 32), "png"));
    const QString bad = dir.filePath("bad.png");
    writeFile(bad, pngWithIdatByteFlipped(encoded(photoLike(32, 32), "png"), true));
    const QString gif = dir.filePath("odd.gif");
    writeFile(gif, "GIF89a\x01\x00\x01\x00garbage");
    const Run r = batch({"--look", "warm", "--out-dir", dir.filePath("out"), good, bad, gif});
    QCOMPARE(r.code, 1);
    const QStringList lines = r.err.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    for (const QString &line : lines)
        QVERIFY2(line.startsWith("lutlook-batch: Cannot load "), qPrintable(r.err));
}

// Without --force any name taken counts, links to nowhere included: the write never goes
// through a link to a file outside the output folder. With --force the link itself is
// replaced.
void tst_Saving::danglingLinkIsNotWrittenThrough()
{
    QTemporaryDir dir;
    const QString photo = dir.filePath("photo.png");
    writeFile(photo, encoded(photoLike(32, 32), "png"));
    QVERIFY(QDir().mkdir(dir.filePath("out")));
    const QString outside = dir.filePath("outside.png");
    const QString link = dir.filePath("out/photo.png");
    QCOMPARE(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(link).constData()),
             0);
    Run r = batch({"--look", "warm", "--out-dir", dir.filePath("out"), photo});
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("exists"), qPrintable(r.err));
    QVERIFY(!QFile::exists(outside));
    r = batch({"--look", "warm", "--force", "--out-dir", dir.filePath("out"), photo});
    QCOMPARE(r.code, 0);
    QVERIFY(!QFile::exists(outside));
    QVERIFY(!QFileInfo(link).isSymLink());
    QCOMPARE(QImage(link).size(), QSize(32, 32));
}

QTEST_MAIN(tst_Saving)
#include "tst_saving.moc"
