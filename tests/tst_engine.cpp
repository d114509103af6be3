// The colour lookup engine: the reference arithmetic, and the fast kernels proved equal to it.

#include "core/threading.h"
#include "engine/haldclut.h"
#include "engine/kernel.h"

#include <QRandomGenerator>
#include <QTest>
#include <QThreadPool>

#include <cmath>
#include <memory>

// Pictures and lookup images are built in memory from fixed seeds or simple formulas, put through
// the engine, and compared pixel for pixel with the reference or with values worked out by hand.
// Pixels are reached only between Map and Unmap, and several tests also check the mapping counts,
// so that neither an early return nor an exception leaves a bitmap mapped. The row hook, the
// chosen kernel and the thread pool limit are shared by the whole process, so a test that changes
// one can affect the next.
Q_DECLARE_METATYPE(HaldKernel::Variant)

namespace
{
// The same seed gives the same pixels on every run, so a failure can be repeated. All 32 bits are
// random, so a colour channel may be larger than its alpha, which a proper premultiplied pixel
// never has.
std::unique_ptr<TBitmap> randomBitmap(int w, int h, quint32 seed)
{
    auto b = std::make_unique<TBitmap>(w, h);
    TBitmapData d;
    // If the bitmap can't be mapped it is returned unfilled, not as null, so callers can use the
    // pointer without a check.
    if (!b->Map(TMapAccess::Write, d))
        return b;
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            d.SetPixel(x, y, rng.generate());
    b->Unmap(d);
    return b;
}

// A lookup image of w × h whose lattice point i holds `colour(r, g, b)`.
std::unique_ptr<TBitmap> latticeImage(int w, int h, int N,
                                      const std::function<TAlphaColor(int, int, int)> &colour)
{
    auto b = std::make_unique<TBitmap>(w, h);
    TBitmapData d;
    b->Map(TMapAccess::Write, d);
    // Stops at whichever ends first, the lattice or the image, so an image with fewer pixels than
    // points is not written past its end.
    for (int i = 0; i < N * N * N && i < w * h; ++i)
        d.SetPixel(i % w, i / w, colour(i % N, (i / N) % N, i / (N * N)));
    b->Unmap(d);
    return b;
}

// There is no tolerance: a difference of one in a single channel makes the images unequal.
bool samePixels(const TBitmap &a, const TBitmap &b)
{
    return a.Image() == b.Image();
}

// Every 24-bit colour once, with a random alpha, in a 4096 × 4096 picture.
std::unique_ptr<TBitmap> allColours()
{
    auto b = std::make_unique<TBitmap>(4096, 4096);
    TBitmapData d;
    b->Map(TMapAccess::Write, d);
    QRandomGenerator rng(7);
    // 4096 × 4096 is 2^24, so the counter is both the colour and the pixel's position. Its top
    // byte is zero, which leaves room for the random alpha to be joined on without touching the
    // colour.
    for (int i = 0; i < (1 << 24); ++i)
        d.SetPixel(i % 4096, i / 4096, TAlphaColor(i) | (rng.generate() & 0xFF000000u));
    b->Unmap(d);
    return b;
}
} // namespace

// Qt Test runs the private slots as tests in the order declared. A slot ending in `_data` is no
// test itself: it fills the table from which the slot of the same name is run once per row.
class tst_Engine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void lerpColor_data();
    void lerpColor();
    void latticeSize_data();
    void latticeSize();
    void refusesHugeLookupImages();
    void latticeToPixelClampsRowOnly();
    void blendStageProof_data();
    void blendStageProof();
    void kernelsMatchReferenceOnAllColours_data();
    void kernelsMatchReferenceOnAllColours();
    void entryPointsMatchReference_data();
    void entryPointsMatchReference();
    void identityOf8x1();
    void singlePixelLookup();
    void latticePointsAreExact();
    void transparentPixelStaysTransparent();
    void emptyLookupImageChangesNothing();
    void pictureWithoutRowsOrColumns();
    void absentBitmapsAreReported_data();
    void absentBitmapsAreReported();
    void anyThreadCountGivesSamePixels();
    void failureInRowReachesCallerUnmapped();
    void failureInSerialPassUnmapsBoth();
};

