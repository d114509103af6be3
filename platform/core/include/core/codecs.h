#pragma once
// The picture formats this program reads and writes itself: JPEG (libjpeg-turbo), PNG
// (libspng to read, our own writer over libdeflate to write), TIFF (libtiff), WebP (libwebp),
// HEIF/HEIC/AVIF (libheif, read only) and camera RAW (LibRaw, read only). Decoders treat any
// sign of damage as a failure; encoders return the whole file in memory, so that nothing
// reaches the disk before it is complete.
//
// A picture of more than 8 bits per channel is also given at 16 bits (Deep: QImage's RGBA64,
// straight colours), for saves that keep them; the 8-bit picture is made from it.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct TTiffTags;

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
    QImage Deep;  // RGBA64, when the file had more than 8 bits per channel; else null
    bool HasAlpha = false;
    QByteArray IccProfile; // the file's profile (a JPEG's as its decoder reassembles it)
    QByteArray Exif;       // TIFF-structured EXIF, for decoders that read it themselves (a
                           // RAW's as LibRaw read it)
    QByteArray Xmp;        // the XMP packet, likewise
    int Orientation = 1;   // still to be applied (a TIFF's own tag); 1 when already upright
    bool Reduced = false;  // a RAW at half size, standing in for the full decode
    QStringList Warnings;  // what of the file's extras could not be read
    // Damage beside the picture, which is read whole all the same.
    QStringList DataWarnings;
};

// A file may not claim more pixels than its bytes can hold: `floor` pixels for any file, and
// `perByte` more for each of its bytes (each codec's figure is a few times what its encoder
// reaches on a picture of one colour, the most compressible there is). Throws Failure.
void CheckClaim(int width, int height, qint64 bytes, qint64 perByte, qint64 floor);

// What a file carries besides its pixels (EXIF, XMP, profile) is kept within the limits a
// PNG's text chunks have: each part at most 16 MB, all of them at most 64 MB; the rest is
// dropped with a word. What is kept is charged with the pixels.
struct MetadataAllowance {
    qint64 Bytes = 0; // kept so far
    // Whether a part of this size may be kept; if not, says why in `warnings`.
    bool Admit(const QString &part, qint64 size, QStringList &warnings);
};

bool IsJpeg(const QByteArray &data);
bool IsPng(const QByteArray &data);
bool IsTiff(const QByteArray &data);
// A TIFF file's picture size from its first directory (without reading its pixels); empty
// when it cannot be read.
QSize TiffFileSize(const QString &fileName);
bool IsWebp(const QByteArray &data);
// HEIF, HEIC and AVIF by their file-type box (not the ISO-based RAW files of some cameras).
bool IsHeif(const QByteArray &data);
// Camera RAW: a name ending as RAW files do, or a TIFF carrying a DNG version.
bool IsRaw(const QByteArray &data, const QString &fileName);

// Both throw Failure. A PNG is best given as PngChunks::Split's Pixels, whose structure has
// been checked.
// mostPixels: a larger picture is decoded smaller by the DCT (by 2, 4 or 8 a side, keeping at
// least that many pixels); 0 never.
Decoded DecodeJpeg(const QByteArray &data, const SizeCheck &check, qint64 mostPixels = 0);
// data: PngChunks::Split's Pixels (its image data in one IDAT chunk). Damage after the rows
// that leaves them whole (more data than they need) is said in DataWarnings; a wrong check
// value refuses the file. mostPixels: above it (0: never), the picture is read a row at a
// time into one made smaller by a whole factor, each pixel the mean of a block of the file's
// (non-interlaced files).
Decoded DecodePng(const QByteArray &data, const SizeCheck &check, qint64 mostPixels = 0);
Decoded DecodeTiff(const QByteArray &data, const SizeCheck &check);
// metadataBytes: what the extras kept take, set before `check` is called.
Decoded DecodeWebp(const QByteArray &data, const SizeCheck &check, qint64 *metadataBytes);
Decoded DecodeHeif(const QByteArray &data, const SizeCheck &check, qint64 *metadataBytes);
// halfSize: each 2 × 2 block of sensor pixels as one, without demosaicing (fast, for a first
// view). The picture is upright and in sRGB, with the camera's white balance.
Decoded DecodeRaw(const QByteArray &data, const SizeCheck &check, bool halfSize);

