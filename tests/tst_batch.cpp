// lutlook-batch through its real executable, on files in a temporary folder.

#include "batchoptions.h"
#include "engine/haldclut.h"
#include "engine/looks.h"
#include "filehelpers.h"

#include <QDir>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace
{
// The code is the program's own exit code, or -1 when it crashed, so that a crash matches none of
// the 0, 1 or 2 the tests expect.
struct Result {
    int code;
    QString err;
};

// Runs the program and blocks until it ends or two minutes pass. Relative paths in args are
// resolved against dir, which is why tests can pass plain names such as "in.png". Only standard
// error is handed back.
Result run(const QStringList &args, const QString &dir)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral(LUTLOOK_BATCH), args);
    p.waitForFinished(120000);
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardError())};
}

// The pattern depends on the position alone, so two calls with the same size give the same
// picture. For example, pixel (40, 10) has red 280 % 256 = 24, green 50 and blue 50.
QImage gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, (x + y) % 256));
    return image;
}

// Works out the expected pixels in the test process: the lookup is applied in place to a copy of
// the input, with no command line and no output file between. Tests compare this with what the
// program wrote.
QImage engine(const QImage &input, TBitmap &lut)
{
    TBitmap picture;
    picture.SetImage(input.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    Reference::ApplyHaldCLUT(&picture, &lut);
    return picture.Image();
}

// QImage's == also tells images of different formats apart, so the decoded file is brought to the
// format engine() gives its picture. A file that cannot be read yields a null image, which is not
// equal to a real one.
QImage readBack(const QString &path)
{
    return QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

} // namespace

// Qt Test runs initTestCase() first, then each test slot, once per row where a slot of the same
// name ending in _data supplies rows. Tests share m_dir, and the program refuses to write over an
// existing file without --force, so a new test writing there needs an output name of its own.
// Tests that compare a whole folder listing make a separate temporary folder.
class tst_Batch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void looksGiveEnginePixels_data();
    void looksGiveEnginePixels();
    void lutFileAndNonCubeWarning();
    void outDirAndFormats();
    void refusesToOverwrite();
    void badInputAmongGoodOnes();
    void recipesLookMissing();
    void parsedOptions_data();
    void parsedOptions();
    void usageErrors_data();
    void usageErrors();
    void undecodableLookupImage();
    void contactSheet();
    void longEdgeAndNames();
    void keepsTheRunsFiles_data();
    void keepsTheRunsFiles();
    void refusesOutputNamesNotUtf8();
    void jpegColourDetail_data();
    void jpegColourDetail();

private:
    // Lives as long as the test object and is deleted with its contents afterwards.
    QTemporaryDir m_dir;
    // Path of the shared 211 × 97 photo made by initTestCase(). Tests compare output sizes with
    // those numbers, so both must change together.
    QString m_input;
};

// A failure here makes Qt Test skip the other test functions, as they would have no input to work
// on.
void tst_Batch::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_input = m_dir.filePath("in.png");
    QVERIFY(gradient(211, 97).save(m_input));
}

// One row per look that has a Resource, since the test loads that look's lookup image itself. The
// name goes through "%s" so that it is not taken as a format string, and the id travels as an int,
// cast back by the test.
void tst_Batch::looksGiveEnginePixels_data()
{
    QTest::addColumn<int>("look");
    for (const TLook &look : Looks())
        if (look.Resource)
            QTest::addRow("%s", look.Name) << int(look.Id);
}

// Checks a built-in look from the command line to the saved file, pixel for pixel. This needs a
// lossless output: with a JPEG the exact comparison would fail even when the look was applied
// properly.
void tst_Batch::looksGiveEnginePixels()
{
    QFETCH(int, look);
    const TLook &chosen = LookOf(TLookId(look));
    const QString name = QString::fromLatin1(chosen.Name);
    const QString out = m_dir.filePath(name + ".png");
    const Result r = run({"--look", name, "-o", out, m_input}, m_dir.path());
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err)); // quiet: stderr is not a terminal
    auto lut = LoadLookupImage(chosen);
    QVERIFY(readBack(out) == engine(QImage(m_input), *lut));
}