// Qt Test calls this before every test and every data row. It undoes what an earlier test left
// behind: a hook that throws or refers to a local variable that is gone, or a kernel picked with
// Use.
void tst_Engine::init()
{
    EngineHooks::BeforeRows = nullptr;
    HaldKernel::Use(HaldKernel::Best());
}

void tst_Engine::lerpColor_data()
{
    QTest::addColumn<uint>("a");
    QTest::addColumn<uint>("b");
    QTest::addColumn<double>("t");
    QTest::addColumn<uint>("expected");
    // 255 × 0.25 is 63.75, which rounds to 64, or 0x40. Alpha is 0xFF at both ends and so stays.
    QTest::addRow("black to white at 0.25") << 0xFF000000u << 0xFFFFFFFFu << 0.25 << 0xFF404040u;
    // These rows fix how exact halves round: to the even neighbour. 0.5 goes to 0, 1.5 to 2, 2.5
    // to 2, and the alpha row's 127.5 to 128, or 0x80. Always rounding halves up would fail the
    // first and third.
    QTest::addRow("0 and 1 at a half go to 0") << 0u << 0x01010101u << 0.5 << 0u;
    QTest::addRow("1 and 2 at a half go to 2") << 0x01010101u << 0x02020202u << 0.5 << 0x02020202u;
    QTest::addRow("2 and 3 at a half go to 2") << 0x02020202u << 0x03030303u << 0.5 << 0x02020202u;
    QTest::addRow("alpha is blended too") << 0x00000000u << 0xFF000000u << 0.5 << 0x80000000u;
}

void tst_Engine::lerpColor()
{
    QFETCH(uint, a);
    QFETCH(uint, b);
    QFETCH(double, t);
    QFETCH(uint, expected);
    QCOMPARE(LerpColor(a, b, t), TAlphaColor(expected));
}

void tst_Engine::latticeSize_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("n");
    QTest::addRow("512x512") << 512 << 512 << 64;
    QTest::addRow("64x64") << 64 << 64 << 16;
    // The size is the cube root of the pixel count rounded to the nearest whole number. 250000 has
    // a root of about 62.996 and gives 63, though 63 cubed needs 47 pixels more; 360000 has about
    // 71.14 and gives 71, leaving some pixels unused.
    QTest::addRow("500x500") << 500 << 500 << 63;
    QTest::addRow("600x600") << 600 << 600 << 71;
    QTest::addRow("4096x64") << 4096 << 64 << 64;
    QTest::addRow("8x1") << 8 << 1 << 2;
    QTest::addRow("1x1") << 1 << 1 << 1;
    QTest::addRow("no pixels") << 0 << 0 << 0;
}

void tst_Engine::latticeSize()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, n);
    QCOMPARE(LatticeSize(w, h), n);
}

void tst_Engine::refusesHugeLookupImages()
{
    // 65535 × 32768 is 2147450880, still within a signed 32-bit int. One more column makes exactly
    // 2^31, which is not.
    QCOMPARE(LatticeSize(65535, 32768), 1290); // just below 2^31 pixels
    try {
        LatticeSize(65536, 32768);
        QFAIL("a lookup image of 2^31 pixels was accepted");
    } catch (const Exception &e) {
        // The message must name the refused size, so that the user can tell which image was too
        // large.
        QVERIFY(e.Message.contains("65536 × 32768"));
    }
}

void tst_Engine::latticeToPixelClampsRowOnly()
{
    // 500 × 500 holds 250000 pixels; lattice 63 has 250047 points: the last 47 read row 499.
    QCOMPARE(LatticeToPixel(62, 62, 62, 63, 500, 500), (TPoint{46, 499}));
    // The first point and point 249999, the last that has a pixel of its own, must land without
    // any clamping.
    QCOMPARE(LatticeToPixel(0, 0, 0, 63, 500, 500), (TPoint{0, 0}));
    const int i = 249999;
    QCOMPARE(LatticeToPixel(i % 63, (i / 63) % 63, i / (63 * 63), 63, 500, 500),
             (TPoint{499, 499}));
    // In a 4096 × 64 image each row holds one whole blue slice of 64 × 64 points, so blue is the
    // row, and red and green together give the column: 5 + 64 × 7 = 453.
    QCOMPARE(LatticeToPixel(5, 7, 3, 64, 4096, 64), (TPoint{5 + 64 * 7, 3}));
}

void tst_Engine::blendStageProof_data()
{
    QTest::addColumn<int>("N");
    for (int n : {2, 8, 17, 52, 63, 64, 71, 144, 256})
        QTest::addRow("N=%d", n) << n;
}

