// Writes the benchmarks' photo-like test picture, in the type its name says:
//   make_photo FILE WIDTH HEIGHT [16]
// .ppm, .png, .jpg by Qt (JPEG at quality 92); .heic and .avif by libheif, .webp by libwebp,
// .tif by libtiff (Deflate; 16 bits a channel with "16", with noise below 8 bits), .dng as a
// camera's 16-bit mosaic of the picture.
#include "common.h"
#include "samples.h"

#include <QCoreApplication>
#include <QImageWriter>

namespace
{
bool writeBytes(const QString &name, const QByteArray &bytes)
{
    QFile f(name);
    return !bytes.isEmpty() && f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4 && argc != 5)
        return 2;
    const QString name = QString::fromLocal8Bit(argv[1]);
    const QImage picture = photoLike(atoi(argv[2]), atoi(argv[3]));
    const bool deep = argc == 5 && QByteArray(argv[4]) == "16";
    const QString type = name.section(QLatin1Char('.'), -1).toLower();
    if (type == "heic" || type == "avif") {
        Samples::HeifOptions o;
        o.Avif = type == "avif";
        return writeBytes(name, Samples::Heif(deepOf(picture), o)) ? 0 : 1;
    }
    if (type == "webp")
        return writeBytes(name, Samples::Webp(picture.convertToFormat(QImage::Format_ARGB32), false,
                                              {}, {}, {}))
                   ? 0
                   : 1;
    if (type == "tif" || type == "tiff") {
        Samples::TiffOptions o;
        o.Bits = deep ? 16 : 8;
        return Samples::WriteTiff(name, deepOf(picture), o) ? 0 : 1;
    }
    if (type == "dng")
        return writeBytes(name, Samples::Dng(deepOf(picture))) ? 0 : 1;
    QImageWriter writer(name);
    writer.setQuality(92);
    return writer.write(picture) ? 0 : 1;
}
