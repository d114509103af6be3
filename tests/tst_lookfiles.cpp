// Looks from files: .cube (3D and 1D, well-formed and malformed), Hald images of any level, the
// precise .cube path proved against a float64 evaluation on every colour, and lutlook-batch.

#include "core/threading.h"
#include "engine/cubefile.h"
#include "engine/cubekernel.h"
#include "engine/haldclut.h"
#include "engine/lookexport.h"
#include "engine/lookfile.h"
#include "engine/looks.h"
#include "engine/pipeline.h"
#include "filehelpers.h"

#include <QProcess>

#include <cmath>

namespace
{
// A smooth, thoroughly non-linear look: every channel depends on all three.
std::array<double, 3> sample(double r, double g, double b)
{
    // The three channels do not share a range: red stays within 0.05 to 0.95, green reaches 1.05
    // at r = g = b = 1, and blue runs from -0.12 (r = g = 1, b = 0) to 1.18 (b = 1 with r or g at
    // 0). Code that uses these values therefore has to cope with results outside 0 to 1.
    return {0.5 + 0.45 * std::sin(3.1 * r + 1.3 * g - 0.7 * b),
            std::pow(g, 1.7) * (0.6 + 0.4 * b) + 0.05 * r, 1.1 * b * b - 0.2 * r * g + 0.08};
}

// Writes f as the text of a 3D .cube with N points per channel. N must be at least 2, since
// coordinates are divided by N - 1. The header must end in a newline, because the size line
// follows it directly.
QByteArray cubeText(int N, const std::function<std::array<double, 3>(double, double, double)> &f,
                    const QByteArray &header = {})
{
    QByteArray text = "TITLE \"Test look\"\n# made by the test\n" + header + "LUT_3D_SIZE " +
                      QByteArray::number(N) + "\n\n";
    // The row order is part of the format: red changes fastest and blue slowest. Swapping the
    // loops would still give a file that parses, but with its channels exchanged.
    for (int b = 0; b < N; ++b)
        for (int g = 0; g < N; ++g)
            for (int r = 0; r < N; ++r) {
                // Dividing by N - 1 puts the last point exactly on 1.0: with N = 33, index 16 is
                // 0.5 and index 32 is 1.
                const auto c = f(r / double(N - 1), g / double(N - 1), b / double(N - 1));
                text += QByteArray::number(c[0], 'g', 9) + ' ' + QByteArray::number(c[1], 'g', 9) +
                        ' ' + QByteArray::number(c[2], 'g', 9) + '\n';
            }
    return text;
}

// Every 24-bit colour once, opaque, in a 4096 × 4096 picture.
QImage allColours()
{
    // 4096 × 4096 is exactly 2^24, so each colour has one pixel and none is left over.
    QImage image(4096, 4096, QImage::Format_ARGB32_Premultiplied);
    // Pixel i holds colour i, at row i / 4096 and column i % 4096. precisionOnEveryColour relies
    // on this to work out the input from the position alone. Full alpha makes the premultiplied
    // and the straight colour the same.
    for (int i = 0; i < (1 << 24); ++i)
        reinterpret_cast<QRgb *>(image.scanLine(i / 4096))[i % 4096] = 0xFF000000u | QRgb(i);
    return image;
}

// A Hald image of level L (L³ × L³ pixels, L² points per channel) of f, 8 or 16 bits.
QImage haldImage(int level, const std::function<std::array<double, 3>(double, double, double)> &f,
                 bool sixteen)
{
    // The picture has as many pixels as the lattice has points, since (L³)² = (L²)³. Level 8 gives
    // a side of 512 and N = 64: 512² = 64³ = 262,144.
    const int side = level * level * level, N = level * level;
    QImage image(side, side, sixteen ? QImage::Format_RGBA64 : QImage::Format_RGB32);
    for (int i = 0; i < side * side; ++i) {
        // The pixel index is split as a number in base N with red as its lowest digit. With N =
        // 64, pixel 4097 is r = 1, g = 0, b = 1. The lattice runs on across row ends, so the row
        // length plays no part here.
        const int r = i % N, g = (i / N) % N, b = i / (N * N);
        const auto c = f(r / double(N - 1), g / double(N - 1), b / double(N - 1));
        // The clamp is needed because sample() leaves 0 to 1; without it an over-range value would
        // wrap into another colour when narrowed to a channel.
        auto ch = [](double v, int most) {
            return int(std::lround(std::clamp(v, 0.0, 1.0) * most));
        };
        // The 16-bit branch goes through QColor, because setPixel takes a QRgb and would cut each
        // channel to 8 bits.
        if (sixteen)
            image.setPixelColor(i % side, i / side,
                                QColor::fromRgba64(quint16(ch(c[0], 65535)),
                                                   quint16(ch(c[1], 65535)),
                                                   quint16(ch(c[2], 65535))));
        else
            image.setPixel(i % side, i / side, qRgb(ch(c[0], 255), ch(c[1], 255), ch(c[2], 255)));
    }
    return image;
}

// Runs the batch tool and gives its exit code, or -1 if it crashed, a value no caller expects. The
// text in err is replaced on each call, so one string can serve several runs in turn.
int batch(const QStringList &args, QString *err = nullptr)
{
    QProcess p;
    p.start(QStringLiteral(LUTLOOK_BATCH), args);
    p.waitForFinished(120000);
    if (err)
        *err = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}
} // namespace

