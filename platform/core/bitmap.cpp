#include "core/bitmap.h"

#include "core/codecs.h"
#include "core/pngchunks.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QTransform>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>

// Full-resolution pictures live in memory the kernel may back with 2 MB pages: first
// touches of a fresh 100 MB buffer in 4 kB pages cost more than the work done on it.
// Smaller ones come from the heap, which reuses memory already touched.
QImage Codecs::NewPicture(int w, int h, QImage::Format format)
{
    const qsizetype bpl = qsizetype(w) * 4;
    const std::size_t bytes = std::size_t(bpl) * std::size_t(h);
    constexpr std::size_t hugePage = std::size_t(2) << 20;
    if (bytes < 16 * hugePage)
        return QImage(w, h, format);
    const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    void *memory = std::aligned_alloc(hugePage, rounded);
    if (!memory)
        return QImage();
#ifdef MADV_HUGEPAGE
    madvise(memory, rounded, MADV_HUGEPAGE);
#endif
    return QImage(static_cast<uchar *>(memory), w, h, bpl, format, std::free, memory);
}

namespace
{
constexpr QImage::Format PixelFormat = QImage::Format_ARGB32_Premultiplied;
constexpr QImage::Format StraightFormat = QImage::Format_ARGB32;

// A private copy of a picture's pixels, for writing.
QImage deepCopy(const QImage &image)
{
    QImage copy = Codecs::NewPicture(image.width(), image.height(), image.format());
    if (copy.isNull())
        return copy;
    const qsizetype line = qsizetype(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(copy.scanLine(y), image.constScanLine(y), std::size_t(line));
    copy.setDevicePixelRatio(image.devicePixelRatio());
    return copy;
}

QString nativeName(const QString &fileName)
{
    return QDir::toNativeSeparators(fileName);
}

QByteArray formatFor(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("png"))
        return "png";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "jpeg";
    if (suffix == QLatin1String("ppm"))
        return "ppm";
    return {};
}

bool isOpaque(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<const TAlphaColor *>(image.constScanLine(y));
        TAlphaColor all = 0xFF000000u;
        for (int x = 0; x < image.width(); ++x)
            all &= line[x];
        if ((all & 0xFF000000u) != 0xFF000000u)
            return false;
    }
    return true;
}

// Turns decoded pixels upright by their EXIF orientation (1 to 8): mirrors first, then a
// quarter turn, as the EXIF values are defined.
QImage upright(QImage image, int orientation)
{
    const bool mirror =
        orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool flip = orientation == 3 || orientation == 4 || orientation == 5 || orientation == 8;
    const bool quarter = orientation >= 5;
    if (mirror || flip)
        image = image.mirrored(mirror, flip);
    if (quarter)
        image = image.transformed(QTransform().rotate(90));
    return image;
}

QImage decodeOther(const QByteArray &data, const QString &name, const Codecs::SizeCheck &check)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid())
        check(size.width(), size.height());
    QImage image = reader.read();
    if (image.isNull()) {
        const QString reason = reader.error() == QImageReader::UnsupportedFormatError
                                   ? QStringLiteral("not a picture this program can read")
                                   : reader.errorString();
        throw Exception(QStringLiteral("Cannot load %1: %2").arg(name, reason));
    }
    return image;
}

// What a name given as a picture is, when it is not a file that can be read.
QString notAFile(const QString &fileName)
{
    struct stat st;
    const QByteArray path = QFile::encodeName(fileName);
    if (::stat(path.constData(), &st) != 0) {
        if (errno == ENOENT && ::lstat(path.constData(), &st) == 0)
            return QStringLiteral("it is a link to a file that does not exist");
        if (errno == ENOENT || errno == ENOTDIR)
            return QStringLiteral("the file does not exist");
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("it is a folder, not a file");
    if (S_ISFIFO(st.st_mode))
        return QStringLiteral("it is a pipe (FIFO), not a file");
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return QStringLiteral("it is a device, not a file");
    if (S_ISSOCK(st.st_mode))
        return QStringLiteral("it is a socket, not a file");
    return {};
}
} // namespace

std::function<void()> &BitmapCodecs::BeforeCommit = FileWriter::Hooks::BeforeCommit;

