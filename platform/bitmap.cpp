/*
 * Decodes, encodes, maps and draws pictures held as premultiplied 32-bit pixels. Loading converts
 * whatever was decoded to that format, and saving writes beside the target and replaces it on
 * commit. Bitmaps share pixels when assigned; a write mapping takes a private copy first, and a
 * mapping holds the lock until Unmap. The m_blank flag marks a picture still empty since SetSize,
 * which lets DrawBitmap swap in a finished image instead of painting one.
 */
#include "bitmap.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QTransform>

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sys/mman.h>

namespace
{
constexpr QImage::Format PixelFormat = QImage::Format_ARGB32_Premultiplied;

// A picture of w × h pixels. Full-resolution ones live in memory the kernel may back with
// 2 MB pages: first touches of a fresh 100 MB buffer in 4 kB pages cost more than the work
// done on it. Smaller ones come from the heap, which reuses memory already touched.
QImage newImage(int w, int h)
{
    const qsizetype bpl = qsizetype(w) * 4;
    const std::size_t bytes = std::size_t(bpl) * std::size_t(h);
    constexpr std::size_t hugePage = std::size_t(2) << 20;
    // The limit is 32 MB. 1920 × 1080 pixels take 8294400 bytes and come from the heap; 4000 ×
    // 3000 take 48000000 and get aligned memory.
    if (bytes < 16 * hugePage)
        return QImage(w, h, PixelFormat);
    // aligned_alloc expects a multiple of the alignment: 48000000 bytes round up to 23 huge pages,
    // 48234496 bytes.
    const std::size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
    void *memory = std::aligned_alloc(hugePage, rounded);
    if (!memory)
        return QImage();
#ifdef MADV_HUGEPAGE
    madvise(memory, rounded, MADV_HUGEPAGE);
#endif
    // The image now owns the memory: free runs when the last QImage sharing it is gone.
    return QImage(static_cast<uchar *>(memory), w, h, bpl, PixelFormat, std::free, memory);
}

// A private copy of a picture's pixels, for writing.
QImage deepCopy(const QImage &image)
{
    QImage copy = newImage(image.width(), image.height());
    if (copy.isNull())
        return copy;
    // Rows are copied one by one since the two pictures may differ in bytes per line. Four bytes a
    // pixel holds because SetSize, SetImage and Rotate keep m_image in PixelFormat.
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

// The JPEG decoder fills a file that ends early with grey and calls that success; a whole
// file has an end-of-image marker after its last scan.
bool jpegComplete(const QByteArray &data)
{
    // Searching after the last start-of-scan marker keeps the end marker of an embedded thumbnail,
    // which comes earlier, from passing for the picture's own. Data without a scan marker counts
    // as complete here and is left to the decoder's verdict.
    const qsizetype lastScan = data.lastIndexOf("\xFF\xDA");
    return lastScan < 0 || data.indexOf("\xFF\xD9", lastScan) > lastScan;
}

// Decodes the whole of a file's bytes, read once: the JPEG check looks at the same bytes.
QImage decode(const QByteArray &data, const QString &name)
{
    // The initialiser of a local static runs once, at the first decode, even when several threads
    // arrive together.
    static const bool configured = (BitmapCodecs::Configure(), true);
    Q_UNUSED(configured);
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    // The size comes from the header, so a picture that is too large is refused before its pixels
    // are decoded. The product is formed in 64 bits, as large sides would overflow an int. A
    // format that does not tell its size goes on to read().
    const QSize size = reader.size();
    if (size.isValid() &&
        qint64(size.width()) * size.height() * 4 > qint64(BitmapCodecs::MaxImageMegabytes) << 20)
        throw Exception(QStringLiteral("Cannot load %1: the picture is %2 × %3 pixels, more than "
                                       "this program can hold (%4 megapixels)")
                            .arg(name)
                            .arg(size.width())
                            .arg(size.height())
                            .arg((qint64(BitmapCodecs::MaxImageMegabytes) << 20) / 4 / 1000000));
    const bool isJpeg = reader.format() == "jpeg";
    QImage image = reader.read();
    if (!image.isNull() && isJpeg && !jpegComplete(data))
        throw Exception(QStringLiteral("Cannot load %1: the JPEG data ends early (the file is "
                                       "incomplete)")
                            .arg(name));
    if (image.isNull()) {
        const QString reason = reader.error() == QImageReader::UnsupportedFormatError
                                   ? QStringLiteral("not a picture this program can read")
                                   : reader.errorString();
        throw Exception(QStringLiteral("Cannot load %1: %2").arg(name, reason));
    }
    image.convertTo(PixelFormat);
    image.setDevicePixelRatio(1.0);
    return image;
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
        // The AND over a row keeps alpha at 255 only if each pixel in it has 255, so one test per
        // row is enough and the scan ends at the first row with transparency.
        TAlphaColor all = 0xFF000000u;
        for (int x = 0; x < image.width(); ++x)
            all &= line[x];
        if ((all & 0xFF000000u) != 0xFF000000u)
            return false;
    }
    return true;
}
} // namespace

