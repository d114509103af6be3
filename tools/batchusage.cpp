// lutlook-batch's --help: the words, and a line for each operation's parameter from the list
// of operations.

#include "batchoptions.h"

#include "core/formats.h"
#include "develop/operation.h"

namespace Batch
{
// The help up to the options of the operations, which Usage puts in after it; the last lines here
// are entries of the edit's section, so those options continue the same list. The marks {read} and
// {types} are filled in by withFormats; {name}, {look} and {n} are for the user to type and stay.
// withFormats finds the sentence holding {read} by its exact words, so a change to it must be made
// in both places, or {read} would be printed as it stands.
const char *const UsageHead =
    "Usage: lutlook-batch (--look NAME | --lut FILE) (-o OUTPUT | --out-dir DIR) [options] "
    "INPUT...\n"
    "       lutlook-batch --recipe sidecar --out-dir DIR [options] INPUT...\n"
    "       lutlook-batch --sheet DIR -o SHEET PHOTO\n"
    "       lutlook-batch --learn BEFORE AFTER [BEFORE2 AFTER2...] -o LOOK.cube [--cube-size N]\n"
    "\n"
    "Applies a colour look to photos and writes the results. Photos: {read}.\n"
    "\n"
    "  --look NAME      chrome, warm, cool or landscape (the looks of lutlook);\n"
    "                   original writes the photo without a look\n"
    "  --lut FILE       a look from a file: a Hald image of any level (PNG, 8 or 16 bits)\n"
    "                   or a .cube file (3D or 1D)\n"
    "  -o OUTPUT        the output file, for a single INPUT\n"
    "  --out-dir DIR    write each INPUT as DIR/<its name> (a type it does not write,\n"
    "                   such as HEIC or RAW, as JPEG)\n"
    "  --format TYPE    the type of the files written to --out-dir:\n"
    "                   {types}\n"
    "  --quality Q      JPEG, WebP and JPEG XL quality, 1 to 100 (default 92); WebP and\n"
    "                   JPEG XL at 100 are lossless\n"
    "  --chroma 444|420 a JPEG's colour detail: every pixel's (444), or one for each 2 x 2\n"
    "                   pixels (420, smaller files); default 444 at quality 90 and above\n"
    "  --long-edge N    make each photo smaller, to N pixels on its long edge (Lanczos, in\n"
    "                   linear light; a smaller photo is not enlarged)\n"
    "  --output-sharpen none|low|standard|high  sharpening for the screen once a photo is\n"
    "                   made smaller by --long-edge (default standard)\n"
    "  --raw-highlights clip|blend|rebuild  a camera RAW's bright parts where a channel\n"
    "                   clipped: cut to white, blended from the channels that did not clip\n"
    "                   (default: no magenta, no flat white), or rebuilt from around them\n"
    "  --name PATTERN   the names written to --out-dir: {name} the input's name without\n"
    "                   its type, {look} the look's, {n} the input's number (from 1); the\n"
    "                   type is added (e.g. --name '{name}-{look}')\n"
    "  --force          replace existing files\n"
    "  --strength P     how much of the look, 0 to 100 % (default 100)\n"
    "  --strip          write no metadata and no colour profile (for sharing)\n"
    "\n"
    "Which photos (ratings and labels are read from each photo's XMP sidecar, NAME.EXT.xmp\n"
    "or NAME.xmp, else from the photo itself; how many are skipped is said):\n"
    "  --files-from FILE  more inputs, one path a line (- reads standard input)\n"
    "  -0               the paths of --files-from end in a NUL, not a new line\n"
    "  --shard K/N      only the K-th of N parts of the inputs, sorted by name (the same\n"
    "                   parts on every machine: N runs together do what one does)\n"
    "  --min-rating N   only photos of N stars (1 to 5) or more, none rejected\n"
    "  --picks          only the picks: a star or more, and not rejected\n"
    "  --label NAME     only photos of that colour label (Red, Yellow, Green, Blue, Purple)\n"
    "\n"
    "The edit before the look (as the window makes it; a recipe saved there is applied\n"
    "with --recipe, and the options below change it):\n"
    "  --recipe FILE    the edit saved as a recipe (JSON); its look and strength are used\n"
    "                   unless --look, --lut or --strength are given\n"
    "  --recipe sidecar each photo with its own edit, as the window left it (in its\n"
    "                   sidecar); takes no other option of the edit\n"
    "  --save-recipe FILE  write the recipe the options describe (no photo needed)\n"
    "  --neutral R,G,B  an sRGB colour (0 to 255 each) that becomes grey\n"
    "  --turn DEG       turn the photo 90, 180 or 270 degrees clockwise\n"
    "  --flip           mirror it left to right (last: a level horizon stays level)\n"
    "  --crop X,Y,W,H   keep that part (pixels of the turned picture, before the mirror);\n"
    "                   a crop not wholly in the photo is refused (exit status 2)\n"
    "  --lens-model NAME  correct this lens (as lensfun's database names it) where the EXIF\n"
    "                   names none\n";
// Goes on with the list of options straight after the generated lines; {endings} is its one
// placeholder. The numbers are plain text, so a default or range changed elsewhere has to be
// changed here as well. The exit status is as main returns it, where 2 wins over 1 when a run has
// both a crop that does not fit and a failed photo.
const char *const UsageTail =
    "  --export-look OUT  write the colour of the edit (its adjustments, then the look,\n"
    "                   --look or --lut, at --strength; none: the photo as it is) as\n"
    "                   OUT.cube (a 3D table, --cube-size 17 to 129, default 65) or OUT.png\n"
    "                   (a 16-bit Hald image, --hald-level 2 to 16, default 8), for other\n"
    "                   programs; no photo is read, and turns, crops and the like are left\n"
    "                   out (said on standard error)\n"
    "  --learn BEFORE AFTER [BEFORE2 AFTER2...]  learn the look that made AFTER (the\n"
    "                   photo BEFORE edited elsewhere, any size and type), from one such\n"
    "                   pair or several (of other scenes: each adds the colours it has),\n"
    "                   and write it to -o LOOK.cube (--cube-size 17 to 129, default 33);\n"
    "                   prints how well it fits, how much of the colours the examples\n"
    "                   cover, and the error to expect outside them\n"
    "  --to-srgb        convert the colours to sRGB and write an sRGB profile (for the web,\n"
    "                   where many viewers ignore profiles)\n"
    "  --sheet DIR      write pages (-o, PNG or JPEG: SHEET, else SHEET-1, SHEET-2...) of\n"
    "                   PHOTO through every look in DIR and its sub-folders (.cube files,\n"
    "                   Hald images), in name order, each with its name under it; looks\n"
    "                   that cannot be read are named on standard error and shown greyed\n"
    "                   (exit status 1)\n"
    "  -h, --help       this text\n"
    "\n"
    "The output type follows the extension:\n"
    "{endings}.\n"
    "Photos are read upright (EXIF orientation applied). A photo of 16 bits per channel\n"
    "(PNG, TIFF, HEIF above 8 bits, RAW) written as PNG or TIFF keeps 16 bits, the look\n"
    "applied at 16-bit precision. Metadata (EXIF, XMP, IPTC) and the colour profile are kept\n"
    "unless --strip is given. Files are written whole or not at all; an existing file is\n"
    "never replaced without --force, and never, even with it, when it is one of the run's\n"
    "photos or not a plain file (a pipe, a device). Exit status: 0 all done, 1 some input\n"
    "failed, 2 usage.\n";

namespace
{
constexpr int Width = 88; // of the text's lines

// `line` (a start, or empty) with the words after it, folded at the words to Width, the lines
// after the first indented by `indent`.
QString folded(QString line, const QString &words, int indent)
{
    // Finished lines, each with its newline; `line` is the one still being filled. That one is
    // joined on at the end without a newline, so the caller decides what follows.
    QString out;
    bool first = true; // no word on the line yet
    // Splitting at single spaces keeps empty parts, so a double space in the words comes out as a
    // double space unless a fold falls there.
    for (const QString &word : words.split(QLatin1Char(' '))) {
        // With 80 characters on the line, a word of 7 makes 88 and stays, one of 8 makes 89 and
        // folds. A word too long for a whole line is put on one anyway and stands over the width,
        // as `first` is true at a line's start.
        if (!first && line.size() + 1 + word.size() > Width) {
            out += line + QLatin1Char('\n');
            line = QString(indent, QLatin1Char(' '));
            first = true;
        }
        // A start passed in brings its own spacing, so the first word follows it directly; the
        // same holds after the indent.
        line += (first ? QString() : QStringLiteral(" ")) + word;
        first = false;
    }
    return out + line;
}

// "  --exposure EV    in stops, ..." folded to the width of the rest of the text.
QString helpLines(const Operations::TParameter &p)
{
    // Where the words begin, as in the text written by hand: two spaces, --look NAME and six more
    // spaces make 19. The two must agree for the entries to line up.
    constexpr int Column = 19;
    QString line = p.Toggle ? QString("  --%1").arg(OptionOf(p))
                            : QString("  --%1 %2").arg(OptionOf(p), QLatin1String(p.Argument));
    // A start of 15 characters, such as --exposure EV with its two leading spaces, gets four more.
    // One of 19 or longer gets two, to keep it apart from its words, which then begin further
    // right; the lines folded after it still start at the column.
    line = line.size() < Column ? line.leftJustified(Column) : line + QStringLiteral("  ");
    return folded(line, QString::fromUtf8(p.Help), Column) + QLatin1Char('\n');
}
} // namespace

// "{read}": the types read, as a user names them, a line of at most 88 characters long;
// "{types}": the types written by their first ending; "{endings}": every ending written.
QString withFormats(QString text)
{
    QStringList read, endings;
    // Both lists come from the table of formats, so a format added there shows in the help without
    // a change to the text. Reading and writing are asked apart, as a type may be read and not
    // written.
    for (const TFormat &f : Formats::All()) {
        // These two are spelled out, as one format id stands for several types that users know by
        // other names; the rest go by the table's name.
        if (f.Reads())
            read << (f.Id == TFormatId::Raw ? QStringLiteral("camera RAW (DNG, CR2, CR3, NEF, ARW, "
                                                             "RAF, ORF, RW2...)")
                     : f.Id == TFormatId::Heif ? QStringLiteral("HEIC/HEIF/AVIF")
                                               : f.Name);
        if (f.Writes())
            for (const QString &s : f.Suffixes)
                endings << QLatin1Char('.') + s;
    }
    // Takes a copy, as it removes the last name: A, B, C become "A, B and C". It expects at least
    // two names.
    const auto inWords = [](QStringList list) {
        const QString last = list.takeLast();
        return list.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
    };
    // Replacing does nothing where a placeholder is absent, which lets both halves of the help go
    // through this one function.
    text.replace(QStringLiteral("{types}"), WrittenTypes());
    text.replace(QStringLiteral("{endings}"), endings.join(QStringLiteral(", ")));
    // The sentence of the types read, folded at the words.
    text.replace(QStringLiteral("Applies a colour look to photos and writes the results. Photos: "
                                "{read}."),
                 folded({},
                        QStringLiteral("Applies a colour look to photos and writes the "
                                       "results. Photos: ") +
                            inWords(read) + QLatin1Char('.'),
                        0));
    return text;
}

// Assembled at each call from the two fixed halves and, between them, one entry for each parameter
// in the order Operations gives them; the words for an operation's option are therefore changed
// there, not here.
QString Usage()
{
    // Just the fixed halves are searched for placeholders; braces in a parameter's own help would
    // stay.
    QString text = withFormats(QString::fromUtf8(UsageHead));
    for (const Operations::TParameter *p : Operations::Parameters())
        text += helpLines(*p);
    return text + withFormats(QString::fromUtf8(UsageTail));
}
} // namespace Batch
