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
#include <utility>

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

// The part `area` of Correct(picture, profile), made from the rows of the picture it reads.
QImage CorrectPart(const QImage &picture, const TProfile &profile, const QRect &area);

// The same a row at a time, for a picture of `size` (8 bits ARGB32, straight, or 16 RGBA64
// when deep) whose rows come in turn: Correct() is made of it. Its calls may run on several
// threads at once.
class TCorrector
{
public:
    TCorrector(const TProfile &profile, QSize size, bool deep);
    ~TCorrector();
    // Row y of the picture in linear light, its vignetting corrected, into `out`: three floats
    // a pixel, then each pixel's alpha (four floats a pixel in all).
    void Linear(const uchar *row, int y, float *out) const;
    // Where each colour of row y of the corrected picture comes from: six floats a pixel.
    void Places(int y, float *where) const;
    // The rows of the picture rows [first, last] of the corrected one read.
    std::pair<int, int> RowsRead(int first, int last) const;
    // Pixels [x0, x1) of the corrected row whose places are `where`, from the picture's rows
    // in linear light (any row by its number; those of `held`, first and last, there: the
    // rows RowsRead() gives), into `out` (from x0).
    void Row(const float *const *rows, std::pair<int, int> held, const float *where, int x0, int x1,
             uchar *out) const;

private:
    struct TState;
    int m_width, m_height;
    bool m_deep;
    std::unique_ptr<TState> m_state;
};
} // namespace Lens
