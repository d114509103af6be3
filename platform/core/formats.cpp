/*
 * Keeps one table of image formats and answers from it which format a file has and what the open,
 * save and look dialogs offer. Each row ties a format's name, suffixes and MIME types to a
 * recogniser function and a set of flags. The table is built on first use and only read
 * afterwards; the two lookups return pointers into it, and the list and filter builders walk it in
 * row order, picking rows by a flag. Changing a row or its place therefore changes several dialogs
 * at once.
 */
#include "core/formats.h"

#include "core/codecs.h"

#include <QFileInfo>

namespace
{
// The recognisers share one signature so that a row can store any of them in Recognise; raw is the
// one that uses the file name.
bool jpeg(const QByteArray &head, const QString &)
{
    return Codecs::IsJpeg(head);
}
bool png(const QByteArray &head, const QString &)
{
    return Codecs::IsPng(head);
}
bool tiff(const QByteArray &head, const QString &)
{
    return Codecs::IsTiff(head);
}
bool webp(const QByteArray &head, const QString &)
{
    return Codecs::IsWebp(head);
}
bool heif(const QByteArray &head, const QString &)
{
    return Codecs::IsHeif(head);
}
bool raw(const QByteArray &head, const QString &fileName)
{
    return Codecs::IsRaw(head, fileName);
}
// Accepts "P1" to "P6", so "P6" passes and "P7" does not. The size test must come first, as it
// keeps a shorter head from being indexed.
bool ppm(const QByteArray &head, const QString &)
{
    return head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6';
}

// A flag that a row leaves out takes its default from TFormat, and the designators must follow the
// order in which TFormat declares its members.
QList<TFormat> table()
{
    // Camera RAW: the endings and types of the cameras LibRaw reads.
    const QStringList rawSuffixes{"dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf",
                                  "sr2", "raf", "orf", "rw2", "pef", "srw", "x3f", "3fr",
                                  "iiq", "mrw", "kdc", "dcr", "erf", "mef", "mos", "rwl"};
    const QStringList rawTypes{
        "image/x-adobe-dng",   "image/x-canon-cr2",      "image/x-canon-cr3",
        "image/x-canon-crw",   "image/x-nikon-nef",      "image/x-nikon-nrw",
        "image/x-sony-arw",    "image/x-sony-sr2",       "image/x-sony-srf",
        "image/x-fuji-raf",    "image/x-olympus-orf",    "image/x-panasonic-rw2",
        "image/x-pentax-pef",  "image/x-samsung-srw",    "image/x-sigma-x3f",
        "image/x-minolta-mrw", "image/x-kodak-dcr",      "image/x-kodak-kdc",
        "image/x-epson-erf",   "image/x-hasselblad-3fr", "image/x-phaseone-iiq",
        "image/x-dcraw"};
    QList<TFormat> formats;
    // In the order the save dialog offers them: PNG (lossless) first.
    // clang-format off
    formats.append({.Id = TFormatId::Png, .Name = "PNG", .Suffixes = {"png"},
                    .MimeTypes = {"image/png"}, .Recognise = png, .Reads = true, .Writes = true,
                    .InSaveDialog = true, .KeepsDeep = true, .KeepsAlpha = true, .HoldsLook = true});
    // The first suffix is the one SaveFilter and SaveSuffixes use, here "jpg"; a row with
    // InSaveDialog set must have at least one.
    formats.append({.Id = TFormatId::Jpeg, .Name = "JPEG", .Suffixes = {"jpg", "jpeg"},
                    .MimeTypes = {"image/jpeg"}, .Recognise = jpeg, .Reads = true, .Writes = true,
                    .InSaveDialog = true, .HoldsLook = true});
    formats.append({.Id = TFormatId::Tiff, .Name = "TIFF", .Suffixes = {"tif", "tiff"},
                    .MimeTypes = {"image/tiff"}, .Recognise = tiff, .Reads = true, .Writes = true,
                    .InSaveDialog = true, .KeepsDeep = true, .KeepsAlpha = true, .HoldsLook = true});
    formats.append({.Id = TFormatId::Webp, .Name = "WebP", .Suffixes = {"webp"},
                    .MimeTypes = {"image/webp"}, .Recognise = webp, .Reads = true, .Writes = true,
                    .InSaveDialog = true, .KeepsAlpha = true});
    formats.append({.Id = TFormatId::Heif, .Name = "HEIF", .Suffixes = {"heic", "heif", "avif", "hif"},
                    .MimeTypes = {"image/heic", "image/heif", "image/avif"}, .Recognise = heif,
                    .Reads = true});
    formats.append({.Id = TFormatId::Raw, .Name = "Camera RAW", .Suffixes = rawSuffixes,
                    .MimeTypes = rawTypes, .Recognise = raw, .Reads = true});
    // Written by the batch tool for other tools' pipelines; not opened.
    formats.append({.Id = TFormatId::Ppm, .Name = "PPM", .Suffixes = {"ppm"}, .MimeTypes = {},
                    .Recognise = ppm, .Reads = false, .Writes = true});
    // clang-format on
    return formats;
}
} // namespace

