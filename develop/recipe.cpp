/*
 * Holds the questions asked of a recipe, the merging of two recipes, and the reading and writing
 * of recipes as JSON. Settings live either in a named member or under a parameter's key in the
 * list of operations, and code that walks the parameters handles both through Value and SetValue.
 * Reading is strict: a wrong type, an unknown or repeated key or a value out of range throws,
 * while a missing key leaves the default. Version 1 files are converted as they are read, so the
 * rest of the program sees only the present meaning; writing gives version 2.
 */
#include "develop/recipe.h"

#include "develop/operation.h"

#include "core/filewriter.h"
#include "core/types.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cmath>

// Neutral counts by being set, whatever its colour. Only named members are asked here, not the
// values kept by key.
bool TRecipe::AdjustsColour() const
{
    return Exposure != 0 || Temperature != 0 || Tint != 0 || Neutral || Contrast != 0 ||
           Highlights != 0 || Shadows != 0 || Saturation != 0 || Vibrance != 0;
}

bool TRecipe::HasSpatial() const
{
    return Operations::AnySpatial(*this);
}

bool TRecipe::CorrectsLens() const
{
    // Looked up once, on the first call, and kept. If no operation has a "lens" parameter, the
    // answer is false.
    static const Operations::TParameter *const lens =
        Operations::FindParameter(QStringLiteral("lens"));
    return lens && Operations::Value(*this, *lens) != 0;
}

// An empty name and "original" both mean no look, but a held look or a look file counts whatever
// the name says.
bool TRecipe::HasLook() const
{
    return HeldLook || !LookFile.isEmpty() ||
           (!Look.isEmpty() && Look != QLatin1String("original"));
}

bool TRecipe::ChangesGeometry() const
{
    return Turns != 0 || Flip || Straighten != 0 || Crop || CorrectsLens();
}

// Starts from this recipe and takes from the other only the parts asked for; neither of the two is
// changed. With only Colour set, for instance, the crop and the look stay this recipe's own.
TRecipe TRecipe::With(const TRecipe &other, Parts parts) const
{
    TRecipe out = *this;
    if (parts.Look) {
        out.Look = other.Look;
        out.LookFile = other.LookFile;
        out.HeldLook = other.HeldLook;
        out.Strength = other.Strength;
    }
    if (parts.Colour) {
        out.Exposure = other.Exposure;
        out.Temperature = other.Temperature;
        out.Tint = other.Tint;
        out.Neutral = other.Neutral;
        out.Contrast = other.Contrast;
        out.Highlights = other.Highlights;
        out.Shadows = other.Shadows;
        out.Saturation = other.Saturation;
        out.Vibrance = other.Vibrance;
    }
    // The operations' values kept by key go with the geometry or with the colour, by kind.
    for (const Operations::TOperation *op : Operations::All()) {
        const bool geometry = op->Kind() == Operations::TKind::Geometry;
        // Each kind but Geometry goes with the colour, spatial operations such as the vignette
        // included.
        if (geometry ? !parts.Geometry : !parts.Colour)
            continue;
        // Parameters with a Field are left to the lists by name in this method, so a new one must
        // be added there or it is not carried over.
        for (const Operations::TParameter &p : op->Parameters())
            if (!p.Field)
                Operations::SetValue(out, p, Operations::Value(other, p));
    }
    if (parts.Geometry) {
        out.Turns = other.Turns;
        out.Flip = other.Flip;
        out.Straighten = other.Straighten;
        out.Crop = other.Crop;
        // The crop's own turns, flip and frame say what its rectangle is measured on, so they must
        // travel with it.
        out.CropTurns = other.CropTurns;
        out.CropFlip = other.CropFlip;
        out.CropFrame = other.CropFrame;
        out.LensModel = other.LensModel;
    }
    return out;
}