// Qt Test runs the private slots as tests, except that a slot ending in _data fills the table of
// rows for the slot of the same name, which then runs once per row. The tests share no state, and
// those that need files make a temporary directory of their own, so one can be run alone.
class tst_LookFiles : public QObject
{
    Q_OBJECT

private slots:
    void wellFormedCube();
    void lineEndsAndByteOrderMark_data();
    void lineEndsAndByteOrderMark();
    void oneDimensionalCube();
    void malformedCube_data();
    void malformedCube();
    void precisionOnEveryColour_data();
    void precisionOnEveryColour();
    void haldLevels_data();
    void haldLevels();
    void cubeAndHaldOfOneLookAgree();
    void translucentNonCubeHald_data();
    void translucentNonCubeHald();
    void batchTakesCube();
    void hugeNonPictureIsNotRead();
    void translucentHaldImageIsTakenStraight();
    void exportedCubeGivesTheRender_data();
    void exportedCubeGivesTheRender();
    void ownCubeExportedAtItsSizeIsItself();
    void exportedHaldIsSixteenBitLattice();
    void exportOptionsAreChecked_data();
    void exportOptionsAreChecked();
};

// The table is the identity: each of the eight corners holds its own coordinates, so interpolation
// must give back the input. Rows taken in the wrong order would exchange channels, which the
// unequal inputs 0.25 and 0.75 show.
void tst_LookFiles::wellFormedCube()
{
    // CRLF, comments, blank lines, exponents, a sign, a domain.
    const QByteArray text = "# a comment\r\nTITLE \"Film look\"\r\n\r\nDOMAIN_MIN 0 0 0\r\n"
                            "DOMAIN_MAX 1.0 1e0 1.0E+0\r\nLUT_3D_SIZE 2\r\n"
                            "0 0 0\r\n1 0 0\r\n0 1 0\r\n1 1 0\r\n"
                            "0 0 1\r\n+1 0 1\r\n0 1 1 # white-ish\r\n1.0 1.0 1.0\r\n";
    const TCubeFile cube = ParseCube(text, "film.cube");
    QCOMPARE(cube.Title, QStringLiteral("Film look"));
    QCOMPARE(cube.Size3D, 2);
    // 2³ points of three channels each make 24 numbers.
    QCOMPARE(cube.Table.size(), std::size_t(24));
    const auto mid = cube.Evaluate(0.25, 0.5, 0.75);
    QCOMPARE(mid[0], 0.25);
    QCOMPARE(mid[2], 0.75);
}

void tst_LookFiles::lineEndsAndByteOrderMark_data()
{
    QTest::addColumn<QByteArray>("text");
    const QByteArray body = "TITLE \"Marked\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n"
                            "0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    QTest::addRow("UTF-8 byte-order mark") << "\xEF\xBB\xBF" + body;
    // The copy is needed because replace() works in place, and body is used again by the next row.
    QTest::addRow("CR line ends") << QByteArray(body).replace('\n', '\r');
    QTest::addRow("byte-order mark and CR LF")
        << "\xEF\xBB\xBF" + QByteArray(body).replace("\n", "\r\n");
}

// What editors on every system save: a byte-order mark, and any of the three line ends.
void tst_LookFiles::lineEndsAndByteOrderMark()
{
    // All rows must give the same result. A mark left in front of TITLE would make it an unknown
    // keyword, and a carriage return left in place would spoil the title or the number.
    QFETCH(QByteArray, text);
    const TCubeFile cube = ParseCube(text, "marked.cube");
    QCOMPARE(cube.Title, QStringLiteral("Marked"));
    QCOMPARE(cube.Size3D, 2);
    QCOMPARE(cube.Table.size(), std::size_t(24));
}

void tst_LookFiles::oneDimensionalCube()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("curve.cube");
    // Each channel's own curve: red inverted, green squared-ish, blue kept.
    writeFile(path, "LUT_1D_SIZE 3\n1 0 0\n0.5 0.25 0.5\n0 1 1\n");
    // The file has no TITLE, so the name comes from the file name without its suffix.
    // cubeAndHaldOfOneLookAgree covers the other case, where the title wins over the file name.
    const TLookData look = LoadLookFile(path);
    QVERIFY(look.Cube && look.Cube->OneD);
    QCOMPARE(look.Name, QStringLiteral("curve"));
    TBitmap picture;
    // The new QImage has undefined pixels, so it is filled before the map is opened and the look
    // applied.
    picture.SetImage(QImage(1, 1, QImage::Format_ARGB32_Premultiplied));
    const_cast<QImage &>(picture.Image()).fill(qRgb(255, 128, 0));
    TScopedMap m(picture, TMapAccess::ReadWrite);
    ApplyLookParallel(m.Data(), look);
    // Green 128 lies just past the middle entry: 0.25 + (1 − 0.25) · (2 · 128/255 − 1).
    const int green = int(std::lround((0.25 + 0.75 * (2 * 128 / 255.0 - 1)) * 255));
    // Red 255 reads the last entry of its falling curve and blue 0 the first of its rising one, so
    // both give 0 with no interpolation. Only green falls between two entries, and a channel read
    // from another's curve would show.
    QCOMPARE(m.Data().GetPixel(0, 0), TAlphaColor(qRgb(0, green, 0)));
}