// The odd size is accepted: the run still ends with 0, and the warning must name the lattice size
// used.
void tst_Batch::lutFileAndNonCubeWarning()
{
    // A 500 × 500 lookup image is not a whole cube: applied as a 63-point lattice, with a warning.
    QImage odd(500, 500, QImage::Format_RGB32);
    // Fills the image row by row: i = 1234 is pixel (234, 2), with red 1234 % 251 = 230, green 176
    // and blue 94. The 250000 pixels lie between 62³ = 238328 and 63³ = 250047, so no whole number
    // of points a side fits.
    for (int i = 0; i < 500 * 500; ++i)
        odd.setPixel(i % 500, i / 500, qRgb(i % 251, (i / 7) % 256, (i / 13) % 256));
    const QString lutPath = m_dir.filePath("odd-lut.png");
    QVERIFY(odd.save(lutPath));
    const QString out = m_dir.filePath("odd.png");
    const Result r = run({"--lut", lutPath, "-o", out, m_input}, m_dir.path());
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.contains("warning") && r.err.contains("63"), qPrintable(r.err));
    // The engine gets the image from memory while the program reads its PNG. PNG keeps the pixels
    // exactly, so both start from the same lookup.
    TBitmap lut;
    lut.SetImage(odd);
    QVERIFY(readBack(out) == engine(QImage(m_input), lut));
}

// Three runs write to one folder without --force, so each must produce names the earlier ones did
// not: in.png and second.png, then in.jpg, then single.jpeg.
void tst_Batch::outDirAndFormats()
{
    QTemporaryDir out;
    const QString second = m_dir.filePath("second.png");
    QVERIFY(gradient(40, 30).save(second));
    Result r = run({"--look", "warm", "--out-dir", out.path(), m_input, second}, m_dir.path());
    QCOMPARE(r.code, 0);
    QCOMPARE(QDir(out.path()).entryList(QDir::Files), (QStringList{"in.png", "second.png"}));
    // The reader reports the format of the handler that recognised the data, so JPEG data under a
    // .png name would not pass as "png".
    QCOMPARE(QImageReader(out.filePath("in.png")).format(), QByteArray("png"));

    r = run(
        {"--look", "warm", "--out-dir", out.path(), "--format", "jpg", "--quality", "80", m_input},
        m_dir.path());
    QCOMPARE(r.code, 0);
    QCOMPARE(QImageReader(out.filePath("in.jpg")).format(), QByteArray("jpeg"));
    QCOMPARE(QImageReader(out.filePath("in.jpg")).size(), QSize(211, 97));

    // With -o and no --format, the file type follows from the output name, and .jpeg is accepted
    // as well as .jpg.
    r = run({"--look", "cool", "-o", out.filePath("single.jpeg"), m_input}, m_dir.path());
    QCOMPARE(r.code, 0);
    QCOMPARE(QImageReader(out.filePath("single.jpeg")).format(), QByteArray("jpeg"));
}

// The same command is run twice, first without and then with --force. The first must fail with 1,
// name the file and the option that would allow it, and leave the old bytes as they were.
void tst_Batch::refusesToOverwrite()
{
    const QString out = m_dir.filePath("existing.png");
    writeFile(out, "keep me");
    QFile f(out);
    Result r = run({"--look", "chrome", "-o", out, m_input}, m_dir.path());
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("existing.png") && r.err.contains("--force"), qPrintable(r.err));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("keep me"));
    // Closed before the forced run, so that the test holds no open handle on the file being
    // replaced.
    f.close();
    r = run({"--look", "chrome", "-o", out, "--force", m_input}, m_dir.path());
    QCOMPARE(r.code, 0);
    // The old content was plain text, so a readable picture of the input's size shows that it was
    // replaced.
    QCOMPARE(QImage(out).size(), QSize(211, 97));
}

