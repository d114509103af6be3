/*
 * Turns the program's argument list into an Options value, or into a sentence saying what is wrong
 * with it. ParseOptions declares the options, lets Qt split the words, then settles one way of
 * working (help, learning, exporting a look, a contact sheet, saving a recipe, or writing photos)
 * and checks which options may stand beside it. The helpers return an empty string when all is
 * well and fill the Options they are given; on a message ParseOptions gives up and the half-filled
 * value is dropped. The order matters: the recipe is read before the look and strength, which then
 * override it. Ways that return early leave the later fields at their defaults.
 */
#include "batchoptions.h"

#include "core/bitmap.h"
#include "core/formats.h"
#include "develop/operation.h"
#include "engine/lookexport.h"
#include "engine/looklearn.h"
#include "engine/strength.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace Batch
{
// Takes the first ending of each format that can be written, in the order of Formats::All, and
// sets the last apart for the "or": png, jpg, tif become "png, jpg or tif". At least one format
// must be writable, as takeLast needs a list that is not empty.
QString WrittenTypes()
{
    QStringList out;
    for (const TFormat &f : Formats::All())
        if (f.Writes())
            out << f.Suffixes[0];
    const QString last = out.takeLast();
    return out.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// ParseOptions declares an operation's option by this name and the checks look it up by the same,
// so both must come through here or a given option would go unnoticed.
QString OptionOf(const Operations::TParameter &p)
{
    return QString::fromLatin1(p.Key).replace(QLatin1Char('_'), QLatin1Char('-'));
}

namespace
{
// A result without a Value is what marks failure; the message alone does not.
Parsed error(const QString &message)
{
    return {std::nullopt, message};
}

// --strength P or P%, 0 to 100; unchanged when not given.
bool strengthOf(QString text, bool given, int *strength)
{
    // Without the option *strength keeps its value, and ParseOptions then takes the recipe's
    // strength instead.
    if (!given)
        return true;
    // Just one sign is cut: "50%" reads as 50, while "50%%" leaves "50%", which is not a number
    // and fails below.
    if (text.endsWith('%'))
        text.chop(1);
    bool ok = false;
    *strength = text.toInt(&ok);
    return ok && *strength >= 0 && *strength <= FullStrength;
}
// The option's value as a whole number from low to high, into *out; else what is wrong with it.
QString wholeNumber(const QCommandLineParser &parser, const QString &option, int low, int high,
                    int *out)
{
    // *out is written even when the check fails (0 when the text is no number), so a caller must
    // stop on a message and not use the value.
    bool ok = false;
    *out = parser.value(option).toInt(&ok);
    if (ok && *out >= low && *out <= high)
        return {};
    return QString("--%1 must be a whole number from %2 to %3, not '%4'")
        .arg(option)
        .arg(low)
        .arg(high)
        .arg(parser.value(option));
}

// What is wrong with a --name pattern, or nothing.
QString patternProblem(const QString &pattern)
{
    // Checks run from the whole to the parts: the text, then how its braces pair, then the names
    // between them. The last step relies on the braces having been paired by the one before.
    if (pattern.isEmpty())
        return QStringLiteral("it is empty");
    if (pattern.contains(QLatin1Char('/')) || pattern.contains(QLatin1Char('\\')))
        return QStringLiteral("a name, not a path: the folder is --out-dir");
    // Every field closed, none inside another: "{nam" is a typing slip, not a literal.
    int depth = 0;
    // Depth may only go 0, 1, 0. "{{n}}" reaches 2 and "}n{" reaches -1, so both are refused here;
    // "{nam" ends at 1 and is caught after the loop.
    for (const QChar c : pattern) {
        depth += c == QLatin1Char('{') ? 1 : c == QLatin1Char('}') ? -1 : 0;
        if (depth < 0 || depth > 1)
            return QStringLiteral("its braces do not pair up: use {name}, {look} and {n}");
    }
    if (depth != 0)
        return QStringLiteral("a field is not closed: use {name}, {look} and {n}");
    // Compiled once and kept between calls. The name may be empty, so "{}" is matched and refused
    // too, and the comparison is by exact case: "{N}" is not "{n}". A pattern with no field at all
    // passes.
    static const QRegularExpression field(QStringLiteral("\\{([^}]*)\\}"));
    for (const QRegularExpressionMatch &m : field.globalMatch(pattern))
        if (!QStringList{"name", "look", "n"}.contains(m.captured(1)))
            return QString("{%1} is not one of {name}, {look} and {n}").arg(m.captured(1));
    return {};
}

// The options that change the edit, by name: these, and each operation's parameters.
const char *const DevelopOptions[] = {"recipe", "save-recipe", "neutral",   "turn",
                                      "flip",   "crop",        "lens-model"};

// Also true for --save-recipe, as it is in the list, so --learn and --sheet refuse it along with
// the real edits. Every name asked for must have been declared to the parser first.
bool anyDevelopOption(const QCommandLineParser &parser)
{
    for (const char *name : DevelopOptions)
        if (parser.isSet(QString::fromLatin1(name)))
            return true;
    for (const Operations::TParameter *p : Operations::Parameters())
        if (parser.isSet(OptionOf(*p)))
            return true;
    return false;
}

// A decimal number from low to high (a sign, a point, as written anywhere), or none.
std::optional<double> decimal(const QString &text, double low, double high)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (ok && std::isfinite(v) && v >= low && v <= high)
        return v;
    return std::nullopt;
}

// Numbers separated by commas, `count` of them, each from low to high (whole ones if asked).
QString numberList(const QCommandLineParser &parser, const QString &option, int count, double low,
                   double high, bool whole, double *out, const QString &form)
{
    // The number of parts is compared first, so the loop neither reads past parts nor writes past
    // out, which must have room for count values. "1,,3" has three parts but fails on the empty
    // one.
    const QStringList parts = parser.value(option).split(QLatin1Char(','));
    bool ok = parts.size() == count;
    for (int i = 0; ok && i < count; ++i) {
        out[i] = parts[i].trimmed().toDouble(&ok);
        // The loop ends at the first bad part, leaving out partly filled; callers use it only when
        // no message came back. With whole set, "2.0" passes and "2.5" does not.
        ok = ok && out[i] >= low && out[i] <= high && (!whole || out[i] == std::floor(out[i]));
    }
    if (ok)
        return {};
    return QString("--%1 must be %2, not '%3'").arg(option, form, parser.value(option));
}

// The recipe: --recipe's file, then each option that changes it. Empty, or what is wrong.
QString developOptions(const QCommandLineParser &parser, Options &o)
{
    // Later steps write over earlier ones: first the file, then the parameters, then neutral,
    // crop, turn, flip and lens. What no option names stays as the file had it.
    TRecipe &r = o.Recipe;
    // Only the exact word is special; a recipe file of that name can still be given as ./sidecar.
    // Any option that changes one shared edit contradicts it, so each is refused by name,
    // --save-recipe included.
    if (parser.value(QStringLiteral("recipe")) == QLatin1String("sidecar")) {
        o.RecipeOfEach = true;
        for (const char *name : DevelopOptions)
            if (qstrcmp(name, "recipe") != 0 && parser.isSet(QString::fromLatin1(name)))
                return QString("--recipe sidecar takes each photo's own edit: not --%1")
                    .arg(QLatin1String(name));
        for (const Operations::TParameter *p : Operations::Parameters())
            if (parser.isSet(OptionOf(*p)))
                return QString("--recipe sidecar takes each photo's own edit: not --%1")
                    .arg(OptionOf(*p));
        return {};
    }
    if (parser.isSet(QStringLiteral("recipe"))) {
        o.RecipeFile = parser.value(QStringLiteral("recipe"));
        // Recipes::Read reports trouble by throwing; it is turned into a message here so that the
        // command line fails like any other wrong option.
        try {
            r = Recipes::Read(parser.value(QStringLiteral("recipe")));
        } catch (const Exception &e) {
            return QString("--recipe %1").arg(e.Message);
        }
    }
    for (const Operations::TParameter *p : Operations::Parameters()) {
        const QString name = OptionOf(*p);
        if (!parser.isSet(name))
            continue;
        // A toggle has no value on the command line: giving it turns it on, and leaving it out
        // keeps what the recipe says.
        if (p->Toggle) {
            Operations::SetValue(r, *p, 1);
            continue;
        }
        // Its value, and the next parameter's after a comma where it takes one.
        const Operations::TParameter *then = p->Then ? Operations::FindParameter(p->Then) : nullptr;
        // "40,2" sets this parameter to 40 and its Then to 2, while "40" alone leaves Then as the
        // recipe has it. A parameter without a Then allows one value only.
        const QStringList values = parser.value(name).split(QLatin1Char(','));
        if (values.size() > (then ? 2 : 1))
            return QString("--%1 must be %2, not '%3'")
                .arg(name, QLatin1String(p->Argument), parser.value(name));
        for (int i = 0; i < values.size(); ++i) {
            // then is not null when i is 1, because the size check above lets a second value
            // through only where there is a following parameter.
            const Operations::TParameter &q = i == 0 ? *p : *then;
            // Each value is held to the limits of its own parameter, not those of the option's
            // name. "40," fails, since the empty text after the comma is no number.
            const std::optional<double> v = decimal(values[i], q.Min, q.Max);
            if (!v)
                return QString("--%1 must be a number from %2 to %3%4, not '%5'")
                    .arg(name)
                    .arg(q.Min)
                    .arg(q.Max)
                    .arg(i == 0 ? QString()
                                : QString(" after the comma (its %1)")
                                      .arg(QString::fromUtf8(q.Caption).toLower()))
                    .arg(parser.value(name));
            Operations::SetValue(r, q, *v);
        }
    }
    if (parser.isSet(QStringLiteral("neutral"))) {
        // Fractions are allowed here, unlike in --crop.
        double c[3];
        if (QString why = numberList(parser, QStringLiteral("neutral"), 3, 0, 255, false, c,
                                     QStringLiteral("R,G,B with each 0 to 255"));
            !why.isEmpty())
            return why;
        r.Neutral = std::array<double, 3>{c[0], c[1], c[2]};
    }
    if (parser.isSet(QStringLiteral("crop"))) {
        double c[4];
        const double edge = double(Recipes::MaxCropEdge);
        if (QString why = numberList(parser, QStringLiteral("crop"), 4, 0, edge, true, c,
                                     QStringLiteral("X,Y,W,H in whole pixels"));
            !why.isEmpty())
            return why;
        // numberList held each number to 0 and the largest edge by itself; this adds that the size
        // is not zero and that the far sides fit. X=100 with W equal to the largest edge passes
        // there but ends 100 pixels too far.
        if (c[2] < 1 || c[3] < 1 || c[0] + c[2] > edge || c[1] + c[3] > edge)
            return QString("--crop must be X,Y,W,H with a width and height of at least 1, "
                           "within %1 pixels, not '%2'")
                .arg(Recipes::MaxCropEdge)
                .arg(parser.value(QStringLiteral("crop")));
        r.Crop = QRect(int(c[0]), int(c[1]), int(c[2]), int(c[3]));
        // A frame read from the recipe went with the recipe's crop, which has just been replaced,
        // so it must not stay beside the new one.
        r.CropFrame = QSize();
        o.CropFrom = QStringLiteral("--crop");
    } else if (r.Crop) {
        o.CropFrom = QString("--recipe %1").arg(parser.value(QStringLiteral("recipe")));
    }
    if (parser.isSet(QStringLiteral("turn"))) {
        const QString v = parser.value(QStringLiteral("turn")).trimmed();
        // 0 is taken as well, which undoes a turn the recipe brought. Turns counts quarter turns:
        // 270 gives 3.
        if (!QStringList{"0", "90", "180", "270"}.contains(v))
            return QString("--turn must be 90, 180 or 270, not '%1'").arg(v);
        r.Turns = v.toInt() / 90;
    }
    if (parser.isSet(QStringLiteral("flip")))
        r.Flip = true;
    // A lens named is corrected.
    if (parser.isSet(QStringLiteral("lens-model"))) {
        r.LensModel = parser.value(QStringLiteral("lens-model")).trimmed();
        if (r.LensModel.isEmpty())
            return QStringLiteral("--lens-model must name a lens");
        // The "lens" parameter must exist among the operations, as the pointer is used unchecked.
        // Coming after the parameter loop, this has the last word on it.
        Operations::SetValue(r, *Operations::FindParameter(QStringLiteral("lens")), 1);
    }
    // --crop is of the picture as turned, before the mirror.
    if (parser.isSet(QStringLiteral("crop"))) {
        // Must follow --turn, so that Turns is final: --turn 90 with --crop stores 1. A crop from
        // the recipe keeps the turns and mirror it was stored with, even when --turn is given.
        r.CropTurns = r.Turns;
        r.CropFlip = false;
    }
    return {};
}

// Which inputs: --files-from, -0, --shard, --min-rating, --picks, --label. Empty, or what
// is wrong.
QString choiceOptions(const QCommandLineParser &parser, Options &o)
{
    o.FilesFrom = parser.value(QStringLiteral("files-from"));
    // An absent option and an empty value both read as an empty string; isSet tells them apart, so
    // an empty name is an error and not quietly ignored.
    if (parser.isSet(QStringLiteral("files-from")) && o.FilesFrom.isEmpty())
        return QStringLiteral("--files-from needs a file (- for standard input)");
    o.NulSeparated = parser.isSet(QStringLiteral("0"));
    if (o.NulSeparated && o.FilesFrom.isEmpty())
        return QStringLiteral("-0 goes with --files-from");
    if (parser.isSet(QStringLiteral("shard"))) {
        const QString v = parser.value(QStringLiteral("shard")).trimmed();
        const QStringList parts = v.split(QLatin1Char('/'));
        bool ok = parts.size() == 2, ok2 = false;
        // The parts are read only when there are exactly two. "3/8" gives Shard 3 and Shards 8;
        // "0/8", "9/8" and "3" are refused. Without the option Shards stays 0, which the later
        // checks take as no shard.
        if (ok) {
            o.Shard = parts[0].toInt(&ok);
            o.Shards = parts[1].toInt(&ok2);
        }
        if (!ok || !ok2 || o.Shards < 1 || o.Shard < 1 || o.Shard > o.Shards)
            return QString("--shard must be K/N with 1 <= K <= N (the K-th of N parts), not "
                           "'%1'")
                .arg(v);
    }
    QStringList said;
    if (parser.isSet(QStringLiteral("min-rating"))) {
        if (QString why =
                wholeNumber(parser, QStringLiteral("min-rating"), 1, 5, &o.Selection.MinRating);
            !why.isEmpty())
            return why;
        o.Selection.NotRejected = true;
        said << QString("rated %1 or more").arg(o.Selection.MinRating);
    }
    if (parser.isSet(QStringLiteral("picks"))) {
        // The stricter of the two wins, whichever was typed first: --min-rating 3 with --picks
        // stays at 3, while --picks alone asks for 1.
        o.Selection.MinRating = std::max(o.Selection.MinRating, 1);
        o.Selection.NotRejected = true;
        said << QStringLiteral("picks");
    }
    if (parser.isSet(QStringLiteral("label"))) {
        o.Selection.Label = parser.value(QStringLiteral("label")).trimmed();
        if (o.Selection.Label.isEmpty())
            return QStringLiteral("--label must name a colour label (Red, Yellow, Green, Blue, "
                                  "Purple)");
        said << QString("labelled %1").arg(o.Selection.Label);
    }
    // Words for messages, such as "rated 3 or more, picks, labelled Red"; empty when none of the
    // three was given.
    o.Chosen = said.join(QStringLiteral(", "));
    return {};
}

// --learn BEFORE AFTER -o LOOK.cube [--cube-size N] [--force], and nothing else.
Parsed learnOptions(const QCommandLineParser &parser, Options o)
{
    // The first photo is the option's own value and the others are positional arguments, so
    // complete pairs leave an odd count in Inputs: 1 for one pair, 3 for two.
    o.LearnFrom = parser.value(QStringLiteral("learn"));
    for (const char *other :
         {"look", "lut", "out-dir", "format", "quality", "strip", "to-srgb", "strength", "sheet",
          "export-look", "hald-level", "long-edge", "name", "chroma", "output-sharpen"})
        if (parser.isSet(QString::fromLatin1(other)))
            return error("--learn takes only -o, --cube-size and --force beside it");
    if (anyDevelopOption(parser))
        return error("--learn takes only -o, --cube-size and --force beside it");
    if (o.Inputs.size() % 2 != 1)
        return error("--learn takes pairs of photos: each photo and the same photo edited");
    if (!parser.isSet(QStringLiteral("o")))
        return error("--learn needs -o LOOK.cube, the look to write");
    o.Output = parser.value(QStringLiteral("o"));
    if (QFileInfo(o.Output).suffix().toLower() != QLatin1String("cube"))
        return error(QString("a learned look is written as a .cube file, not '%1'").arg(o.Output));
    // Learning has its own default and limits for the table's size, apart from those that
    // --export-look uses.
    o.CubeSize = LookLearn::DefaultCubeSize;
    if (parser.isSet(QStringLiteral("cube-size")))
        if (const QString why =
                wholeNumber(parser, QStringLiteral("cube-size"), LookLearn::MinCubeSize,
                            LookLearn::MaxCubeSize, &o.CubeSize);
            !why.isEmpty())
            return error(why);
    o.Force = parser.isSet(QStringLiteral("force"));
    return {o, {}};
}
} // namespace

Parsed ParseOptions(const QStringList &arguments)
{
    QCommandLineParser parser;
    // Makes -look mean --look; Qt's default would take it as the separate letters l, o, o and k.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // A value name as the third argument is what makes an option take a value; those declared
    // without one are flags. Descriptions are empty because Usage holds the help text.
    const QCommandLineOption look("look", "", "NAME");
    const QCommandLineOption lut("lut", "", "FILE");
    const QCommandLineOption output("o", "", "OUTPUT");
    const QCommandLineOption outDir("out-dir", "", "DIR");
    const QCommandLineOption format("format", "", "TYPE");
    const QCommandLineOption quality("quality", "", "Q");
    const QCommandLineOption force("force");
    const QCommandLineOption strip("strip");
    const QCommandLineOption toSrgb("to-srgb");
    const QCommandLineOption strength("strength", "", "P");
    const QCommandLineOption sheet("sheet", "", "DIR");
    const QCommandLineOption exportLook("export-look", "", "OUT");
    const QCommandLineOption cubeSize("cube-size", "", "N");
    const QCommandLineOption haldLevel("hald-level", "", "N");
    const QCommandLineOption learn("learn", "", "BEFORE");
    const QCommandLineOption longEdge("long-edge", "", "N");
    const QCommandLineOption name("name", "", "PATTERN");
    const QCommandLineOption chroma("chroma", "", "444|420");
    const QCommandLineOption outputSharpen("output-sharpen", "", "LEVEL");
    const QCommandLineOption rawHighlights("raw-highlights", "", "WAY");
    const QCommandLineOption help(QStringList{"h", "help"});
    const QCommandLineOption filesFrom("files-from", "", "FILE");
    const QCommandLineOption nul("0");
    const QCommandLineOption shard("shard", "", "K/N");
    const QCommandLineOption minRating("min-rating", "", "N");
    const QCommandLineOption picks("picks");
    const QCommandLineOption label("label", "", "NAME");
    parser.addOptions({look,          lut,           output,   outDir,    format, quality,
                       force,         strip,         strength, toSrgb,    sheet,  exportLook,
                       cubeSize,      haldLevel,     learn,    longEdge,  name,   chroma,
                       outputSharpen, rawHighlights, help,     filesFrom, nul,    shard,
                       minRating,     picks,         label});
    for (const char *option : DevelopOptions) {
        const QString name = QString::fromLatin1(option);
        // The only flag in this list; the rest would swallow the next word as their value.
        if (name == QLatin1String("flip"))
            parser.addOption(QCommandLineOption(name));
        else
            parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("VALUE")));
    }
    // addOption refuses a name already taken, so an operation's key must not match an option
    // declared above.
    for (const Operations::TParameter *p : Operations::Parameters())
        parser.addOption(
            p->Toggle ? QCommandLineOption(OptionOf(*p))
                      : QCommandLineOption(OptionOf(*p), QString(), QStringLiteral("VALUE")));
    // parse hands errors back, where process would print them and end the program.
    if (!parser.parse(arguments))
        return error(parser.errorText());
    Options o;
    // Comes before the checks, so --help wins over wrong values and combinations; an unknown
    // option has already failed in parse.
    if (parser.isSet(help)) {
        o.Help = true;
        return {o, {}};
    }
    // Input names with replaced bytes are let through, because GatherInputs can open them by the
    // bytes of the arguments.
    o.Inputs = parser.positionalArguments();
    // Names are written as given: one whose bytes were not UTF-8 reached here with them
    // replaced, and would be written under another name than the one typed.
    for (const char *named : {"o", "out-dir", "save-recipe", "export-look"})
        if (parser.value(QString::fromLatin1(named)).contains(QChar::ReplacementCharacter))
            return error(QString("the name given to %1%2 is not valid UTF-8; give one that is")
                             .arg(named[1] ? "--" : "-", QLatin1String(named)));
    // Learning shares little with the rest, so it is settled and returned here, before the rules
    // about looks and outputs can reject it.
    if (parser.isSet(learn)) {
        for (const QCommandLineOption *which :
             {&filesFrom, &nul, &shard, &minRating, &picks, &label})
            if (parser.isSet(*which))
                return error("--learn takes only -o, --cube-size and --force beside it");
        return learnOptions(parser, o);
    }
    // Has to run before the checks below, which look at FilesFrom, Shards and Selection.
    if (QString why = choiceOptions(parser, o); !why.isEmpty())
        return error(why);
    if (parser.isSet(cubeSize) || parser.isSet(haldLevel)) {
        if (!parser.isSet(exportLook))
            return error("--cube-size and --hald-level go with --export-look or --learn");
        // Keeps the first problem found: the Hald level is not looked at once the cube size is
        // wrong.
        QString why;
        if (parser.isSet(cubeSize))
            why = wholeNumber(parser, QStringLiteral("cube-size"), LookExport::MinCubeSize,
                              LookExport::MaxCubeSize, &o.CubeSize);
        if (why.isEmpty() && parser.isSet(haldLevel))
            why = wholeNumber(parser, QStringLiteral("hald-level"), LookExport::MinHaldLevel,
                              LookExport::MaxHaldLevel, &o.HaldLevel);
        if (!why.isEmpty())
            return error(why);
    }
    if ((parser.isSet(sheet) || parser.isSet(exportLook)) &&
        (!o.FilesFrom.isEmpty() || o.Shards > 0 || !o.Selection.IsAll()))
        return error("--files-from, --shard, --min-rating, --picks and --label choose photos "
                     "to write: they go with --out-dir");
    if (parser.isSet(exportLook) && o.RecipeOfEach)
        return error("--export-look takes one edit: give its recipe file, not sidecar");
    if (parser.isSet(sheet) && anyDevelopOption(parser))
        return error("--sheet takes no edit (--recipe, --exposure, --turn...)");
    // A recipe can bring its own look, so --recipe, like --save-recipe, lifts the need for --look
    // or --lut below.
    const bool recipe = parser.isSet(QStringLiteral("recipe"));
    if (parser.isSet(exportLook)) {
        o.ExportLook = parser.value(exportLook);
        if (parser.isSet(output) || parser.isSet(outDir) || parser.isSet(sheet) ||
            parser.isSet(format) || parser.isSet(quality) || parser.isSet(strip) ||
            parser.isSet(toSrgb) || parser.isSet(longEdge) || parser.isSet(name) ||
            parser.isSet(chroma) || parser.isSet(outputSharpen))
            return error("--export-look takes only --look or --lut, --strength, the edit "
                         "(--recipe, --exposure...), --cube-size, --hald-level and --force "
                         "beside it");
        if (!o.Inputs.isEmpty())
            return error("--export-look takes no photo");
        // Neither is fine as well: the edit alone can be written as a look.
        if (parser.isSet(look) && parser.isSet(lut))
            return error("give at most one of --look and --lut");
        // The ending alone decides between a table and a Hald image, in either case of letters.
        const QString suffix = QFileInfo(o.ExportLook).suffix().toLower();
        if (suffix != QLatin1String("cube") && suffix != QLatin1String("png"))
            return error(QString("cannot tell the type of '%1': end it in .cube (a 3D table) "
                                 "or .png (a 16-bit Hald image)")
                             .arg(o.ExportLook));
    } else if (parser.isSet(sheet)) {
        o.Sheet = parser.value(sheet);
        o.Output = parser.value(output);
        if (parser.isSet(look) || parser.isSet(lut) || parser.isSet(outDir) ||
            parser.isSet(format) || parser.isSet(strength) || parser.isSet(toSrgb))
            return error("--sheet takes only -o, --quality and --force beside it");
        if (!parser.isSet(output))
            return error("--sheet needs -o SHEET, the picture to write");
        if (o.Inputs.size() != 1)
            return error("--sheet takes one photo");
        if (!QStringList{"png", "jpg", "jpeg"}.contains(QFileInfo(o.Output).suffix().toLower()))
            return error(QString("cannot tell the type of '%1': end it in .png, .jpg or .jpeg")
                             .arg(o.Output));
    } else if (parser.isSet(look) && parser.isSet(lut))
        return error("give exactly one of --look and --lut");
    else if (!parser.isSet(look) && !parser.isSet(lut) && !recipe &&
             !parser.isSet(QStringLiteral("save-recipe")))
        return error("give exactly one of --look and --lut");
    o.Look = parser.value(look);
    o.LookFile = parser.value(lut);
    if (QString why = developOptions(parser, o); !why.isEmpty())
        return error(why);
    o.LookGiven = parser.isSet(look) || parser.isSet(lut);
    o.StrengthGiven = parser.isSet(strength);
    // The look and strength given win over the recipe's; else the recipe's are the run's.
    if (parser.isSet(look)) {
        // Setting one clears the other, so that the recipe does not keep its old look beside the
        // one given.
        o.Recipe.Look = o.Look;
        o.Recipe.LookFile.clear();
    } else if (parser.isSet(lut)) {
        // Made absolute so that a saved recipe still points to the file when read from another
        // folder; o.LookFile stays as typed.
        o.Recipe.LookFile = QFileInfo(o.LookFile).absoluteFilePath();
        o.Recipe.Look.clear();
    } else if (!o.Recipe.LookFile.isEmpty()) {
        // Copied out so that the run finds the look in the same fields wherever it came from.
        // Should a recipe hold both a file and a name, the file is taken.
        o.LookFile = o.Recipe.LookFile;
    } else {
        o.Look = o.Recipe.Look;
    }
    if (!strengthOf(parser.value(strength), parser.isSet(strength), &o.Strength))
        return error(QString("--strength must be a whole number from 0 to 100, not '%1'")
                         .arg(parser.value(strength)));
    // Afterwards both hold the same number: --strength 40 over a recipe of 70 makes both 40, and
    // without the option both are 70.
    if (parser.isSet(strength))
        o.Recipe.Strength = o.Strength;
    else
        o.Strength = o.Recipe.Strength;
    o.SaveRecipe = parser.value(QStringLiteral("save-recipe"));
    // Set already here because the two returns that follow would skip the assignment at the end.
    o.Force = parser.isSet(force);
    if (!o.ExportLook.isEmpty())
        return {o, {}}; // the recipe's colour, written as a look
    // Only writing a recipe: no photo to read.
    if (!o.SaveRecipe.isEmpty() && o.Inputs.isEmpty() && !parser.isSet(output) &&
        !parser.isSet(outDir))
        return {o, {}};
    // Equal means both or neither, and both cases are wrong. A sheet is exempt, having asked for
    // -o and refused --out-dir above.
    if (o.Sheet.isEmpty() && parser.isSet(output) == parser.isSet(outDir))
        return error("give exactly one of -o and --out-dir");
    o.Output = parser.value(output);
    o.OutDir = parser.value(outDir);
    // With --files-from the list is not read yet, so having no inputs at this point is no error.
    if (o.Inputs.isEmpty() && o.FilesFrom.isEmpty())
        return error("no input files");
    // Anything that could bring in more photos, or leave the single one out, is refused with -o,
    // since its name fits one result.
    if (parser.isSet(output) &&
        (o.Inputs.size() != 1 || !o.FilesFrom.isEmpty() || o.Shards > 0 || !o.Selection.IsAll()))
        return error("-o takes a single input; use --out-dir for several");
    if (parser.isSet(format)) {
        const QString f = parser.value(format).toLower();
        // The lookup wants a file name, so "x." is put before the type. Any ending of a writable
        // format is accepted and stored as that format's first one.
        const TFormat *written = Formats::BySuffix(QStringLiteral("x.") + f);
        if (written && written->Writes())
            o.Extension = written->Suffixes[0];
        else
            return error(
                QString("unknown format '%1' (%2)").arg(parser.value(format), WrittenTypes()));
        if (parser.isSet(output))
            return error("--format goes with --out-dir; with -o the extension decides");
    }
    // Replaces the default in Options for photos and sheets; the ways that returned earlier keep
    // that default.
    o.Quality = BitmapCodecs::DefaultJpegQuality;
    if (parser.isSet(quality)) {
        bool ok = false;
        o.Quality = parser.value(quality).toInt(&ok);
        if (!ok || o.Quality < 1 || o.Quality > 100)
            return error(
                QString("--quality must be 1 to 100, not '%1'").arg(parser.value(quality)));
    }
    if (parser.isSet(chroma)) {
        const QString c = parser.value(chroma).trimmed();
        if (c == QLatin1String("444"))
            o.Chroma = BitmapCodecs::TChroma::Full;
        else if (c == QLatin1String("420"))
            o.Chroma = BitmapCodecs::TChroma::Half;
        else
            return error(QString("--chroma must be 444 or 420, not '%1'").arg(c));
    }
    if (parser.isSet(output) && !BitmapCodecs::CanEncode(o.Output))
        return error(QString("cannot tell the type of '%1': end it in %2")
                         .arg(o.Output, BitmapCodecs::WritableNames));
    if (parser.isSet(longEdge))
        if (const QString why =
                wholeNumber(parser, QStringLiteral("long-edge"), 1, 65535, &o.LongEdge);
            !why.isEmpty())
            return error(why);
    if (parser.isSet(rawHighlights)) {
        const std::optional<Codecs::TRawHighlights> way =
            Codecs::RawHighlightsFromName(parser.value(rawHighlights).trimmed());
        if (!way)
            return error(QString("--raw-highlights must be clip, blend or rebuild, not '%1'")
                             .arg(parser.value(rawHighlights)));
        o.RawHighlights = *way;
    }
    if (parser.isSet(outputSharpen)) {
        const std::optional<OutputSharpen::TLevel> level =
            OutputSharpen::FromName(parser.value(outputSharpen).trimmed());
        if (!level)
            return error(QString("--output-sharpen must be none, low, standard or high, not '%1'")
                             .arg(parser.value(outputSharpen)));
        // Applies to every level, so even --output-sharpen none needs --long-edge.
        if (!parser.isSet(longEdge))
            return error(
                "--output-sharpen goes with --long-edge: it sharpens a photo made smaller");
        o.OutputSharpen = *level;
    }
    if (parser.isSet(name)) {
        if (!parser.isSet(outDir))
            return error("--name goes with --out-dir; with -o the name is given");
        o.NamePattern = parser.value(name);
        // "{name}-{look}" passes, while "{file}" stops the run here instead of ending up in the
        // names written.
        if (const QString why = patternProblem(o.NamePattern); !why.isEmpty())
            return error(QString("--name '%1': %2").arg(o.NamePattern, why));
    }
    o.Force = parser.isSet(force);
    o.Strip = parser.isSet(strip);
    o.ToSrgb = parser.isSet(toSrgb);
    // Numbers, Counted and ShownAs are still empty: they depend on the inputs as gathered, which
    // this function does not do.
    return {o, {}};
}
} // namespace Batch
