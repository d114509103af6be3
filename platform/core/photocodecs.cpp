// The one loader and the one writer of photo files: the type by the file's first bytes (and
// a RAW by its name), the size admitted before any pixels are decoded, the picture turned
// upright, its metadata read; on the way out, the type by the name's extension, the metadata
// and profile written in, the file written atomically.

#include "core/bitmap.h"

#include "core/codecs.h"
#include "core/formats.h"
#include "core/photofolder.h"
#include "core/pngchunks.h"
#include "core/threading.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// A picture without alpha is held premultiplied, which changes nothing at alpha 255. One with
// alpha is held straight, because premultiplying in 8 bits rounds faint colours away: at alpha 2 a
// channel could only be 0, 1 or 2.
constexpr QImage::Format PixelFormat = QImage::Format_ARGB32_Premultiplied;
constexpr QImage::Format StraightFormat = QImage::Format_ARGB32;

QString nativeName(const QString &fileName)
{
    return QDir::toNativeSeparators(fileName);
}

// The type a name's ending says, among those written; null when none.
const TFormat *writtenFormat(const QString &fileName)
{
    const TFormat *format = Formats::BySuffix(fileName);
    // A name may match a format that is only read, so Writes() is asked as well; callers take null
    // to mean the name cannot be saved to.
    return format && format->Writes() ? format : nullptr;
}

// Reads two layouts: RGBA64, and otherwise 32-bit pixels with alpha in the top byte. An image in
// another layout must be converted before it comes here, as Encode does.
bool isOpaque(const QImage &image)
{
    if (image.format() == QImage::Format_RGBA64) {
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const quint16 *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (line[x * 4 + 3] != 65535)
                    return false;
        }
        return true;
    }
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<const TAlphaColor *>(image.constScanLine(y));
        // The row's pixels are ANDed together, so one alpha below 255 leaves a zero bit in the top
        // byte. Testing once per row keeps the inner loop free of branches and still stops at the
        // first row that is not opaque.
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
    // Mirroring both ways is a half turn, so 3 needs no rotation and 8 is that half turn plus the
    // clockwise quarter, 270 degrees in all. 6 is the quarter alone; 5 is a vertical flip and then
    // the quarter, which swaps rows and columns.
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

// Reads through Qt's own plugins what neither the format table nor the PPM reader takes. The size
// is asked for before read(), so that check can throw before the pixels are decoded.
QImage decodeOther(const QByteArray &data, const QString &name, const Codecs::SizeCheck &check)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The reader applies the orientation itself, so DecodePhoto leaves its own at 1 on this path;
    // otherwise the picture would be turned twice.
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
    // stat() follows links, so ENOENT here also covers a link whose target is gone; lstat() then
    // succeeds on the link itself. That test has to come before the plain "does not exist".
    if (::stat(path.constData(), &st) != 0) {
        if (errno == ENOENT && ::lstat(path.constData(), &st) == 0)
            return QStringLiteral("it is a link to a file that does not exist");
        // A name whose bytes are not UTF-8 reaches the program with them replaced: the file
        // may well be there, under a name the program cannot give back.
        if (errno == ENOENT && fileName.contains(QChar::ReplacementCharacter))
            return QStringLiteral("its name is not valid UTF-8, so it cannot be opened by it "
                                  "(rename it)");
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
    // Empty means that none of the cases above explains it; the caller then says just "not a
    // file".
    return {};
}
} // namespace

// A reference, not a copy: a function assigned through this name is the one held in
// FileWriter::Hooks.
std::function<void()> &BitmapCodecs::BeforeCommit = FileWriter::Hooks::BeforeCommit;

// These settings hold for the whole process. DecodePhoto runs this once, before its first decode.
void BitmapCodecs::Configure()
{
    // Qt's limit is in megabytes and is the same constant CheckSize tests, so the two agree on the
    // largest 32-bit picture.
    QImageReader::setAllocationLimit(MaxImageMegabytes);
    MetadataLibrary::Initialise();
#ifdef M_MMAP_THRESHOLD
    // View-sized pictures (a few MB) are made and dropped at every look change and turn.
    // Served from the heap they reuse memory already touched; fresh mappings each time would
    // cost a page fault per 4 kB.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // Free memory at the top of the heap goes back to the system only beyond 128 MB, so the pages
    // of a dropped picture stay ready for the next one.
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
#endif
}

