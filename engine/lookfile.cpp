#include "lookfile.h"

#include "cubefile.h"
#include "haldclut.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

bool IsCubeName(const QString &fileName)
{
    return QFileInfo(fileName).suffix().compare(QLatin1String("cube"), Qt::CaseInsensitive) == 0;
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
    const QByteArray data = file.readAll();
    TLookData look;
    look.Name = QFileInfo(fileName).completeBaseName();
    const bool picture = data.startsWith("\x89PNG") || data.startsWith("\xFF\xD8\xFF");
    if (!picture &&
        (IsCubeName(fileName) || data.contains("LUT_3D_SIZE") || data.contains("LUT_1D_SIZE"))) {
        const TCubeFile cube = ParseCube(data, name);
        if (!cube.Title.trimmed().isEmpty())
            look.Name = cube.Title.trimmed();
        look.Cube = std::make_shared<CubeKernel::Lattice>();
        CubeKernel::Build(cube, *look.Cube);
        return look;
    }
    look.Hald = std::make_shared<TBitmap>();
    look.Hald->SetImage(BitmapCodecs::DecodePhoto(data, name).Image);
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

TApplyOutcome ApplyLook(TBitmap &picture, const TLookData &look)
{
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
    else if (look.Hald)
        ApplyRawParallel(picture, look.Hald.get());
}