namespace Recipes
{
namespace
{
// Written by ToJson and compared by FromJson: change it and every recipe that carries the old word
// is refused.
constexpr const char *Kind = "lutlook recipe";

// Never returns, so code after a failed check can rely on the check having passed.
[[noreturn]] void fail(const QString &name, const QString &what)
{
    throw Exception(QString("%1: %2").arg(QDir::toNativeSeparators(name), what));
}

double numberOf(const QJsonValue &v, const QString &name, const Operations::TParameter &p)
{
    if (!v.isDouble())
        fail(name, QString("\"%1\" must be a number").arg(QLatin1String(p.Key)));
    const double x = v.toDouble();
    if (!std::isfinite(x) || x < p.Min || x > p.Max)
        fail(name, QString("\"%1\" must be from %2 to %3, not %4")
                       .arg(QLatin1String(p.Key))
                       .arg(p.Min)
                       .arg(p.Max)
                       .arg(x));
    return x;
}
} // namespace

// Every parameter is written, defaults too, so a recipe keeps its result if a default changes
// later. The optional parts, such as the crop, the neutral and the lens model, are left out when
// not set.
QByteArray ToJson(const TRecipe &r)
{
    QJsonObject o;
    o["kind"] = QString::fromLatin1(Kind);
    o["version"] = 2;
    // Quarter turns are stored as degrees: 3 is written as 270, and FromJson divides by 90 again.
    o["turn"] = 90 * r.Turns;
    o["flip"] = r.Flip;
    // Toggles must be written as true or false, since FromJson refuses a number for them.
    for (const Operations::TParameter *p : Operations::Parameters())
        if (p->Toggle)
            o[QLatin1String(p->Key)] = Operations::Value(r, *p) != 0;
        else
            o[QLatin1String(p->Key)] = Operations::Value(r, *p);
    if (!r.LensModel.isEmpty())
        o["lens_model"] = r.LensModel;
    // The crop's companions are written only beside it; FromJson refuses "crop_of" without a crop.
    if (r.Crop) {
        o["crop"] = QJsonArray{r.Crop->x(), r.Crop->y(), r.Crop->width(), r.Crop->height()};
        o["crop_turn"] = 90 * r.CropTurns;
        o["crop_flip"] = r.CropFlip;
        if (!r.CropFrame.isEmpty())
            o["crop_of"] = QJsonArray{r.CropFrame.width(), r.CropFrame.height()};
    }
    if (r.Neutral)
        o["neutral"] = QJsonArray{(*r.Neutral)[0], (*r.Neutral)[1], (*r.Neutral)[2]};
    // Only one of the two keys is written, the file first. A held look has no key of its own, so
    // without a file it is written as "original".
    if (!r.LookFile.isEmpty())
        o["look_file"] = r.LookFile;
    else
        o["look"] = r.HeldLook ? QStringLiteral("original") : r.Look;
    o["strength"] = r.Strength;
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

namespace
{
// The first key of the top object that the text gives twice (JSON readers keep the last in
// silence), or none. The text is known to be valid JSON.
std::optional<QString> repeatedKey(const QByteArray &json)
{
    // One pass over the bytes counts the open braces and brackets, so depth 1 is the top object.
    // Strings are consumed whole, which keeps a brace inside a name from being counted.
    QSet<QString> seen;
    int depth = 0;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            const qsizetype start = i + 1;
            // The byte after a backslash is skipped, so in "a\"b" the escaped quote does not end
            // the string.
            for (++i; i < json.size() && json[i] != '"'; ++i)
                if (json[i] == '\\')
                    ++i;
            // Strings in nested objects and arrays are passed over; only the top object's keys are
            // compared.
            if (depth != 1)
                continue;
            qsizetype after = i + 1;
            while (after < json.size() && QChar::isSpace(uchar(json[after])))
                ++after;
            if (after >= json.size() || json[after] != ':')
                continue; // a value, not a key
            // The key as JSON reads it (escapes and all).
            const QString key = QJsonDocument::fromJson("[\"" + json.mid(start, i - start) + "\"]")
                                    .array()[0]
                                    .toString();
            if (seen.contains(key))
                return key;
            seen.insert(key);
        }
    }
    return std::nullopt;
}
} // namespace