// How a camera RAW's bright parts, where one channel of the sensor clipped, are made: cut to
// white (clip), blended from the channels that did not clip (blend, the default: no magenta
// and no flat white patch), or rebuilt from their neighbours (rebuild). For every RAW decoded
// from now on.
enum class TRawHighlights { Clip, Blend, Rebuild };
void SetRawHighlights(TRawHighlights highlights);
TRawHighlights RawHighlights();
// "clip", "blend", "rebuild": the way, or none for another word; and its word.
std::optional<TRawHighlights> RawHighlightsFromName(const QString &name);
QString NameOf(TRawHighlights highlights);
// An 8-bit binary RGB PPM ("P6", largest value 255), the kind read here; other PPMs are Qt's.
bool IsPpm8(const QByteArray &data);
Decoded DecodePpm8(const QByteArray &data, const SizeCheck &check);
// An 8-bit binary PPM's size, and where its pixels begin, from the file's first bytes; empty
// when they hold no such header.
struct PpmHeader {
    int Width = 0, Height = 0;
    qsizetype Pixels = 0;
};
std::optional<PpmHeader> Ppm8Header(const QByteArray &data);
// The header this program writes before a PPM's pixels.
QByteArray Ppm8Head(int width, int height);
// A row of a PPM's red, green, blue bytes as opaque pixels, and back (a translucent pixel as
// it shows over black, from premultiplied or RGB32 pixels).
void RgbToPixels(const uchar *rgb, QRgb *out, int width);
void PixelsToRgb(const QRgb *in, uchar *rgb, int width);
// "P6", 255: each pixel's red, green and blue (a translucent one as it shows over black).
QByteArray EncodePpm8(const QImage &image);
// A JPEG's ICC profile (empty when it has none). Throws Failure.
QByteArray JpegIccProfile(const QByteArray &data);

// A JPEG read a few rows at a time, as DecodeJpeg reads it (every warning is damage; the same
// refusals), for work that never holds the whole picture. Rows come as premultiplied ARGB32
// (opaque). Each call throws Failure.
class JpegRowReader
{
public:
    // Reads the header, refuses what DecodeJpeg refuses before any pixel, and starts (smaller
    // by the DCT above mostPixels, as DecodeJpeg).
    JpegRowReader(const QByteArray &data, const SizeCheck &check, qint64 mostPixels = 0);
    ~JpegRowReader();
    JpegRowReader(const JpegRowReader &) = delete;
    JpegRowReader &operator=(const JpegRowReader &) = delete;

    int Width() const;
    int Height() const;
    QByteArray IccProfile() const;
    QStringList Warnings() const; // about the profile
    // CMYK, or arithmetic-coded without progression (whose early end shows only once the
    // whole picture is read): DecodeJpeg's, not rows.
    bool NeedsWholePicture() const;
    // The next `count` rows, `stride` bytes apart.
    void Read(uchar *rows, qsizetype stride, int count);
    // After the last row.
    void Finish();
    // Arithmetic-coded data that met a marker before its end: the row from which on the
    // picture must be plain, or else the data ended before it; -1 otherwise.
    int PlainFrom() const;

private:
    struct State;
    State *m_state;
};

// A JPEG written a few rows at a time; the same bytes as EncodeJpeg.
class JpegRowWriter
{
public:
    // fullChroma: every pixel's colour kept (4:4:4), else one a 2 × 2 block's (4:2:0).
    JpegRowWriter(int width, int height, int quality, const QByteArray &iccProfile,
                  bool fullChroma);
    ~JpegRowWriter();
    JpegRowWriter(const JpegRowWriter &) = delete;
    JpegRowWriter &operator=(const JpegRowWriter &) = delete;

    // The next `count` rows (RGB32 or opaque premultiplied), `stride` bytes apart.
    void Write(const uchar *rows, qsizetype stride, int count);
    // After the last row: the file's bytes.
    QByteArray Finish();

private:
    struct State;
    State *m_state;
};

