/*
 * Resizes pictures with a Lanczos filter applied in two passes, first across and then down.
 * Weights for both axes are worked out once, then bands of output rows run in parallel, each
 * turning the input rows it needs into linear light premultiplied by alpha, filtering them and
 * encoding the result. Premultiplying keeps the colour of transparent pixels from bleeding into
 * their neighbours. The bands share the weights, the tables and the input read-only, and each
 * writes its own output rows, so the loop needs no lock.
 */
#include "core/resample.h"

#include "core/srgb.h"

#include "core/threading.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <array>
#include <cmath>
#include <vector>

namespace Resample
{
namespace
{
constexpr int Lobes = 3;

double sinc(double x)
{
    // At zero the quotient below would be 0/0; its limit is 1.
    if (std::abs(x) < 1e-9)
        return 1;
    const double p = M_PI * x;
    return std::sin(p) / p;
}

double lanczos(double x)
{
    // The wider sinc fades the inner one out, reaching zero at a distance of Lobes, so cutting off
    // there leaves no step.
    return std::abs(x) < Lobes ? sinc(x) * sinc(x / Lobes) : 0;
}

// For each output position along one axis, the first input position and the weights of those
// from it on (summing to one).
struct Taps {
    std::vector<int> First;
    std::vector<int> Count;
    std::vector<float> Weights; // Count[i] weights for output i, one after the other
    // Where output i starts in Weights; kept because counts differ near the borders, so i times a
    // fixed count would not do.
    std::vector<std::size_t> At;
};

Taps taps(int from, int to)
{
    Taps t;
    // Input pixels per output pixel: 4000 to 1000 gives 4, so the reach is 12 and an output away
    // from the borders has 24 taps. Enlarging keeps the width at 1 and the reach at 3.
    const double scale = double(from) / to;
    // Made smaller, the filter widens with the step so that it averages what falls between.
    const double width = std::max(1.0, scale);
    const double reach = Lobes * width;
    for (int i = 0; i < to; ++i) {
        // Pixel centres lie at half positions: with scale 4, output 0 covers inputs 0 to 3 and its
        // centre is 1.5.
        const double centre = (i + 0.5) * scale - 0.5;
        const int first = std::max(0, int(std::ceil(centre - reach)));
        const int last = std::min(from - 1, int(std::floor(centre + reach)));
        double sum = 0;
        std::vector<double> w;
        for (int j = first; j <= last; ++j) {
            w.push_back(lanczos((j - centre) / width));
            sum += w.back();
        }
        // Taps beyond the border were dropped, so the raw sum varies; dividing by it keeps a flat
        // area at its own value right up to the edge.
        t.First.push_back(first);
        t.Count.push_back(int(w.size()));
        t.At.push_back(t.Weights.size());
        for (const double v : w)
            t.Weights.push_back(float(v / sum));
    }
    return t;
}

float toLinear(double v)
{
    return float(Srgb::ToLinear(v));
}

double fromLinear(double v)
{
    return Srgb::FromLinear(v);
}

// Linear light to 8 bits, by a table fine enough near black (the curve's steepest part).
struct Encode8 {
    static constexpr int Steps = 1 << 16;
    // One entry more than Steps, so that an input of exactly 1 has its own index.
    std::array<quint8, Steps + 1> Table{};
    Encode8()
    {
        for (int i = 0; i <= Steps; ++i)
            Table[std::size_t(i)] = quint8(std::lround(fromLinear(double(i) / Steps) * 255));
    }
    quint8 operator()(float v) const
    {
        // The filter's negative lobes can push a sum below 0 or above 1, so the index is clamped
        // to the table.
        return Table[std::size_t(std::clamp(int(v * Steps + 0.5f), 0, Steps))];
    }
};
} // namespace

// Shrinks to fit and never enlarges; a limit of zero or less means none. 6000x4000 with 1500 gives
// 1500x1000, and a very thin picture keeps at least one pixel on its short side.
QSize WithLongEdge(QSize size, int longEdge)
{
    const int edge = std::max(size.width(), size.height());
    if (longEdge <= 0 || edge <= longEdge)
        return size;
    const double k = double(longEdge) / edge;
    return QSize(std::max(1, int(std::lround(size.width() * k))),
                 std::max(1, int(std::lround(size.height() * k))));
}

namespace
{
// A pixel's four channels (linear light, alpha last) as one value, summed four at a time.
#if defined(__SSE2__)
struct Pixel4 {
    __m128 v;
    static Pixel4 zero() { return {_mm_setzero_ps()}; }
    static Pixel4 load(const float *p) { return {_mm_loadu_ps(p)}; }
    void store(float *p) const { _mm_storeu_ps(p, v); }
    void add(float weight, const float *p)
    {
        v = _mm_add_ps(v, _mm_mul_ps(_mm_set1_ps(weight), _mm_loadu_ps(p)));
    }
    Pixel4 operator+(Pixel4 o) const { return {_mm_add_ps(v, o.v)}; }
};
#else
struct Pixel4 {
    float v[4];
    static Pixel4 zero() { return {{0, 0, 0, 0}}; }
    static Pixel4 load(const float *p) { return {{p[0], p[1], p[2], p[3]}}; }
    void store(float *p) const { std::copy(v, v + 4, p); }
    void add(float weight, const float *p)
    {
        for (int c = 0; c < 4; ++c)
            v[c] += weight * p[c];
    }
    Pixel4 operator+(Pixel4 o) const
    {
        return {{v[0] + o.v[0], v[1] + o.v[1], v[2] + o.v[2], v[3] + o.v[3]}};
    }
};
#endif

// One row of the picture in linear light, four floats a pixel, premultiplied by alpha.
class LinearRows
{
public:
    // Holds a reference only, so the picture must outlive this object. The table spares 8-bit
    // values the curve's computation for each pixel.
    explicit LinearRows(const QImage &picture) : m_picture(picture)
    {
        for (int i = 0; i < 256; ++i)
            m_linear8[std::size_t(i)] = toLinear(i / 255.0);
    }
    // Needs room for four floats per pixel of the picture's width; const and without shared
    // scratch space, so bands can call it at the same time.
    void row(int y, float *out) const
    {
        const int w = m_picture.width();
        switch (m_picture.format()) {
        case QImage::Format_RGB32: {
            const auto *p = reinterpret_cast<const QRgb *>(m_picture.constScanLine(y));
            for (int x = 0; x < w; ++x, out += 4) {
                out[0] = m_linear8[std::size_t(qRed(p[x]))];
                out[1] = m_linear8[std::size_t(qGreen(p[x]))];
                out[2] = m_linear8[std::size_t(qBlue(p[x]))];
                out[3] = 1;
            }
            break;
        }
        case QImage::Format_ARGB32:
        case QImage::Format_ARGB32_Premultiplied: {
            const bool straight = m_picture.format() == QImage::Format_ARGB32;
            const auto *p = reinterpret_cast<const QRgb *>(m_picture.constScanLine(y));
            for (int x = 0; x < w; ++x, out += 4) {
                const QRgb v = p[x];
                const int a = qAlpha(v);
                const float af = a / 255.0f;
                // With alpha 255 straight and premultiplied values are equal, and with 0 the
                // product is zero, so the table serves both; this also keeps a zero alpha out of
                // the division below.
                if (a == 255 || a == 0) {
                    out[0] = m_linear8[std::size_t(qRed(v))] * af;
                    out[1] = m_linear8[std::size_t(qGreen(v))] * af;
                    out[2] = m_linear8[std::size_t(qBlue(v))] * af;
                } else {
                    // The curve applies to straight colour, so premultiplied values are divided
                    // first: 64 at alpha 128 becomes 0.5, is made linear, then multiplied by alpha
                    // again.
                    const double unmultiply = straight ? 1 : af;
                    out[0] = toLinear(qRed(v) / 255.0 / unmultiply) * af;
                    out[1] = toLinear(qGreen(v) / 255.0 / unmultiply) * af;
                    out[2] = toLinear(qBlue(v) / 255.0 / unmultiply) * af;
                }
                out[3] = af;
            }
            break;
        }
        default: { // 16 bits, premultiplied
            const auto *p = reinterpret_cast<const quint16 *>(m_picture.constScanLine(y));
            for (int x = 0; x < w; ++x, p += 4, out += 4) {
                const float a = p[3] / 65535.0f;
                for (int c = 0; c < 3; ++c)
                    out[c] = a > 0 ? toLinear(p[c] / 65535.0 / a) * a : 0;
                out[3] = a;
            }
        }
        }
    }

private:
    const QImage &m_picture;
    std::array<float, 256> m_linear8{};
};
} // namespace

QImage Lanczos(const QImage &picture, QSize size)
{
    if (picture.isNull() || size == picture.size() || size.isEmpty())
        return picture;
    const bool deep = picture.depth() == 64;
    const QImage::Format working =
        deep ? QImage::Format_RGBA64_Premultiplied : QImage::Format_ARGB32_Premultiplied;
    // 8-bit pictures are read as they are; 16-bit ones premultiplied first.
    const QImage in = deep || (picture.format() != QImage::Format_RGB32 &&
                               picture.format() != QImage::Format_ARGB32 &&
                               picture.format() != QImage::Format_ARGB32_Premultiplied)
                          ? picture.convertToFormat(working)
                          : picture;
    const int w = in.width(), h = in.height(), W = size.width(), H = size.height();
    // Asked of the caller's picture, not of the working copy, whose format has an alpha channel
    // even when the source had none.
    const bool alpha = picture.hasAlphaChannel();
    const bool opaque = !alpha && !deep;
    const Taps across = taps(w, W), down = taps(h, H);
    const LinearRows linear(in);
    static const Encode8 encode8;
    QImage out(size, opaque ? QImage::Format_RGB32 : working);
    if (out.isNull())
        return out;
    uchar *const outBits = out.bits(); // QImage::scanLine would check for sharing each time
    const qsizetype outPitch = out.bytesPerLine();
    // In bands of output rows: each band's input rows made to the output width (across),
    // then its output rows from them (down). Bands overlap by the filter's reach only.
    const int bands = std::max(1, std::min(H, TParallel::Concurrency() * 4));
    // Rounded up so that the bands cover every row: 1000 rows in 32 bands gives 32 rows each, with
    // 8 left for the last.
    const int bandRows = (H + bands - 1) / bands;
    TParallel::ForBlocks(0, H - 1, bandRows, [&](int y0, int y1) {
        // Tap ranges only move forward with the output row, so the first row's start and the last
        // row's end (y1 is inclusive) bound all the input this band needs.
        const int first = down.First[std::size_t(y0)];
        const int last = down.First[std::size_t(y1)] + down.Count[std::size_t(y1)] - 1;
        std::vector<float> line(std::size_t(w) * 4);
        std::vector<float> rows(std::size_t(last - first + 1) * std::size_t(W) * 4);
        for (int y = first; y <= last; ++y) {
            linear.row(y, line.data());
            float *o = &rows[std::size_t(y - first) * std::size_t(W) * 4];
            for (int i = 0; i < W; ++i) {
                const float *wt = &across.Weights[across.At[std::size_t(i)]];
                const float *src = &line[std::size_t(across.First[std::size_t(i)]) * 4];
                const int count = across.Count[std::size_t(i)];
                // Two sums, so that one addition need not wait for the other.
                Pixel4 even = Pixel4::zero(), odd = Pixel4::zero();
                int k = 0;
                for (; k + 1 < count; k += 2) {
                    even.add(wt[k], src + k * 4);
                    odd.add(wt[k + 1], src + (k + 1) * 4);
                }
                // An odd count leaves one tap over: with 5, even sums taps 0, 2 and 4, odd 1 and
                // 3.
                if (k < count)
                    even.add(wt[k], src + k * 4);
                (even + odd).store(o + std::size_t(i) * 4);
            }
        }
        std::vector<float> sum(std::size_t(W) * 4);
        for (int y = y0; y <= y1; ++y) {
            std::fill(sum.begin(), sum.end(), 0.0f);
            const float *wt = &down.Weights[down.At[std::size_t(y)]];
            for (int k = 0; k < down.Count[std::size_t(y)]; ++k) {
                // The buffer starts at the band's first input row, hence the subtraction.
                const float *src =
                    &rows[std::size_t(down.First[std::size_t(y)] + k - first) * std::size_t(W) * 4];
                for (int x = 0; x < W; ++x) {
                    Pixel4 s = Pixel4::load(&sum[std::size_t(x) * 4]);
                    s.add(wt[k], src + std::size_t(x) * 4);
                    s.store(&sum[std::size_t(x) * 4]);
                }
            }
            uchar *const outLine = outBits + y * outPitch;
            for (int x = 0; x < W; ++x) {
                const float *p = &sum[std::size_t(x) * 4];
                if (opaque) {
                    reinterpret_cast<QRgb *>(outLine)[x] =
                        qRgb(encode8(p[0]), encode8(p[1]), encode8(p[2]));
                    continue;
                }
                // Overshoot can take alpha out of range too; without an alpha channel it is fixed
                // at 1.
                const float a = alpha ? std::clamp(p[3], 0.0f, 1.0f) : 1.0f;
                if (deep) {
                    auto *o = reinterpret_cast<quint16 *>(outLine) + 4 * x;
                    for (int c = 0; c < 3; ++c)
                        o[c] = quint16(std::lround(a > 0 ? fromLinear(p[c] / a) * a * 65535 : 0));
                    o[3] = quint16(std::lround(a * 65535));
                } else {
                    // Premultiplied 8 bits: the straight colour encoded, then times alpha.
                    quint8 v[3];
                    // Encoding before multiplying keeps each colour at or below alpha, as the
                    // format requires: 200 at alpha 0.5 is stored as 100 beside 128.
                    for (int c = 0; c < 3; ++c)
                        v[c] = a > 0 ? quint8(std::lround(encode8(p[c] / a) * a)) : 0;
                    reinterpret_cast<QRgb *>(outLine)[x] =
                        qRgba(v[0], v[1], v[2], int(std::lround(a * 255)));
                }
            }
        }
    });
    // Callers get back the format they passed in, whatever was used for working.
    return out.format() == picture.format() ? out : out.convertToFormat(picture.format());
}
} // namespace Resample