// For every channel value and every pair of corner values, the kernel's integer blend equals
// the reference's double blend (through the real LerpColor, four pairs per call).
void tst_Engine::blendStageProof()
{
    QFETCH(int, N);
    const double n = double(N - 1);
    for (int c = 0; c < 256; ++c) {
        // The channel's place along the lattice axis, worked out in doubles as a cell number and a
        // fraction. With N = 64 and c = 85 it is 85 / 255 × 63 = 21, a lattice point.
        const double x = (c / 255.0) * n;
        const double f = x - std::trunc(x);
        const double t = f - std::floor(f);
        const int floorRef = int(std::floor(x));
        std::uint32_t q, j;
        HaldKernel::Split(c, N, q, j);
        // Where the exact position is a lattice point, rounding in the doubles may leave x a hair
        // below it. The floor is then one less than the kernel's cell, which is accepted only if
        // the kernel's fraction is zero. Any other disagreement is an error.
        QVERIFY2(floorRef == int(q) || (floorRef == int(q) - 1 && j == 0),
                 qPrintable(QString("c=%1 floor=%2 q=%3").arg(c).arg(floorRef).arg(q)));
        // The high byte of p is the first corner and the low byte the second, so p covers all
        // 65536 pairs. Four neighbouring pairs fill the four channels of one call: p = 0x1234
        // carries 0x12 with 0x34, 0x35, 0x36 and 0x37.
        for (int p = 0; p < 65536; p += 4) {
            TAlphaColor A = 0, B = 0, expected = 0;
            for (int k = 0; k < 4; ++k) {
                const std::uint32_t a = (p + k) >> 8, b = (p + k) & 0xFF;
                A |= a << (8 * k);
                B |= b << (8 * k);
                // One below a lattice point the reference blends towards the point itself.
                expected |= (floorRef == int(q) ? HaldKernel::Blend(a, b, j) : b) << (8 * k);
            }
            const TAlphaColor got = LerpColor(A, B, t);
            if (got != expected)
                QFAIL(qPrintable(QString("c=%1 pairs from %2: %3 != %4")
                                     .arg(c)
                                     .arg(p)
                                     .arg(got, 8, 16)
                                     .arg(expected, 8, 16)));
        }
    }
}

void tst_Engine::kernelsMatchReferenceOnAllColours_data()
{
    QTest::addColumn<int>("N");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    // Each image holds exactly N cubed pixels: 8 × 1 is 2 cubed, 289 × 17 is 17 cubed and 512 ×
    // 512 is 64 cubed. No lattice point is clamped here.
    QTest::addRow("N=2") << 2 << 8 << 1;
    QTest::addRow("N=17") << 17 << 289 << 17;
    QTest::addRow("N=64") << 64 << 512 << 512;
}

void tst_Engine::kernelsMatchReferenceOnAllColours()
{
    QFETCH(int, N);
    QFETCH(int, w);
    QFETCH(int, h);
    QCOMPARE(LatticeSize(w, h), N);
    const auto clut = randomBitmap(w, h, 1000 + N);
    const auto input = allColours();

    TBitmap reference;
    reference.Assign(input.get());
    TBitmapData refData;
    QVERIFY(reference.Map(TMapAccess::ReadWrite, refData));
    Reference::ApplyRawParallel(refData, clut.get());
    reference.Unmap(refData);

    TBitmapData clutData;
    QVERIFY(clut->Map(TMapAccess::Read, clutData));
    HaldKernel::Lattice lattice;
    HaldKernel::BuildLattice(clutData, N, lattice);
    // The kernels run after this, with the lookup image no longer mapped, so the lattice must not
    // depend on that mapping.
    clut->Unmap(clutData);
    // Each kernel from the lattice's points, then again with its cells made.
    for (bool cells : {false, true}) {
        // The cells are added to the same lattice and not removed again, so the pass without them
        // has to come first.
        if (cells)
            HaldKernel::BuildCells(lattice);
        for (HaldKernel::Variant v : HaldKernel::SupportedVariants()) {
            TBitmap out;
            out.Assign(input.get());
            TBitmapData d;
            QVERIFY(out.Map(TMapAccess::ReadWrite, d));
            // ForBlocks hands out blocks whose last row is included, while ProcessRows takes an
            // end row that is not, hence the − 1 here and the + 1 inside.
            TParallel::ForBlocks(0, d.Height - 1, 64, [&](int first, int last) {
                HaldKernel::ProcessRows(v, lattice, d, first, last + 1);
            });
            out.Unmap(d);
            QVERIFY2(samePixels(out, reference),
                     qPrintable(QString("%1%2").arg(HaldKernel::Name(v), cells ? " cells" : "")));
        }
    }
}