void tst_LookFiles::malformedCube_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("says");
    const QByteArray rows = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n";
    QTest::addRow("short table") << "LUT_3D_SIZE 2\n" + rows
                                 << "line 8: table has 7 of 8 rows (the size is on line 1)";
    QTest::addRow("short table, then a keyword")
        << "LUT_3D_SIZE 2\n" + rows + "TITLE \"late\"\n"
        << "line 9: table has 7 of 8 rows ('TITLE' where a row should be)";
    // 2147483648 is 2^31, one more than a 32-bit int holds. The message must still show it as
    // written, neither wrapped to a negative number nor reported as something that is not a
    // number.
    QTest::addRow("size far too large") << QByteArray("LUT_3D_SIZE 2147483648\n")
                                        << "line 1: size 2147483648 is out of range (2 to 256)";
    QTest::addRow("not a number") << "LUT_3D_SIZE 2\n" + rows + "1 x 1\n"
                                  << "line 9: 'x' is not a number";
    QTest::addRow("size too small")
        << QByteArray("LUT_3D_SIZE 1\n0 0 0\n") << "line 1: size 1 is out of range (2 to 256)";
    QTest::addRow("size too large") << QByteArray("TITLE \"x\"\nLUT_3D_SIZE 257\n")
                                    << "line 2: size 257 is out of range (2 to 256)";
    QTest::addRow("no size line") << QByteArray("TITLE \"x\"\n# nothing\n")
                                  << "no LUT_3D_SIZE or LUT_1D_SIZE line";
    QTest::addRow("rows before the size")
        << QByteArray("0 0 0\nLUT_3D_SIZE 2\n") << "line 1: a table row before LUT_3D_SIZE";
    QTest::addRow("two numbers in a row") << "LUT_3D_SIZE 2\n" + rows + "1 1\n"
                                          << "line 9: a table row needs 3 numbers, not 2";
    QTest::addRow("unknown keyword")
        << QByteArray("LUT_3D_SIZE 2\nGAMMA 2.2\n") << "line 2: unknown keyword 'GAMMA'";
    // Number parsers commonly accept "nan" and "inf", so these need a check of their own and get
    // another message than 'x' does.
    QTest::addRow("nan") << "LUT_3D_SIZE 2\n" + rows + "nan 1 1\n"
                         << "line 9: 'nan' is not a usable value";
    QTest::addRow("infinity") << "LUT_3D_SIZE 2\n" + rows + "1 -inf 1\n"
                              << "line 9: '-inf' is not a usable value";
    // 1e308 is finite as a double but far beyond the range of a float (about 3.4e38), so a test
    // for infinity on the double alone would let it through.
    QTest::addRow("1e308 in a curve") << QByteArray("LUT_1D_SIZE 2\n0 0 0\n1e308 1 1\n")
                                      << "line 3: '1e308' is not a usable value";
    // A binary file named .cube: its bytes are shown escaped, never sent to the terminal.
    QTest::addRow("binary") << QByteArray("\x01\x1b[31m\x80\xff garbage\n", 16)
                            << "line 1: unknown keyword '\\x01\\x1b[31m\\x80\\xff'";
}

// Refused with the name, the line and what is wrong, in the loader and the batch tool; nothing
// is written.
void tst_LookFiles::malformedCube()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, says);
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.cube");
    writeFile(path, text);
    // Both outcomes are covered: an exception has its text checked, while a normal return reaches
    // QFAIL. The message must begin with the path in the platform's own separators, and the
    // expected text may stand anywhere after that.
    try {
        LoadLookFile(path);
        QFAIL("a malformed file was loaded");
    } catch (const Exception &e) {
        QVERIFY2(e.Message.startsWith("Cannot load " + QDir::toNativeSeparators(path) + ": ") &&
                     e.Message.contains(says),
                 qPrintable(e.Message));
    }
    // The photo is a good one, so the look is the only reason for the tool to fail.
    const QString photo = dir.filePath("in.png");
    QVERIFY(photoLike(8, 8).save(photo));
    QString err;
    QCOMPARE(batch({"--lut", path, "-o", dir.filePath("out.png"), photo}, &err), 1);
    QVERIFY2(err.contains("bad.cube") && err.contains(says), qPrintable(err));
    QVERIFY(!QFile::exists(dir.filePath("out.png")));
}

void tst_LookFiles::precisionOnEveryColour_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("sse");
    const QByteArray smooth = cubeText(33, sample);
    // The domain is different for each channel. Red 0.5 lands at (0.5 + 0.1) / 1.3, about 0.46 of
    // the way through the table, while green above 0.9 and blue below 0.05 fall outside it, so
    // inputs beyond either end are tried too.
    const QByteArray domain =
        cubeText(17, sample, "DOMAIN_MIN -0.1 0 0.05\nDOMAIN_MAX 1.2 0.9 1\n");
    QTest::addRow("33 points, scalar") << smooth << false;
    QTest::addRow("33 points, sse4.1") << smooth << true;
    QTest::addRow("17 points, a domain, sse4.1") << domain << true;
}

