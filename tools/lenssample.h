#pragma once
// A kit lens at its widest as lensfun's own model of it photographs a scene: bowed by its
// distortion, its colours fringed, its corners darkened; and EXIF naming the camera and the
// lens. For the lens correction's tests and the README's picture of it.

#include "core/metadata.h"
#include "core/srgb.h"

#include <QImage>

#include <exiv2/exiv2.hpp>
#include <lensfun/lensfun.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace LensSample
{
constexpr const char *Make = "Canon", *Model = "Canon EOS 550D",
                     *LensName = "Canon EF-S 18-55mm f/3.5-5.6 IS";
constexpr double Focal = 18, Aperture = 3.5;

// EXIF naming the camera, the lens (none: no lens named) and the settings.
inline TPhotoMetadata Metadata(const char *lens)
{
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = Make;
    exif["Exif.Image.Model"] = Model;
    if (lens)
        exif["Exif.Photo.LensModel"] = lens;
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(18, 1);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(35, 10);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    QStringList warnings;
    return TPhotoMetadata::FromParts(
        QByteArray(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size())), {}, {},
        &warnings);
}

// The scene as the lens photographs it: for each pixel of the photo, where in the true scene it
// comes from (lensfun's model run the other way), each colour apart; vignetting put on too.
inline QImage ThroughTheLens(const QImage &scene, bool vignette)
{
    lfDatabase db;
    db.LoadDirectory("/usr/share/lensfun/version_1");
    const lfCamera **cameras = db.FindCameras(Make, Model);
    const lfLens **lenses = db.FindLenses(cameras[0], nullptr, LensName);
    const int W = scene.width(), H = scene.height();
    lfModifier m(lenses[0], cameras[0]->CropFactor, W, H);
    m.Initialize(lenses[0], LF_PF_F32, Focal, Aperture, 1000, 1, LF_RECTILINEAR,
                 LF_MODIFY_TCA | LF_MODIFY_DISTORTION | (vignette ? LF_MODIFY_VIGNETTING : 0),
                 true);
    QImage out(W, H, QImage::Format_RGB32);
    std::vector<float> where(std::size_t(W) * 6);
    for (int y = 0; y < H; ++y) {
        m.ApplySubpixelGeometryDistortion(0, float(y), W, 1, where.data());
        std::vector<float> row(std::size_t(W) * 3);
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < 3; ++k) {
                const float sx = std::clamp(where[std::size_t(x) * 6 + 2 * k], 0.0f, float(W - 1));
                const float sy =
                    std::clamp(where[std::size_t(x) * 6 + 2 * k + 1], 0.0f, float(H - 1));
                // Between the scene's pixels, in linear light.
                const int x0 = std::min(int(sx), W - 2), y0 = std::min(int(sy), H - 2);
                const float fx = sx - float(x0), fy = sy - float(y0);
                auto at = [&](int xx, int yy) {
                    const QRgb c = scene.pixel(xx, yy);
                    return float(Srgb::ToLinear((k == 0   ? qRed(c)
                                                 : k == 1 ? qGreen(c)
                                                          : qBlue(c)) /
                                                255.0));
                };
                row[std::size_t(x) * 3 + std::size_t(k)] =
                    (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
                    (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
            }
        if (vignette)
            m.ApplyColorModification(row.data(), 0, float(y), W, 1, LF_CR_3(RED, GREEN, BLUE),
                                     W * 3 * int(sizeof(float)));
        for (int x = 0; x < W; ++x) {
            auto level = [&](int k) {
                return int(
                    std::lround(Srgb::FromLinear(row[std::size_t(x) * 3 + std::size_t(k)]) * 255));
            };
            out.setPixel(x, y, qRgb(level(0), level(1), level(2)));
        }
    }
    lf_free(lenses);
    lf_free(cameras);
    return out;
}
} // namespace LensSample
