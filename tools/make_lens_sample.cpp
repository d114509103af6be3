// Writes a grid as a kit lens photographs it at its widest: bowed by its distortion, its corners
// darkened, its colours fringed, as lensfun's own model of the lens makes them, with EXIF naming
// the camera and the lens. For the README's before-and-after picture of lens correction.
//   make_lens_sample OUT.jpg
#include "core/bitmap.h"
#include "core/metadata.h"
#include "core/srgb.h"

#include <QCoreApplication>
#include <QImage>

#include <exiv2/exiv2.hpp>
#include <lensfun/lensfun.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: make_lens_sample OUT.jpg\n", stderr);
        return 2;
    }
    const char *make = "Canon", *model = "Canon EOS 550D",
               *lensName = "Canon EF-S 18-55mm f/3.5-5.6 IS";
    lfDatabase db;
    db.LoadDirectory("/usr/share/lensfun/version_1");
    const lfCamera **cameras = db.FindCameras(make, model);
    const lfLens **lenses = cameras ? db.FindLenses(cameras[0], nullptr, lensName) : nullptr;
    if (!lenses) {
        std::fputs("make_lens_sample: the lens is not in the lens database\n", stderr);
        return 1;
    }
    const int W = 1200, H = 800;
    QImage scene(W, H, QImage::Format_RGB32);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool line = (x + 40) % 100 < 4 || (y + 50) % 100 < 4;
            scene.setPixel(x, y, line ? qRgb(30, 30, 30) : qRgb(215, 215, 210));
        }
    lfModifier m(lenses[0], cameras[0]->CropFactor, W, H);
    m.Initialize(lenses[0], LF_PF_F32, 18, 3.5f, 1000, 1, LF_RECTILINEAR,
                 LF_MODIFY_TCA | LF_MODIFY_DISTORTION | LF_MODIFY_VIGNETTING, true);
    QImage photo(W, H, QImage::Format_ARGB32_Premultiplied);
    std::vector<float> where(std::size_t(W) * 6), row(std::size_t(W) * 3);
    for (int y = 0; y < H; ++y) {
        m.ApplySubpixelGeometryDistortion(0, float(y), W, 1, where.data());
        for (int x = 0; x < W; ++x)
            for (int k = 0; k < 3; ++k) {
                const float sx = std::clamp(where[std::size_t(x) * 6 + 2 * k], 0.0f, float(W - 1));
                const float sy =
                    std::clamp(where[std::size_t(x) * 6 + 2 * k + 1], 0.0f, float(H - 1));
                const QRgb c = scene.pixel(int(sx + 0.5f), int(sy + 0.5f));
                const int v = k == 0 ? qRed(c) : k == 1 ? qGreen(c) : qBlue(c);
                row[std::size_t(x) * 3 + std::size_t(k)] = float(Srgb::ToLinear(v / 255.0));
            }
        m.ApplyColorModification(row.data(), 0, float(y), W, 1, LF_CR_3(RED, GREEN, BLUE),
                                 W * 3 * int(sizeof(float)));
        for (int x = 0; x < W; ++x) {
            auto level = [&](int k) {
                return int(
                    std::lround(Srgb::FromLinear(row[std::size_t(x) * 3 + std::size_t(k)]) * 255));
            };
            photo.setPixel(x, y, qRgb(level(0), level(1), level(2)));
        }
    }
    lf_free(lenses);
    lf_free(cameras);
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = make;
    exif["Exif.Image.Model"] = model;
    exif["Exif.Photo.LensModel"] = lensName;
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(18, 1);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(35, 10);
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exif);
    QStringList warnings;
    const TPhotoMetadata metadata = TPhotoMetadata::FromParts(
        QByteArray(reinterpret_cast<const char *>(blob.data()), qsizetype(blob.size())), {}, {},
        &warnings);
    BitmapCodecs::SaveOptions options;
    options.Metadata = &metadata;
    options.Existing = FileWriter::Existing::Replace;
    try {
        BitmapCodecs::Encode(photo, QString::fromLocal8Bit(argv[1]), options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_lens_sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