// Throws a bare reason without the file's name; DecodePhoto catches the Failure and puts the name
// in front.
void BitmapCodecs::CheckSize(int w, int h)
{
    if (w <= 0 || h <= 0)
        throw Codecs::Failure{QStringLiteral("the picture has no pixels")};
    // Widened before multiplying: 50000 × 50000 is 2 500 000 000, which an int cannot hold.
    const qint64 pixels = qint64(w) * h;
    // Counts four bytes a pixel, the size of the 8-bit picture. The message turns the same limit
    // into millions of pixels, rounded down: 1024 MB would read as 268 megapixels.
    if (pixels * 4 > qint64(MaxImageMegabytes) << 20)
        throw Codecs::Failure{
            QStringLiteral("the picture is %1 × %2 pixels, more than this program can hold "
                           "(%3 megapixels)")
                .arg(w)
                .arg(h)
                .arg((qint64(MaxImageMegabytes) << 20) / 4 / 1000000)};
}

TPhotoMetadata BitmapCodecs::RawMetadata(const QByteArray &data, const QByteArray &libRawExif,
                                         QStringList *warnings)
{
    // The file's own EXIF where the metadata library reads the RAW; else what LibRaw read of
    // it.
    QStringList whole;
    // Warnings are gathered apart at first, since they matter only if this metadata is used. When
    // LibRaw's EXIF takes its place they are discarded, and FromParts reports its own instead.
    TPhotoMetadata metadata = TPhotoMetadata::ReadWhole(data, {}, &whole);
    if (!metadata.HasExif() && !libRawExif.isEmpty())
        metadata = TPhotoMetadata::FromParts(libRawExif, {}, {}, warnings);
    else
        *warnings += whole;
    // Losing the EXIF must not go unmentioned: if nothing has been reported so far, this general
    // warning is added. The warnings pointer must not be null here.
    if (!metadata.HasExif() && warnings->isEmpty())
        *warnings << QStringLiteral("its camera EXIF cannot be read; it is dropped");
    return metadata;
}

BitmapCodecs::Photo BitmapCodecs::DecodePhoto(const QByteArray &data, const QString &name,
                                              const Admission &admit, TDetail detail)
{
    // A static local is initialised once even when several threads decode at the same time, and
    // the others wait until Configure has finished.
    static const bool configured = (Configure(), true);
    Q_UNUSED(configured);
    if (data.isEmpty())
        throw Exception(QStringLiteral("Cannot load %1: the file is empty").arg(name));
    qint64 metadataBytes = 0;
    // Every path is given this one check. CheckSize goes first, so admit sees only sizes that are
    // positive and within the limit. It also gets the metadata size the loader has stored by then
    // through MetadataBytes; on the PPM and Qt paths that stays 0.
    const auto check = [&](int w, int h) {
        CheckSize(w, h);
        if (admit)
            admit(w, h, metadataBytes);
    };
    Photo photo;
    Codecs::Decoded decoded;
    int orientation = 1;
    try {
        // The format table is asked first, then the PPM reader, and Qt last, so Qt gets only what
        // the other two do not recognise.
        const TFormat *format = Formats::ByContent(data, name);
        if (format) {
            TLoaded loaded =
                format->Load(data, check,
                             {.MostPixels = detail == TDetail::Sampled ? SampledPixels : 0,
                              .Quick = detail == TDetail::Quick,
                              .MetadataBytes = &metadataBytes});
            decoded = std::move(loaded.Pixels);
            photo.Metadata = std::move(loaded.Metadata);
            photo.MetadataWarnings = std::move(loaded.MetadataWarnings);
            photo.DataWarnings = std::move(decoded.DataWarnings);
            // The loader reports the orientation and leaves the turning to the end of this method.
            orientation = loaded.Orientation;
        } else if (Codecs::IsPpm8(data)) {
            decoded = Codecs::DecodePpm8(data, check);
        } else {
            decoded.Image = decodeOther(data, name, check);
            // This goes by the pixel format, not the pixels: a fully opaque picture in a format
            // with alpha still counts as having it.
            decoded.HasAlpha = decoded.Image.hasAlphaChannel();
        }
    } catch (const Codecs::Failure &f) {
        // Failures carry only a reason, so the name is added here; decodeOther's own Exception
        // already has it.
        throw Exception(QStringLiteral("Cannot load %1: %2").arg(name, f.Reason));
    } catch (const std::bad_alloc &) {
        throw Exception(
            QStringLiteral("Cannot load %1: there is not enough memory to read it").arg(name));
    }
    photo.MetadataWarnings.removeDuplicates(); // a part two readers found fault with
    photo.Metadata.SetHadAlpha(decoded.HasAlpha);
    photo.Reduced = decoded.Reduced;
    photo.Image = upright(std::move(decoded.Image), orientation);
    photo.Image.convertTo(decoded.HasAlpha ? StraightFormat : PixelFormat);
    photo.Image.setDevicePixelRatio(1.0);
    // The deep picture gets the same turn as the 8-bit one, so that a position means the same
    // pixel in both.
    if (!decoded.Deep.isNull())
        photo.Deep = upright(std::move(decoded.Deep), orientation);
    return photo;
}