// The name serves only for the messages. The checks come first, then the values, in an order that
// matters: the turn and flip before a version 1 crop that copies them, the crop before "crop_of",
// and "look" before "look_file".
TRecipe FromJson(const QByteArray &json, const QString &name)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        fail(name, QString("not a recipe (JSON: %1 at character %2)")
                       .arg(error.errorString())
                       .arg(error.offset));
    if (!document.isObject())
        fail(name, QStringLiteral("not a recipe (it is not a JSON object)"));
    // Has to follow the parse, because the scan relies on the text being valid JSON with an object
    // at the top.
    if (const std::optional<QString> key = repeatedKey(json))
        fail(name, QString("\"%1\" is given twice").arg(*key));
    const QJsonObject o = document.object();
    if (o.contains("kind") && o["kind"].toString() != QLatin1String(Kind))
        fail(name, QStringLiteral("not a lutlook recipe"));
    // Built once, from the fixed keys and those of the operations, so a new parameter is accepted
    // without a change here. A misspelt key is then an error instead of a setting lost in silence.
    static const QStringList known = [] {
        QStringList keys{"kind",      "version",   "turn",      "flip",    "crop",
                         "crop_turn", "crop_flip", "crop_of",   "neutral", "look",
                         "look_file", "strength",  "lens_model"};
        for (const Operations::TParameter *p : Operations::Parameters())
            keys << QLatin1String(p->Key);
        return keys;
    }();
    for (const QString &key : o.keys())
        if (!known.contains(key))
            fail(name, QString("\"%1\" is not a part of a recipe").arg(key));
    // Version 1 turned and mirrored first, then straightened and cropped what that showed.
    const int version = o.contains("version") ? o["version"].toInt(-1) : 1;
    if (version != 1 && version != 2)
        fail(name, QStringLiteral("a recipe of a later version of lutlook"));
    if (version == 1)
        for (const char *key : {"crop_turn", "crop_flip", "crop_of"})
            if (o.contains(QLatin1String(key)))
                fail(name, QString("\"%1\" is not a part of a recipe").arg(key));
    // Compared with the whole double, so 90.5 fails; 45 fails by the remainder, and 270 gives 3.
    auto turnOf = [&](const char *key) {
        const QJsonValue v = o[QLatin1String(key)];
        const int turn = v.toInt(-1);
        if (!v.isDouble() || v.toDouble() != turn || turn < 0 || turn > 270 || turn % 90)
            fail(name, QString("\"%1\" must be 0, 90, 180 or 270").arg(key));
        return turn / 90;
    };
    auto flagOf = [&](const char *key) {
        if (!o[QLatin1String(key)].isBool())
            fail(name, QString("\"%1\" must be true or false").arg(key));
        return o[QLatin1String(key)].toBool();
    };

    TRecipe r;
    if (o.contains("turn"))
        r.Turns = turnOf("turn");
    if (o.contains("flip"))
        r.Flip = flagOf("flip");
    if (o.contains("crop_turn"))
        r.CropTurns = turnOf("crop_turn");
    if (o.contains("crop_flip"))
        r.CropFlip = flagOf("crop_flip");
    // A key that is absent is skipped, which leaves the parameter at its default.
    for (const Operations::TParameter *p : Operations::Parameters()) {
        const QLatin1String key(p->Key);
        if (!o.contains(key))
            continue;
        if (p->Toggle) {
            if (!o[key].isBool())
                fail(name, QString("\"%1\" must be true or false").arg(key));
            Operations::SetValue(r, *p, o[key].toBool() ? 1 : 0);
        } else {
            Operations::SetValue(r, *p, numberOf(o[key], name, *p));
        }
    }
    if (o.contains("lens_model")) {
        if (!o["lens_model"].isString() || o["lens_model"].toString().trimmed().isEmpty())
            fail(name, QStringLiteral("\"lens_model\" must be a lens's name"));
        r.LensModel = o["lens_model"].toString();
    }
    if (o.contains("crop")) {
        const QJsonArray a = o["crop"].toArray();
        double v[4] = {};
        bool ok = o["crop"].isArray() && a.size() == 4;
        for (int i = 0; ok && i < 4; ++i) {
            v[i] = a[i].toDouble(-1);
            // x and y may be 0, but width and height must be at least 1. The tests are made on
            // doubles, before the conversion to int below, so a huge number is refused and never
            // overflows.
            ok = a[i].isDouble() && v[i] == std::floor(v[i]) && v[i] >= (i < 2 ? 0 : 1) &&
                 v[i] <= double(MaxCropEdge);
        }
        // Each number can be within the limit while the far edge is not, so the sums are tested
        // too.
        ok = ok && v[0] + v[2] <= double(MaxCropEdge) && v[1] + v[3] <= double(MaxCropEdge);
        if (!ok)
            fail(name, QString("\"crop\" must be [x, y, width, height] in whole pixels, width "
                               "and height at least 1, within %1 pixels")
                           .arg(MaxCropEdge));
        r.Crop = QRect(int(v[0]), int(v[1]), int(v[2]), int(v[3]));
        if (version == 1) {
            // It was of the picture as turned and mirrored, which straightening followed.
            r.CropTurns = r.Turns;
            r.CropFlip = r.Flip;
        }
    }
    if (o.contains("crop_of")) {
        const QJsonArray a = o["crop_of"].toArray();
        bool ok = o["crop_of"].isArray() && a.size() == 2;
        for (int i = 0; ok && i < 2; ++i)
            ok = a[i].isDouble() && a[i].toDouble() == std::floor(a[i].toDouble()) &&
                 a[i].toDouble() >= 1 && a[i].toDouble() <= double(MaxCropEdge);
        // The crop has been read by now, so a frame without one is caught whatever the order of
        // keys in the text.
        if (!ok || !r.Crop)
            fail(name, QStringLiteral("\"crop_of\" must be [width, height] in whole pixels, "
                                      "beside a crop"));
        r.CropFrame = QSize(a[0].toInt(), a[1].toInt());
    }
    // Version 1 straightened the mirrored picture: the same turn of the photo as it is goes
    // the other way.
    if (version == 1 && r.Flip && r.Straighten != 0)
        r.Straighten = -r.Straighten;
    if (o.contains("neutral")) {
        const QJsonArray a = o["neutral"].toArray();
        bool ok = o["neutral"].isArray() && a.size() == 3;
        std::array<double, 3> c{};
        for (int i = 0; ok && i < 3; ++i) {
            // An entry that is not a number becomes -1 and fails the range test as well.
            c[std::size_t(i)] = a[i].toDouble(-1);
            ok = a[i].isDouble() && c[std::size_t(i)] >= 0 && c[std::size_t(i)] <= 255;
        }
        if (!ok)
            fail(name, QStringLiteral("\"neutral\" must be [red, green, blue], each 0 to 255"));
        r.Neutral = c;
    }
    if (o.contains("look")) {
        if (!o["look"].isString() || o["look"].toString().isEmpty())
            fail(name, QStringLiteral("\"look\" must be a look's name"));
        r.Look = o["look"].toString();
    }
    if (o.contains("look_file")) {
        if (!o["look_file"].isString() || o["look_file"].toString().isEmpty())
            fail(name, QStringLiteral("\"look_file\" must be a look file's name"));
        r.LookFile = o["look_file"].toString();
        // With both keys given the file wins, and the name is cleared so that the recipe does not
        // hold two looks.
        r.Look.clear();
    }
    if (o.contains("strength")) {
        const QJsonValue v = o["strength"];
        const int s = v.toInt(-1);
        if (!v.isDouble() || v.toDouble() != s || s < 0 || s > 100)
            fail(name, QStringLiteral("\"strength\" must be a whole number from 0 to 100"));
        r.Strength = s;
    }
    return r;
}