void BitmapCodecs::Configure()
{
    QImageReader::setAllocationLimit(MaxImageMegabytes);
    MetadataLibrary::Initialise();
#ifdef M_MMAP_THRESHOLD
    // View-sized pictures (a few MB) are made and dropped at every look change and turn.
    // Served from the heap they reuse memory already touched; fresh mappings each time would
    // cost a page fault per 4 kB.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

BitmapCodecs::Photo BitmapCodecs::DecodePhoto(const QByteArray &data, const QString &name,
                                              const Admission &admit)
{
    static const bool configured = (Configure(), true);
    Q_UNUSED(configured);
    if (data.isEmpty())
        throw Exception(QStringLiteral("Cannot load %1: the file is empty").arg(name));
    const bool jpeg = Codecs::IsJpeg(data), png = Codecs::IsPng(data);
    qint64 metadataBytes = 0;
    const auto check = [&](int w, int h) {
        if (w <= 0 || h <= 0)
            throw Codecs::Failure{QStringLiteral("the picture has no pixels")};
        const qint64 pixels = qint64(w) * h;
        if (pixels * 4 > qint64(MaxImageMegabytes) << 20)
            throw Codecs::Failure{
                QStringLiteral("the picture is %1 × %2 pixels, more than this program can hold "
                               "(%3 megapixels)")
                    .arg(w)
                    .arg(h)
                    .arg((qint64(MaxImageMegabytes) << 20) / 4 / 1000000)};
        if (admit)
            admit(w, h, metadataBytes);
    };
    Photo photo;
    bool hasAlpha = false;
    try {
        if (jpeg) {
            Codecs::Decoded decoded = Codecs::DecodeJpeg(data, check);
            photo.Image = std::move(decoded.Image);
            hasAlpha = decoded.HasAlpha;
            photo.MetadataWarnings = decoded.Warnings;
            photo.Metadata =
                TPhotoMetadata::ReadJpeg(data, decoded.IccProfile, &photo.MetadataWarnings);
        } else if (png) {
            // Text and profile chunks are checked and bounded before anything is inflated
            // for good; what they hold is charged with the pixels.
            PngChunks::Parts parts = PngChunks::Split(data);
            metadataBytes = parts.MetadataBytes;
            photo.MetadataWarnings = parts.Warnings;
            Codecs::Decoded decoded = Codecs::DecodePng(parts.Pixels, check);
            parts.Pixels = QByteArray();
            photo.Image = std::move(decoded.Image);
            hasAlpha = decoded.HasAlpha;
            photo.Metadata = TPhotoMetadata::ReadPng(parts.Metadata, &photo.MetadataWarnings);
        } else {
            photo.Image = decodeOther(data, name, check);
            hasAlpha = photo.Image.hasAlphaChannel();
        }
    } catch (const Codecs::Failure &f) {
        throw Exception(QStringLiteral("Cannot load %1: %2").arg(name, f.Reason));
    }
    photo.Metadata.SetHadAlpha(hasAlpha);
    if (jpeg || png)
        photo.Image = upright(std::move(photo.Image), photo.Metadata.Orientation());
    photo.Image.convertTo(hasAlpha ? StraightFormat : PixelFormat);
    photo.Image.setDevicePixelRatio(1.0);
    return photo;
}

BitmapCodecs::Photo BitmapCodecs::DecodePhoto(const QString &fileName, const Admission &admit)
{
    const QString name = nativeName(fileName);
    if (!QFileInfo(fileName).isFile()) {
        const QString what = notAFile(fileName);
        throw Exception(QStringLiteral("Cannot load %1: %2")
                            .arg(name, what.isEmpty() ? QStringLiteral("not a file") : what));
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot load %1: %2").arg(name, file.errorString()));
    // The type by its first bytes, before the whole file is read: a large file that is no
    // picture costs nothing.
    const QByteArray head = file.peek(16);
    if (head.isEmpty() && file.size() == 0)
        throw Exception(QStringLiteral("Cannot load %1: the file is empty").arg(name));
    if (!Codecs::IsJpeg(head) && !Codecs::IsPng(head) && QImageReader::imageFormat(&file).isEmpty())
        throw Exception(
            QStringLiteral("Cannot load %1: not a picture this program can read").arg(name));
    return DecodePhoto(file.readAll(), name, admit);
}

QImage BitmapCodecs::Decode(const QString &fileName)
{
    return DecodePhoto(fileName).Image;
}

QImage BitmapCodecs::Decode(QIODevice &device, const QString &name)
{
    return DecodePhoto(device.readAll(), name).Image;
}

bool BitmapCodecs::CanEncode(const QString &fileName)
{
    return !formatFor(fileName).isEmpty();
}

void BitmapCodecs::Encode(const QImage &image, const QString &fileName, const SaveOptions &options)
{
    const QString name = nativeName(fileName);
    const QByteArray format = formatFor(fileName);
    if (format.isEmpty())
        throw Exception(
            QStringLiteral("Cannot save %1: the name must end in .png, .jpg or .ppm").arg(name));
    if (image.isNull())
        throw Exception(QStringLiteral("Cannot save %1: the picture has no pixels").arg(name));
    QImage pixels = image;
    if (pixels.format() != PixelFormat && pixels.format() != QImage::Format_RGB32 &&
        pixels.format() != StraightFormat)
        pixels = pixels.convertToFormat(PixelFormat);
    pixels.setDevicePixelRatio(1.0);
    const bool opaque = pixels.format() == QImage::Format_RGB32 || isOpaque(pixels);
    const TPhotoMetadata *meta = options.Metadata;
    const QByteArray icc = meta ? meta->IccProfile() : QByteArray();

    QByteArray bytes;
    try {
        if (format == "png") {
            bytes = Codecs::EncodePng(pixels, !opaque || (meta && meta->HadAlpha()), icc);
        } else if (format == "jpeg") {
            // No alpha in a JPEG: translucent pixels are written as they show over black.
            bytes = Codecs::EncodeJpeg(
                pixels.format() == StraightFormat ? pixels.convertToFormat(PixelFormat) : pixels,
                options.JpegQuality, icc);
        } else {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QImageWriter writer(&buffer, format);
            if (!writer.write(pixels.convertToFormat(QImage::Format_RGB32)))
                throw Codecs::Failure{writer.errorString()};
        }
        if (meta && format != "ppm")
            bytes = meta->WriteInto(bytes, pixels.size(), options.Warnings);
    } catch (const Codecs::Failure &f) {
        throw Exception(QStringLiteral("Cannot save %1: %2").arg(name, f.Reason));
    }
    FileWriter::WriteAtomically(fileName, bytes, options.Existing, options.Written);
}

TCanvas::TCanvas(TBitmap &owner) : m_owner(owner) {}

TCanvas::~TCanvas() = default;

bool TCanvas::BeginScene()
{
    if (m_owner.IsEmpty())
        return false;
    if (!m_painter)
        m_painter = std::make_unique<QPainter>(&m_owner.MutableImage());
    return true;
}

void TCanvas::EndScene()
{
    m_painter.reset();
}

void TCanvas::DrawBitmap(const TBitmap &source, const TRectF &srcRect, const TRectF &dstRect,
                         float opacity, bool highSpeed)
{
    if (!m_painter)
        throw Exception(QStringLiteral("Cannot draw into a bitmap without pixels"));
    if (source.IsEmpty())
        throw Exception(QStringLiteral("Cannot draw a bitmap without pixels"));
    const double srcScale = source.BitmapScale();
    const QRect src = QRectF(srcRect.Left * srcScale, srcRect.Top * srcScale,
                             srcRect.Width() * srcScale, srcRect.Height() * srcScale)
                          .toAlignedRect()
                          .intersected(source.Image().rect());
    const QRectF dst(dstRect.Left, dstRect.Top, dstRect.Width(), dstRect.Height());
    const double dstScale = m_owner.BitmapScale();
    const QSize devSize(qMax(1, qRound(dst.width() * dstScale)),
                        qMax(1, qRound(dst.height() * dstScale)));
    QImage part = src == source.Image().rect() ? source.Image() : source.Image().copy(src);
    part.setDevicePixelRatio(1.0);
    if (!highSpeed && part.size() != devSize)
        part = part.scaled(devSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Drawn whole and opaque over a blank picture, the result is the scaled source itself.
    if (m_owner.m_blank && opacity >= 1 && part.size() == m_owner.m_image.size() &&
        dst == QRectF(QPointF(0, 0), m_owner.m_image.deviceIndependentSize())) {
        m_painter.reset();
        part.convertTo(QImage::Format_ARGB32_Premultiplied);
        part.setDevicePixelRatio(dstScale);
        m_owner.m_image = std::move(part);
        m_owner.m_blank = false;
        m_painter = std::make_unique<QPainter>(&m_owner.m_image);
        return;
    }
    m_owner.m_blank = false;
    m_painter->setOpacity(opacity);
    m_painter->setRenderHint(QPainter::SmoothPixmapTransform, !highSpeed);
    m_painter->drawImage(dst, part);
}

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int width, int height)
{
    SetSize(width, height);
}

TBitmap::~TBitmap() = default;

void TBitmap::Assign(const TBitmap *source)
{
    if (!source) {
        m_image = QImage();
        m_metadata.reset();
        m_blank = false;
        return;
    }
    m_image = source->m_image; // shared until either side writes (a write mapping detaches)
    m_scale = source->m_scale;
    m_metadata = source->m_metadata;
    m_blank = source->m_blank;
}

void TBitmap::SetSize(int width, int height)
{
    m_blank = false;
    if (width <= 0 || height <= 0) {
        m_image = QImage();
        return;
    }
    m_image = Codecs::NewPicture(qRound(width * m_scale), qRound(height * m_scale));
    if (m_image.isNull())
        throw Exception(
            QStringLiteral("Out of memory for a bitmap of %1 × %2 pixels").arg(width).arg(height));
    m_image.setDevicePixelRatio(m_scale);
    m_image.fill(Qt::transparent);
    m_blank = true;
}

int TBitmap::Width() const
{
    return m_scale == 1.0 ? m_image.width() : qRound(m_image.width() / m_scale);
}

int TBitmap::Height() const
{
    return m_scale == 1.0 ? m_image.height() : qRound(m_image.height() / m_scale);
}

TRectF TBitmap::GetBoundsF() const
{
    return {0, 0, float(Width()), float(Height())};
}

void TBitmap::SetBitmapScale(double scale)
{
    m_scale = scale > 0 ? scale : 1.0;
    if (!m_image.isNull())
        m_image.setDevicePixelRatio(m_scale);
}

void TBitmap::Rotate(float angle)
{
    if (m_image.isNull())
        return;
    QImage turned = m_image.transformed(QTransform().rotate(angle), Qt::SmoothTransformation);
    turned.convertTo(PixelFormat);
    turned.setDevicePixelRatio(m_scale);
    m_image = std::move(turned);
    m_blank = false;
}

bool TBitmap::Map(TMapAccess access, TBitmapData &data)
{
    if (m_image.isNull())
        return false;
    if (access == TMapAccess::Read)
        m_lock.lockForRead();
    else
        m_lock.lockForWrite();
    ++m_maps;
    data.Access = access;
    data.Width = m_image.width();
    data.Height = m_image.height();
    data.Pitch = m_image.bytesPerLine();
    data.Straight = m_image.format() == StraightFormat;
    if (access != TMapAccess::Read)
        m_blank = false;
    if (access != TMapAccess::Read && !m_image.isDetached()) {
        QImage copy = deepCopy(m_image); // a write mapping takes a private copy
        if (copy.isNull()) {
            --m_maps;
            m_lock.unlock();
            return false;
        }
        m_image = std::move(copy);
    }
    data.Data =
        access == TMapAccess::Read ? const_cast<uchar *>(m_image.constBits()) : m_image.bits();
    return true;
}

void TBitmap::Unmap(TBitmapData &data)
{
    if (!data.Data)
        return;
    data.Data = nullptr;
    --m_maps;
    m_lock.unlock();
}

void TBitmap::LoadFromStream(QIODevice &stream)
{
    SetImage(BitmapCodecs::Decode(stream, QStringLiteral("stream")));
}

QString BitmapCodecs::MetadataWarning(const QString &fileName, const QStringList &warnings)
{
    if (warnings.isEmpty())
        return {};
    return QStringLiteral("Not all the metadata of %1 is kept: %2.")
        .arg(nativeName(fileName), warnings.join(QStringLiteral("; ")));
}

void TBitmap::LoadFromFile(const QString &fileName, QStringList *warnings)
{
    BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(fileName);
    if (warnings)
        *warnings = photo.MetadataWarnings;
    SetImage(std::move(photo.Image));
    m_metadata = std::make_shared<const TPhotoMetadata>(std::move(photo.Metadata));
}

void TBitmap::SaveToFile(const QString &fileName, QStringList *warnings) const
{
    BitmapCodecs::SaveOptions options;
    options.Metadata = m_metadata.get();
    options.Warnings = warnings;
    BitmapCodecs::Encode(m_image, fileName, options);
}

void TBitmap::SetImage(QImage image)
{
    if (!image.isNull() && image.format() != PixelFormat && image.format() != StraightFormat)
        image.convertTo(image.hasAlphaChannel() ? StraightFormat : PixelFormat);
    m_image = std::move(image);
    m_scale = m_image.isNull() ? 1.0 : m_image.devicePixelRatio();
    m_blank = false;
}