// Every one of the 2^24 colours: each channel within 1/255 of the file's float64 trilinear
// value (input c/255 through the domain, output clamped, rounded to 8 bits).
void tst_LookFiles::precisionOnEveryColour()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, sse);
    // Calling the SSE4.1 kernel on a processor without it would end the whole test program with an
    // illegal instruction, so the row is skipped instead.
    if (sse && !__builtin_cpu_supports("sse4.1"))
        QSKIP("no SSE4.1 here");
    const TCubeFile cube = ParseCube(text, "proof.cube");
    // The lattice is built once, before the parallel pass, and is then shared by all blocks.
    CubeKernel::Lattice lattice;
    CubeKernel::Build(cube, lattice);
    TBitmap picture;
    picture.SetImage(allColours());
    TScopedMap m(picture, TMapAccess::ReadWrite);
    const TBitmapData &d = m.Data();
    // ForBlocks gives both ends of a block inclusive, hence Height - 1 here, while the row kernels
    // take an exclusive end, hence last + 1. Without the + 1 the last row of every block would
    // keep its input colours.
    TParallel::ForBlocks(0, d.Height - 1, 64, [&](int first, int last) {
        (sse ? CubeKernel::RowsSSE41 : CubeKernel::RowsScalar)(lattice, d, first, last + 1);
    });
    std::atomic<int> worst{0};
    TParallel::ForBlocks(0, d.Height - 1, 64, [&](int first, int last) {
        int local = 0;
        for (int y = first; y <= last; ++y)
            for (int x = 0; x < 4096; ++x) {
                // The kernel has overwritten the input, so the colour is recovered from the
                // position as allColours() laid it out. At x = 2, y = 1, i is 4098 or 0x001002:
                // red 0, green 16, blue 2.
                const int i = y * 4096 + x;
                const auto want = cube.Evaluate(((i >> 16) & 0xFF) / 255.0,
                                                ((i >> 8) & 0xFF) / 255.0, (i & 0xFF) / 255.0);
                const TAlphaColor got = d.GetPixel(x, y);
                for (int c = 0; c < 3; ++c) {
                    // The shifts are 16, 8 and 0, which match red, green and blue in a 0xAARRGGBB
                    // pixel and the order of the values in want.
                    const int g = int((got >> (16 - 8 * c)) & 0xFF);
                    local =
                        std::max(local, std::abs(g - int(std::lround(want[std::size_t(c)] * 255))));
                }
                // A kernel must leave alpha alone. 999 is more than any channel difference can be,
                // so a changed alpha fails the final check and can be told apart in its message.
                if ((got >> 24) != 0xFF)
                    local = 999;
            }
        // Each block folds its own maximum into the shared one. When the exchange fails,
        // compare_exchange_weak reloads seen, so the loop ends either with local stored or with a
        // value at least as large already there. Working per block keeps the atomic out of the
        // pixel loop.
        int seen = worst.load();
        while (local > seen && !worst.compare_exchange_weak(seen, local)) {
        }
    });
    QVERIFY2(worst.load() <= 1, qPrintable(QString::number(worst.load())));
}

void tst_LookFiles::haldLevels_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("sixteen");
    // Level 2 is the smallest here, 8 × 8 pixels for 4 points per channel. Level 12 is 1728 × 1728
    // for 144 points, and level 16 is 4096 × 4096 for 256 points, one for each 8-bit value.
    QTest::addRow("level 2") << 2 << false;
    QTest::addRow("level 4, 16-bit") << 4 << true;
    QTest::addRow("level 8") << 8 << false;
    QTest::addRow("level 12, 16-bit") << 12 << true;
    QTest::addRow("level 16") << 16 << false;
}

