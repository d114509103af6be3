/*
 * Answers questions about picture types from one table: which type a name or a file's first bytes
 * belong to, and what the open, save and look dialogs list. The table is built on the first call
 * to All() and then only read, so its order carries through to the lookups and the lists.
 */
#include "core/formats.h"

#include "formatentries.h"

#include <QFileInfo>

namespace
{
QList<TFormat> table()
{
    // In the order the save dialog offers them: PNG (lossless) first.
    return {FormatEntries::Png(),  FormatEntries::Jpeg(), FormatEntries::Tiff(),
            FormatEntries::Webp(), FormatEntries::Jxl(),  FormatEntries::Heif(),
            FormatEntries::Raw(),  FormatEntries::Ppm()};
}
} // namespace

const QList<TFormat> &Formats::All()
{
    // Built once and never changed, so the pointers and references the lookups return stay valid
    // while the program runs.
    static const QList<TFormat> formats = table();
    return formats;
}

const TFormat *Formats::BySuffix(const QString &fileName)
{
    // Only the part after the last dot counts, in lower case: "a.b.HEIC" gives "heic". The table's
    // suffixes must therefore be lower case.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    for (const TFormat &f : All())
        if (f.Suffixes.contains(suffix))
            return &f;
    return nullptr;
}

const TFormat *Formats::ByContent(const QByteArray &head, const QString &fileName)
{
    // Two passes: a type with ToldFirst set wins over one without it, even one earlier in the
    // table.
    for (bool first : {true, false})
        for (const TFormat &f : All())
            if (f.ToldFirst == first && f.Reads() && f.Recognise(head, fileName))
                return &f;
    return nullptr;
}

TLoaded FormatEntries::WithParts(Codecs::Decoded pixels)
{
    TLoaded out;
    out.Pixels = std::move(pixels);
    // Read from out.Pixels, since pixels has been moved from; the decoder's warnings go in before
    // FromParts is handed the list.
    out.MetadataWarnings = out.Pixels.Warnings;
    out.Metadata = TPhotoMetadata::FromParts(out.Pixels.Exif, out.Pixels.Xmp, out.Pixels.IccProfile,
                                             &out.MetadataWarnings);
    return out;
}

const TFormat &Formats::Of(TFormatId id)
{
    for (const TFormat &f : All())
        if (f.Id == id)
            return f;
    // Each id passed in must have a table entry: getting here is undefined behaviour.
    Q_UNREACHABLE();
}

QString Formats::OpenFilter()
{
    QStringList patterns;
    for (const TFormat &f : All())
        if (f.Reads())
            for (const QString &s : f.Suffixes)
                patterns << QStringLiteral("*.") + s;
    return QStringLiteral("Image Files|") + patterns.join(QLatin1Char(';'));
}

QString Formats::SaveFilter()
{
    QStringList parts;
    for (const TFormat &f : All())
        if (f.InSaveDialog)
            parts << f.Name + QStringLiteral(" Image") << QStringLiteral("*.") + f.Suffixes[0];
    return parts.join(QLatin1Char('|'));
}

QStringList Formats::SaveSuffixes()
{
    // Same test and order as SaveFilter, so entry n here belongs to its nth name and pattern pair.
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
    // Needs at least one name; .a, .b and .c become ".a, .b or .c".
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
        if (f.Reads())
            out += f.MimeTypes;
    return out;
}