// The broken file stands between two good ones, so good.png in the output shows that the run went
// on after the failure. The exit code is 1 even though two of three photos were written.
void tst_Batch::badInputAmongGoodOnes()
{
    QTemporaryDir out;
    const QString bad = m_dir.filePath("broken.png");
    writeFile(bad, "not a picture at all");
    const QString good = m_dir.filePath("good.png");
    QVERIFY(gradient(30, 30).save(good));
    const Result r =
        run({"--look", "landscape", "--out-dir", out.path(), m_input, bad, good}, m_dir.path());
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("broken.png"), qPrintable(r.err));
    // Hidden files are listed too, so a leftover under a dot name would also fail the comparison.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden),
             (QStringList{"good.png", "in.png"})); // nothing partial for the bad one
}

// What a usable command line means, read without running anything.
void tst_Batch::parsedOptions_data()
{
    QTest::addColumn<QStringList>("args");
    // Nine fields joined by '|', empty where nothing was given. "warm||x.png|||92|100||in.png"
    // reads: look warm, no look file, output x.png, no folder, no extension, quality 92, strength
    // 100, no flags, input in.png. The 92 and 100 are the values the parser fills in when the
    // options are absent.
    QTest::addColumn<QString>(
        "expected"); // look|file|output|outdir|ext|quality|strength|flags|inputs

    QTest::addRow("look to a file")
        << QStringList{"--look", "warm", "-o", "x.png", "in.png"} << "warm||x.png|||92|100||in.png";
    // The extension comes out normalised: "JPEG" becomes "jpg".
    QTest::addRow("look file, folder, type")
        << QStringList{"--lut", "a.cube", "--out-dir", "out", "--format", "JPEG", "a.png", "b.png"}
        << "|a.cube||out|jpg|92|100||a.png,b.png";
    // The sign is dropped and 35 is kept as a number. The extension field stays empty, as it
    // reflects --format and not the suffix of the -o name.
    QTest::addRow("strength with a per cent sign")
        << QStringList{"--look", "cool", "-o", "x.jpeg", "--strength", "35%", "in.png"}
        << "cool||x.jpeg|||92|35||in.png";
    QTest::addRow("quality and flags")
        << QStringList{"--look", "cool",    "-o",      "x.jpg",     "--quality",
                       "100",    "--force", "--strip", "--to-srgb", "in.png"}
        << "cool||x.jpg|||100|100|force strip srgb|in.png";
    // "-look" must be read as the long option and not as a bundle of one-letter options.
    QTest::addRow("single-dash long options")
        << QStringList{"-look", "chrome", "-o", "x.png", "in.png"}
        << "chrome||x.png|||92|100||in.png";
}

// Calls the parser directly in the test process. The program's name is put first because the list
// is laid out like a full argument list, where the first entry is not an option.
void tst_Batch::parsedOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    const Batch::Parsed parsed = Batch::ParseOptions(QStringList{"lutlook-batch"} + args);
    // Value must be checked before it is dereferenced below. When it is empty, Error says why and
    // is printed with the failure.
    QVERIFY2(parsed.Value, qPrintable(parsed.Error));
    const Batch::Options &o = *parsed.Value;
    // Flags are added in a fixed order, force, strip, srgb, whatever their order on the command
    // line, so the expected strings must follow that order.
    QStringList flags;
    if (o.Force)
        flags << "force";
    if (o.Strip)
        flags << "strip";
    if (o.ToSrgb)
        flags << "srgb";
    const QString got = QStringList{o.Look,
                                    o.LookFile,
                                    o.Output,
                                    o.OutDir,
                                    o.Extension,
                                    QString::number(o.Quality),
                                    QString::number(o.Strength),
                                    flags.join(' '),
                                    o.Inputs.join(',')}
                            .join('|');
    QCOMPARE(got, expected);
}

