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

QImage Correct(const QImage &picture, const TProfile &p)
{
    if (picture.isNull() || !p.Model)
        return picture;
    const auto *lens = static_cast<const lfLens *>(p.Model);
    const int W = picture.width(), H = picture.height();
    const bool deep = picture.depth() == 64;
    const QImage in = picture.convertToFormat(deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    // The picture in linear light, three floats a pixel, and its alpha.
    const std::array<float, 256> &linear8 = LinearLight::FromLevel8();
    const std::vector<float> &linear16 = LinearLight::FromLevel16();
    std::vector<float> rgb(std::size_t(W) * std::size_t(H) * 3),
        alpha(std::size_t(W) * std::size_t(H));
    TParallel::ForBlocks(0, H - 1, 16, [&](int first, int last) {
        for (int y = first; y <= last; ++y)
            for (int x = 0; x < W; ++x) {
                const std::size_t i = std::size_t(y) * std::size_t(W) + std::size_t(x);
                if (deep) {
                    const QRgba64 v = reinterpret_cast<const QRgba64 *>(in.constScanLine(y))[x];
                    rgb[i * 3] = linear16[v.red()], rgb[i * 3 + 1] = linear16[v.green()],
                            rgb[i * 3 + 2] = linear16[v.blue()];
                    alpha[i] = v.alpha() / 65535.0f;
                } else {
                    const QRgb v = reinterpret_cast<const QRgb *>(in.constScanLine(y))[x];
                    rgb[i * 3] = linear8[qRed(v)], rgb[i * 3 + 1] = linear8[qGreen(v)],
                            rgb[i * 3 + 2] = linear8[qBlue(v)];
                    alpha[i] = qAlpha(v) / 255.0f;
                }
            }
    });
    // Vignetting first, on the picture as taken; then where each pixel of the corrected
    // picture comes from, for each colour apart, scaled to leave no empty corner.
    lfModifier modifier(lens, float(p.Crop), W, H);
    modifier.Initialize(
        lens, LF_PF_F32, float(p.Focal), float(p.Aperture), 1000, 0, LF_RECTILINEAR,
        LF_MODIFY_TCA | LF_MODIFY_VIGNETTING | LF_MODIFY_DISTORTION | LF_MODIFY_SCALE, false);
    TParallel::ForBlocks(0, H - 1, 16, [&](int first, int last) {
        for (int y = first; y <= last; ++y)
            modifier.ApplyColorModification(rgb.data() + std::size_t(y) * std::size_t(W) * 3, 0,
                                            float(y), W, 1, LF_CR_3(RED, GREEN, BLUE),
                                            W * 3 * int(sizeof(float)));
    });
    QImage out(W, H, deep ? QImage::Format_RGBA64 : QImage::Format_ARGB32);
    auto sample = [&](const float *plane, int stride, int k, float x, float y) {
        x = std::clamp(x, 0.0f, float(W - 1));
        y = std::clamp(y, 0.0f, float(H - 1));
        const int x0 = std::min(int(x), std::max(W - 2, 0)),
                  y0 = std::min(int(y), std::max(H - 2, 0));
        const int x1 = std::min(x0 + 1, W - 1), y1 = std::min(y0 + 1, H - 1);
        const float fx = x - float(x0), fy = y - float(y0);
        auto at = [&](int xx, int yy) {
            return plane[(std::size_t(yy) * std::size_t(W) + std::size_t(xx)) *
                             std::size_t(stride) +
                         std::size_t(k)];
        };
        return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) +
               (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
    };
    const LinearLight::TEncode &encode = deep ? LinearLight::Encode16() : LinearLight::Encode8();
    const float top = deep ? 65535 : 255;
    uchar *bits = out.bits(); // once: rows written from several threads
    const qsizetype pitch = out.bytesPerLine();
    TParallel::ForBlocks(0, H - 1, 8, [&](int first, int last) {
        std::vector<float> where(std::size_t(W) * 6);
        for (int y = first; y <= last; ++y) {
            modifier.ApplySubpixelGeometryDistortion(0, float(y), W, 1, where.data());
            for (int x = 0; x < W; ++x) {
                const float *w = where.data() + std::size_t(x) * 6;
                unsigned c[3];
                for (int k = 0; k < 3; ++k)
                    c[k] = LinearLight::ToLevel(
                        encode(sample(rgb.data(), 3, k, w[2 * k], w[2 * k + 1])), top);
                const unsigned a =
                    LinearLight::ToLevel(sample(alpha.data(), 1, 0, w[2], w[3]), top);
                if (deep)
                    reinterpret_cast<QRgba64 *>(bits + y * pitch)[x] = QRgba64::fromRgba64(
                        quint16(c[0]), quint16(c[1]), quint16(c[2]), quint16(a));
                else
                    reinterpret_cast<QRgb *>(bits + y * pitch)[x] =
                        qRgba(int(c[0]), int(c[1]), int(c[2]), int(a));
            }
        }
    });
    return out.convertToFormat(picture.format());
}
} // namespace Lens
