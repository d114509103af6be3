#pragma once
// Bitmaps: 32-bit premultiplied pixels (QImage::Format_ARGB32_Premultiplied), mapped for
// direct pixel access, decoded from and encoded to photo files (see BitmapCodecs), drawn
// scaled. A photo with an alpha channel keeps its colours straight (QImage::Format_ARGB32)
// instead: premultiplied storage cannot hold the colour of a nearly transparent pixel, and a
// save must give it back. A photo of more than 8 bits per channel keeps them too (Deep).

#include "filewriter.h"
#include "metadata.h"
#include "types.h"

#include <QImage>
#include <QReadWriteLock>

#include <atomic>
#include <memory>

struct TFormat;

class QIODevice;
class QPainter;
class TBitmap;

enum class TMapAccess { Read, Write, ReadWrite };

namespace BitmapCodecs
{
// How much of a picture to decode: all of it; a RAW at half its size for a quick first view
// (other types whole); or the colours of a picture for learning from them, about
// SampledPixels, each pixel of the file averaged into them (a large PNG read a row at a time,
// never whole; a JPEG decoded smaller by its DCT; other types whole).
enum class TDetail { Full, Quick, Sampled };
constexpr qint64 SampledPixels = 4'000'000;
} // namespace BitmapCodecs

// A mapping of a bitmap's pixels. A copy refers to the same pixels.
struct TBitmapData {
    uchar *Data = nullptr;
    qsizetype Pitch = 0; // bytes from one row to the next
    int Width = 0;
    int Height = 0;
    TMapAccess Access = TMapAccess::Read;
    // Colours stored straight (QImage::Format_ARGB32), as a translucent photo is kept so that
    // a save gives back each pixel's own colour; otherwise premultiplied by alpha.
    bool Straight = false;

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
    // warnings: what is to be said of the file (BitmapCodecs::LoadWarnings). True when the picture
    // is a RAW's half-size stand-in (TDetail::Quick).
    bool LoadFromFile(const QString &fileName, QStringList *warnings = nullptr,
                      BitmapCodecs::TDetail detail = BitmapCodecs::TDetail::Full);
    // warnings: what of the metadata could not be written (the file is saved without it).
    void SaveToFile(const QString &fileName, QStringList *warnings = nullptr) const;
    // What the file it was loaded from held besides pixels (EXIF, profile, ...), carried
    // by Assign and written by SaveToFile; null for a picture not loaded from a file.
    const std::shared_ptr<const TPhotoMetadata> &Metadata() const { return m_metadata; }
    void SetMetadata(std::shared_ptr<const TPhotoMetadata> metadata)
    {
        m_metadata = std::move(metadata);
    }

    TCanvas *Canvas() { return &m_canvas; }
    const QImage &Image() const { return m_image; }
    QImage &MutableImage() { return m_image; }
    // New pixels; the 16-bit picture is dropped.
    void SetImage(QImage image);
    // The picture at 16 bits per channel (RGBA64, straight), kept beside the 8-bit one when
    // the file had more; null otherwise. Carried by Assign; dropped by anything that changes
    // the 8-bit pixels (a write mapping, drawing, turning), since it would no longer be the
    // same picture. SaveToFile writes it where the type keeps 16 bits, or when it is all
    // there is (a 16-bit render made for the save).
    const QImage &Deep() const { return m_deep; }
    void SetDeep(QImage deep);

private:
    friend class TCanvas;
    QImage m_image;
    QImage m_deep;
    double m_scale = 1.0;
    std::shared_ptr<const TPhotoMetadata> m_metadata;
    bool m_blank = false; // all transparent since SetSize: a whole-picture draw may replace it
    QReadWriteLock m_lock;
    std::atomic<int> m_maps{0};
    TCanvas m_canvas{*this};
};

// A mapping held for a scope: unmapped on every way out of it.
class TScopedMap
{
public:
    TScopedMap(TBitmap &bitmap, TMapAccess access) : m_bitmap(bitmap)
    {
        m_mapped = bitmap.Map(access, m_data);
    }
    ~TScopedMap()
    {
        if (m_mapped)
            m_bitmap.Unmap(m_data);
    }
    TScopedMap(const TScopedMap &) = delete;
    TScopedMap &operator=(const TScopedMap &) = delete;
    // False when the bitmap could not be mapped (it has no pixels).
    explicit operator bool() const { return m_mapped; }
    TBitmapData &Data() { return m_data; }

private:
    TBitmap &m_bitmap;
    TBitmapData m_data;
    bool m_mapped = false;
};

// A canvas scene held for a scope: ended on every way out of it.
class TScopedScene
{
public:
    explicit TScopedScene(TCanvas &canvas) : m_canvas(canvas), m_begun(canvas.BeginScene()) {}
    ~TScopedScene()
    {
        if (m_begun)
            m_canvas.EndScene();
    }
    TScopedScene(const TScopedScene &) = delete;
    TScopedScene &operator=(const TScopedScene &) = delete;
    explicit operator bool() const { return m_begun; }

private:
    TCanvas &m_canvas;
    bool m_begun;
};