// Each row pairs a command line with a fragment its error message must contain. The rows run in
// m_dir, where in.png is a real photo, so a missing input is not what makes them fail.
void tst_Batch::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    QTest::addRow("no look") << QStringList{"-o", "x.png", "in.png"} << "--look";
    QTest::addRow("both looks") << QStringList{"--look", "warm",  "--lut", "a.png",
                                               "-o",     "x.png", "in.png"}
                                << "--look";
    QTest::addRow("no output") << QStringList{"--look", "warm", "in.png"} << "-o";
    QTest::addRow("no input") << QStringList{"--look", "warm", "-o", "x.png"} << "no input";
    // The same file given twice still counts as two inputs, which -o with its single name cannot
    // serve.
    QTest::addRow("-o with two inputs")
        << QStringList{"--look", "warm", "-o", "x.png", "in.png", "in.png"} << "--out-dir";
    QTest::addRow("unknown look") << QStringList{"--look", "sepia", "-o", "x.png", "in.png"}
                                  << "sepia";
    QTest::addRow("bad quality") << QStringList{"--look",    "warm", "-o",    "x.jpg",
                                                "--quality", "0",    "in.png"}
                                 << "quality";
    QTest::addRow("bad format") << QStringList{"--look",   "warm", "--out-dir", ".",
                                               "--format", "gif",  "in.png"}
                                << "gif";
    QTest::addRow("unknown type") << QStringList{"--look", "warm", "-o", "x.bmp", "in.png"}
                                  << "x.bmp";
    QTest::addRow("sheet without -o") << QStringList{"--sheet", ".", "in.png"} << "-o SHEET";
    QTest::addRow("sheet of two photos")
        << QStringList{"--sheet", ".", "-o", "s.png", "in.png", "in.png"} << "one photo";
    QTest::addRow("sheet with a look")
        << QStringList{"--sheet", ".", "--look", "warm", "-o", "s.png", "in.png"} << "--sheet";
    QTest::addRow("unknown option")
        << QStringList{"--look", "warm", "--fast", "-o", "x.png", "in.png"} << "fast";
    QTest::addRow("long edge of none")
        << QStringList{"--look", "warm", "--long-edge", "0", "-o", "x.png", "in.png"}
        << "--long-edge";
    QTest::addRow("name with -o") << QStringList{"--look", "warm",  "--name", "{name}",
                                                 "-o",     "x.png", "in.png"}
                                  << "--out-dir";
    QTest::addRow("name with a folder")
        << QStringList{"--look", "warm", "--name", "web/{name}", "--out-dir", ".", "in.png"}
        << "a path";
    QTest::addRow("name with an unknown field")
        << QStringList{"--look", "warm", "--name", "{date}-{name}", "--out-dir", ".", "in.png"}
        << "{date}";
    // A second brace opens before the first has closed. This is reported differently from the next
    // row, where the field simply runs to the end of the name.
    QTest::addRow("name with a field not closed")
        << QStringList{"--look", "warm", "--name", "{nam-{look}", "--out-dir", ".", "in.png"}
        << "braces do not pair up";
    QTest::addRow("name ending in an open field")
        << QStringList{"--look", "warm", "--name", "web-{nam", "--out-dir", ".", "in.png"}
        << "a field is not closed";
    // "." is the working folder given to run(), so the path exists but cannot be read as a recipe.
    QTest::addRow("recipe that is a folder")
        << QStringList{"--recipe", ".", "-o", "x.png", "in.png"} << "it is a folder";
}

// Usage errors end with 2, apart from the 1 used when a well-formed command fails on its files.
// The message must hold both the row's fragment and a pointer to --help.
void tst_Batch::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    const Result r = run(args, m_dir.path());
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(says) && r.err.contains("--help"), qPrintable(r.err));
    // Asking for help is not an error: the text goes to standard output and the exit code is 0.
    QProcess help;
    help.start(QStringLiteral(LUTLOOK_BATCH), {"--help"});
    help.waitForFinished();
    QCOMPARE(help.exitCode(), 0);
    QVERIFY(help.readAllStandardOutput().startsWith("Usage: lutlook-batch"));
}

