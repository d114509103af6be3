/*
 * Converts pictures from the photo's profile to the screen's by way of a lookup lattice. A usable
 * change of either profile makes remake send a grid of colours through the transform once; Convert
 * then runs pixels through the resulting lattice, rows in parallel. With no lattice, Convert
 * leaves the picture as it is.
 */
#include "app/viewcolours.h"

#include "core/colourtransform.h"
#include "core/threading.h"

#include <QDir>

QString TViewColours::SetPhoto(const QByteArray &photoProfile, const QString &fileName)
{
    QString problem;
    if (!photoProfile.isEmpty() && !ColourProfiles::IsUsableRgb(photoProfile, &problem)) {
        m_photo.clear();
        m_lattice.reset();
        return QStringLiteral("%1 is shown without colour management: %2.")
            .arg(QDir::toNativeSeparators(fileName), problem);
    }
    m_photo = photoProfile;
    remake();
    return {};
}

void TViewColours::SetDisplay(const QByteArray &displayProfile)
{
    // A screen profile that cannot be used leaves the screen taken as sRGB.
    m_display = ColourProfiles::IsUsableRgb(displayProfile) ? displayProfile : QByteArray();
    remake();
}

void TViewColours::remake()
{
    // Dropped first, so that when Make gives no transform the lattice stays null.
    m_lattice.reset();
    const auto transform = TColourTransform::Make(m_photo, m_display);
    if (!transform)
        return;
    // The lattice's points in lattice order (red fastest), through lcms2 once.
    constexpr int N = LatticePoints;
    // The points must run evenly from 0 to 255: 18 points give steps of 15, while 33 would give 7
    // and end at 224, failing the assertion.
    constexpr int Step = 255 / (N - 1);
    static_assert(Step * (N - 1) == 255, "lattice points on whole levels");
    QImage points(N * N, N, QImage::Format_RGB32);
    for (int b = 0; b < N; ++b) {
        auto *row = reinterpret_cast<QRgb *>(points.scanLine(b));
        for (int g = 0; g < N; ++g)
            for (int r = 0; r < N; ++r)
                row[g * N + r] = qRgb(r * Step, g * Step, b * Step);
    }
    transform->Apply(points);
    TBitmap bitmap;
    bitmap.SetImage(points.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    TScopedMap mapped(bitmap, TMapAccess::Read);
    // Built as a new object, so a detail job holding the former lattice reads it undisturbed.
    auto lattice = std::make_shared<HaldKernel::Lattice>();
    HaldKernel::BuildLattice(mapped.Data(), N, *lattice);
    m_lattice = std::move(lattice);
}

namespace
{
void convertRows(const TBitmapData &data, const HaldKernel::Lattice &lattice)
{
    const HaldKernel::Variant variant = HaldKernel::Current();
    // Blocks are asked for at 8 rows or more: 1600 rows at a concurrency of 8 give 50. ForBlocks
    // counts the last row in, while ProcessRows wants the row after it.
    TParallel::ForBlocks(0, data.Height - 1,
                         std::max(8, data.Height / (TParallel::Concurrency() * 4)),
                         [&](int first, int last) {
                             HaldKernel::ProcessRows(variant, lattice, data, first, last + 1);
                         });
}
} // namespace

void TViewColours::Convert(TBitmap &shown) const
{
    if (!m_lattice)
        return;
    TScopedMap mapped(shown, TMapAccess::ReadWrite);
    if (mapped)
        convertRows(mapped.Data(), *m_lattice);
}

void TViewColours::Convert(QImage &shown, const Conversion &lattice)
{
    if (!lattice || shown.isNull())
        return;
    TBitmap bitmap;
    bitmap.SetImage(std::move(shown));
    {
        // The block ends the mapping before Image() reads the result.
        TScopedMap mapped(bitmap, TMapAccess::ReadWrite);
        if (mapped)
            convertRows(mapped.Data(), *lattice);
    }
    shown = bitmap.Image();
}