BitmapCodecs::Photo BitmapCodecs::DecodePhoto(const QString &given, const Admission &admit,
                                              TDetail detail)
{
    // Three names are in play: this one for messages, the given one for judging the type by its
    // ending, and fileName for opening, which may become a /proc path without any ending.
    const QString name = nativeName(given);
    // A name whose bytes are not UTF-8 (an old camera's, a Latin-1 archive's) comes with them
    // replaced, as the folder lists it: the file is found again by its bytes there and read
    // through its descriptor.
    QString fileName = given;
    // Closes the descriptor on return and on a throw alike. It has to stay open until QFile has
    // opened the /proc path, which exists only as long as the descriptor does.
    struct Descriptor {
        int fd = -1;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } byBytes;
    if (given.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(given)) {
        const QByteArray bytes = PhotoFolder::NameBytes(given);
        if (!bytes.isEmpty() && (byBytes.fd = ::open(bytes.constData(), O_RDONLY | O_CLOEXEC)) >= 0)
            fileName = QStringLiteral("/proc/self/fd/%1").arg(byBytes.fd);
    }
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
    const QByteArray head = file.peek(64);
    // Both tests are needed: files under /proc report size 0 and yet hold data. peek() does not
    // move the position, so readAll() below still starts at the first byte.
    if (head.isEmpty() && file.size() == 0)
        throw Exception(QStringLiteral("Cannot load %1: the file is empty").arg(name));
    if (!Formats::ByContent(head, given) && QImageReader::imageFormat(&file).isEmpty()) {
        // The ending serves only to choose the message: a file named as a RAW gets told that its
        // contents do not match.
        const TFormat *named = Formats::BySuffix(given);
        throw Exception(
            QStringLiteral("Cannot load %1: %2")
                .arg(name, named && named->Id == TFormatId::Raw
                               ? QStringLiteral("it is named as a camera RAW file, but its first "
                                                "bytes are not those of one")
                               : QStringLiteral("not a picture this program can read")));
    }
    return DecodePhoto(file.readAll(), name, admit, detail);
}

QImage BitmapCodecs::Decode(const QString &fileName)
{
    return DecodePhoto(fileName).Image;
}

// Reads from the device's current position to its end; only the picture is returned, without
// metadata or warnings.
QImage BitmapCodecs::Decode(QIODevice &device, const QString &name)
{
    return DecodePhoto(device.readAll(), name).Image;
}

// Every failure gives an invalid QSize rather than an exception, and so does a type that only Qt
// reads, since just the format table is asked.
QSize BitmapCodecs::PeekSize(const QString &fileName)
{
    // Only a regular file is opened: a pipe or a device would wait for data, or never end.
    if (!QFileInfo(fileName).isFile())
        return {};
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.peek(64);
    const TFormat *format = Formats::ByContent(head, fileName);
    return format && format->PeekSize ? format->PeekSize(file, head) : QSize();
}

// Judges the name alone; the folder and the file are not looked at.
bool BitmapCodecs::CanEncode(const QString &fileName)
{
    return writtenFormat(fileName) != nullptr;
}