// The command line itself is well formed, so this is a failed run (1) and not a usage error (2).
// The lookup image must be named and no output file left behind.
void tst_Batch::undecodableLookupImage()
{
    const QString lut = m_dir.filePath("lut.png");
    writeFile(lut, "garbage");
    const Result r = run({"--lut", lut, "-o", m_dir.filePath("never.png"), m_input}, m_dir.path());
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("lut.png"), qPrintable(r.err));
    QVERIFY(!QFile::exists(m_dir.filePath("never.png")));
}

// A look that turns every colour into one: its tile on the sheet is that colour.
QByteArray flatCube(const QByteArray &title, QRgb colour)
{
    // With an empty title the TITLE line is left out altogether, which contactSheet() uses to have
    // a look known by its file name.
    QByteArray text = title.isEmpty() ? QByteArray() : "TITLE \"" + title + "\"\n";
    text += "LUT_3D_SIZE 2\n";
    // Channels are written from 0 to 1, so 255 becomes 1 and 0 stays 0.
    const QByteArray row = QByteArray::number(qRed(colour) / 255.0) + ' ' +
                           QByteArray::number(qGreen(colour) / 255.0) + ' ' +
                           QByteArray::number(qBlue(colour) / 255.0) + '\n';
    // A size of 2 means 2 × 2 × 2 = 8 lattice points. As all hold the same colour, interpolating
    // between them gives that colour for any input.
    for (int i = 0; i < 8; ++i)
        text += row;
    return text;
}

// --sheet: the photo through every look of a folder and its sub-folders, in name order; a
// malformed look is named on standard error and shown greyed, the sheet written all the same.
void tst_Batch::contactSheet()
{
    QTemporaryDir looks;
    QVERIFY(QDir(looks.path()).mkpath("sub/deeper"));
    // Names and paths are chosen to sort differently: b.cube is titled Zebra and comes last,
    // sub/deeper/a.cube is titled Apple and comes first, and Mango.cube has no title, so its file
    // name counts.
    writeFile(looks.filePath("b.cube"), flatCube("Zebra", qRgb(255, 0, 0)));
    writeFile(looks.filePath("sub/deeper/a.cube"), flatCube("Apple", qRgb(0, 255, 0)));
    writeFile(looks.filePath("sub/Mango.cube"), flatCube("", qRgb(0, 0, 255)));
    writeFile(looks.filePath("sub/broken.cube"), "LUT_3D_SIZE 2\n0 0 0\n1 1\n");
    writeFile(looks.filePath("notes.txt"), "not a look");
    const QString out = m_dir.filePath("sheet.png");
    const Result r = run({"--sheet", looks.path(), "-o", out, m_input}, m_dir.path());
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains("broken.cube") && r.err.contains("line 3"), qPrintable(r.err));
    // Exactly one line: the malformed look is reported once, and notes.txt is passed over without
    // a word.
    QCOMPARE(r.err.count('\n'), 1);
    const QImage sheet(out);
    QVERIFY(!sheet.isNull());
    // Tiles of 360 pixels, 16 apart: Apple, broken, Mango, Zebra.
    auto tile = [&](int i) { return sheet.pixel(16 + i * 376 + 180, 16 + 40); };
    // Samples fall in the middle of a tile's width and 40 pixels below its top: tile 0 at (196,
    // 56), tile 2 at x = 16 + 2 × 376 + 180 = 948.
    QCOMPARE(tile(0), qRgb(0, 255, 0));
    QCOMPARE(qRed(tile(1)), qGreen(tile(1))); // greyed
    QCOMPARE(tile(2), qRgb(0, 0, 255));
    QCOMPARE(tile(3), qRgb(255, 0, 0));
    // A left margin of 16, then four tiles of 360 each followed by a gap of 16: 1520 pixels. The
    // broken look keeps its place, so it counts among the four.
    QCOMPARE(sheet.width(), 16 + 4 * 376);
    // Written once: a second run keeps it, unless --force.
    QCOMPARE(run({"--sheet", looks.path(), "-o", out, m_input}, m_dir.path()).code, 1);
    // The malformed look has to go first, since it alone makes the exit code 1 and the forced run
    // is expected to give 0.
    QFile::remove(looks.filePath("sub/broken.cube"));
    QCOMPARE(run({"--sheet", looks.path(), "-o", out, "--force", m_input}, m_dir.path()).code, 0);
}

