#pragma once
// A photo written for sharing, the same way from the window's Export… and from the batch
// tool: read upright, its recipe rendered (geometry, then colour), made smaller to a long
// edge, converted to sRGB when asked, and written whole or not at all, with or without what
// the file said (EXIF, profile...).

#include "develop/colourchain.h"
#include "develop/outputsharpen.h"
#include "develop/recipe.h"

#include "core/bitmap.h"
#include "core/filewriter.h"
#include "core/memorybudget.h"
#include "engine/pipeline.h"

#include <QString>
#include <QStringList>

namespace PhotoExport
{
struct TSettings {
    int LongEdge = 0; // pixels of the long edge; 0: the full size
    // Sharpening for the screen once made smaller (Auto: standard then).
    OutputSharpen::TLevel Sharpen = OutputSharpen::TLevel::Auto;
    int Quality = 92; // JPEG's and WebP's (WebP lossless at 100)
    BitmapCodecs::TChroma Chroma = BitmapCodecs::TChroma::ByQuality; // a JPEG's colour detail
    bool ToSrgb = false; // the pixels converted to sRGB from the photo's own profile
    bool Strip = false;  // nothing of what the file said is written
    // A crop that does not lie wholly in the photo is refused (ECropOutside), not fitted.
    bool CropMustFit = false;
    FileWriter::Existing Existing = FileWriter::Existing::Keep;
};

// Thrown, before anything is written, for a crop that does not lie in the photo: the reason,
// without the photo's name.
class ECropOutside : public Exception
{
public:
    using Exception::Exception;
};

// The word a name pattern's {look} stands for: the built-in look's name, the look file's
// name without its type, or "original".
QString LookWord(const TRecipe &recipe);

// The name (without a type) a pattern gives the photo: {name} its name without its type,
// {look} the look's word, {n} its number in the run, with as many digits as the count needs
// (01 … 20).
QString NameFor(const QString &pattern, const QString &photo, const QString &look, int number,
                int count);

// How a photo is saved with these settings: their quality and answer to a taken name, what the
// file said (or, left out, only whether its pixels had alpha, kept in `bare`, which must
// outlive the options), and the run's files.
BitmapCodecs::SaveOptions SaveOptionsFor(const TSettings &settings, const TPhotoMetadata &metadata,
                                         TPhotoMetadata &bare, FileWriter::TWrittenFiles &written);

// Writes the photo at `input` to `output` through the recipe (its colour made once for the
// run or the photo: `colour`), the rows over the pool or on the calling thread. Lines that
// warn of what was not kept go to *warnings, each naming its file. Throws FileWriter::EExists
// when the output's name is taken and the settings keep it, Exception naming the file and the
// reason for any other failure.
void Write(const QString &input, const QString &output, const TRecipe &recipe,
           const TColourChain &colour, const TSettings &settings, TMemoryBudget &budget,
           FileWriter::TWrittenFiles &written, TRows rows, QStringList *warnings);
} // namespace PhotoExport
