// Photos made smaller: against a direct two-dimensional Lanczos in double precision (written
// here, not separable), and on patterns that show aliasing and light averaged wrongly.
#include "core/resample.h"
#include "filehelpers.h"

#include <QtTest>

#include <cmath>

namespace
{
double toLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double fromLinear(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

double lanczos3(double x)
{
    if (std::abs(x) >= 3)
        return 0;
    if (std::abs(x) < 1e-12)
        return 1;
    return 3 * std::sin(M_PI * x) * std::sin(M_PI * x / 3) / (M_PI * M_PI * x * x);
}

// Each output pixel as the weighted sum of the input pixels around its centre, in linear
// light, the weights the product of the two directions' filters.
QImage reference(const QImage &in, QSize size)
{
    const double sx = double(in.width()) / size.width(), sy = double(in.height()) / size.height();
    const double wx = std::max(1.0, sx), wy = std::max(1.0, sy);
    QImage out(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const double cx = (x + 0.5) * sx - 0.5, cy = (y + 0.5) * sy - 0.5;
            double sum[3] = {}, total = 0;
            for (int j = 0; j < in.height(); ++j)
                for (int i = 0; i < in.width(); ++i) {
                    const double w = lanczos3((i - cx) / wx) * lanczos3((j - cy) / wy);
                    if (w == 0)
                        continue;
                    const QRgb v = in.pixel(i, j);
                    sum[0] += w * toLinear(qRed(v) / 255.0);
                    sum[1] += w * toLinear(qGreen(v) / 255.0);
                    sum[2] += w * toLinear(qBlue(v) / 255.0);
                    total += w;
                }
            out.setPixel(x, y,
                         qRgb(int(std::lround(fromLinear(sum[0] / total) * 255)),
                              int(std::lround(fromLinear(sum[1] / total) * 255)),
                              int(std::lround(fromLinear(sum[2] / total) * 255))));
        }
    return out;
}

int largestDifference(const QImage &a, const QImage &b)
{
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb u = a.pixel(x, y), v = b.pixel(x, y);
            most = std::max({most, std::abs(qRed(u) - qRed(v)), std::abs(qGreen(u) - qGreen(v)),
                             std::abs(qBlue(u) - qBlue(v))});
        }
    return most;
}
} // namespace

class tst_Resample : public QObject
{
    Q_OBJECT

private slots:
    void longEdge_data();
    void longEdge();
    void matchesDirectLanczos_data();
    void matchesDirectLanczos();
    void finePatternBecomesItsGrey();
};

void tst_Resample::longEdge_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("edge");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("landscape") << QSize(6000, 4000) << 2048 << QSize(2048, 1365);
    QTest::newRow("portrait") << QSize(4000, 6000) << 2048 << QSize(1365, 2048);
    QTest::newRow("smaller already") << QSize(1000, 700) << 2048 << QSize(1000, 700);
    QTest::newRow("a thin strip") << QSize(5000, 2) << 100 << QSize(100, 1);
}

void tst_Resample::longEdge()
{
    QFETCH(QSize, size);
    QFETCH(int, edge);
    QFETCH(QSize, expected);
    QCOMPARE(Resample::WithLongEdge(size, edge), expected);
}

void tst_Resample::matchesDirectLanczos_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("a third, about") << QSize(23, 13);
    QTest::newRow("a little smaller") << QSize(61, 35);
    QTest::newRow("wider only") << QSize(31, 40);
}

void tst_Resample::matchesDirectLanczos()
{
    QFETCH(QSize, size);
    const QImage photo = photoLike(72, 40).convertToFormat(QImage::Format_RGB32);
    const QImage made = Resample::Lanczos(photo, size);
    QCOMPARE(made.size(), size);
    QCOMPARE(made.format(), photo.format());
    QVERIFY2(largestDifference(made, reference(photo, size)) <= 1,
             qPrintable(QString::number(largestDifference(made, reference(photo, size)))));
    // 16 bits a channel give the same picture.
    const QImage deep = Resample::Lanczos(photo.convertToFormat(QImage::Format_RGBA64), size);
    QVERIFY(largestDifference(deep.convertToFormat(QImage::Format_RGB32), made) <= 1);
}

// Black and white lines one pixel wide, made about a third as wide: a filter that aliases
// leaves bands, one that averages sRGB values makes the grey too dark (128); the grey that
// the lines look like from afar is half the light, 188.
void tst_Resample::finePatternBecomesItsGrey()
{
    QImage lines(300, 60, QImage::Format_RGB32);
    for (int y = 0; y < lines.height(); ++y)
        for (int x = 0; x < lines.width(); ++x)
            lines.setPixel(x, y, x % 2 ? 0xFFFFFFFF : 0xFF000000);
    const QImage small = Resample::Lanczos(lines, QSize(97, 20));
    int lowest = 255, highest = 0;
    for (int x = 4; x < small.width() - 4; ++x) {
        lowest = std::min(lowest, qGreen(small.pixel(x, 10)));
        highest = std::max(highest, qGreen(small.pixel(x, 10)));
    }
    QVERIFY2(lowest >= 185 && highest <= 191,
             qPrintable(QString("%1 to %2").arg(lowest).arg(highest)));
}

QTEST_GUILESS_MAIN(tst_Resample)
#include "tst_resample.moc"
