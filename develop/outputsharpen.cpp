/*
 * Sharpens a finished picture in place with an unsharp mask on its luma, held close to the range
 * of each pixel's neighbours so that edges gain no wide halos. A level is chosen by name or left
 * at Auto; For turns Auto into a real level, and Apply turns that into an amount. Apply runs three
 * passes, luma, blur and change, each finished before the next begins, because the later ones read
 * neighbours from the buffers the earlier ones filled.
 */
#include "develop/outputsharpen.h"

#include "operations/linearlight.h"

#include "core/threading.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace OutputSharpen
{
namespace LinearLight = Operations::LinearLight;

namespace
{
// It gives the 3 × 3 blur taps of about 0.166, 0.667 and 0.166 along each axis.
constexpr double Sigma = 0.6;           // the blur the mask takes away, in pixels
// With neighbours from 0.2 to 0.6 the room is 0.02, so the new luma stays within 0.18 to 0.62.
constexpr float Overshoot = 0.05f;      // past the neighbours, as a share of their step
// Half an 8-bit level on the 0 to 1 scale, and the same share at 16 bits.
constexpr float Threshold = 0.5f / 255; // changes smaller than this are the noise's

// None and Auto both give 0, which makes Apply return at once, so Auto has to go through For
// first.
float amountOf(TLevel level)
{
    switch (level) {
    case TLevel::Low:
        return 0.4f;
    case TLevel::Standard:
        return 0.8f;
    case TLevel::High:
        return 1.4f;
    default:
        return 0;
    }
}
} // namespace

// The match is exact, case included. Auto is not in the list, so "auto" gives nullopt like an
// unknown name.
std::optional<TLevel> FromName(const QString &name)
{
    for (const TLevel l : {TLevel::None, TLevel::Low, TLevel::Standard, TLevel::High})
        if (name == NameOf(l))
            return l;
    return std::nullopt;
}

QString NameOf(TLevel level)
{
    switch (level) {
    case TLevel::None:
        return QStringLiteral("none");
    case TLevel::Low:
        return QStringLiteral("low");
    case TLevel::Standard:
        return QStringLiteral("standard");
    case TLevel::High:
        return QStringLiteral("high");
    default:
        return QStringLiteral("auto");
    }
}

// Only Auto looks at whether the picture was made smaller; a level chosen outright, None included,
// is kept.
TLevel For(TLevel level, bool smaller)
{
    if (level != TLevel::Auto)
        return level;
    return smaller ? TLevel::Standard : TLevel::None;
}

void Apply(QImage &picture, TLevel level)
{
    const float amount = amountOf(level);
    if (amount == 0 || picture.isNull())
        return;
    const QImage::Format format = picture.format();
    const bool deep = picture.depth() == 64;
    const QImage::Format straight = LinearLight::StraightFormat(picture);
    // The passes read the pixels directly as QRgba64 or QRgb words, so the layout must match; the
    // caller's format is put back at the end.
    if (format != straight)
        picture.convertTo(straight);
    const int W = picture.width(), H = picture.height();
    uchar *bits = picture.bits(); // once: bits() on a shared picture would copy it
    const qsizetype pitch = picture.bytesPerLine();
    const float top = deep ? 65535.0f : 255.0f;
    auto colours = [&](int x, int y, float *c) {
        if (deep) {
            const QRgba64 p = reinterpret_cast<const QRgba64 *>(bits + y * pitch)[x];
            c[0] = p.red() / top, c[1] = p.green() / top, c[2] = p.blue() / top;
        } else {
            const QRgb p = reinterpret_cast<const QRgb *>(bits + y * pitch)[x];
            c[0] = qRed(p) / top, c[1] = qGreen(p) / top, c[2] = qBlue(p) / top;
        }
    };
    // The luma, and its blur (3 × 3 taps of the Gaussian, the edges held).
    std::vector<float> luma(std::size_t(W) * std::size_t(H)), blurred(luma.size());
    // Coordinates past an edge read the nearest edge pixel (x = -1 reads column 0), so even a
    // picture one pixel wide works.
    auto at = [W, H](const std::vector<float> &v, int x, int y) {
        return v[std::size_t(std::clamp(y, 0, H - 1)) * std::size_t(W) +
                 std::size_t(std::clamp(x, 0, W - 1))];
    };
    TParallel::ForBlocks(0, H - 1, 16, [&](int first, int last) {
        for (int y = first; y <= last; ++y)
            for (int x = 0; x < W; ++x) {
                float c[3];
                colours(x, y, c);
                luma[std::size_t(y) * std::size_t(W) + std::size_t(x)] =
                    0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
            }
    });
    const float side = float(std::exp(-0.5 / (Sigma * Sigma)));
    // Divided by their sum, the taps add up to 1: a flat area blurs to itself and gets no change.
    const float tap[3] = {side / (1 + 2 * side), 1 / (1 + 2 * side), side / (1 + 2 * side)};
    TParallel::ForBlocks(0, H - 1, 16, [&](int first, int last) {
        for (int y = first; y <= last; ++y)
            for (int x = 0; x < W; ++x) {
                float s = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        s += tap[dy + 1] * tap[dx + 1] * at(luma, x + dx, y + dy);
                blurred[std::size_t(y) * std::size_t(W) + std::size_t(x)] = s;
            }
    });
    // Neighbours come from luma and blurred, and each pixel writes only itself, so the blocks can
    // run side by side while the picture is overwritten.
    TParallel::ForBlocks(0, H - 1, 16, [&](int first, int last) {
        for (int y = first; y <= last; ++y)
            for (int x = 0; x < W; ++x) {
                const float was = at(luma, x, y);
                float lo = was, hi = was;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        lo = std::min(lo, at(luma, x + dx, y + dy));
                        hi = std::max(hi, at(luma, x + dx, y + dy));
                    }
                const float room = Overshoot * (hi - lo);
                // For example, luma 0.6, blur 0.5, neighbours 0.2 to 0.6 and amount 0.8 ask for
                // 0.68; the limit makes it 0.62, a change of 0.02.
                float change =
                    std::clamp(was + amount * (was - at(blurred, x, y)), lo - room, hi + room) -
                    was;
                // The threshold is taken off every change, not only used as a cut-off, so there is
                // no jump at it: 0.02 becomes about 0.018.
                change = change > 0 ? std::max(change - Threshold, 0.0f)
                                    : std::min(change + Threshold, 0.0f);
                if (change == 0)
                    continue;
                float c[3];
                colours(x, y, c);
                if (deep) {
                    QRgba64 &p = reinterpret_cast<QRgba64 *>(bits + y * pitch)[x];
                    // One change is added to all three channels, which sharpens lightness without
                    // pulling the colours apart; alpha is left as it was.
                    p.setRed(quint16(LinearLight::ToLevel(c[0] + change, top)));
                    p.setGreen(quint16(LinearLight::ToLevel(c[1] + change, top)));
                    p.setBlue(quint16(LinearLight::ToLevel(c[2] + change, top)));
                } else {
                    QRgb &p = reinterpret_cast<QRgb *>(bits + y * pitch)[x];
                    p = (p & 0xFF000000u) | LinearLight::ToLevel(c[0] + change, top) << 16 |
                        LinearLight::ToLevel(c[1] + change, top) << 8 |
                        LinearLight::ToLevel(c[2] + change, top);
                }
            }
    });
    if (format != straight)
        picture.convertTo(format);
}
} // namespace OutputSharpen