// A JPEG of a picture held whole, made in strips side by side (each by an encoder of its own,
// their data joined at the restart markers between rows of blocks): the same bytes as
// JpegRowWriter's.
class JpegStrips
{
public:
    // stripRows: the rows of each strip but the last, a multiple of 16.
    JpegStrips(int width, int height, int stripRows, int quality, const QByteArray &iccProfile,
               bool fullChroma);
    int Strips() const;
    // Strip `strip` (its first row at `rows`, `stride` bytes apart), from any thread, each
    // strip once.
    void Write(int strip, const uchar *rows, qsizetype stride);
    // After every strip: the file's bytes.
    QByteArray Finish();

private:
    int m_width, m_height, m_stripRows, m_quality;
    QByteArray m_icc;
    bool m_fullChroma;
    std::vector<QByteArray> m_strips;
};

// A TIFF file read from disk a few rows at a time, as DecodeTiff reads it, where its layout
// allows: RGB of 8 or 16 bits, in strips, samples side by side, no alpha, upright, nothing
// wrong with its header. Only what is needed of the file is read.
class TiffRowReader
{
public:
    explicit TiffRowReader(const QString &fileName);
    ~TiffRowReader();
    TiffRowReader(const TiffRowReader &) = delete;
    TiffRowReader &operator=(const TiffRowReader &) = delete;

    // False for any other file (nothing is thrown: DecodeTiff says what is wrong with it).
    bool Usable() const;
    int Width() const;
    int Height() const;
    bool Deep() const; // 16 bits
    QByteArray IccProfile() const;
    // The next `count` rows, `stride` bytes apart: RGBA64 when Deep, else opaque premultiplied
    // ARGB32. Throws Failure.
    void Read(uchar *rows, qsizetype stride, int count);

private:
    struct State;
    State *m_state;
};

// A camera RAW decoded as DecodeRaw decodes it: LibRaw works on the whole picture at once,
// then the finished rows are made from its output as they are asked for, so that the
// finished picture need never be whole. Each call throws Failure.
class RawRowReader
{
public:
    // Reads the header and refuses what DecodeRaw refuses before decoding.
    RawRowReader(QByteArray data, const SizeCheck &check, bool halfSize);
    ~RawRowReader();
    RawRowReader(const RawRowReader &) = delete;
    RawRowReader &operator=(const RawRowReader &) = delete;

    // Reads the sensor data, lets go of the file's bytes (when nobody else holds them), and
    // develops the picture. Before Width, Height and Read.
    void Decode();
    int Width() const;
    int Height() const;
    QByteArray Exif() const; // what LibRaw read of the camera's EXIF (TIFF-structured)
    // `count` rows from `first`, `stride` bytes apart, upright: RGBA64 when deep, else opaque
    // premultiplied ARGB32 as EightBit makes them of the RGBA64 ones. From several threads at
    // once if need be.
    void Read(int first, int count, uchar *rows, qsizetype stride, bool deep) const;

private:
    class TLibRaw;
    std::unique_ptr<TLibRaw> m_raw;
    QByteArray m_data;
    SizeCheck m_check;
    int m_width = 0, m_height = 0;
    bool m_grey = false;
    std::vector<uchar> m_eight; // the output curve to 8 bits
    QByteArray m_exif;
};

// A HEIF, HEIC or AVIF decoded as DecodeHeif decodes it: libheif decodes the whole picture at
// once, then our rows are made from its picture as they are asked for, so that ours need never
// be whole. Each call throws Failure.
class HeifRowReader
{
public:
    // Reads the container, the metadata and the profile, and refuses what DecodeHeif refuses
    // before decoding. metadataBytes: as DecodeHeif's.
    HeifRowReader(QByteArray data, const SizeCheck &check, qint64 *metadataBytes);
    ~HeifRowReader();
    HeifRowReader(const HeifRowReader &) = delete;
    HeifRowReader &operator=(const HeifRowReader &) = delete;

    bool HasAlpha() const;
    bool Deep() const; // more than 8 bits
    // Its metadata, profile, alpha and warnings (no pixels).
    const Decoded &Extras() const;
    // Decodes the picture, and lets go of the file's bytes (when nobody else holds them).
    // Before Width, Height and Read.
    void Decode();
    int Width() const;
    int Height() const;
    // `count` rows from `first`, `stride` bytes apart: RGBA64 when Deep, else ARGB32, both
    // straight (opaque when there is no alpha). From several threads at once if need be.
    void Read(int first, int count, uchar *rows, qsizetype stride) const;

private:
    struct State;
    std::unique_ptr<State> m;
};

