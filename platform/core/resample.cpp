#include "core/resample.h"

#include "core/srgb.h"

#include "core/threading.h"

#include <algorithm>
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
    if (std::abs(x) < 1e-9)
        return 1;
    const double p = M_PI * x;
    return std::sin(p) / p;
}

double lanczos(double x)
{
    return std::abs(x) < Lobes ? sinc(x) * sinc(x / Lobes) : 0;
}

// For each output position along one axis, the first input position and the weights of those
// from it on (summing to one).
struct Taps {
    std::vector<int> First;
    std::vector<int> Count;
    std::vector<float> Weights; // Count[i] weights for output i, one after the other
    std::vector<std::size_t> At;
};

Taps taps(int from, int to)
{
    Taps t;
    const double scale = double(from) / to;
    // Made smaller, the filter widens with the step so that it averages what falls between.
    const double width = std::max(1.0, scale);
    const double reach = Lobes * width;
    for (int i = 0; i < to; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int first = std::max(0, int(std::ceil(centre - reach)));
        const int last = std::min(from - 1, int(std::floor(centre + reach)));
        double sum = 0;
        std::vector<double> w;
        for (int j = first; j <= last; ++j) {
            w.push_back(lanczos((j - centre) / width));
            sum += w.back();
        }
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
    std::array<quint8, Steps + 1> Table{};
    Encode8()
    {
        for (int i = 0; i <= Steps; ++i)
            Table[std::size_t(i)] = quint8(std::lround(fromLinear(double(i) / Steps) * 255));
    }
    quint8 operator()(float v) const
    {
        return Table[std::size_t(std::clamp(int(v * Steps + 0.5f), 0, Steps))];
    }
};
} // namespace

QSize WithLongEdge(QSize size, int longEdge)
{
    const int edge = std::max(size.width(), size.height());
    if (longEdge <= 0 || edge <= longEdge)
        return size;
    const double k = double(longEdge) / edge;
    return QSize(std::max(1, int(std::lround(size.width() * k))),
                 std::max(1, int(std::lround(size.height() * k))));
}

QImage Lanczos(const QImage &picture, QSize size)
{
    if (picture.isNull() || size == picture.size() || size.isEmpty())
        return picture;
    const bool deep = picture.depth() == 64;
    const QImage::Format working =
        deep ? QImage::Format_RGBA64_Premultiplied : QImage::Format_ARGB32_Premultiplied;
    const QImage in = picture.convertToFormat(working);
    const int w = in.width(), h = in.height(), W = size.width(), H = size.height();
    const bool alpha = picture.hasAlphaChannel();
    // Channels in linear light, four floats a pixel (alpha last), premultiplied by alpha.
    std::array<float, 256> linear8{};
    for (int i = 0; i < 256; ++i)
        linear8[std::size_t(i)] = toLinear(i / 255.0);
    auto pixelOf = [&](int x, int y, float *out) {
        if (deep) {
            const quint16 *p = reinterpret_cast<const quint16 *>(in.constScanLine(y)) + 4 * x;
            const float a = p[3] / 65535.0f;
            for (int c = 0; c < 3; ++c)
                out[c] = a > 0 ? toLinear(p[c] / 65535.0 / a) * a : 0;
            out[3] = a;
        } else {
            const QRgb v = reinterpret_cast<const QRgb *>(in.constScanLine(y))[x];
            const int a = qAlpha(v);
            const float af = a / 255.0f;
            if (a == 255 || a == 0) {
                out[0] = linear8[std::size_t(qRed(v))] * af;
                out[1] = linear8[std::size_t(qGreen(v))] * af;
                out[2] = linear8[std::size_t(qBlue(v))] * af;
            } else {
                out[0] = toLinear(qRed(v) / 255.0 / af) * af;
                out[1] = toLinear(qGreen(v) / 255.0 / af) * af;
                out[2] = toLinear(qBlue(v) / 255.0 / af) * af;
            }
            out[3] = af;
        }
    };
    // Across: every input row to the output width.
    const Taps across = taps(w, W), down = taps(h, H);
    std::vector<float> rows(std::size_t(h) * std::size_t(W) * 4);
    TParallel::ForBlocks(0, h - 1, 16, [&](int y0, int y1) {
        std::vector<float> line(std::size_t(w) * 4);
        for (int y = y0; y <= y1; ++y) {
            for (int x = 0; x < w; ++x)
                pixelOf(x, y, &line[std::size_t(x) * 4]);
            float *out = &rows[std::size_t(y) * std::size_t(W) * 4];
            for (int i = 0; i < W; ++i) {
                float sum[4] = {};
                const float *wt = &across.Weights[across.At[std::size_t(i)]];
                const float *src = &line[std::size_t(across.First[std::size_t(i)]) * 4];
                for (int k = 0; k < across.Count[std::size_t(i)]; ++k)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += wt[k] * src[k * 4 + c];
                std::copy(sum, sum + 4, out + std::size_t(i) * 4);
            }
        }
    });
    // Down: each output row from the rows made above.
    static const Encode8 encode8;
    QImage out(size, working);
    if (out.isNull())
        return out;
    TParallel::ForBlocks(0, H - 1, 16, [&](int y0, int y1) {
        std::vector<float> sum(std::size_t(W) * 4);
        for (int y = y0; y <= y1; ++y) {
            std::fill(sum.begin(), sum.end(), 0.0f);
            const float *wt = &down.Weights[down.At[std::size_t(y)]];
            for (int k = 0; k < down.Count[std::size_t(y)]; ++k) {
                const float *src =
                    &rows[std::size_t(down.First[std::size_t(y)] + k) * std::size_t(W) * 4];
                for (std::size_t j = 0; j < sum.size(); ++j)
                    sum[j] += wt[k] * src[j];
            }
            for (int x = 0; x < W; ++x) {
                const float *p = &sum[std::size_t(x) * 4];
                const float a = alpha ? std::clamp(p[3], 0.0f, 1.0f) : 1.0f;
                if (deep) {
                    auto *o = reinterpret_cast<quint16 *>(out.scanLine(y)) + 4 * x;
                    for (int c = 0; c < 3; ++c)
                        o[c] = quint16(std::lround(a > 0 ? fromLinear(p[c] / a) * a * 65535 : 0));
                    o[3] = quint16(std::lround(a * 65535));
                } else {
                    // Premultiplied 8 bits: the straight colour encoded, then times alpha.
                    quint8 v[3];
                    for (int c = 0; c < 3; ++c)
                        v[c] = a > 0 ? quint8(std::lround(encode8(p[c] / a) * a)) : 0;
                    reinterpret_cast<QRgb *>(out.scanLine(y))[x] =
                        qRgba(v[0], v[1], v[2], int(std::lround(a * 255)));
                }
            }
        }
    });
    return out.convertToFormat(picture.format());
}
} // namespace Resample
