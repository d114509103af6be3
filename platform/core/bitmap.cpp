#include "core/bitmap.h"

#include "core/codecs.h"

#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/mman.h>
#include <unordered_map>

namespace
{
constexpr std::size_t HugePage = std::size_t(2) << 20;

// Memory in whole 2 MB pages, which the kernel is asked to back with such pages: the first
// touches of a fresh buffer in 4 kB pages cost more than the work done on it. Null when
// memory runs out; released with Codecs::ReleaseMemory. Mapped on its own and unmapped when
// released: from the heap, a buffer made and let go again and again (a photo written a chunk
// at a time) left the heap's arenas holding hundreds of megabytes. (Under AddressSanitizer
// from the heap, which it watches.)
#if defined(__SANITIZE_ADDRESS__)
void *largePages(std::size_t bytes)
{
    const std::size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
    return std::aligned_alloc(HugePage, rounded);
}
void releasePages(void *memory)
{
    std::free(memory);
}
#else
std::mutex mappedLock;
std::unordered_map<void *, std::size_t> mapped; // each mapping's length

void *largePages(std::size_t bytes)
{
    const std::size_t rounded = (bytes + HugePage - 1) / HugePage * HugePage;
    // A page more, to start on a page's boundary; what lies before and after is given back.
    const std::size_t length = rounded + HugePage;
    void *at = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED)
        return nullptr;
    auto *start = static_cast<uchar *>(at);
    auto *aligned = reinterpret_cast<uchar *>(
        (reinterpret_cast<std::uintptr_t>(start) + HugePage - 1) / HugePage * HugePage);
    if (aligned > start)
        munmap(start, std::size_t(aligned - start));
    if (aligned + rounded < start + length)
        munmap(aligned + rounded, std::size_t(start + length - (aligned + rounded)));
#ifdef MADV_HUGEPAGE
    madvise(aligned, rounded, MADV_HUGEPAGE);
#endif
    std::lock_guard lock(mappedLock);
    mapped.emplace(aligned, rounded);
    return aligned;
}

void releasePages(void *memory)
{
    if (!memory)
        return;
    std::size_t length = 0;
    {
        std::lock_guard lock(mappedLock);
        const auto it = mapped.find(memory);
        if (it == mapped.end())
            return;
        length = it->second;
        mapped.erase(it);
    }
    munmap(memory, length);
}
#endif
} // namespace

// Full-resolution pictures live in large pages. Smaller ones come from the heap, which reuses
// memory already touched.
QImage Codecs::NewPicture(int w, int h, QImage::Format format)
{
    const qsizetype bpl = qsizetype(w) * (format == QImage::Format_RGBA64 ? 8 : 4);
    const std::size_t bytes = std::size_t(bpl) * std::size_t(h);
    if (bytes < 16 * HugePage)
        return QImage(w, h, format);
    void *memory = largePages(bytes);
    if (!memory)
        return QImage();
    return QImage(static_cast<uchar *>(memory), w, h, bpl, format, releasePages, memory);
}

void Codecs::ReleaseMemory(uchar *memory)
{
    releasePages(memory);
}

Codecs::Buffer Codecs::NewBuffer(std::size_t bytes)
{
    // A request for 0 bytes still gets a page, so null can only mean that memory ran out.
    void *memory = largePages(std::max<std::size_t>(bytes, 1));
    if (!memory)
        throw std::bad_alloc();
    return Buffer(static_cast<uchar *>(memory));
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
    // Row by row, because the source's rows may be longer than those of the copy.
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(copy.scanLine(y), image.constScanLine(y), std::size_t(line));
    copy.setDevicePixelRatio(image.devicePixelRatio());
    return copy;
}

} // namespace

TCanvas::TCanvas(TBitmap &owner) : m_owner(owner) {}

TCanvas::~TCanvas() = default;