// Run by Encode once the data is written but before the target is replaced. An exception from it
// abandons the save and reaches the caller.
std::function<void()> BitmapCodecs::BeforeCommit;

void BitmapCodecs::Configure()
{
    // The same limit that decode checks, given to the reader too, which covers formats whose size
    // is unknown beforehand.
    QImageReader::setAllocationLimit(MaxImageMegabytes);
#ifdef M_MMAP_THRESHOLD
    // View-sized pictures (a few MB) are made and dropped at every look change and turn.
    // Served from the heap they reuse memory already touched; fresh mappings each time would
    // cost a page fault per 4 kB.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Up to 128 MB of free memory at the top of the heap is kept. Handing it back sooner would
    // bring the page faults back.
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

QImage BitmapCodecs::Decode(const QString &fileName)
{
    const QString name = nativeName(fileName);
    if (!QFileInfo(fileName).isFile())
        throw Exception(QStringLiteral("Cannot load %1: the file does not exist").arg(name));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot load %1: %2").arg(name, file.errorString()));
    const QByteArray data = file.readAll();
    if (data.isEmpty())
        throw Exception(QStringLiteral("Cannot load %1: the file is empty").arg(name));
    return decode(data, name);
}

QImage BitmapCodecs::Decode(QIODevice &device, const QString &name)
{
    return decode(device.readAll(), name);
}

void BitmapCodecs::Encode(const QImage &image, const QString &fileName, int jpegQuality)
{
    const QString name = nativeName(fileName);
    const QByteArray format = formatFor(fileName);
    // Refused before the output file is opened, so a wrong name or an empty picture leaves an
    // existing file alone.
    if (format.isEmpty())
        throw Exception(
            QStringLiteral("Cannot save %1: the name must end in .png, .jpg or .ppm").arg(name));
    if (image.isNull())
        throw Exception(QStringLiteral("Cannot save %1: the picture has no pixels").arg(name));
    // In the opaque case this wraps the pixels of `image` without copying them, so it must not
    // outlive that picture. Otherwise PNG keeps its alpha, while JPEG and PPM are given a format
    // without one.
    QImage out;
    if (image.format() == PixelFormat && isOpaque(image))
        // Opaque premultiplied pixels are already RGB32: encode them where they are.
        out = QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(),
                     QImage::Format_RGB32);
    else if (format != "png")
        out = image.convertToFormat(QImage::Format_RGB32);
    else
        out = image.convertToFormat(QImage::Format_ARGB32);
    out.setDevicePixelRatio(1.0);

    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failure before
    // that leaves the previous file whole.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        throw Exception(QStringLiteral("Cannot save %1: %2").arg(name, file.errorString()));
    QImageWriter writer(&file, format);
    if (format == "jpeg")
        writer.setQuality(jpegQuality);
    if (!writer.write(out)) {
        const QString reason = writer.errorString();
        file.cancelWriting();
        throw Exception(QStringLiteral("Cannot save %1: %2").arg(name, reason));
    }
    if (BeforeCommit) {
        try {
            BeforeCommit();
        } catch (...) {
            file.cancelWriting();
            throw;
        }
    }
    if (!file.commit())
        throw Exception(QStringLiteral("Cannot save %1: %2").arg(name, file.errorString()));
}

TCanvas::TCanvas(TBitmap &owner) : m_owner(owner) {}

TCanvas::~TCanvas() = default;