// Any level loads as its lattice (N = level²) without a warning and is applied bit-exactly.
void tst_LookFiles::haldLevels()
{
    QFETCH(int, level);
    QFETCH(bool, sixteen);
    QTemporaryDir dir;
    const QString path = dir.filePath("hald.png");
    if (sixteen) // written by Qt with 16 bits per channel, as grading tools write them
        QVERIFY(haldImage(level, sample, true).save(path, "PNG"));
    else
        BitmapCodecs::Encode(haldImage(level, sample, false), path);
    const TLookData look = LoadLookFile(path);
    QVERIFY(look.Hald);
    QVERIFY2(look.Warning.isEmpty(), qPrintable(look.Warning));
    QCOMPARE(LatticeSize(look.Hald->Width(), look.Hald->Height()), level * level);
    TBitmap fast, reference;
    fast.SetImage(photoLike(97, 61).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // The copy has to be taken before the look is applied, or the reference would grade an already
    // graded picture.
    reference.Assign(&fast);
    {
        TScopedMap m(fast, TMapAccess::ReadWrite);
        ApplyLookParallel(m.Data(), look);
    }
    // The reference runs on the same decoded image as the fast path, so loading cannot cause a
    // difference: only the arithmetic is compared, and no tolerance is allowed.
    Reference::ApplyHaldCLUT(&reference, look.Hald.get());
    QVERIFY(fast.Image() == reference.Image());
}

// The same look as a .cube and as a Hald image whose lattice holds the same 8-bit values. The
// .cube path is within 1/255 of the exact value; the Hald path rounds after each of its seven
// blends (the engine's defined arithmetic), up to 1.5/255 away: so the two agree within 2/255
// on every colour.
void tst_LookFiles::cubeAndHaldOfOneLookAgree()
{
    // Rounding to 8 bits in advance makes both files hold the same lattice. With plain sample()
    // values the .cube would keep nine digits and its over-range values, while the PNG would hold
    // them clamped and rounded.
    auto quantised = [](double r, double g, double b) {
        auto c = sample(r, g, b);
        for (double &v : c)
            v = std::lround(std::clamp(v, 0.0, 1.0) * 255) / 255.0;
        return c;
    };
    QTemporaryDir dir;
    const QString cubePath = dir.filePath("look.cube"), haldPath = dir.filePath("look.png");
    // 64 points match the Hald image of level 8, which has 8² = 64 per channel. With another size
    // the two would interpolate between different points.
    writeFile(cubePath, cubeText(64, quantised));
    QVERIFY(haldImage(8, quantised, false).save(haldPath));
    const TLookData cube = LoadLookFile(cubePath), hald = LoadLookFile(haldPath);
    QCOMPARE(cube.Name, QStringLiteral("Test look"));
    TBitmap a, b;
    a.SetImage(allColours());
    b.Assign(&a);
    {
        // The inner block closes both maps before the images are read and compared below.
        TScopedMap ma(a, TMapAccess::ReadWrite), mb(b, TMapAccess::ReadWrite);
        ApplyLookParallel(ma.Data(), cube);
        ApplyLookParallel(mb.Data(), hald);
    }
    int worst = 0;
    for (int y = 0; y < 4096; ++y) {
        auto *p = reinterpret_cast<const QRgb *>(a.Image().constScanLine(y));
        auto *q = reinterpret_cast<const QRgb *>(b.Image().constScanLine(y));
        for (int x = 0; x < 4096; ++x)
            worst = std::max({worst, std::abs(qRed(p[x]) - qRed(q[x])),
                              std::abs(qGreen(p[x]) - qGreen(q[x])),
                              std::abs(qBlue(p[x]) - qBlue(q[x]))});
    }
    QVERIFY2(worst <= 2, qPrintable(QString::number(worst)));
}

void tst_LookFiles::batchTakesCube()
{
    QTemporaryDir dir;
    const QString cubePath = dir.filePath("look.cube");
    writeFile(cubePath, cubeText(9, sample));
    const QImage photo = photoLike(80, 50);
    const QString in = dir.filePath("in.png");
    QVERIFY(photo.save(in));
    QCOMPARE(batch({"--lut", cubePath, "-o", dir.filePath("one.png"), in}), 0);
    TBitmap expected;
    expected.SetImage(photo.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    {
        TScopedMap m(expected, TMapAccess::ReadWrite);
        ApplyLookParallel(m.Data(), LoadLookFile(cubePath));
    }
    // PNG is lossless, so the tool must match the in-process result exactly. The conversion is
    // needed because QImages of different formats do not compare as equal here.
    QCOMPARE(QImage(dir.filePath("one.png")).convertToFormat(QImage::Format_ARGB32_Premultiplied),
             expected.Image());
}

void tst_LookFiles::translucentNonCubeHald_data()
{
    QTest::addColumn<QSize>("size");
    // 500 × 500 is 250,000 pixels, 47 short of 63³ = 250,047. 600 × 600 is 360,000, between 71³
    // and 72³. 1000 × 1000 is exactly 100³, and 4096 × 64 is exactly 64³ in a picture that is not
    // square.
    QTest::addRow("500 × 500") << QSize(500, 500);
    QTest::addRow("600 × 600") << QSize(600, 600);
    QTest::addRow("1000 × 1000") << QSize(1000, 1000);
    QTest::addRow("4096 × 64") << QSize(4096, 64);
}

// A lookup image that is not a whole cube is read as the nearest lattice. A translucent pixel
// of a photo must come out in the colour an opaque pixel of its colour gets, to the bit: the
// same lattice points, and its own straight colour (not one rounded by premultiplying). A
// lattice of noise makes any other point show.
void tst_LookFiles::translucentNonCubeHald()
{
    QFETCH(QSize, size);
    QImage noise(size, QImage::Format_RGB32);
    // A fixed seed gives the same noise on every run, so a failure can be repeated. The sum wraps
    // at 32 bits by design, and the shift keeps the upper 24 bits, which vary better than the
    // lower ones in such a generator.
    quint32 state = 11;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            noise.setPixel(x, y, 0xFF000000u | (state = state * 1664525u + 1013904223u) >> 8);
    QTemporaryDir dir;
    const QString lut = dir.filePath("odd.png");
    BitmapCodecs::Encode(noise, lut);

    const int alphas[] = {244, 200, 128, 31, 3};
    // Rows come in pairs, the even one opaque and the odd one below it with the same colours at
    // one of the five alphas. One run of the tool thus yields both results to compare. The format
    // holds straight colour, so nothing is rounded on the way into the file.
    QImage picture(256, 2 * 5, QImage::Format_ARGB32);
    for (int k = 0; k < 5; ++k)
        for (int x = 0; x < 256; ++x) {
            // Green takes each value from 0 to 255 once, while red falls and blue jumps about, so
            // that neighbouring pixels land in different cells of the lattice.
            const QRgb colour = qRgb(243 - x / 2, x, (x * 7 + 11) % 256);
            picture.setPixel(x, 2 * k, colour);
            picture.setPixel(x, 2 * k + 1, (colour & 0xFFFFFFu) | uint(alphas[k]) << 24);
        }
    const QString photo = dir.filePath("cutout.png");
    QVERIFY(picture.save(photo));
    const QString saved = dir.filePath("saved.png");
    QString err;
    QCOMPARE(batch({"--lut", lut, "-o", saved, photo}, &err), 0);
    // The output is compared as straight colour. In a premultiplied format a pixel of alpha 3 has
    // only the channel values 0 to 3, so its colour would be lost before the comparison.
    const QImage out = QImage(saved).convertToFormat(QImage::Format_ARGB32);
    for (int k = 0; k < 5; ++k)
        for (int x = 0; x < 256; ++x) {
            const QRgb opaque = out.pixel(x, 2 * k), translucent = out.pixel(x, 2 * k + 1);
            QCOMPARE(qAlpha(translucent), alphas[k]);
            QVERIFY2((translucent & 0xFFFFFFu) == (opaque & 0xFFFFFFu),
                     qPrintable(QString("alpha %1, x %2: %3 against %4")
                                    .arg(alphas[k])
                                    .arg(x)
                                    .arg(translucent & 0xFFFFFFu, 6, 16)
                                    .arg(opaque & 0xFFFFFFu, 6, 16)));
        }
}

// A file that is neither a picture nor a look is refused from its first bytes: a 1.5 GB one
// costs no memory (it took 1.56 GB), as a look and as a photo.
void tst_LookFiles::hugeNonPictureIsNotRead()
{
    QTemporaryDir dir;
    const QString huge = dir.filePath("huge.bin");
    {
        // The inner block closes the file before the tool opens it.
        QFile f(huge);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(1536) << 20)); // sparse: no disk is used
    }
    const QString photo = dir.filePath("in.png");
    QVERIFY(photoLike(8, 8).save(photo));
    QString err;
    QCOMPARE(batch({"--lut", huge, "-o", dir.filePath("a.png"), photo}, &err), 1);
    QVERIFY2(err.contains("huge.bin") && err.contains("not a look"), qPrintable(err));
    // The roles are exchanged: the look is now a built-in one and the huge file stands as the
    // photo, so the message must change from "not a look" to "not a picture".
    QCOMPARE(batch({"--look", "warm", "-o", dir.filePath("b.png"), huge}, &err), 1);
    QVERIFY2(err.contains("huge.bin") && err.contains("not a picture"), qPrintable(err));
    // The most memory each run took, as the run itself measures it.
    for (const QStringList &args :
         {QStringList{"--lut", huge, "-o", dir.filePath("a.png"), photo},
          QStringList{"--look", "warm", "-o", dir.filePath("b.png"), huge}}) {
        QProcess p;
        // The variable is added to a copy of the current environment. Setting it alone would drop
        // the search paths the tool may need to start. batch() cannot pass an environment, which
        // is why the process is run here directly.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LUTLOOK_TEST_REPORT_PEAK", "1");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(LUTLOOK_BATCH), args);
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 1);
        const QString said = QString::fromUtf8(p.readAllStandardError());
        const qsizetype at = said.indexOf("peak: ");
        QVERIFY2(at >= 0, qPrintable(said));
        // The number is the first word after "peak: ", whose six characters are skipped.
        // toLongLong gives 0 for text that is not a number, which the kilobytes > 0 test below
        // turns into a failure.
        const qint64 kilobytes = said.mid(at + 6).section(' ', 0, 0).toLongLong();
        // The limit is 300 MiB, counted in kilobytes, about a fifth of the 1536 MiB file, so
        // reading the whole file into memory could not pass.
        QVERIFY2(kilobytes > 0 && kilobytes < 300 * 1024, qPrintable(said));
    }
}

