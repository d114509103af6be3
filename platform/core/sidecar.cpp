/*
 * Keeps a photo's rating, colour label and recipe as XMP in a file beside the photo. Reading goes
 * through the sources in order of weight: the sidecar with the photo's full name, the one with its
 * short name, then, where asked, the XMP inside the photo. Each source fills just what the ones
 * before it left unset. Writing decodes the full-name sidecar, changes the properties that were
 * given and encodes the whole again, so that other programs' properties stay. A source that cannot
 * be read counts as empty when reading, but stops a write with an exception.
 */
#include "core/sidecar.h"

#include "core/filewriter.h"
#include "core/metadata.h"
#include "core/types.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <exiv2/exiv2.hpp>

namespace Sidecar
{
namespace
{
const char *const RatingKey = "Xmp.xmp.Rating";
const char *const LabelKey = "Xmp.xmp.Label";
const char *const RecipeKey = "Xmp.lutlook.recipe";
// A sidecar is a few kilobytes; darktable's with a long history some hundreds.
constexpr qint64 MostBytes = 64 << 20;

// Absent and Unreadable are kept apart for the writer: it may start a new file for the first, but
// must not replace the second.
enum class TRead { Absent, Read, Unreadable };

TRead readFile(const QString &fileName, QByteArray *bytes)
{
    QFile file(fileName);
    // A folder of this name exists without being a file, so it gives Unreadable and not Absent.
    if (!QFileInfo(fileName).isFile())
        return QFileInfo::exists(fileName) ? TRead::Unreadable : TRead::Absent;
    // The size is tested before readAll, so a file over the limit is never loaded into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > MostBytes)
        return TRead::Unreadable;
    *bytes = file.readAll();
    return TRead::Read;
}

// False covers both ways decoding can fail: a result other than 0 and an exception.
bool decode(const QByteArray &packet, Exiv2::XmpData &xmp)
{
    MetadataLibrary::Initialise();
    try {
        return Exiv2::XmpParser::decode(xmp, packet.toStdString()) == 0;
    } catch (const std::exception &) {
        return false;
    }
}

// The XMP a photo file carries in itself.
bool embedded(const QString &photoFile, Exiv2::XmpData &xmp)
{
    MetadataLibrary::Initialise();
    try {
        auto image = Exiv2::ImageFactory::open(QFile::encodeName(photoFile).toStdString());
        image->readMetadata();
        xmp = image->xmpData();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// A property by its key, without the key's namespace having to be known.
Exiv2::XmpData::const_iterator find(const Exiv2::XmpData &xmp, const char *key)
{
    return std::find_if(xmp.begin(), xmp.end(),
                        [key](const Exiv2::Xmpdatum &d) { return d.key() == key; });
}

// Properties already set are passed over, so the order of the calls decides which source wins. An
// exception part of the way keeps what was found until then and leaves out the rest of this
// source.
void take(const Exiv2::XmpData &xmp, TProperties &found) noexcept
try {
    if (!found.Rating) {
        const auto at = find(xmp, RatingKey);
        bool ok = false;
        // Text that is not a whole number, such as "3.5", leaves ok false and the rating unset, as
        // a missing property does; "7" is read and becomes 5.
        const int rating = at == xmp.end() ? 0 : QString::fromStdString(at->toString()).toInt(&ok);
        if (ok)
            found.Rating = std::clamp(rating, -1, 5);
    }
    if (!found.Label) {
        const auto at = find(xmp, LabelKey);
        if (at != xmp.end())
            found.Label = QString::fromStdString(at->toString()).trimmed();
    }
    if (!found.Label) {
        // darktable keeps its colour labels apart, by number (0 red ... 4 purple).
        const auto at = find(xmp, "Xmp.darktable.colorlabels");
        if (at != xmp.end() && at->count() > 0) {
            // The first entry alone decides where there are several: 3 gives Blue, while a number
            // outside the list leaves the label unset.
            const long label = at->toLong(0);
            if (label >= 0 && label < ColourLabels().size())
                found.Label = ColourLabels()[label];
        }
    }
    if (!found.Recipe) {
        const auto at = find(xmp, RecipeKey);
        if (at != xmp.end())
            found.Recipe = QByteArray::fromStdString(at->toString());
    }
} catch (const std::exception &) {
    // A value the metadata library cannot give is not there.
}

// The photo's name without its extension, with ".xmp".
QString shortName(const QString &photoFile)
{
    // The last extension alone goes: "a.b.jpg" gives "a.b.xmp". Photos that differ just in their
    // extension share this name.
    const QFileInfo info(photoFile);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral(".xmp"));
}
} // namespace

// The order is part of the meaning: darktable's label numbers are used as indexes into this list.
const QStringList &ColourLabels()
{
    static const QStringList labels{QStringLiteral("Red"), QStringLiteral("Yellow"),
                                    QStringLiteral("Green"), QStringLiteral("Blue"),
                                    QStringLiteral("Purple")};
    return labels;
}

// The photo's extension stays in the name, so "a.jpg" and "a.tif" in one folder have a sidecar
// each.
QString NameFor(const QString &photoFile)
{
    return photoFile + QStringLiteral(".xmp");
}

TProperties Read(const QString &photoFile, bool photoItself)
{
    MetadataLibrary::Initialise();
    TProperties found;
    for (const QString &name : {NameFor(photoFile), shortName(photoFile)}) {
        QByteArray bytes;
        Exiv2::XmpData xmp;
        if (readFile(name, &bytes) == TRead::Read && decode(bytes, xmp))
            take(xmp, found);
    }
    // The photo is opened only if a rating or label is still missing; a missing recipe alone is no
    // reason to.
    if (photoItself && (!found.Rating || !found.Label)) {
        Exiv2::XmpData xmp;
        if (embedded(photoFile, xmp)) {
            const std::optional<QByteArray> recipe = found.Recipe;
            take(xmp, found);
            found.Recipe = recipe; // a recipe is this program's, in a sidecar only
        }
    }
    return found;
}

// Values not set in the change stay as the sidecar has them. The short-name sidecar is left alone;
// Read asks the full name first, so what is written here wins over it.
void Write(const QString &photoFile, const TProperties &change)
{
    MetadataLibrary::Initialise(); // this program's namespace known
    const QString name = NameFor(photoFile);
    // Always throws, so nothing after a call to it runs. Its exception is not one of Exiv2's, so
    // the handler below does not catch it and wrap it a second time.
    const auto fail = [&name](const QString &why) {
        throw Exception(
            QStringLiteral("Cannot save %1: %2").arg(QDir::toNativeSeparators(name), why));
    };
    QByteArray bytes;
    Exiv2::XmpData xmp;
    switch (readFile(name, &bytes)) {
    case TRead::Absent:
        break;
    case TRead::Unreadable:
        fail(QStringLiteral("the sidecar there cannot be read; it is left as it is"));
        break;
    case TRead::Read:
        // An empty or blank file is treated as no sidecar: decoding is skipped and the XMP starts
        // empty.
        if (!bytes.trimmed().isEmpty() && !decode(bytes, xmp))
            fail(QStringLiteral("the sidecar there is not XMP this program can read; it is left "
                                "as it is"));
        break;
    }
    std::string packet;
    try {
        if (change.Rating)
            xmp[RatingKey] = std::to_string(std::clamp(*change.Rating, -1, 5));
        // No label is said only where one would be read otherwise.
        if (change.Label && (!change.Label->isEmpty() || find(xmp, LabelKey) != xmp.end() ||
                             !Read(photoFile).Label.value_or(QString()).isEmpty()))
            xmp[LabelKey] = change.Label->toStdString();
        // The old recipe is erased in either case; an empty one in the change therefore means
        // removal.
        if (change.Recipe) {
            const auto at = xmp.findKey(Exiv2::XmpKey(RecipeKey));
            if (at != xmp.end())
                xmp.erase(at);
            if (!change.Recipe->isEmpty())
                xmp[RecipeKey] = change.Recipe->toStdString();
        }
        if (Exiv2::XmpParser::encode(packet, xmp,
                                     Exiv2::XmpParser::omitPacketWrapper |
                                         Exiv2::XmpParser::useCompactFormat) != 0)
            fail(QStringLiteral("its XMP cannot be written"));
    } catch (const Exiv2::AnyError &e) {
        fail(
            QStringLiteral("its XMP cannot be written (%1)").arg(QString::fromStdString(e.what())));
    }
    const QByteArray out = QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                           QByteArray::fromStdString(packet);
    // Reached only after the encoding has succeeded, so a failure above leaves the old sidecar
    // untouched.
    FileWriter::WriteAtomically(name, out, FileWriter::Existing::Replace);
}
} // namespace Sidecar
