#pragma once
// lutlook-batch's command line, read into a value: what to apply, where to write, how.

#include "core/bitmap.h"
#include "core/codecs.h"
#include "develop/culling.h"
#include "develop/operation.h"
#include "develop/outputsharpen.h"
#include "develop/recipe.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace Batch
{
// The text of --help.
QString Usage();
// The types the batch tool writes, by their first ending: "png, jpg, tif, webp, jxl or ppm".
QString WrittenTypes();
// An operation's parameter's option: its recipe key, words joined by '-' ("sharpen-radius").
QString OptionOf(const Operations::TParameter &p);

struct Options {
    QString Look;      // --look NAME, or
    QString LookFile;  // --lut FILE
    QString Output;    // -o OUTPUT (one input), or
    QString OutDir;    // --out-dir DIR
    QString Sheet;     // --sheet DIR: a contact sheet of the photo through every look in DIR
    QString Extension; // --format: the type written to OutDir ("png", "jpg", "tif", "webp", "ppm");
                       // empty keeps
    QString ExportLook; // --export-look OUT: the look written as a .cube or a Hald image
    QString LearnFrom; // --learn BEFORE AFTER...: the photo; Inputs the edited one, then more pairs
    int LongEdge = 0;  // --long-edge N: made smaller to N pixels on the long edge (0: as it is)
    QString NamePattern; // --name PATTERN: the names written to OutDir ({name}, {look}, {n})
    // The edit: --recipe FILE, then the options that change it (--exposure, --turn, ...; the
    // look and strength above are its look and strength).
    TRecipe Recipe;
    QString RecipeFile; // --recipe FILE, where the recipe came from
    QString SaveRecipe; // --save-recipe FILE: the recipe written there
    QString CropFrom;   // where the recipe's crop was given ("--crop", "--recipe FILE")
    int CubeSize = 65, HaldLevel = 8;
    int Quality = 92;
    BitmapCodecs::TChroma Chroma = BitmapCodecs::TChroma::ByQuality; // --chroma 444|420
    // --output-sharpen: sharpening once made smaller (standard unless said).
    OutputSharpen::TLevel OutputSharpen = OutputSharpen::TLevel::Auto;
    // --raw-highlights: how a camera RAW's clipped highlights are made.
    Codecs::TRawHighlights RawHighlights = Codecs::TRawHighlights::Blend;
    int Strength = 100;
    bool Force = false, Strip = false, ToSrgb = false, Help = false;
    QStringList Inputs;
    // --files-from FILE (- standard input; one path a line, or NUL-separated with -0): more
    // inputs, after those given as arguments.
    QString FilesFrom;
    bool NulSeparated = false;
    // --shard K/N: the K-th of N parts of the inputs in the order of their names' bytes (0/0:
    // all of them, in the order given).
    int Shard = 0, Shards = 0;
    // --min-rating N, --picks, --label NAME: only the photos so rated (said as Chosen).
    Culling::TSelection Selection;
    QString Chosen;
    // --recipe sidecar: each photo with its own recipe (from its sidecar, or as the window
    // left it), the look and strength given winning over its own.
    bool RecipeOfEach = false;
    bool LookGiven = false, StrengthGiven = false;
    // Each input's number for {n} and how many there are, as the run counts them (among all
    // the inputs, before a shard or a selection leaves some out); empty: 1, 2, ... of Inputs.
    QList<int> Numbers;
    int Counted = 0;
    // Inputs whose names are not valid UTF-8, opened by the bytes of their names (as
    // /proc/self/fd/N): the name each is said and its output named by (its bytes read as
    // Latin-1, as old cameras and archives wrote them).
    QHash<QString, QString> ShownAs;
    QString Shown(const QString &input) const { return ShownAs.value(input, input); }
};

struct Parsed {
    std::optional<Options> Value; // set when the command line is usable
    QString Error;                // otherwise, what is wrong with it (a usage error)
};

// Reads the arguments (the program's name first). Checks only what the words say; files and
// folders are looked at by the run.
Parsed ParseOptions(const QStringList &arguments);
} // namespace Batch