// A lookup image saved with an alpha channel: its colours are taken as they are stored (a PNG
// stores them straight), its alpha ignored.
void tst_LookFiles::translucentHaldImageIsTakenStraight()
{
    QImage hald(8, 8, QImage::Format_ARGB32); // level 2
    // Every lattice point has the same colour, so any pixel of the photo must become 0x123456. Had
    // the colour been premultiplied by its alpha, red 0x12 would come out as 9 instead of 18.
    hald.fill(qRgba(0x12, 0x34, 0x56, 0x80));
    QTemporaryDir dir;
    const QString path = dir.filePath("translucent.png");
    QVERIFY(hald.save(path));
    const TLookData look = LoadLookFile(path);
    QVERIFY(look.Hald);
    // The same picture goes through the serial and the parallel entry points, and after the loop
    // through the reference, as each could treat the lookup image's alpha in its own way.
    for (bool parallel : {false, true}) {
        TBitmap picture;
        picture.SetImage(photoLike(7, 3).convertToFormat(QImage::Format_ARGB32_Premultiplied));
        if (parallel) {
            TScopedMap m(picture, TMapAccess::ReadWrite);
            ApplyLookParallel(m.Data(), look);
        } else {
            ApplyLook(picture, look);
        }
        // The alpha in the result is the photo's 0xFF, not the 0x80 of the lookup image.
        QCOMPARE(picture.Image().pixel(3, 1), 0xFF123456u);
    }
    TBitmap reference;
    reference.SetImage(photoLike(7, 3).convertToFormat(QImage::Format_ARGB32_Premultiplied));
    Reference::ApplyHaldCLUT(&reference, look.Hald.get());
    QCOMPARE(reference.Image().pixel(3, 1), 0xFF123456u);
}

