#pragma once
// lutlook-batch's command line, read into a value: what to apply, where to write, how.

#include "core/bitmap.h"
#include "core/codecs.h"
#include "develop/outputsharpen.h"
#include "develop/recipe.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace Batch
{
// The text of --help.
QString Usage();

struct Options {
    QString Look;      // --look NAME, or
    QString LookFile;  // --lut FILE
    QString Output;    // -o OUTPUT (one input), or
    QString OutDir;    // --out-dir DIR
    QString Sheet;     // --sheet DIR: a contact sheet of the photo through every look in DIR
    QString Extension; // --format: the type written to OutDir ("png", "jpg", "tif", "webp", "ppm");
                       // empty keeps
    QString ExportLook;  // --export-look OUT: the look written as a .cube or a Hald image
    QString LearnFrom;   // --learn BEFORE AFTER: the photo; Inputs holds the edited one
    int LongEdge = 0;    // --long-edge N: made smaller to N pixels on the long edge (0: as it is)
    QString NamePattern; // --name PATTERN: the names written to OutDir ({name}, {look}, {n})
    // The edit: --recipe FILE, then the options that change it (--exposure, --turn, ...; the
    // look and strength above are its look and strength).
    TRecipe Recipe;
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
};

struct Parsed {
    std::optional<Options> Value; // set when the command line is usable
    QString Error;                // otherwise, what is wrong with it (a usage error)
};

// Reads the arguments (the program's name first). Checks only what the words say; files and
// folders are looked at by the run.
Parsed ParseOptions(const QStringList &arguments);
} // namespace Batch