bool TCanvas::BeginScene()
{
    if (m_owner.IsEmpty())
        return false;
    m_owner.m_deep = QImage(); // drawn on: the 16-bit picture is no longer the same
    // A second BeginScene before EndScene keeps the painter already at work. While it exists, the
    // image under it must not be replaced.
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
    // The rectangle comes in logical units and is widened to whole device pixels, then clipped to
    // the picture. At scale 2, a left edge of 1.25 and a width of 3 span 2.5 to 8.5, which becomes
    // pixels 2 up to 9.
    const QRect src = QRectF(srcRect.Left * srcScale, srcRect.Top * srcScale,
                             srcRect.Width() * srcScale, srcRect.Height() * srcScale)
                          .toAlignedRect()
                          .intersected(source.Image().rect());
    const QRectF dst(dstRect.Left, dstRect.Top, dstRect.Width(), dstRect.Height());
    const double dstScale = m_owner.BitmapScale();
    // At least one pixel a side, since scaling to an empty size would give a null image.
    const QSize devSize(qMax(1, qRound(dst.width() * dstScale)),
                        qMax(1, qRound(dst.height() * dstScale)));
    QImage part = src == source.Image().rect() ? source.Image() : source.Image().copy(src);
    part.setDevicePixelRatio(1.0);
    // Scaled here to the exact device size, so the painter has no shrinking left to do; its own
    // filter does not average areas.
    if (!highSpeed && part.size() != devSize)
        part = part.scaled(devSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Drawn whole and opaque over a blank picture, the result is the scaled source itself.
    if (m_owner.m_blank && opacity >= 1 && part.size() == m_owner.m_image.size() &&
        dst == QRectF(QPointF(0, 0), m_owner.m_image.deviceIndependentSize())) {
        // The painter must let go of the old image before that is replaced; a new one is then
        // opened on the new image, so the caller's scene goes on.
        m_painter.reset();
        part.convertTo(QImage::Format_ARGB32_Premultiplied);
        // The target's own ratio, so its logical size stays as it was whatever the source's scale.
        part.setDevicePixelRatio(dstScale);
        m_owner.m_image = std::move(part);
        m_owner.m_deep = QImage();
        m_owner.m_blank = false;
        m_painter = std::make_unique<QPainter>(&m_owner.m_image);
        return;
    }
    m_owner.m_blank = false;
    m_owner.m_deep = QImage();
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
    // m_scale is kept, so a later SetSize still works at the old density.
    if (!source) {
        m_image = QImage();
        m_deep = QImage();
        m_metadata.reset();
        m_blank = false;
        return;
    }
    m_image = source->m_image; // shared until either side writes (a write mapping detaches)
    m_deep = source->m_deep;
    m_scale = source->m_scale;
    m_metadata = source->m_metadata;
    m_blank = source->m_blank;
}

void TBitmap::SetSize(int width, int height)
{
    m_blank = false;
    m_deep = QImage();
    if (width <= 0 || height <= 0) {
        m_image = QImage();
        return;
    }
    // Width and height are logical: 300 × 200 at scale 2 allocates 600 × 400 pixels. If that
    // fails, the bitmap is left empty and not marked blank.
    m_image = Codecs::NewPicture(qRound(width * m_scale), qRound(height * m_scale));
    if (m_image.isNull())
        throw Exception(
            QStringLiteral("Out of memory for a bitmap of %1 × %2 pixels").arg(width).arg(height));
    m_image.setDevicePixelRatio(m_scale);
    // NewPicture does not clear its memory, so m_blank may be set only after this.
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
    // Existing pixels are kept and only their logical size changes: 600 pixels across are 300
    // units at scale 2. A scale of 0 or less counts as 1.
    m_scale = scale > 0 ? scale : 1.0;
    if (!m_image.isNull())
        m_image.setDevicePixelRatio(m_scale);
}

void TBitmap::Rotate(float angle)
{
    if (m_image.isNull())
        return;
    // The result grows to hold the whole turned picture: a quarter turn makes 200 × 300 of 300 ×
    // 200, and other angles leave transparent corners.
    QImage turned = m_image.transformed(QTransform().rotate(angle), Qt::SmoothTransformation);
    turned.convertTo(PixelFormat);
    turned.setDevicePixelRatio(m_scale);
    m_image = std::move(turned);
    m_deep = QImage();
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
    data.Straight = m_image.format() == StraightFormat;
    if (access != TMapAccess::Read) {
        m_blank = false;
        m_deep = QImage(); // no longer the same picture
    }
    // Another image still shares these pixels. Copying here instead of leaving it to bits() uses
    // large pages for big pictures and lets a lack of memory be reported; the count and the lock
    // are then undone, so false never leaves the lock held.
    if (access != TMapAccess::Read && !m_image.isDetached()) {
        QImage copy = deepCopy(m_image); // a write mapping takes a private copy
        if (copy.isNull()) {
            --m_maps;
            m_lock.unlock();
            return false;
        }
        m_image = std::move(copy);
    }
    // Of the picture mapped: a private copy's rows are its own (a picture over another's
    // memory may have longer ones).
    data.Width = m_image.width();
    data.Height = m_image.height();
    data.Pitch = m_image.bytesPerLine();
    // constBits does not detach, so readers can map at the same time and see the same memory. The
    // cast only fits the field's type: a read mapping must not be written through.
    data.Data =
        access == TMapAccess::Read ? const_cast<uchar *>(m_image.constBits()) : m_image.bits();
    return true;
}

void TBitmap::Unmap(TBitmapData &data)
{
    // A null Data marks a mapping already ended, so a second Unmap of the same struct does
    // nothing. A copy of the struct keeps its pointer, so only one of them may be unmapped.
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

bool TBitmap::LoadFromFile(const QString &fileName, QStringList *warnings,
                           BitmapCodecs::TDetail detail)
{
    BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(fileName, {}, detail);
    if (warnings)
        *warnings = BitmapCodecs::LoadWarnings(fileName, photo);
    SetImage(std::move(photo.Image));
    m_deep = std::move(photo.Deep);
    m_metadata = std::make_shared<const TPhotoMetadata>(std::move(photo.Metadata));
    return photo.Reduced;
}

void TBitmap::SaveToFile(const QString &fileName, QStringList *warnings) const
{
    BitmapCodecs::SaveOptions options;
    options.Metadata = m_metadata.get();
    options.Warnings = warnings;
    // The 16-bit picture is written where KeepsDeep accepts the file name, or when it is the only
    // picture there is.
    const bool deep = !m_deep.isNull() && (BitmapCodecs::KeepsDeep(fileName) || m_image.isNull());
    BitmapCodecs::Encode(deep ? m_deep : m_image, fileName, options);
}

void TBitmap::SetImage(QImage image)
{
    // Only the two 32-bit formats are kept as they come. A picture with alpha becomes straight,
    // which spares its colours the rounding of premultiplying; without alpha both forms hold the
    // same numbers.
    if (!image.isNull() && image.format() != PixelFormat && image.format() != StraightFormat)
        image.convertTo(image.hasAlphaChannel() ? StraightFormat : PixelFormat);
    m_image = std::move(image);
    m_deep = QImage();
    m_scale = m_image.isNull() ? 1.0 : m_image.devicePixelRatio();
    m_blank = false;
}

// Has to follow whatever sets the main picture, since SetImage, SetSize and Rotate drop the 16-bit
// one. The main picture is not touched.
void TBitmap::SetDeep(QImage deep)
{
    if (!deep.isNull() && deep.format() != QImage::Format_RGBA64)
        deep.convertTo(QImage::Format_RGBA64);
    m_deep = std::move(deep);
}
