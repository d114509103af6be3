/*
 * Turns a look at a given strength into a file other programs can load: .cube text or a Hald
 * image. The overloads that take a look wrap it in a sampler, a function from colour to colour,
 * and hand that to the overloads that do the writing, so these work for any colour function. The
 * samplers made here read the Hald image or the cube table and blend the result with the input.
 * The file name's suffix decides which of the two formats is written.
 */
#include "engine/lookexport.h"

#include "engine/cubefile.h"
#include "engine/haldclut.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace LookExport
{
namespace
{
// A lookup image's lattice in double, as the engine reads it (red fastest, then green, then
// blue along the pixels, row after row).
std::array<double, 3> halds(const QImage &image, int n, double r, double g, double b)
{
    const double in[3] = {r, g, b};
    int lo[3];
    double f[3];
    for (int c = 0; c < 3; ++c) {
        const double t = std::clamp(in[c], 0.0, 1.0) * (n - 1);
        // Full scale belongs to the last cell, not to one past it: with n = 16, an input of 1.0
        // gives t = 15, lo = 14 and f = 1. This needs n to be at least 2.
        lo[c] = std::min(int(std::floor(t)), n - 2);
        f[c] = t - lo[c];
    }
    const int w = image.width(), h = image.height();
    // Pixels are read as 32-bit words, so the image has to be in a 32-bit format.
    auto at = [&](int dr, int dg, int db) {
        const TPoint p = LatticeToPixel(lo[0] + dr, lo[1] + dg, lo[2] + db, n, w, h);
        return reinterpret_cast<const QRgb *>(image.constScanLine(p.Y))[p.X];
    };
    std::array<double, 3> out{};
    for (int k = 0; k < 8; ++k) {
        // The bits of k pick the cell's corner: k = 5 is one step up in red and blue, none in
        // green. The eight weights add up to 1.
        const int dr = k & 1, dg = (k >> 1) & 1, db = k >> 2;
        const double weight =
            (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
        const QRgb v = at(dr, dg, db);
        out[0] += weight * qRed(v) / 255.0;
        out[1] += weight * qGreen(v) / 255.0;
        out[2] += weight * qBlue(v) / 255.0;
    }
    return out;
}

// A lookup image's pixels as the engine reads them: each word's colour as it stands.
QImage lattice(const TLookData &look)
{
    return look.Hald ? look.Hald->Image() : QImage();
}

// A Hald image takes precedence over a cube; with neither, the colour comes back unchanged.
std::array<double, 3> sample(const TLookData &look, const QImage &hald, int n, int strength,
                             double r, double g, double b)
{
    std::array<double, 3> looked{r, g, b};
    if (!hald.isNull())
        looked = halds(hald, n, r, g, b);
    else if (look.Cube && look.Cube->File)
        looked = look.Cube->File->Evaluate(r, g, b);
    const double s = std::clamp(strength, 0, 100) / 100.0;
    const double in[3] = {r, g, b};
    // Strength moves in a straight line from the input to the looked colour: 0.2 that the look
    // turns into 0.6 becomes 0.4 at 50.
    for (int c = 0; c < 3; ++c)
        looked[std::size_t(c)] = in[c] + (looked[std::size_t(c)] - in[c]) * s;
    return looked;
}
} // namespace

std::array<double, 3> Sample(const TLookData &look, int strength, double r, double g, double b)
{
    const QImage hald = lattice(look);
    return sample(look, hald, hald.isNull() ? 0 : LatticeSize(hald.width(), hald.height()),
                  strength, r, g, b);
}

static TSampler samplerOf(const TLookData &look, int strength)
{
    const QImage hald = lattice(look);
    const int n = hald.isNull() ? 0 : LatticeSize(hald.width(), hald.height());
    // Captured by copy, since the sampler may outlive the caller's reference; the lattice size is
    // worked out once, not for each colour.
    return [look, hald, n, strength](double r, double g, double b) {
        return sample(look, hald, n, strength, r, g, b);
    };
}

QByteArray Cube(const TLookData &look, int strength, int size, const QString &title)
{
    return Cube(samplerOf(look, strength), size, title,
                QStringLiteral("the look at %1 %").arg(strength));
}

QImage Hald(const TLookData &look, int strength, int level)
{
    return Hald(samplerOf(look, strength), level);
}

void Write(const QString &fileName, const TLookData &look, int strength, const QString &title,
           int cubeSize, int haldLevel, FileWriter::Existing existing)
{
    Write(fileName, samplerOf(look, strength), title,
          QStringLiteral("the look at %1 %").arg(strength), cubeSize, haldLevel, existing);
}

QByteArray Cube(const TSampler &colour, int size, const QString &title, const QString &what)
{
    QByteArray out;
    out.reserve(qsizetype(size) * size * size * 28 + 256);
    QString name = title;
    // A double quote inside the title would end the quoted string early.
    name.replace(QLatin1Char('"'), QLatin1Char('\''));
    out += "TITLE \"" + name.toUtf8() + "\"\n";
    out += "# Made by lutlook: " + what.toUtf8() + "\n";
    out += "LUT_3D_SIZE " + QByteArray::number(size) + "\n";
    out += "DOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n";
    char line[96];
    // Red runs fastest, as the format demands. The size must be at least 2, or the division by
    // size - 1 has a zero divisor.
    for (int b = 0; b < size; ++b)
        for (int g = 0; g < size; ++g)
            for (int r = 0; r < size; ++r) {
                const auto v =
                    colour(r / double(size - 1), g / double(size - 1), b / double(size - 1));
                // Values outside 0 to 1 are written as they come, whereas the Hald image clamps
                // them.
                const int length =
                    std::snprintf(line, sizeof line, "%.7f %.7f %.7f\n", v[0], v[1], v[2]);
                out.append(line, length);
            }
    return out;
}

QImage Hald(const TSampler &colour, int level)
{
    // Level 8 gives 64 points a channel and a side of 512: 512 × 512 pixels hold exactly 64³
    // colours.
    const int points = level * level, side = level * level * level;
    QImage out(side, side, QImage::Format_RGBA64);
    // The null image reports a failed allocation; Write turns it into an exception.
    if (out.isNull())
        return out;
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<quint16 *>(out.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const qint64 i = qint64(y) * side + x;
            // At level 8, pixel 70 of the first row is red 6, green 1, blue 0.
            const int r = int(i % points), g = int((i / points) % points),
                      b = int(i / points / points);
            const auto v =
                colour(r / double(points - 1), g / double(points - 1), b / double(points - 1));
            // Clamped first, because a value above 1 would wrap around in 16 bits.
            for (int c = 0; c < 3; ++c)
                row[x * 4 + c] =
                    quint16(std::lround(std::clamp(v[std::size_t(c)], 0.0, 1.0) * 65535));
            row[x * 4 + 3] = 65535;
        }
    }
    return out;
}

void Write(const QString &fileName, const TSampler &colour, const QString &title,
           const QString &what, int cubeSize, int haldLevel, FileWriter::Existing existing)
{
    if (QFileInfo(fileName).suffix().compare(QLatin1String("cube"), Qt::CaseInsensitive) == 0) {
        FileWriter::WriteAtomically(fileName, Cube(colour, cubeSize, title, what), existing,
                                    nullptr);
        return;
    }
    // Any other suffix means a picture, which carries neither title nor description.
    const QImage hald = Hald(colour, haldLevel);
    if (hald.isNull())
        throw Exception(QStringLiteral("Cannot save %1: not enough memory for a level-%2 Hald "
                                       "image")
                            .arg(QDir::toNativeSeparators(fileName))
                            .arg(haldLevel));
    BitmapCodecs::SaveOptions options;
    options.Existing = existing;
    BitmapCodecs::Encode(hald, fileName, options);
}
} // namespace LookExport