// --long-edge makes each photo smaller to that long edge (never larger); --name names them.
void tst_Batch::longEdgeAndNames()
{
    QTemporaryDir dir;
    const QString wide = dir.filePath("wide.png"), tall = dir.filePath("tall.jpg"),
                  small = dir.filePath("small.png"), out = dir.filePath("web");
    QVERIFY(gradient(1200, 800).save(wide));
    QVERIFY(gradient(800, 1200).save(tall, "JPEG"));
    QVERIFY(gradient(300, 200).save(small));
    const Result r = run({"--look", "warm", "--long-edge", "500", "--name", "{n}-{name}-{look}",
                          "--out-dir", out, wide, tall, small},
                         dir.path());
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    // {n} counts from 1 in the order of the arguments, and without --format each output keeps its
    // input's type. The test does not create the "web" folder, so the run has to.
    QCOMPARE(entries(out), (QStringList{"1-wide-warm.png", "2-tall-warm.jpg", "3-small-warm.png"}));
    // The short edge follows in proportion: 800 × 500 / 1200 = 333.3, giving 333. The tall photo
    // gives the same numbers swapped, and the small one, whose long edge of 300 is already under
    // 500, keeps its size.
    QCOMPARE(QImageReader(out + "/1-wide-warm.png").size(), QSize(500, 333));
    QCOMPARE(QImageReader(out + "/2-tall-warm.jpg").size(), QSize(333, 500));
    QCOMPARE(QImageReader(out + "/3-small-warm.png").size(), QSize(300, 200));
    // Names that come out the same: the later input is refused, the first written.
    const Result same = run(
        {"--look", "warm", "--name", "{look}", "--out-dir", out + "2", wide, small}, dir.path());
    QCOMPARE(same.code, 1);
    QVERIFY2(same.err.contains("already written to"), qPrintable(same.err));
    // The template has only {look}, so wide.png and small.png both come out as warm.png, and just
    // one file is left.
    QCOMPARE(entries(out + "2"), QStringList{"warm.png"});
}