void tst_Engine::entryPointsMatchReference_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    // A column of this type works only because the variant is declared as a metatype at the top.
    QTest::addColumn<HaldKernel::Variant>("variant");
    const QList<QSize> sizes = {{512, 512}, {500, 500}, {600, 600}, {4096, 64},
                                {8, 1},     {1, 1},     {64, 64}};
    for (HaldKernel::Variant v : HaldKernel::SupportedVariants())
        for (const QSize &s : sizes)
            QTest::addRow("%s %dx%d", HaldKernel::Name(v), s.width(), s.height())
                << s.width() << s.height() << v;
    // A lattice of 300 points a channel: past what the fastest kernel's arithmetic holds.
    const HaldKernel::Variant best = HaldKernel::Best();
    // 5196 × 5196 is 26998416 pixels, 1584 short of 300 cubed, so this row also covers points
    // clamped to the last image row.
    QTest::addRow("%s 5196x5196", HaldKernel::Name(best)) << 5196 << 5196 << best;
}

// Odd widths exercise the kernels' leftover pixels; random pixels include translucent ones.
void tst_Engine::entryPointsMatchReference()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(HaldKernel::Variant, variant);
    HaldKernel::Use(variant);
    const auto clut = randomBitmap(w, h, quint32(w * 31 + h));
    const auto input = randomBitmap(257, 131, 99);

    TBitmap reference, serial, parallel;
    reference.Assign(input.get());
    serial.Assign(input.get());
    parallel.Assign(input.get());
    Reference::ApplyHaldCLUT(&reference, clut.get());
    ApplyHaldCLUT(&serial, clut.get());
    TBitmapData d;
    QVERIFY(parallel.Map(TMapAccess::ReadWrite, d));
    ApplyRawParallel(d, clut.get());
    parallel.Unmap(d);
    // The lattice made once, with its cells, as a whole photo's look uses it.
    TBitmap once;
    once.Assign(input.get());
    QVERIFY(once.Map(TMapAccess::ReadWrite, d));
    // The lattice is a temporary that lives until the end of this statement, so it outlasts the
    // whole parallel pass.
    ApplyLatticeParallel(d, *MakeLattice(clut.get(), true));
    once.Unmap(d);
    // Guards the comparisons below: if nothing changed the picture, they would all agree and prove
    // nothing.
    QVERIFY(!samePixels(reference, *input));
    QVERIFY(samePixels(serial, reference));
    QVERIFY(samePixels(parallel, reference));
    QVERIFY(samePixels(once, reference));
    QCOMPARE(clut->MapCount(), 0);
    QCOMPARE(serial.MapCount(), 0);
}

void tst_Engine::identityOf8x1()
{
    // Two points a channel, at 0 and 255, put the eight corners of the colour cube at their own
    // colours, so blending between them gives back the input.
    const auto clut = latticeImage(8, 1, 2, [](int r, int g, int b) {
        return 0xFF000000u | TAlphaColor(255 * r) << 16 | TAlphaColor(255 * g) << 8 |
               TAlphaColor(255 * b);
    });
    // Proper premultiplied pixels of every alpha: an identity look leaves each exactly as it
    // was (straight colour and back loses nothing) and never touches alpha.
    const auto input = randomBitmap(64, 64, 5);
    TBitmapData a, b;
    input->Map(TMapAccess::Write, a);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            a.SetPixel(x, y, qPremultiply(a.GetPixel(x, y)));
    input->Unmap(a);
    TBitmap out;
    out.Assign(input.get());
    ApplyHaldCLUT(&out, clut.get());
    input->Map(TMapAccess::Read, a);
    out.Map(TMapAccess::Read, b);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            QCOMPARE(b.GetPixel(x, y), a.GetPixel(x, y));
    input->Unmap(a);
    out.Unmap(b);
}