// A missing file passes the first check and fails at open, which gives the system's reason.
TRecipe Read(const QString &fileName)
{
    // A pipe with no writer would be waited on for ever, a device read without end.
    if (const QFileInfo info(fileName); info.exists() && !info.isFile())
        fail(fileName, info.isDir() ? QStringLiteral("cannot be read: it is a folder")
                                    : QStringLiteral("cannot be read: it is not a regular file"));
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        fail(fileName, QString("cannot be read: %1").arg(file.errorString()));
    // A recipe is a few hundred bytes; anything far larger is not one.
    constexpr qint64 Largest = 1 << 20;
    if (file.size() > Largest)
        fail(fileName, QStringLiteral("not a recipe (far too large)"));
    // The read is capped as well as the size, so a file that grows after the check still cannot
    // fill the memory.
    TRecipe recipe = FromJson(file.read(Largest), fileName);
    // A look file named relative to the recipe: beside the recipe, wherever it is read from.
    if (!recipe.LookFile.isEmpty() && QFileInfo(recipe.LookFile).isRelative())
        recipe.LookFile =
            QDir::cleanPath(QFileInfo(fileName).absoluteDir().filePath(recipe.LookFile));
    // A relative look file is now a full path: "looks/a.cube" in /p/r.json has become
    // /p/looks/a.cube.
    return recipe;
}

// The whole text is made before the file writer is called, so a failure in ToJson leaves a file
// already there untouched.
void Write(const QString &fileName, const TRecipe &recipe, FileWriter::Existing existing)
{
    FileWriter::WriteAtomically(fileName, ToJson(recipe), existing);
}
} // namespace Recipes