bool TCanvas::BeginScene()
{
    if (m_owner.IsEmpty())
        return false;
    // A second call within a scene keeps the open painter. It paints on the owner's image until
    // EndScene, so that image must not be replaced from elsewhere in between.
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
    // Rectangles are in logical units and each side has its own scale. At scale 2 a source span
    // from 10 to 20 covers pixels 20 to 40. Fractions round outwards, and the intersection then
    // cuts off what lies beyond the picture.
    const double srcScale = source.BitmapScale();
    const QRect src = QRectF(srcRect.Left * srcScale, srcRect.Top * srcScale,
                             srcRect.Width() * srcScale, srcRect.Height() * srcScale)
                          .toAlignedRect()
                          .intersected(source.Image().rect());
    const QRectF dst(dstRect.Left, dstRect.Top, dstRect.Width(), dstRect.Height());
    const double dstScale = m_owner.BitmapScale();
    // At least one pixel each way, so a very thin target still gives a valid size to scale to.
    const QSize devSize(qMax(1, qRound(dst.width() * dstScale)),
                        qMax(1, qRound(dst.height() * dstScale)));
    // The whole picture is shared; only a real part is copied out.
    QImage part = src == source.Image().rect() ? source.Image() : source.Image().copy(src);
    part.setDevicePixelRatio(1.0);
    // Smooth scaling is done here, to the size in device pixels, which leaves the painter little
    // or nothing to resample. In high-speed mode the painter scales instead, without smoothing.
    if (!highSpeed && part.size() != devSize)
        part = part.scaled(devSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Drawn whole and opaque over a blank picture, the result is the scaled source itself.
    if (m_owner.m_blank && opacity >= 1 && part.size() == m_owner.m_image.size() &&
        dst == QRectF(QPointF(0, 0), m_owner.m_image.deviceIndependentSize())) {
        // The painter has to end before the image under it is replaced; a new one is opened on the
        // new image so that the caller's scene can go on.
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
    // A null source empties the picture but leaves the scale as it was.
    if (!source) {
        m_image = QImage();
        m_blank = false;
        return;
    }
    m_image = source->m_image; // shared until either side writes (a write mapping detaches)
    m_scale = source->m_scale;
    m_blank = source->m_blank;
}

void TBitmap::SetSize(int width, int height)
{
    m_blank = false;
    // A size of zero or less gives an empty picture, not an error.
    if (width <= 0 || height <= 0) {
        m_image = QImage();
        return;
    }
    // The arguments are logical: 100 × 50 at scale 2 allocates 200 × 100 pixels, and Width() gives
    // 200 / 2 = 100 again.
    m_image = newImage(qRound(width * m_scale), qRound(height * m_scale));
    if (m_image.isNull())
        throw Exception(
            QStringLiteral("Out of memory for a bitmap of %1 × %2 pixels").arg(width).arg(height));
    m_image.setDevicePixelRatio(m_scale);
    m_image.fill(Qt::transparent);
    // Set last, when the pixels really are clear. Code that changes the pixels must reset it, or
    // DrawBitmap would throw that content away.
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
    // The pixels stay as they are and only their logical size changes: 200 pixels are 100 units
    // wide at scale 2 and 200 at scale 1. A scale that is not positive becomes 1.
    m_scale = scale > 0 ? scale : 1.0;
    if (!m_image.isNull())
        m_image.setDevicePixelRatio(m_scale);
}

void TBitmap::Rotate(float angle)
{
    if (m_image.isNull())
        return;
    // The result is large enough for the turned corners, so the size can change: 300 × 200 turned
    // by 90 degrees becomes 200 × 300.
    QImage turned = m_image.transformed(QTransform().rotate(angle), Qt::SmoothTransformation);
    // The transformation may return another format, while the rest of the class counts on
    // PixelFormat.
    turned.convertTo(PixelFormat);
    turned.setDevicePixelRatio(m_scale);
    m_image = std::move(turned);
    m_blank = false;
}

// On success the lock stays held until Unmap gets the same data; on failure none is held. Readers
// may overlap, but a writer waits for them and keeps others out, so a thread must not ask for a
// write mapping while it holds another one of the same bitmap.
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
    if (access != TMapAccess::Read)
        m_blank = false;
    // Pixels are shared after Assign, for example with the original that ApplyLookAt keeps. bits()
    // would detach by itself, but copying here lets large pictures use the memory of newImage.
    if (access != TMapAccess::Read && !m_image.isDetached()) {
        QImage copy = deepCopy(m_image); // a write mapping takes a private copy
        if (copy.isNull()) {
            // Undoes the count and the lock, as the caller will not unmap a mapping that failed.
            --m_maps;
            m_lock.unlock();
            return false;
        }
        m_image = std::move(copy);
    }
    // constBits() does not detach, so readers go on sharing the pixels; nothing may be written
    // through a pointer mapped for reading.
    data.Data =
        access == TMapAccess::Read ? const_cast<uchar *>(m_image.constBits()) : m_image.bits();
    return true;
}

void TBitmap::Unmap(TBitmapData &data)
{
    // Data is cleared on release, so a second call with the same mapping does not unlock twice.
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

void TBitmap::LoadFromFile(const QString &fileName)
{
    SetImage(BitmapCodecs::Decode(fileName));
}

void TBitmap::SaveToFile(const QString &fileName) const
{
    BitmapCodecs::Encode(m_image, fileName);
}

void TBitmap::SetImage(QImage image)
{
    // Keeps the rule that m_image is in PixelFormat, on which deepCopy and the mapped pixels
    // depend.
    if (!image.isNull() && image.format() != PixelFormat)
        image.convertTo(PixelFormat);
    m_image = std::move(image);
    // The scale follows the incoming image and replaces one set earlier; an empty image resets it
    // to 1.
    m_scale = m_image.isNull() ? 1.0 : m_image.devicePixelRatio();
    m_blank = false;
}
