/*
 * Applies a look to a picture at 16 bits per channel, in double precision. The colours come from
 * the look's cube if it has one, otherwise from its Hald image, which is first unpacked into a
 * lattice of doubles. Each pixel is looked up and mixed with its original by the strength, while
 * alpha stays as it is. Picture and lattice are prepared before the rows go to the threads, which
 * then write separate rows and share the rest read-only.
 */
#include "engine/deeplook.h"

#include "core/threading.h"
#include "engine/strength.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// A Hald image's lattice as 16-bit colours, red fastest.
struct HaldLattice {
    int N = 0;
    std::vector<std::array<double, 3>> points;
};

// Returns N = 0 if the image cannot be mapped or is too small to interpolate in; ApplyLookDeep
// tests for that before it starts on the pixels.
HaldLattice latticeOf(TBitmap &hald)
{
    HaldLattice out;
    TScopedMap map(hald, TMapAccess::Read);
    if (!map)
        return out;
    const TBitmapData &d = map.Data();
    const int N = LatticeSize(d.Width, d.Height);
    // trilinear() takes N − 2 as its highest lower index, which would be negative for a single
    // point.
    if (N < 2)
        return out;
    out.N = N;
    out.points.resize(std::size_t(N) * N * N);
    for (int b = 0; b < N; ++b)
        for (int g = 0; g < N; ++g)
            for (int r = 0; r < N; ++r) {
                const TPoint p = LatticeToPixel(r, g, b, N, d.Width, d.Height);
                QRgb c = d.GetPixel(p.X, p.Y);
                // Lattice colours are wanted without alpha, so premultiplied ones are divided out
                // first.
                if (!d.Straight && qAlpha(c) != 255)
                    c = qUnpremultiply(c);
                out.points[std::size_t(r) +
                           std::size_t(N) * (std::size_t(g) + std::size_t(N) * b)] = {
                    qRed(c) * 257.0, qGreen(c) * 257.0, qBlue(c) * 257.0};
            }
    return out;
}

std::array<double, 3> trilinear(const HaldLattice &l, const quint16 *px)
{
    const int N = l.N;
    int i0[3];
    double f[3];
    for (int c = 0; c < 3; ++c) {
        const double t = px[c] * double(N - 1) / 65535.0;
        // For a full 65535 the position is N − 1; stepping back to N − 2 with a fraction of 1
        // keeps the upper neighbour inside the lattice.
        i0[c] = std::min(int(t), N - 2);
        f[c] = t - i0[c];
    }
    std::array<double, 3> out{0, 0, 0};
    for (int k = 0; k < 8; ++k) {
        // Each bit of k picks the lower or upper neighbour on one axis: bit 0 for red, bit 1 for
        // green, bit 2 for blue.
        const int dr = k & 1, dg = (k >> 1) & 1, db = k >> 2;
        const double w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
        const auto &p = l.points[std::size_t(i0[0] + dr) +
                                 std::size_t(N) * (std::size_t(i0[1] + dg) +
                                                   std::size_t(N) * std::size_t(i0[2] + db))];
        out[0] += p[0] * w, out[1] += p[1] * w, out[2] += p[2] * w;
    }
    return out;
}

inline quint16 to16(double v)
{
    return quint16(std::clamp(std::floor(v + 0.5), 0.0, 65535.0));
}

inline quint16 blend(quint16 original, quint16 look, int percent)
{
    // The percentage must lie in 0…100, as q is unsigned and would wrap. With 1000, 2000 and 25
    // the result is (75 000 + 50 000 + 50) / 100 = 1250.
    const std::uint64_t p = std::uint64_t(percent), q = 100 - p;
    return quint16((original * q + look * p + 50) / 100);
}
} // namespace

TApplyOutcome ApplyLookDeep(QImage &picture, const TLookData &look, int strength)
{
    if (!look.IsLook())
        return TApplyOutcome::MissingBitmap;
    if (picture.isNull())
        return TApplyOutcome::NotMapped;
    // This format has four 16-bit channels with colours not multiplied by alpha, which is what the
    // pixel loop below steps through.
    if (picture.format() != QImage::Format_RGBA64)
        picture.convertTo(QImage::Format_RGBA64);
    HaldLattice hald;
    const TCubeFile *cube = look.Cube ? look.Cube->File.get() : nullptr;
    if (look.Hald)
        hald = latticeOf(*look.Hald);
    // Reached with no cube and no usable Hald lattice; throwing here leaves the pixel values
    // without a look applied.
    if (!cube && hald.N == 0)
        throw Exception(QStringLiteral("The look cannot be applied at 16 bits"));
    const int w = picture.width();
    const int percent = std::clamp(strength, 0, FullStrength);
    // Made the picture's own once, here: scanLine() on a shared picture from several threads
    // would each detach it.
    uchar *bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    TParallel::ForBlocks(0, picture.height() - 1, 16, [&](int first, int last) {
        for (int y = first; y <= last; ++y) {
            auto *px = reinterpret_cast<quint16 *>(bits + y * stride);
            for (int x = 0; x < w; ++x, px += 4) {
                // A fully transparent pixel shows nothing, so it is left alone.
                if (px[3] == 0)
                    continue;
                std::array<double, 3> v;
                if (cube) {
                    // Evaluate works in 0…1, hence the scaling on the way in and out; trilinear()
                    // takes and returns 16-bit values directly.
                    v = cube->Evaluate(px[0] / 65535.0, px[1] / 65535.0, px[2] / 65535.0);
                    v = {v[0] * 65535.0, v[1] * 65535.0, v[2] * 65535.0};
                } else {
                    v = trilinear(hald, px);
                }
                for (int c = 0; c < 3; ++c)
                    px[c] = blend(px[c], to16(v[std::size_t(c)]), percent);
            }
        }
    });
    return TApplyOutcome::Applied;
}