bool BitmapCodecs::KeepsDeep(const QString &fileName)
{
    const TFormat *format = writtenFormat(fileName);
    return format && format->KeepsDeep;
}

// Filled during static initialisation, whose order across source files is not fixed, so
// initialisers of other statics must not read it.
const QString BitmapCodecs::WritableNames = Formats::WritableNames();

void BitmapCodecs::Encode(const QImage &image, const QString &fileName, const SaveOptions &options)
{
    const QString name = nativeName(fileName);
    const TFormat *written = writtenFormat(fileName);
    if (!written)
        throw Exception(
            QStringLiteral("Cannot save %1: the name must end in %2").arg(name, WritableNames));
    if (image.isNull())
        throw Exception(QStringLiteral("Cannot save %1: the picture has no pixels").arg(name));
    // Shares the caller's pixels until something below changes them, so the caller's image is left
    // as it was.
    QImage pixels = image;
    const bool deep = pixels.format() == QImage::Format_RGBA64 && written->KeepsDeep;
    const TPhotoMetadata *meta = options.Metadata;
    // Sixteen-bit pixels go to a format that cannot keep them, so they are reduced first. Alpha is
    // kept if a pixel uses it or the source file had it.
    if (pixels.format() == QImage::Format_RGBA64 && !deep)
        pixels = Codecs::EightBit(pixels, !isOpaque(pixels) || (meta && meta->HadAlpha()));
    else if (!deep && pixels.format() != PixelFormat && pixels.format() != QImage::Format_RGB32 &&
             pixels.format() != StraightFormat)
        pixels = pixels.convertToFormat(PixelFormat);
    pixels.setDevicePixelRatio(1.0);
    // RGB32 is settled by its format, because the top byte of its pixels carries no meaning and
    // must not be read as alpha.
    const bool opaque = pixels.format() == QImage::Format_RGB32 || isOpaque(pixels);
    const bool alpha = !opaque || (meta && meta->HadAlpha());
    QByteArray bytes;
    try {
        bytes = written->Encode(pixels,
                                {.Alpha = alpha,
                                 .Quality = options.JpegQuality,
                                 .IccProfile = ProfileFor(*written, options),
                                 .FullChroma = FullChroma(options.JpegQuality, options.JpegChroma),
                                 .Warnings = options.Warnings});
    } catch (const Codecs::Failure &f) {
        throw Exception(QStringLiteral("Cannot save %1: %2").arg(name, f.Reason));
    }
    WriteEncoded(std::move(bytes), pixels.size(), fileName, options);
}

QByteArray BitmapCodecs::ProfileFor(const TFormat &format, const SaveOptions &options)
{
    QByteArray icc = options.Metadata ? options.Metadata->IccProfile() : QByteArray();
    // A limit of 0 means none is applied. A profile over the limit is dropped with a warning, if
    // the caller collects them, and the save goes on without it.
    if (format.ProfileLimit > 0 && icc.size() > format.ProfileLimit) {
        if (options.Warnings)
            *options.Warnings << QStringLiteral("its colour profile (%1 MB) is larger than a %2 "
                                                "can carry and is left out")
                                     .arg(icc.size() >> 20)
                                     .arg(format.Name);
        icc.clear();
    }
    return icc;
}

// Takes a picture already encoded, so its size has to be passed along for Embed. If the name
// matches no written format, or the format has no Embed, the bytes are written unchanged.
void BitmapCodecs::WriteEncoded(QByteArray bytes, QSize size, const QString &fileName,
                                const SaveOptions &options)
{
    const TFormat *written = writtenFormat(fileName);
    try {
        if (options.Metadata && written && written->Embed)
            bytes = written->Embed(bytes, *options.Metadata, size, options.Warnings);
    } catch (const Codecs::Failure &f) {
        throw Exception(QStringLiteral("Cannot save %1: %2").arg(nativeName(fileName), f.Reason));
    }
    FileWriter::WriteAtomically(fileName, bytes, options.Existing, options.Written);
}