// No run loses a file it was not asked to write: not one of its own photos (by any name), not a
// recipe's name taken by a file, not a pipe, with or without --force.
void tst_Batch::keepsTheRunsFiles_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QStringList>("written"); // the files the run adds to the folder

    // Common start of the rows' arguments; each row appends its own.
    const QStringList warm{"--look", "warm"};
    QTest::newRow("recipe over the photo")
        << warm + QStringList{"--save-recipe", "a.jpg", "-o", "out.jpg", "a.jpg"} << 2
        << "is one of the photos" << QStringList{};
    // --force does not lift this check: the code and the message are the same as in the row
    // before.
    QTest::newRow("recipe over the photo, forced")
        << warm + QStringList{"--force", "--save-recipe", "a.jpg", "-o", "out.jpg", "a.jpg"} << 2
        << "is one of the photos" << QStringList{};
    // No photo is given here: saving a recipe is a run of its own, and without --force it stops at
    // the existing file.
    QTest::newRow("recipe over a file") << warm + QStringList{"--save-recipe", "notes.txt"} << 1
                                        << "notes.txt exists (use --force" << QStringList{};
    QTest::newRow("recipe over a pipe, forced")
        << warm + QStringList{"--force", "--save-recipe", "pipe"} << 1 << "a pipe (FIFO)"
        << QStringList{};
    QTest::newRow("output over a pipe, forced")
        << warm + QStringList{"--force", "-o", "pipe.png", "a.jpg"} << 1 << "a pipe (FIFO)"
        << QStringList{};
    // Outputs keep their input's name, so in the photos' own folder each would land on its source.
    // Both are refused and nothing is added.
    QTest::newRow("out-dir is the photos' folder, forced")
        << warm + QStringList{"--force", "--out-dir", ".", "a.jpg", "a-warm.jpg"} << 1
        << "is one of the photos of this run" << QStringList{};
    // a.jpg would become a-warm.jpg, which is the other input, and is refused. a-warm.jpg becomes
    // a-warm-warm.jpg, a free name, and is written, so the exit code is 1 with one file added.
    QTest::newRow("a name that is another photo's, forced")
        << warm + QStringList{"--force", "--name", "{name}-{look}", "--out-dir",
                              ".",       "a.jpg",  "a-warm.jpg"}
        << 1 << "a.jpg: not written, as its output ./a-warm.jpg is one of the photos"
        << QStringList{"a-warm-warm.jpg"};
    // link.jpg is a symbolic link to a.jpg, so comparing the names alone would not show that they
    // are the same photo.
    QTest::newRow("a link to the photo, forced")
        << warm + QStringList{"--force", "-o", "link.jpg", "a.jpg"} << 1
        << "is one of the photos of this run" << QStringList{};
}

// Sets up the same folder for each row, records its names and contents, runs the program, then
// checks that the old files are unchanged and that just the expected ones were added.
void tst_Batch::keepsTheRunsFiles()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(QStringList, written);
    QTemporaryDir dir;
    QVERIFY(gradient(64, 48).save(dir.filePath("a.jpg"), "JPEG"));
    QVERIFY(gradient(48, 64).save(dir.filePath("a-warm.jpg"), "JPEG"));
    writeFile(dir.filePath("notes.txt"), "mine");
    QVERIFY(QFile::link(dir.filePath("a.jpg"), dir.filePath("link.jpg")));
    for (const char *pipe : {"pipe", "pipe.png"})
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(pipe)).constData(), 0600), 0);
    const QStringList before = entries(dir);
    QMap<QString, QByteArray> bytes;
    // The pipes are left out: opening one for reading with no writer would block the test. They
    // are checked by type further down.
    for (const char *file : {"a.jpg", "a-warm.jpg", "notes.txt"})
        bytes[file] = readFile(dir.filePath(file));

    const Result r = run(args, dir.path());
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(said), qPrintable(r.err));
    for (auto it = bytes.cbegin(); it != bytes.cend(); ++it)
        QVERIFY2(readFile(dir.filePath(it.key())) == it.value(), qPrintable(it.key()));
    // A pipe replaced by an ordinary file would keep its name and pass the listing check, so the
    // type is tested. lstat looks at the entry itself and does not follow a link.
    for (const char *pipe : {"pipe", "pipe.png"}) {
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(dir.filePath(pipe)).constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    }
    // Taking the earlier names away leaves what the run created, so an unexpected leftover in the
    // listing fails the comparison too.
    QStringList added = entries(dir);
    for (const QString &name : before)
        added.removeOne(name);
    QCOMPARE(added, written);
}

