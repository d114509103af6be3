#pragma once
// Bitmaps: 32-bit premultiplied pixels (QImage::Format_ARGB32_Premultiplied), mapped for
// direct pixel access, decoded from and encoded to PNG and JPEG, drawn scaled.

#include "types.h"

#include <QImage>
#include <QReadWriteLock>

#include <atomic>
#include <memory>

class QIODevice;
class QPainter;
class TBitmap;

enum class TMapAccess { Read, Write, ReadWrite };

// A mapping of a bitmap's pixels. A copy refers to the same pixels.
struct TBitmapData {
    uchar *Data = nullptr;
    qsizetype Pitch = 0; // bytes from one row to the next
    int Width = 0;
    int Height = 0;
    TMapAccess Access = TMapAccess::Read;

    TAlphaColor *Line(int y) const { return reinterpret_cast<TAlphaColor *>(Data + y * Pitch); }
    TAlphaColor GetPixel(int x, int y) const { return Line(y)[x]; }
    void SetPixel(int x, int y, TAlphaColor c) const { Line(y)[x] = c; }
};

class TCanvas
{
public:
    explicit TCanvas(TBitmap &owner);
    ~TCanvas();
    // False for a bitmap without pixels: nothing can be drawn on it.
    bool BeginScene();
    void EndScene();
    // Draws part of a bitmap scaled into a rectangle of this one. Without HighSpeed the
    // scaling is filtered (area averaging when shrinking, so large photos do not alias).
    void DrawBitmap(const TBitmap &source, const TRectF &srcRect, const TRectF &dstRect,
                    float opacity, bool highSpeed = false);

private:
    TBitmap &m_owner;
    std::unique_ptr<QPainter> m_painter;
};

class TBitmap : public TObject
{
public:
    TBitmap();
    TBitmap(int width, int height);
    ~TBitmap() override;
    TBitmap(const TBitmap &) = delete;
    TBitmap &operator=(const TBitmap &) = delete;

    // An independent copy of source (or an empty bitmap when source is null).
    void Assign(const TBitmap *source);
    // Width × height pixels, fully transparent; a side of 0 or less gives no pixels.
    void SetSize(int width, int height);
    int Width() const;
    int Height() const;
    bool IsEmpty() const { return m_image.isNull(); }
    TRectF GetBoundsF() const;
    // Device pixels per unit of Width/Height: a bitmap made for a high-density screen
    // keeps its logical size but carries BitmapScale times as many pixels per side.
    double BitmapScale() const { return m_image.isNull() ? m_scale : m_image.devicePixelRatio(); }
    void SetBitmapScale(double scale);

    // Turns the picture clockwise about its centre; quarter turns are exact.
    void Rotate(float angle);

    // False (and nothing mapped) for a bitmap without pixels. A mapping holds the
    // bitmap's lock until Unmap on the same thread: reads share it, writes are exclusive.
    bool Map(TMapAccess access, TBitmapData &data);
    void Unmap(TBitmapData &data);
    // Mappings not yet ended (diagnostics and tests).
    int MapCount() const { return m_maps.load(); }

    void LoadFromStream(QIODevice &stream);
    void LoadFromFile(const QString &fileName);
    void SaveToFile(const QString &fileName) const;

    TCanvas *Canvas() { return &m_canvas; }
    const QImage &Image() const { return m_image; }
    QImage &MutableImage() { return m_image; }
    void SetImage(QImage image);

private:
    friend class TCanvas;
    QImage m_image;
    double m_scale = 1.0;
    bool m_blank = false; // all transparent since SetSize: a whole-picture draw may replace it
    QReadWriteLock m_lock;
    std::atomic<int> m_maps{0};
    TCanvas m_canvas{*this};
};

namespace BitmapCodecs
{
// Largest picture the decoders accept, in bytes of 32-bit pixels.
constexpr int MaxImageMegabytes = 1024;
// Quality of JPEG files written without explicit settings.
constexpr int DefaultJpegQuality = 92;
void Configure();
// Decodes a picture file upright (EXIF orientation applied) into premultiplied pixels.
// Throws Exception naming the file and the reason.
QImage Decode(const QString &fileName);
QImage Decode(QIODevice &device, const QString &name);
// Encodes by extension (.png, .jpg, .jpeg, .ppm; any case) atomically: the file appears whole or
// not at all, and a failure leaves an existing file untouched. Throws naming the file.
void Encode(const QImage &image, const QString &fileName, int jpegQuality = DefaultJpegQuality);
// Test seam: called once the data is written, before the file takes its name. Production
// never sets it.
extern std::function<void()> BeforeCommit;
} // namespace BitmapCodecs
