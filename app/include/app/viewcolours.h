#pragma once
// The photo's colours as the screen must show them, from the photo's profile (sRGB when it
// has none) to the screen's (sRGB when it publishes none). Once per photo and screen, lcms2's
// transform between the two is sampled on a colour lattice; what is shown is then converted
// by the engine's exact trilinear kernel over that lattice, rows over the task pool, which
// costs a fraction of lcms2's own per-pixel work. An untagged photo on an sRGB screen has no
// lattice at all: its view is the numbers as they are. Looks apply to the photo's own
// numbers; only what is shown is converted.

#include "core/bitmap.h"
#include "engine/kernel.h"

#include <memory>

class TViewColours
{
public:
    // Lattice points per channel: every third level (255 = 3 · 85), so that each point is
    // lcms2's exact answer for a colour that exists; between them the trilinear blend stays
    // close to lcms2 (the tests measure it over every colour).
    static constexpr int LatticePoints = 86;

    // The photo shown from now on; a warning naming the file when its profile cannot be used
    // (the photo is then shown unconverted).
    QString SetPhoto(const QByteArray &photoProfile, const QString &fileName);
    // The screen's profile (empty: sRGB).
    void SetDisplay(const QByteArray &displayProfile);
    const QByteArray &Display() const { return m_display; }

    using Conversion = std::shared_ptr<const HaldKernel::Lattice>;
    // Null when nothing is converted; held by background jobs while they use it.
    const Conversion &Lattice() const { return m_lattice; }
    // Converts what is about to be shown, in place, rows over the task pool.
    void Convert(TBitmap &shown) const;
    static void Convert(QImage &shown, const Conversion &lattice);

private:
    void remake();
    QByteArray m_photo, m_display;
    Conversion m_lattice;
};
