// Writes a grid as a kit lens photographs it at its widest (lenssample.h: lensfun's own model
// of the lens, EXIF naming camera and lens), for the README's picture of lens correction.
//   make_lens_sample OUT.jpg
#include "lenssample.h"

#include "core/bitmap.h"

#include <QCoreApplication>
#include <QImage>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: make_lens_sample OUT.jpg\n", stderr);
        return 2;
    }
    const int W = 1200, H = 800;
    QImage scene(W, H, QImage::Format_RGB32);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool line = (x + 40) % 100 < 4 || (y + 50) % 100 < 4;
            scene.setPixel(x, y, line ? qRgb(30, 30, 30) : qRgb(215, 215, 210));
        }
    const TPhotoMetadata metadata = LensSample::Metadata(LensSample::LensName);
    BitmapCodecs::SaveOptions options;
    options.Metadata = &metadata;
    options.Existing = FileWriter::Existing::Replace;
    try {
        BitmapCodecs::Encode(LensSample::ThroughTheLens(scene, true)
                                 .convertToFormat(QImage::Format_ARGB32_Premultiplied),
                             QString::fromLocal8Bit(argv[1]), options);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "make_lens_sample: %s\n", e.what());
        return 1;
    }
    return 0;
}