// Where a file made part by part goes: parts appended in order, and bytes already handed on
// written again in place (a header naming where later parts lie).
struct FileParts {
    std::function<void(const char *data, qsizetype size)> Append;
    std::function<void(qint64 at, const char *data, qsizetype size)> Rewrite;
};

// A TIFF written a few rows at a time, each whole strip as soon as it is complete (several
// compressed side by side over the cores): the same bytes as EncodeTiff. Rows of `format`
// (RGBA64 written at 16 bits, else ARGB32 straight or premultiplied, or RGB32).
class TiffRowWriter
{
public:
    // tags: the photo's EXIF, XMP and IPTC, written in the file's own directories (null: none).
    // Throws Failure where a tag cannot be written so (see Carries).
    TiffRowWriter(int width, int height, QImage::Format format, bool withAlpha,
                  const QByteArray &iccProfile, const FileParts &parts,
                  const TTiffTags *tags = nullptr);
    // Whether these tags can be written by the writer itself (else the metadata library's
    // way, which writes the file whole).
    static bool Carries(const TTiffTags &tags);
    ~TiffRowWriter();
    TiffRowWriter(const TiffRowWriter &) = delete;
    TiffRowWriter &operator=(const TiffRowWriter &) = delete;

    // The next `count` rows, `stride` bytes apart. Throws Failure, or what `parts` throws.
    void Write(const uchar *rows, qsizetype stride, int count);
    // After the last row: the rest of the file.
    void Finish();

private:
    struct State;
    State *m_state;
};

// The 8-bit picture of a 16-bit one: each channel to the nearest 8-bit value; premultiplied
// unless withAlpha (then straight ARGB32).
QImage EightBit(const QImage &deep, bool withAlpha);
// The same for one row of width RGBA64 pixels.
void EightBitRow(const quint16 *in, QRgb *out, int width, bool withAlpha);
// An RGBA64 picture of w × h, or null when memory runs out.
QImage NewDeepPicture(int w, int h);

// The largest colour profile a JPEG carries: 255 segments (a count byte) of 65,519 bytes.
constexpr qint64 MaxJpegIccBytes = qint64(255) * 65519;
// image: opaque RGB32 (or premultiplied pixels whose alpha is ignored). A profile larger than
// a JPEG carries is not written. Throws Failure.
QByteArray EncodeJpeg(const QImage &image, int quality, const QByteArray &iccProfile,
                      bool fullChroma);
// image: ARGB32 (straight), ARGB32 premultiplied or RGB32, or RGBA64 (written at 16 bits);
// alpha written when withAlpha. Throws Failure.
QByteArray EncodePng(const QImage &image, bool withAlpha, const QByteArray &iccProfile);
// The same formats as PNG, Deflate-compressed with the horizontal predictor. Throws Failure.
QByteArray EncodeTiff(const QImage &image, bool withAlpha, const QByteArray &iccProfile);
// ARGB32 (straight or premultiplied) or RGB32; lossless at quality 100, else lossy at it.
// Throws Failure.
QByteArray EncodeWebp(const QImage &image, int quality, const QByteArray &iccProfile);

// Bytes in zlib's format (as PNG and TIFF's Deflate hold them), by libdeflate at `level`.
// Throws Failure.
QByteArray ZlibCompress(const unsigned char *data, std::size_t size, int level);

// Fresh pixels for a picture of w × h, 32-bit or RGBA64 (null when memory runs out).
QImage NewPicture(int w, int h, QImage::Format format = QImage::Format_ARGB32_Premultiplied);

// Gives back what NewBuffer took.
void ReleaseMemory(uchar *memory);
struct FreeMemory {
    void operator()(uchar *p) const { ReleaseMemory(p); }
};
using Buffer = std::unique_ptr<uchar[], FreeMemory>;
// Working memory that is written and read over and over (a ring of bands), backed by 2 MB
// pages where the kernel has them; not cleared. Throws std::bad_alloc when memory runs out.
Buffer NewBuffer(std::size_t bytes);
} // namespace Codecs
