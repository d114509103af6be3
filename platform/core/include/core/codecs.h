#pragma once
// The picture formats this program reads and writes itself: JPEG (libjpeg-turbo) and PNG
// (libspng to read, our own writer over libdeflate to write). Decoders treat any sign of
// damage as a failure; encoders return the whole file in memory, so that nothing reaches
// the disk before it is complete.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

namespace Codecs
{
// A failure of a codec; the text says what is wrong with the data, without a file name.
struct Failure {
    QString Reason;
};

// Called with the size a file's header claims, before any pixel memory is taken; throws to
// refuse it.
using SizeCheck = std::function<void(int width, int height)>;

struct Decoded {
    QImage Image; // ARGB32 (straight) with alpha, else premultiplied; not yet turned upright
    bool HasAlpha = false;
    QByteArray IccProfile; // a JPEG's profile, as its decoder reassembles it
    QStringList Warnings;  // what of the file's extras could not be read
};

bool IsJpeg(const QByteArray &data);
bool IsPng(const QByteArray &data);

// Both throw Failure. A PNG is best given as PngChunks::Split's Pixels, whose structure has
// been checked.
Decoded DecodeJpeg(const QByteArray &data, const SizeCheck &check);
Decoded DecodePng(const QByteArray &data, const SizeCheck &check);
// A JPEG's ICC profile (empty when it has none). Throws Failure.
QByteArray JpegIccProfile(const QByteArray &data);

// image: opaque RGB32 (or premultiplied pixels whose alpha is ignored). Throws Failure.
QByteArray EncodeJpeg(const QImage &image, int quality, const QByteArray &iccProfile);
// image: ARGB32 (straight), ARGB32 premultiplied or RGB32; alpha written when withAlpha.
// Throws Failure.
QByteArray EncodePng(const QImage &image, bool withAlpha, const QByteArray &iccProfile);

// Fresh pixels for a picture of w × h (null when memory runs out).
QImage NewPicture(int w, int h, QImage::Format format = QImage::Format_ARGB32_Premultiplied);
} // namespace Codecs