// ---- looks that travel --------------------------------------------------------------------

namespace
{
// 65,536 colours spread over the cube (a fixed sequence), opaque.
QImage someColours()
{
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    quint32 state = 7;
    for (int i = 0; i < 256 * 256; ++i) {
        // The same kind of generator as the noise above, with a fixed seed, so the mean and the
        // percentile measured from these colours do not vary between runs.
        state = state * 1664525u + 1013904223u;
        reinterpret_cast<QRgb *>(image.scanLine(i / 256))[i % 256] = 0xFF000000u | (state >> 8);
    }
    return image;
}

// Built-in names are tried first, and anything else is taken as a path, so a file named just like
// a built-in look would not be reached. Throws what LoadLookFile throws when the path does not
// load.
TLookData lookNamed(const QString &nameOrFile)
{
    if (const TLook *look = FindLook(nameOrFile)) {
        TLookData data;
        data.Hald = LoadLookupImage(*look);
        return data;
    }
    return LoadLookFile(nameOrFile);
}
} // namespace

void tst_LookFiles::exportedCubeGivesTheRender_data()
{
    QTest::addColumn<QString>("look"); // a built-in look's name, or "own" for a .cube of sample()
    QTest::addColumn<int>("strength");
    QTest::addColumn<int>("size");
    QTest::newRow("chrome, 65") << "chrome" << 100 << 65;
    QTest::newRow("warm at 60 %, 33") << "warm" << 60 << 33;
    QTest::newRow("landscape, 129") << "landscape" << 100 << 129;
    QTest::newRow("own .cube, 65") << "own" << 100 << 65;
}

// The exported table, applied as other programs apply a .cube (trilinear), gives the
// program's own render within a mean of 0.75 of a level and a 99.9th percentile of 2.
void tst_LookFiles::exportedCubeGivesTheRender()
{
    QFETCH(QString, look);
    QFETCH(int, strength);
    QFETCH(int, size);
    QTemporaryDir dir;
    // The table of rows is filled before there is a directory to write in, so "own" stands in
    // until here and is then replaced by a path. FindLook does not know that path, which selects
    // --lut below.
    if (look == QLatin1String("own")) {
        look = dir.filePath("own.cube");
        writeFile(look, cubeText(33, sample));
    }
    const QString out = dir.filePath("exported.cube");
    QString err;
    const QStringList lookArgs =
        FindLook(look) ? QStringList{"--look", look} : QStringList{"--lut", look};
    QCOMPARE(batch(QStringList{"--export-look", out, "--strength", QString::number(strength),
                               "--cube-size", QString::number(size)} +
                       lookArgs,
                   &err),
             0);
    const TCubeFile cube = ParseCube(readFile(out), out);
    QCOMPARE(cube.Size3D, size);
    TBitmap render;
    render.SetImage(someColours());
    // Keeps the input colours, so it must be taken before ApplyLookAt changes the picture.
    const QImage colours = render.Image();
    ApplyLookAt(render, lookNamed(look), strength, TRows::Caller);
    std::vector<double> differences;
    double sum = 0;
    for (int y = 0; y < colours.height(); ++y)
        for (int x = 0; x < colours.width(); ++x) {
            const QRgb in = colours.pixel(x, y), want = render.Image().pixel(x, y);
            const auto got = cube.Evaluate(qRed(in) / 255.0, qGreen(in) / 255.0, qBlue(in) / 255.0);
            const int channels[3] = {qRed(want), qGreen(want), qBlue(want)};
            for (int c = 0; c < 3; ++c) {
                // The table's value is left unrounded while the render is in whole levels, so even
                // a perfect table shows differences of up to half a level.
                const double d = std::abs(got[std::size_t(c)] * 255 - channels[c]);
                differences.push_back(d);
                sum += d;
            }
        }
    std::sort(differences.begin(), differences.end());
    const double mean = sum / double(differences.size());
    // There are 65,536 × 3 = 196,608 differences, so the index is 196,411 and 196 larger ones may
    // lie above the limit. The list must be sorted first for the index to mean this.
    const double p999 = differences[std::size_t(double(differences.size()) * 0.999)];
    QVERIFY2(mean <= 0.75 && p999 <= 2.0,
             qPrintable(QStringLiteral("mean %1, 99.9th percentile %2").arg(mean).arg(p999)));
}

