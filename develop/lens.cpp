#include "develop/lens.h"

#include "operations/linearlight.h"

#include "core/threading.h"

#include <QFileInfo>

#include <lensfun/lensfun.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace Lens
{
namespace LinearLight = Operations::LinearLight;

namespace
{
// The folders the database is kept in, updates (lensfun-update-data's) first.
const char *const Folders[] = {"/var/lib/lensfun-updates/version_1", "/usr/share/lensfun/version_1",
                               "/usr/local/share/lensfun/version_1"};

// The database, read once from where the system keeps it (lensfun's own search, which loses
// a little memory each time, only where none of those folders is there).
const lfDatabase *database()
{
    static const lfDatabase *db = [] {
        auto *d = new lfDatabase;
        bool loaded = false;
        for (const char *folder : Folders)
            if (QFileInfo(QString::fromLatin1(folder)).isDir() && d->LoadDirectory(folder)) {
                loaded = true;
                break; // an update holds the whole database
            }
        if (!loaded && d->Load() != LF_NO_ERROR) {
            delete d;
            return static_cast<lfDatabase *>(nullptr);
        }
        return d;
    }();
    return db;
}

// The most likely of what the database found (its first), its list let go.
template <typename T> const T *first(const T **found)
{
    const T *best = found ? found[0] : nullptr;
    lf_free(found);
    return best;
}

} // namespace

std::shared_ptr<const TProfile> Find(const TPhotoMetadata &m, const QString &lensModel,
                                     QString *why)
{
    const lfDatabase *db = database();
    if (!db) {
        *why = QStringLiteral("the lens database cannot be read");
        return nullptr;
    }
    const QString make = m.ExifText("Exif.Image.Make"), model = m.ExifText("Exif.Image.Model");
    const QString lens = !lensModel.isEmpty() ? lensModel : m.ExifText("Exif.Photo.LensModel");
    const double focal = m.ExifNumber("Exif.Photo.FocalLength");
    const double aperture = m.ExifNumber("Exif.Photo.FNumber");
    if (make.isEmpty() || model.isEmpty()) {
        *why = QStringLiteral("its EXIF names no camera");
        return nullptr;
    }
    const lfCamera *camera =
        first(db->FindCameras(make.toUtf8().constData(), model.toUtf8().constData()));
    if (!camera) {
        *why = QString("the camera %1 %2 is not in the lens database").arg(make, model);
        return nullptr;
    }
    if (lens.isEmpty()) {
        *why = QStringLiteral("its EXIF names no lens");
        return nullptr;
    }
    const lfLens *found = first(db->FindLenses(camera, nullptr, lens.toUtf8().constData()));
    if (!found) {
        *why = QString("not in the lens database (%1)").arg(lens);
        return nullptr;
    }
    if (focal <= 0) {
        *why = QStringLiteral("its EXIF gives no focal length");
        return nullptr;
    }
    auto p = std::make_shared<TProfile>();
    p->Camera = QString::fromUtf8(lf_mlstr_get(camera->Model));
    p->Lens = QString::fromUtf8(lf_mlstr_get(found->Model));
    p->Focal = focal;
    p->Aperture = aperture > 0 ? aperture : found->MinAperture;
    p->Crop = camera->CropFactor;
    p->Model = found;
    return p;
}

// The picture's rows in linear light, each its three floats a pixel and then its alpha (16
// bytes a pixel), the vignetting corrected; and the rows of the corrected picture made from
// them, each colour from where the lens put it, scaled to leave no empty corner.
struct TCorrector::TState {
    lfModifier Modifier;
    TState(const lfLens *lens, const TProfile &p, int W, int H)
        : Modifier(lens, float(p.Crop), W, H)
    {
        Modifier.Initialize(
            lens, LF_PF_F32, float(p.Focal), float(p.Aperture), 1000, 0, LF_RECTILINEAR,
            LF_MODIFY_TCA | LF_MODIFY_VIGNETTING | LF_MODIFY_DISTORTION | LF_MODIFY_SCALE, false);
    }
};

TCorrector::TCorrector(const TProfile &profile, QSize size, bool deep)
    : m_width(size.width()), m_height(size.height()), m_deep(deep),
      m_state(std::make_unique<TState>(static_cast<const lfLens *>(profile.Model), profile,
                                       size.width(), size.height()))
{
}

TCorrector::~TCorrector() = default;

void TCorrector::Linear(const uchar *row, int y, float *out) const
{
    const int W = m_width;
    const std::array<float, 256> &linear8 = LinearLight::FromLevel8();
    const std::vector<float> &linear16 = LinearLight::FromLevel16();
    float *alpha = out + std::size_t(W) * 3;
    for (int x = 0; x < W; ++x) {
        if (m_deep) {
            const QRgba64 v = reinterpret_cast<const QRgba64 *>(row)[x];
            out[x * 3] = linear16[v.red()], out[x * 3 + 1] = linear16[v.green()],
                    out[x * 3 + 2] = linear16[v.blue()];
            alpha[x] = v.alpha() / 65535.0f;
        } else {
            const QRgb v = reinterpret_cast<const QRgb *>(row)[x];
            out[x * 3] = linear8[qRed(v)], out[x * 3 + 1] = linear8[qGreen(v)],
                    out[x * 3 + 2] = linear8[qBlue(v)];
            alpha[x] = qAlpha(v) / 255.0f;
        }
    }
    // Vignetting first, on the picture as taken.
    m_state->Modifier.ApplyColorModification(out, 0, float(y), W, 1, LF_CR_3(RED, GREEN, BLUE),
                                             W * 3 * int(sizeof(float)));
}

void TCorrector::Places(int y, float *where) const
{
    // Always from the row's first pixel: lensfun steps along the row.
    m_state->Modifier.ApplySubpixelGeometryDistortion(0, float(y), m_width, 1, where);
}

std::pair<int, int> TCorrector::RowsRead(int first, int last) const
{
    std::vector<float> where(std::size_t(m_width) * 6);
    float low = float(m_height), high = 0;
    // The distortion moves a column's rows in order: a band's first and last rows reach
    // furthest.
    for (const int y : {first, last}) {
        Places(y, where.data());
        for (std::size_t i = 1; i < where.size(); i += 2)
            low = std::min(low, where[i]), high = std::max(high, where[i]);
    }
    const int lo = int(std::floor(std::clamp(low, 0.0f, float(m_height - 1)))) - 1;
    const int hi = int(std::floor(std::clamp(high, 0.0f, float(m_height - 1)))) + 2;
    return {std::clamp(lo, 0, m_height - 1), std::clamp(hi, 0, m_height - 1)};
}

void TCorrector::Row(const float *const *rows, std::pair<int, int> held, const float *where, int x0,
                     int x1, uchar *out) const
{
    const int W = m_width, H = m_height;
    // Bilinear, the picture's edge standing in for what lies beyond.
    auto sample = [&](int k, float x, float y) {
        x = std::clamp(x, 0.0f, float(W - 1));
        y = std::clamp(y, 0.0f, float(H - 1));
        const int xa = std::min(int(x), std::max(W - 2, 0)),
                  ya = std::min(int(y), std::max(H - 2, 0));
        const int xb = std::min(xa + 1, W - 1), yb = std::min(ya + 1, H - 1);
        const float fx = x - float(xa), fy = y - float(ya);
        // k 0…2 a colour, 3 the alpha (after the row's colours).
        // Never a row not held (none lies beyond those RowsRead() gives).
        auto at = [&](int xx, int yy) {
            yy = std::clamp(yy, held.first, held.second);
            return k < 3 ? rows[yy][std::size_t(xx) * 3 + std::size_t(k)]
                         : rows[yy][std::size_t(W) * 3 + std::size_t(xx)];
        };
        return (at(xa, ya) * (1 - fx) + at(xb, ya) * fx) * (1 - fy) +
               (at(xa, yb) * (1 - fx) + at(xb, yb) * fx) * fy;
    };
    const LinearLight::TEncode &encode = m_deep ? LinearLight::Encode16() : LinearLight::Encode8();
    const float top = m_deep ? 65535 : 255;
    for (int x = x0; x < x1; ++x) {
        const float *w = where + std::size_t(x) * 6;
        unsigned c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = LinearLight::ToLevel(encode(sample(k, w[2 * k], w[2 * k + 1])), top);
        const unsigned a = LinearLight::ToLevel(sample(3, w[2], w[3]), top);
        if (m_deep)
            reinterpret_cast<QRgba64 *>(out)[x - x0] =
                QRgba64::fromRgba64(quint16(c[0]), quint16(c[1]), quint16(c[2]), quint16(a));
        else
            reinterpret_cast<QRgb *>(out)[x - x0] = qRgba(int(c[0]), int(c[1]), int(c[2]), int(a));
    }
}

namespace
{
// The part `part` of the picture corrected by `corrector` (made for it), from the picture's
// rows [lo, hi] (those it reads).
QImage corrected(const QImage &picture, const TCorrector &corrector, const QRect &part, int lo,
                 int hi)
{
    const int W = picture.width(), H = picture.height();
    const bool deep = picture.depth() == 64;
    const QImage in = (lo == 0 && hi == H - 1 ? picture : picture.copy(0, lo, W, hi - lo + 1))
                          .convertToFormat(deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    // Those rows in linear light, four floats a pixel.
    const std::size_t line = std::size_t(W) * 4;
    std::vector<float> linear(line * std::size_t(hi - lo + 1));
    std::vector<const float *> rows(static_cast<std::size_t>(H));
    for (int y = lo; y <= hi; ++y)
        rows[std::size_t(y)] = linear.data() + std::size_t(y - lo) * line;
    TParallel::ForBlocks(lo, hi, 16, [&](int first, int last) {
        for (int y = first; y <= last; ++y)
            corrector.Linear(in.constScanLine(y - lo), y,
                             linear.data() + std::size_t(y - lo) * line);
    });
    QImage out(part.size(), deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    uchar *bits = out.bits(); // once: rows written from several threads
    const qsizetype pitch = out.bytesPerLine();
    TParallel::ForBlocks(part.top(), part.bottom(), 8, [&](int first, int last) {
        std::vector<float> where(std::size_t(W) * 6);
        for (int y = first; y <= last; ++y) {
            corrector.Places(y, where.data());
            corrector.Row(rows.data(), {lo, hi}, where.data(), part.left(), part.right() + 1,
                          bits + (y - part.top()) * pitch);
        }
    });
    return out.convertToFormat(picture.format());
}
} // namespace

QImage Correct(const QImage &picture, const TProfile &p)
{
    if (picture.isNull() || !p.Model)
        return picture;
    const TCorrector corrector(p, picture.size(), picture.depth() == 64);
    return corrected(picture, corrector, picture.rect(), 0, picture.height() - 1);
}

QImage CorrectPart(const QImage &picture, const TProfile &p, const QRect &area)
{
    const QRect part = area & picture.rect();
    if (picture.isNull() || !p.Model || part.isEmpty())
        return picture.copy(part);
    const TCorrector corrector(p, picture.size(), picture.depth() == 64);
    const auto [lo, hi] = corrector.RowsRead(part.top(), part.bottom());
    return corrected(picture, corrector, part, lo, hi);
}
} // namespace Lens