namespace BitmapCodecs
{
// Largest picture the decoders accept, in bytes of 32-bit pixels.
constexpr int MaxImageMegabytes = 1024;
// Quality of JPEG files written without explicit settings.
constexpr int DefaultJpegQuality = 92;
// A JPEG's colour detail: every pixel's (4:4:4), or one a 2 × 2 block's (4:2:0), or by its
// quality (full at 90 and above, as other photo programs write it).
enum class TChroma { ByQuality, Full, Half };
// Whether a JPEG of this quality is written with every pixel's colour.
constexpr bool FullChroma(int quality, TChroma chroma)
{
    return chroma == TChroma::Full || (chroma == TChroma::ByQuality && quality >= 90);
}
void Configure();

// A decoded photo: upright pixels (EXIF orientation applied) and what else the file held.
struct Photo {
    QImage Image;
    // The same picture at 16 bits per channel (RGBA64, straight) when the file had more than
    // 8; null otherwise.
    QImage Deep;
    TPhotoMetadata Metadata;
    QStringList MetadataWarnings; // what of the metadata could not be read, and why
    QStringList DataWarnings;     // damage beside the picture, which is read whole all the same
    bool Reduced = false;         // a RAW at half size (TDetail::Quick)
};
// Called with a picture's size once its header is read and accepted, before its pixels are
// decoded (to wait for memory), with the bytes its metadata will hold; may throw Exception
// to refuse it.
using Admission = std::function<void(int width, int height, qint64 metadataBytes)>;
// One sentence naming the file and what of its metadata is not kept (empty when all is).
QString MetadataWarning(const QString &fileName, const QStringList &warnings);
// What is to be said of a photo once loaded, a sentence each naming the file: damage beside
// its picture, and (where its metadata is to be kept) what of that is not.
QStringList LoadWarnings(const QString &fileName, const Photo &photo, bool metadataKept = true);

// A camera RAW's metadata: the file's own, else what LibRaw read of its EXIF (warnings: what
// cannot be kept).
TPhotoMetadata RawMetadata(const QByteArray &data, const QByteArray &libRawExif,
                           QStringList *warnings);
// Decodes a picture file. Throws Exception naming the file and the reason.
Photo DecodePhoto(const QString &fileName, const Admission &admit = {},
                  TDetail detail = TDetail::Full);
Photo DecodePhoto(const QByteArray &data, const QString &name, const Admission &admit = {},
                  TDetail detail = TDetail::Full);
QImage Decode(const QString &fileName);
QImage Decode(QIODevice &device, const QString &name);

struct SaveOptions {
    int JpegQuality = DefaultJpegQuality; // also WebP's: lossless at 100
    TChroma JpegChroma = TChroma::ByQuality;
    FileWriter::Existing Existing = FileWriter::Existing::Replace;
    // Carried into the file (EXIF, XMP, IPTC, colour profile); none when null.
    const TPhotoMetadata *Metadata = nullptr;
    // What of the metadata could not be written (the file is saved without it).
    QStringList *Warnings = nullptr;
    // The files of the run this one belongs to (see FileWriter::TWrittenFiles).
    FileWriter::TWrittenFiles *Written = nullptr;
};
// Refuses (Codecs::Failure) a picture of no pixels or of more than this program can hold.
void CheckSize(int width, int height);
// The colour profile a file of that type written with these options carries: the metadata's,
// unless it is too large for the type (then none, said in the options' warnings).
QByteArray ProfileFor(const TFormat &format, const SaveOptions &options);
// A file encoded by its name's type made whole as Encode makes it (the options' metadata put
// in) and written atomically.
void WriteEncoded(QByteArray bytes, QSize size, const QString &fileName,
                  const SaveOptions &options);
// A picture file's size from its header, without decoding it; empty when it is not a
// regular file or not a picture this program reads.
QSize PeekSize(const QString &fileName);
// Whether Encode can write a file of this name (its extension is known).
bool CanEncode(const QString &fileName);
// Whether a file of this name keeps 16 bits per channel (PNG and TIFF).
bool KeepsDeep(const QString &fileName);
// The endings a saved photo's name may have, as said to the user.
extern const QString WritableNames;
// Encodes by extension (.png, .jpg, .jpeg, .tif, .tiff, .webp, .jxl, .ppm; any case) and writes the
// file atomically (see FileWriter). An RGBA64 picture is written at 16 bits where the type
// keeps them, else at 8. Quality: JPEG's, and WebP's (lossless at 100). Throws Exception
// naming the file and the reason.
void Encode(const QImage &image, const QString &fileName, const SaveOptions &options = {});
// Test seam: called once the data is on disk, before the file takes its name.
extern std::function<void()> &BeforeCommit;
} // namespace BitmapCodecs