const QList<TFormat> &Formats::All()
{
    // Built on the first call and kept until the program ends, so pointers to its rows stay valid.
    static const QList<TFormat> formats = table();
    return formats;
}

// Compares the last suffix in lower case, so "a.b.PNG" finds the PNG row. Flags are not checked: a
// ".ppm" name returns a row whose Reads is false.
const TFormat *Formats::BySuffix(const QString &fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    for (const TFormat &f : All())
        if (f.Suffixes.contains(suffix))
            return &f;
    return nullptr;
}

// The id list sets the order of the tests, whatever the table's order. A new readable format must
// be added here too, or its content is never recognised.
const TFormat *Formats::ByContent(const QByteArray &head, const QString &fileName)
{
    // RAW first: many RAW files are TIFF-structured.
    for (TFormatId id : {TFormatId::Raw, TFormatId::Jpeg, TFormatId::Png, TFormatId::Tiff,
                         TFormatId::Webp, TFormatId::Heif})
        for (const TFormat &f : All())
            if (f.Id == id && f.Reads && f.Recognise(head, fileName))
                return &f;
    return nullptr;
}

QString Formats::OpenFilter()
{
    QStringList patterns;
    for (const TFormat &f : All())
        if (f.Reads)
            for (const QString &s : f.Suffixes)
                patterns << QStringLiteral("*.") + s;
    return QStringLiteral("Image Files|") + patterns.join(QLatin1Char(';'));
}

// Alternates label and pattern, beginning "PNG Image|*.png|JPEG Image|*.jpg".
QString Formats::SaveFilter()
{
    QStringList parts;
    for (const TFormat &f : All())
        if (f.InSaveDialog)
            parts << f.Name + QStringLiteral(" Image") << QStringLiteral("*.") + f.Suffixes[0];
    return parts.join(QLatin1Char('|'));
}

// Same flag and order as SaveFilter, so entry n here belongs to its nth label and pattern pair.
QStringList Formats::SaveSuffixes()
{
    QStringList out;
    for (const TFormat &f : All())
        if (f.InSaveDialog)
            out << f.Suffixes[0];
    return out;
}

QString Formats::WritableNames()
{
    QStringList names;
    for (const TFormat &f : All())
        if (f.InSaveDialog)
            for (const QString &s : f.Suffixes)
                names << QLatin1Char('.') + s;
    // takeLast needs a non-empty list, which the PNG row ensures. Three names would read ".png,
    // .jpg or .jpeg".
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

QStringList Formats::LookPictureSuffixes()
{
    QStringList out;
    for (const TFormat &f : All())
        if (f.HoldsLook)
            out += f.Suffixes;
    return out;
}

// "*.cube" is added by hand because cube files have no row in the table.
QString Formats::LookFilter()
{
    QStringList patterns{QStringLiteral("*.cube")};
    for (const QString &s : LookPictureSuffixes())
        patterns << QStringLiteral("*.") + s;
    return QStringLiteral("Looks (.cube, Hald images)|") + patterns.join(QLatin1Char(';'));
}

QStringList Formats::MimeTypes()
{
    QStringList out;
    for (const TFormat &f : All())
        if (f.Reads)
            out += f.MimeTypes;
    return out;
}
