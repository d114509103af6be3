#include "engine/lookfile.h"

#include "engine/cubefile.h"
#include "engine/haldclut.h"

#include "core/formats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdlib>

bool IsCubeName(const QString &fileName)
{
    return QFileInfo(fileName).suffix().compare(QLatin1String("cube"), Qt::CaseInsensitive) == 0;
}

bool IsLookName(const QString &fileName)
{
    return IsCubeName(fileName) ||
           Formats::LookPictureSuffixes().contains(QFileInfo(fileName).suffix().toLower());
}

bool IsLookFile(const QString &fileName)
{
    if (!QFileInfo(fileName).isFile())
        return false;
    if (IsCubeName(fileName))
        return true;
    // A Hald image is a square of level³ pixels a side (level 2 to 16), and its pixels are a
    // lattice: a photo of that size (1000 × 1000 is level 10) is still a photo.
    if (!IsHaldSize(BitmapCodecs::PeekSize(fileName)))
        return false;
    try {
        return IsLatticePicture(BitmapCodecs::Decode(fileName));
    } catch (const std::exception &) {
        return false;
    }
}

bool IsHaldSize(QSize size)
{
    for (int level = 2; level <= 16; ++level)
        if (size == QSize(level * level * level, level * level * level))
            return true;
    return false;
}

// A look is a smooth function of the colour: along the green and blue axes of its lattice
// (N and N² pixels apart) the second differences stay within a few levels, where a photo's
// pixels that far apart vary freely. And the red axis restarts every N pixels, so a lattice
// jumps there by far more than between red neighbours, where a photo's neighbours are alike
// wherever they are. Both must hold.
bool IsLatticePicture(const QImage &picture)
{
    if (picture.isNull())
        return false;
    const qint64 W = picture.width(), H = picture.height();
    const int N = LatticeSize(int(W), int(H));
    if (N < 4 || qint64(N) * N * N != W * H)
        return false;
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    auto at = [&](int r, int g, int b) {
        const qint64 i = r + qint64(N) * (g + qint64(N) * b);
        return reinterpret_cast<const QRgb *>(image.constScanLine(int(i / W)))[i % W];
    };
    auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
               std::abs(qBlue(a) - qBlue(b));
    };
    auto second = [](QRgb a, QRgb m, QRgb b) {
        return std::abs(qRed(a) - 2 * qRed(m) + qRed(b)) +
               std::abs(qGreen(a) - 2 * qGreen(m) + qGreen(b)) +
               std::abs(qBlue(a) - 2 * qBlue(m) + qBlue(b));
    };
    // A few thousand lines of the lattice suffice; every point of them is looked at.
    const int stride = std::max(1, N / 16);
    double curveG = 0, curveB = 0, stepR = 0, jump = 0;
    qint64 curves = 0, steps = 0, jumps = 0;
    for (int b = 1; b + 1 < N; b += stride)
        for (int g = 1; g + 1 < N; g += stride) {
            for (int r = 0; r < N; r += stride) {
                curveG += second(at(r, g - 1, b), at(r, g, b), at(r, g + 1, b));
                curveB += second(at(r, g, b - 1), at(r, g, b), at(r, g, b + 1));
                ++curves;
            }
            for (int r = 0; r + 1 < N; ++r)
                stepR += distance(at(r, g, b), at(r + 1, g, b)), ++steps;
            jump += distance(at(N - 1, g - 1, b), at(0, g, b)), ++jumps;
        }
    curveG /= 3.0 * double(curves);
    curveB /= 3.0 * double(curves);
    stepR /= 3.0 * double(steps);
    jump /= 3.0 * double(jumps);
    return curveG <= 3 && curveB <= 3 && jump >= 4 * stepR + 8;
}

TLookData LoadLookFile(const QString &fileName)
{
    const QString name = QDir::toNativeSeparators(fileName);
    QFile file(fileName);
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly)) {
        // The picture decoder says best what a name that is no file is.
        BitmapCodecs::Decode(fileName);
        throw Exception(QStringLiteral("Cannot load %1: %2").arg(name, file.errorString()));
    }
    // What the file is, from its first bytes: a large file that is no look is not read whole.
    const QByteArray head = file.peek(1 << 16);
    const TFormat *format = Formats::ByContent(head, fileName);
    const bool picture = format && format->HoldsLook;
    // A .cube is text: no NUL bytes.
    const bool cubeText =
        !format && !head.contains('\0') &&
        (IsCubeName(fileName) || head.contains("LUT_3D_SIZE") || head.contains("LUT_1D_SIZE"));
    if (!picture && !cubeText)
        throw Exception(QStringLiteral("Cannot load %1: not a look (a .cube file or a Hald "
                                       "image)")
                            .arg(name));
    TLookData look;
    look.Name = QFileInfo(fileName).completeBaseName();
    if (cubeText)
        return LookOfCube(ParseCube(file, name), look.Name);
    look.Hald = std::make_shared<TBitmap>();
    look.Hald->SetImage(BitmapCodecs::DecodePhoto(file.readAll(), name).Image);
    const int w = look.Hald->Width(), h = look.Hald->Height();
    const int n = LatticeSize(w, h);
    if (qint64(n) * n * n != qint64(w) * h)
        look.Warning = QStringLiteral("%1 is %2 × %3 pixels, not a whole cube; it is read as a "
                                      "%4-point lattice")
                           .arg(name)
                           .arg(w)
                           .arg(h)
                           .arg(n);
    return look;
}

TLookData LookOfCube(TCubeFile table, const QString &name)
{
    TLookData look;
    look.Name = table.Title.trimmed().isEmpty() ? name : table.Title.trimmed();
    auto cube = std::make_shared<const TCubeFile>(std::move(table));
    look.Cube = std::make_shared<CubeKernel::Lattice>();
    CubeKernel::Build(*cube, *look.Cube);
    look.Cube->File = std::move(cube);
    return look;
}

TApplyOutcome ApplyLook(TBitmap &picture, const TLookData &look)
{
    if (look.Hald && look.Lattice)
        return ApplyLattice(&picture, *look.Lattice);
    if (look.Hald)
        return ApplyHaldCLUT(&picture, look.Hald.get());
    if (!look.Cube)
        return TApplyOutcome::MissingBitmap;
    TScopedMap pixels(picture, TMapAccess::ReadWrite);
    if (!pixels)
        return TApplyOutcome::NotMapped;
    CubeKernel::ProcessRows(*look.Cube, pixels.Data(), 0, pixels.Data().Height);
    return TApplyOutcome::Applied;
}

void ApplyLookParallel(const TBitmapData &picture, const TLookData &look)
{
    if (look.Cube)
        CubeKernel::ApplyParallel(picture, *look.Cube);
    else if (look.Hald && look.Lattice)
        ApplyLatticeParallel(picture, *look.Lattice);
    else if (look.Hald)
        ApplyRawParallel(picture, look.Hald.get());
}
