#pragma once
// Lens correction with lensfun's database, as darktable and RawTherapee make it: the camera and
// lens a photo's EXIF names (make, model, lens, focal length, aperture), their distortion, the
// colour fringes of lateral chromatic aberration and the vignetting corrected. The corrected
// picture keeps its frame, scaled to leave no empty corner; straightening and the crop apply
// after it.

#include "core/metadata.h"

#include <QImage>
#include <QString>

#include <memory>

namespace Lens
{
// A lens of the database at the settings a photo was taken with.
struct TProfile {
    QString Camera, Lens; // as the database names them
    double Focal = 0, Aperture = 0, Crop = 1;
    const void *Model = nullptr; // the database's lens (it lives as long as the program)
};

// The lens of a photo: the one its EXIF names, or `lensModel` where given (for a lens the
// camera does not name). Null, with the reason in *why, where the database has none.
std::shared_ptr<const TProfile> Find(const TPhotoMetadata &metadata, const QString &lensModel,
                                     QString *why);

// The picture (8 bits, RGB32 / ARGB32, premultiplied or not, or 16, RGBA64 kinds) corrected
// for the lens, the same size; rows over the pool.
QImage Correct(const QImage &picture, const TProfile &profile);
} // namespace Lens