// An output name whose bytes are not UTF-8 would be written under another name: refused.
void tst_Batch::refusesOutputNamesNotUtf8()
{
    QTemporaryDir dir;
    QVERIFY(gradient(32, 32).save(dir.filePath("a.png")));
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // QProcess takes its arguments as QString and encodes them itself, so the shell's printf makes
    // the raw byte instead. Octal 351 is 0xE9, which in UTF-8 must be followed by continuation
    // bytes; here a '.' follows. The program's path arrives as $0, and exec puts it in the shell's
    // place, so the exit code read below is its own.
    p.start(QStringLiteral("/bin/sh"),
            {"-c", "exec \"$0\" --look warm -o \"$(printf 'out\\351.png')\" a.png",
             QStringLiteral(LUTLOOK_BATCH)});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY2(p.readAllStandardError().contains("-o is not valid UTF-8"), "no word of the name");
    QCOMPARE(entries(dir), QStringList{"a.png"});
}

void tst_Batch::jpegColourDetail_data()
{
    // With no --chroma the quality decides, and the rows at 90 and 89 pin down where it switches.
    // --chroma wins over the quality in both directions: 420 at the default quality, 444 at 60.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("sampling"); // the luminance's factors: 0x11 4:4:4, 0x22 4:2:0
    QTest::newRow("default quality") << QStringList{} << 0x11;
    QTest::newRow("quality 90") << QStringList{"--quality", "90"} << 0x11;
    QTest::newRow("quality 89") << QStringList{"--quality", "89"} << 0x22;
    QTest::newRow("420 asked") << QStringList{"--chroma", "420"} << 0x22;
    QTest::newRow("444 at 60") << QStringList{"--quality", "60", "--chroma", "444"} << 0x11;
}

// A JPEG keeps every pixel's colour at high qualities (as other photo programs write it), or
// as asked; whole pictures and pictures written in bands alike.
void tst_Batch::jpegColourDetail()
{
    QFETCH(QStringList, args);
    QFETCH(int, sampling);
    QTemporaryDir dir;
    QVERIFY(gradient(64, 48).save(dir.filePath("in.png")));
    QVERIFY(gradient(64, 48).save(dir.filePath("in.jpg"), "JPEG"));
    for (const char *input : {"in.png", "in.jpg"}) { // the second in bands
        // --force is needed because the second input writes to the same out.jpg as the first.
        const Result r = run(QStringList{"--look", "warm", "-o", "out.jpg", "--force"} + args +
                                 QStringList{input},
                             dir.path());
        QCOMPARE(r.code, 0);
        const QByteArray jpeg = readFile(dir.filePath("out.jpg"));
        // The frame header: FF C0, length, precision, height, width, components, then the first
        // component's id and sampling factors.
        const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
        // A JPEG begins with FF D8, so the frame header cannot be at 0, and indexOf gives -1 when
        // it is missing.
        QVERIFY(sof > 0);
        // Counted from the marker: 2 bytes of marker, 2 of length, 1 of precision, 2 of height, 2
        // of width, 1 for the component count and 1 for the id make 11. The high half of the byte
        // is the horizontal factor, the low half the vertical.
        QCOMPARE(int(quint8(jpeg[sof + 11])), sampling);
    }
}

// A look file a recipe names (beside the recipe) that is not there is said with the recipe.
void tst_Batch::recipesLookMissing()
{
    // The look is named relative to the recipe's folder, so recipes/looks/film.cube is sought, and
    // that folder is not created. The message must name both the missing look and the recipe, as
    // the command line mentions only the latter.
    QTemporaryDir dir;
    QDir().mkpath(dir.filePath("recipes"));
    writeFile(dir.filePath("recipes/r.json"), R"({"look_file": "looks/film.cube"})");
    QVERIFY(gradient(8, 8).save(dir.filePath("p.png")));
    const Result missing =
        run({"--recipe", "recipes/r.json", "-o", "out.png", "p.png"}, dir.path());
    QCOMPARE(missing.code, 1);
    QVERIFY2(missing.err.contains("film.cube: the file does not exist (the look of the recipe "
                                  "recipes/r.json)"),
             qPrintable(missing.err));
}

// Supplies main(). The moc output is included below because the Q_OBJECT class is declared in this
// source file and not in a header.
QTEST_MAIN(tst_Batch)
#include "tst_batch.moc"