// An own .cube exported at its own size gives its own table back.
void tst_LookFiles::ownCubeExportedAtItsSizeIsItself()
{
    QTemporaryDir dir;
    // Clamped in advance, so that the round trip does not depend on what an export does with
    // values outside 0 to 1.
    const auto inside = [](double r, double g, double b) {
        auto v = sample(r, g, b);
        for (double &c : v)
            c = std::clamp(c, 0.0, 1.0);
        return v;
    };
    const QString own = dir.filePath("own.cube"), out = dir.filePath("again.cube");
    writeFile(own, cubeText(17, inside));
    // With the size equal to the file's own, each exported point falls on a point of the table, so
    // no interpolation stands between the two.
    QCOMPARE(batch({"--export-look", out, "--lut", own, "--cube-size", "17"}), 0);
    const TCubeFile a = ParseCube(readFile(own), own), b = ParseCube(readFile(out), out);
    QCOMPARE(b.Title, QStringLiteral("Test look"));
    // The sizes are compared first because the loop below indexes both tables by the length of
    // one.
    QCOMPARE(a.Table.size(), b.Table.size());
    for (std::size_t i = 0; i < a.Table.size(); ++i)
        QVERIFY2(std::abs(a.Table[i] - b.Table[i]) <= 1e-4, qPrintable(QString::number(i)));
}

// The Hald image is 16-bit, each lattice point the exact colour rounded once.
void tst_LookFiles::exportedHaldIsSixteenBitLattice()
{
    QTemporaryDir dir;
    const QString out = dir.filePath("chrome.png");
    QCOMPARE(batch({"--export-look", out, "--look", "chrome", "--strength", "80"}), 0);
    const BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(out);
    // No --hald-level is given, so this also fixes the default: level 8, 512 × 512 pixels for 64
    // points per channel.
    QCOMPARE(photo.Deep.size(), QSize(512, 512));
    const TLookData chrome = lookNamed("chrome");
    // The step shares no factor with 64, so the samples go through all red values instead of
    // staying on a few. About 2,700 of the 262,144 points are checked.
    for (int i = 0; i < 512 * 512; i += 97) {
        const int r = i % 64, g = (i / 64) % 64, b = i / 4096;
        const auto want = LookExport::Sample(chrome, 80, r / 63.0, g / 63.0, b / 63.0);
        // Each pixel is four 16-bit channels, so the column is multiplied by 4. The fourth, alpha,
        // is not compared.
        const auto *p =
            reinterpret_cast<const quint16 *>(photo.Deep.constScanLine(i / 512)) + (i % 512) * 4;
        // Half a unit is the most a single rounding to 16 bits can add, and the 1e-6 allows for
        // floating-point error. Truncating, or passing through 8 bits on the way, would exceed it.
        for (int c = 0; c < 3; ++c)
            QVERIFY(std::abs(p[c] - want[std::size_t(c)] * 65535) <= 0.5 + 1e-6);
    }
}

void tst_LookFiles::exportOptionsAreChecked_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said");
    QTest::newRow("unknown type") << QStringList{"--export-look", "x.jpg", "--look", "chrome"}
                                  << "end it in .cube";
    // 200 is refused as an export size although a .cube that is read may have up to 256 points, so
    // the two limits are separate.
    QTest::newRow("cube size") << QStringList{"--export-look", "x.cube", "--cube-size", "200"}
                               << "--cube-size";
    QTest::newRow("hald level") << QStringList{"--export-look", "x.png", "--hald-level", "1"}
                                << "--hald-level";
    // The named photo does not exist, yet the answer must be about the options: they are checked
    // before a file is looked for.
    QTest::newRow("a photo too") << QStringList{"--export-look", "x.cube", "photo.jpg"}
                                 << "no photo";
    QTest::newRow("size without export")
        << QStringList{"--look", "chrome", "--cube-size", "33"} << "--export-look";
}

// A malformed export is a usage error (exit 2) naming the option; nothing is written.
void tst_LookFiles::exportOptionsAreChecked()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    QTemporaryDir dir;
    QProcess p;
    // The file names in the rows are relative, so running in an empty directory makes any stray
    // output land there, where the last check finds it.
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(LUTLOOK_BATCH), args);
    QVERIFY(p.waitForFinished(60000));
    // 2 marks a wrong command line, in contrast to the 1 that a file which cannot be loaded gives
    // in malformedCube.
    QCOMPARE(p.exitCode(), 2);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(err.contains(said), qPrintable(err));
    QVERIFY(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

// Supplies main(), which runs the slots above. The .moc file is included after it because a class
// with Q_OBJECT declared in a .cpp file needs its generated code compiled in that same file.
QTEST_MAIN(tst_LookFiles)
#include "tst_lookfiles.moc"
