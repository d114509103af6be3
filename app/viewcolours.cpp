#include "viewcolours.h"

#include <QDir>

QString TViewColours::SetPhoto(const QByteArray &photoProfile, const QString &fileName)
{
    QString problem;
    if (!photoProfile.isEmpty() && !ColourProfiles::IsUsableRgb(photoProfile, &problem)) {
        m_photo.clear();
        m_transform.reset();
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
    m_transform = TColourTransform::Make(m_photo, m_display);
}

void TViewColours::Convert(TBitmap &shown) const
{
    if (!m_transform || shown.IsEmpty())
        return;
    QImage image = shown.Image();
    const double scale = shown.BitmapScale();
    m_transform->Apply(image);
    shown.SetImage(std::move(image));
    shown.SetBitmapScale(scale);
}
