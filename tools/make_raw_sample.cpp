// Writes a camera RAW (a DNG, as the tests' sensor makes one) of a photo shown brighter than
// the sensor holds: where the green clips, red and blue, weaker on the sensor and made up by
// the white balance, do not; for the README's picture of RAW highlights.
//   make_raw_sample IN.png OUT.dng EXPOSURE
#include "samples.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: make_raw_sample IN.png OUT.dng EXPOSURE\n", stderr);
        return 2;
    }
    const QImage photo =
        QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
    if (photo.isNull()) {
        std::fprintf(stderr, "make_raw_sample: cannot read %s\n", argv[1]);
        return 1;
    }
    const double exposure = std::atof(argv[3]);
    // The sensor's response to each channel (the white balance as shot undoes it).
    const double response[3] = {0.5, 1.0, 1.0 / 3};
    auto linear = [](int v) {
        const double c = v / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    QImage sensor(photo.size(), QImage::Format_RGBA64);
    for (int y = 0; y < photo.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(photo.constScanLine(y));
        auto *out = reinterpret_cast<quint16 *>(sensor.scanLine(y));
        for (int x = 0; x < photo.width(); ++x) {
            const int channel[3] = {qRed(in[x]), qGreen(in[x]), qBlue(in[x])};
            for (int c = 0; c < 3; ++c)
                out[4 * x + c] = quint16(std::lround(
                    std::clamp(linear(channel[c]) * exposure * response[c], 0.0, 1.0) * 65535));
            out[4 * x + 3] = 65535;
        }
    }
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(Samples::Dng(sensor, 1, "Lutcam", {1, 2, 1, 1, 1, 3})) < 0) {
        std::fprintf(stderr, "make_raw_sample: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