void tst_Engine::singlePixelLookup()
{
    // A translucent lookup colour is taken straight (0x123456 at alpha 0x80 is 0x2468AB) and
    // its alpha is ignored: opaque pixels stay opaque.
    auto clut = latticeImage(1, 1, 1, [](int, int, int) { return 0x80123456u; });
    auto out = randomBitmap(33, 7, 3);
    TBitmapData d;
    out->Map(TMapAccess::Write, d);
    // Only the first row is made opaque, and only that row is checked below.
    for (int x = 0; x < 33; ++x)
        d.SetPixel(x, 0, d.GetPixel(x, 0) | 0xFF000000u);
    out->Unmap(d);
    ApplyHaldCLUT(out.get(), clut.get());
    out->Map(TMapAccess::Read, d);
    for (int x = 0; x < 33; ++x)
        QCOMPARE(d.GetPixel(x, 0), 0xFF2468ABu);
    out->Unmap(d);
}

void tst_Engine::latticePointsAreExact()
{
    const auto clut = randomBitmap(512, 512, 11);
    TBitmapData d;
    clut->Map(TMapAccess::Write, d);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x)
            d.SetPixel(x, y, d.GetPixel(x, y) | 0xFF000000u);
    clut->Unmap(d);
    auto picture = std::make_unique<TBitmap>(4, 1);
    picture->Map(TMapAccess::Write, d);
    // Channels 0x00, 0x55, 0xAA and 0xFF fall exactly on points 0, 21, 42 and 63 of a 64-point
    // axis, as 85 / 255 × 63 = 21. Nothing is blended, and the differing channels would show a
    // swap of red, green or blue.
    const TAlphaColor inputs[] = {0xFF000000u, 0xFF5500AAu, 0xFF55AAFFu, 0xFFFFFFFFu};
    for (int x = 0; x < 4; ++x)
        d.SetPixel(x, 0, inputs[x]);
    picture->Unmap(d);
    ApplyHaldCLUT(picture.get(), clut.get());
    TBitmapData c;
    clut->Map(TMapAccess::Read, c);
    picture->Map(TMapAccess::Read, d);
    auto stored = [&](int r, int g, int b) {
        const TPoint p = LatticeToPixel(r, g, b, 64, 512, 512);
        return c.GetPixel(p.X, p.Y);
    };
    QCOMPARE(d.GetPixel(0, 0), stored(0, 0, 0));
    QCOMPARE(d.GetPixel(1, 0), stored(21, 0, 42));
    QCOMPARE(d.GetPixel(2, 0), stored(21, 42, 63));
    QCOMPARE(d.GetPixel(3, 0), stored(63, 63, 63));
    clut->Unmap(c);
    picture->Unmap(d);
}

void tst_Engine::transparentPixelStaysTransparent()
{
    // Black maps to red 100 and green 50 here, so a colour leaking into a pixel with zero alpha
    // would be seen.
    const auto clut = latticeImage(512, 512, 64, [](int r, int g, int b) {
        return 0xFF000000u | TAlphaColor(r + 100) << 16 | TAlphaColor(g + 50) << 8 | TAlphaColor(b);
    });
    auto picture = std::make_unique<TBitmap>(2, 1); // fully transparent: stored as 0
    ApplyHaldCLUT(picture.get(), clut.get());
    TBitmapData d;
    picture->Map(TMapAccess::Read, d);
    QCOMPARE(d.GetPixel(0, 0), 0u);
    picture->Unmap(d);
}

void tst_Engine::emptyLookupImageChangesNothing()
{
    TBitmap empty;
    const auto input = randomBitmap(16, 16, 4);
    TBitmap serial, parallel;
    serial.Assign(input.get());
    parallel.Assign(input.get());
    QCOMPARE(ApplyHaldCLUT(&serial, &empty), TApplyOutcome::NotMapped);
    TBitmapData d;
    QVERIFY(parallel.Map(TMapAccess::ReadWrite, d));
    // Unlike the serial call, this one gives no outcome to check; the unchanged pixels are the
    // evidence.
    ApplyRawParallel(d, &empty);
    parallel.Unmap(d);
    QVERIFY(samePixels(serial, *input));
    QVERIFY(samePixels(parallel, *input));
    QCOMPARE(serial.MapCount(), 0);
}

