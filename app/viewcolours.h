#pragma once
// The photo's colours as the screen must show them: one transform from the photo's profile
// (sRGB when it has none) to the screen's (sRGB when it publishes none), made once per photo
// and screen. An untagged photo on an sRGB screen has none at all: its view is the numbers
// as they are. Looks apply to the photo's own numbers; only what is shown is converted.

#include "core/bitmap.h"
#include "core/colourtransform.h"

#include <memory>

class TViewColours
{
public:
    // The photo shown from now on; a warning naming the file when its profile cannot be used
    // (the photo is then shown unconverted).
    QString SetPhoto(const QByteArray &photoProfile, const QString &fileName);
    // The screen's profile (empty: sRGB).
    void SetDisplay(const QByteArray &displayProfile);

    // Null when nothing is converted.
    const std::shared_ptr<const TColourTransform> &Transform() const { return m_transform; }
    // Converts what is about to be shown, in place, rows over the task pool.
    void Convert(TBitmap &shown) const;

private:
    void remake();
    QByteArray m_photo, m_display;
    std::shared_ptr<const TColourTransform> m_transform;
};