// Refuses a header whose size the data could not fill, before memory is taken for it. perByte is
// the most pixels a byte may stand for, and floor is allowed whatever the length: with 1000 bytes,
// 100 per byte and a floor of 10000 the limit is 110000, so 300 × 300 passes and 400 × 300 does
// not.
void Codecs::CheckClaim(int width, int height, qint64 bytes, qint64 perByte, qint64 floor)
{
    if (qint64(width) * height > floor + bytes * perByte)
        throw Failure{QStringLiteral("the file claims %1 × %2 pixels, more than its %3 bytes can "
                                     "hold (it is damaged)")
                          .arg(width)
                          .arg(height)
                          .arg(bytes)};
}

// Bytes adds up over calls, so one allowance must serve a whole file. Both caps are inclusive, and
// a refused part is not counted: with 60 MB held, a part of 5 MB is dropped but a later one of 4
// MB still fits.
bool Codecs::MetadataAllowance::Admit(const QString &part, qint64 size, QStringList &warnings)
{
    constexpr qint64 PartCap = qint64(16) << 20, AllCap = qint64(64) << 20;
    if (size > PartCap) {
        warnings << QStringLiteral("its %1 holds more than %2 MB and is dropped")
                        .arg(part)
                        .arg(PartCap >> 20);
        return false;
    }
    if (Bytes + size > AllCap) {
        warnings << QStringLiteral("its %1 is dropped: the metadata would hold more than %2 MB")
                        .arg(part)
                        .arg(AllCap >> 20);
        return false;
    }
    Bytes += size;
    return true;
}

QImage Codecs::NewDeepPicture(int w, int h)
{
    return NewPicture(w, h, QImage::Format_RGBA64);
}

void Codecs::EightBitRow(const quint16 *in, QRgb *out, int width, bool withAlpha)
{
    // Divides by 257 to the nearest whole number without a division: 128 gives 65535 >> 16 = 0,
    // 129 gives 65790 >> 16 = 1, and 65535 gives 255. The largest sum, 16744320, fits easily in 32
    // bits.
    const auto to8 = [](quint16 v) { return int((unsigned(v) * 255 + 32895) >> 16); };
    for (int x = 0; x < width; ++x, in += 4)
        out[x] = qRgba(to8(in[0]), to8(in[1]), to8(in[2]), withAlpha ? to8(in[3]) : 255);
}

QImage Codecs::EightBit(const QImage &deep, bool withAlpha)
{
    // RGBA64 holds straight colours, so they can be copied into ARGB32 without multiplying.
    // Without alpha each pixel gets 255, for which the premultiplied form is the same.
    QImage out =
        NewPicture(deep.width(), deep.height(),
                   withAlpha ? QImage::Format_ARGB32 : QImage::Format_ARGB32_Premultiplied);
    // A null picture is handed back as it is, so callers have to test for it.
    if (out.isNull())
        return out;
    uchar *bits = out.bits(); // once: scanLine() from several threads would each detach
    const qsizetype stride = out.bytesPerLine();
    // Both ends of the range are inclusive, hence height - 1. Blocks write separate rows and only
    // read the source, so they need no lock.
    TParallel::ForBlocks(0, deep.height() - 1, 64, [&](int first, int last) {
        for (int y = first; y <= last; ++y)
            EightBitRow(reinterpret_cast<const quint16 *>(deep.constScanLine(y)),
                        reinterpret_cast<QRgb *>(bits + y * stride), deep.width(), withAlpha);
    });
    return out;
}

QString BitmapCodecs::MetadataWarning(const QString &fileName, const QStringList &warnings)
{
    if (warnings.isEmpty())
        return {};
    return QStringLiteral("Not all the metadata of %1 is kept: %2.")
        .arg(nativeName(fileName), warnings.join(QStringLiteral("; ")));
}

// Damage to the data is reported in any case; lost metadata only if the caller means to keep the
// metadata.
QStringList BitmapCodecs::LoadWarnings(const QString &fileName, const Photo &photo,
                                       bool metadataKept)
{
    QStringList out;
    if (!photo.DataWarnings.isEmpty())
        out << QStringLiteral("%1 is damaged beside its picture, which is read whole: %2.")
                   .arg(nativeName(fileName), photo.DataWarnings.join(QStringLiteral("; ")));
    // MetadataWarning returns an empty string for an empty list, which would otherwise end up here
    // as a blank entry.
    if (metadataKept && !photo.MetadataWarnings.isEmpty())
        out << MetadataWarning(fileName, photo.MetadataWarnings);
    return out;
}