void tst_Engine::pictureWithoutRowsOrColumns()
{
    const auto clut = randomBitmap(8, 1, 1);
    int visited = 0;
    // Counts the calls made before rows are processed, so the test can tell that no row work was
    // begun at all.
    EngineHooks::BeforeRows = [&](int) { ++visited; };
    TBitmap empty;
    QCOMPARE(ApplyHaldCLUT(&empty, clut.get()), TApplyOutcome::NotMapped);
    TBitmapData noRows{nullptr, 0, 5, 0, TMapAccess::ReadWrite};
    ApplyRawParallel(noRows, clut.get());
    QCOMPARE(visited, 0);
    QCOMPARE(clut->MapCount(), 0);
}

void tst_Engine::absentBitmapsAreReported_data()
{
    QTest::addColumn<bool>("picture");
    QTest::addColumn<bool>("lookup");
    QTest::addRow("no picture") << false << true;
    QTest::addRow("no lookup image") << true << false;
    QTest::addRow("neither") << false << false;
}

void tst_Engine::absentBitmapsAreReported()
{
    QFETCH(bool, picture);
    QFETCH(bool, lookup);
    const auto clut = randomBitmap(8, 1, 1);
    const auto image = randomBitmap(4, 4, 2);
    // Both bitmaps exist in every row and only the pointer passed is null, so the mapping counts
    // of both can still be checked afterwards.
    QCOMPARE(ApplyHaldCLUT(picture ? image.get() : nullptr, lookup ? clut.get() : nullptr),
             TApplyOutcome::MissingBitmap);
    QCOMPARE(MissingBitmapsMessage, QStringLiteral("Load both image and CLUT first."));
    QCOMPARE(clut->MapCount(), 0);
    QCOMPARE(image->MapCount(), 0);
}

void tst_Engine::anyThreadCountGivesSamePixels()
{
    const auto clut = randomBitmap(512, 512, 21);
    const auto input = randomBitmap(300, 200, 22);
    TBitmap expected;
    expected.Assign(input.get());
    Reference::ApplyHaldCLUT(&expected, clut.get());
    // The pool serves the whole process, so its limit is noted here and put back after the loop.
    const int original = QThreadPool::globalInstance()->maxThreadCount();
    for (int threads : {1, 2, 3, 8}) {
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
        TBitmap out;
        out.Assign(input.get());
        TBitmapData d;
        out.Map(TMapAccess::ReadWrite, d);
        ApplyRawParallel(d, clut.get());
        out.Unmap(d);
        QVERIFY2(samePixels(out, expected), qPrintable(QString::number(threads)));
    }
    QThreadPool::globalInstance()->setMaxThreadCount(original);
}

void tst_Engine::failureInRowReachesCallerUnmapped()
{
    const auto clut = randomBitmap(512, 512, 3);
    auto picture = randomBitmap(64, 400, 4);
    EngineHooks::BeforeRows = [](int row) {
        if (row >= 200)
            throw Exception(QStringLiteral("row failed"));
    };
    TBitmapData d;
    picture->Map(TMapAccess::ReadWrite, d);
    try {
        ApplyRawParallel(d, clut.get());
        QFAIL("no exception");
    } catch (const EAggregateException &e) {
        // The list must be known to hold something before its first entry is read. The number of
        // messages is not checked, as more than one block may reach row 200 or beyond.
        QVERIFY(!e.InnerMessages.isEmpty());
        QCOMPARE(e.InnerMessages.constFirst(), QStringLiteral("row failed"));
    }
    QCOMPARE(clut->MapCount(), 0);
    QCOMPARE(picture->MapCount(), 1); // the caller's mapping stays with the caller
    picture->Unmap(d);
}

void tst_Engine::failureInSerialPassUnmapsBoth()
{
    const auto clut = randomBitmap(512, 512, 3);
    auto picture = randomBitmap(64, 400, 4);
    // Fails at the first call of the hook, when the serial pass has mapped both bitmaps itself. It
    // must therefore release both, so the picture's count is 0 here, not the 1 left when the
    // caller does the mapping.
    EngineHooks::BeforeRows = [](int) { throw Exception(QStringLiteral("stop")); };
    QVERIFY_THROWS_EXCEPTION(Exception, ApplyHaldCLUT(picture.get(), clut.get()));
    QCOMPARE(clut->MapCount(), 0);
    QCOMPARE(picture->MapCount(), 0);
}

QTEST_MAIN(tst_Engine)
#include "tst_engine.moc"
