#pragma once
// lutlook-batch's work on files: which output each input is written to, and one file read,
// given its look and written.

#include "batchoptions.h"

#include "core/filewriter.h"
#include "core/memorybudget.h"
#include "develop/colourchain.h"
#include "engine/lookfile.h"
#include "engine/pipeline.h"

#include <functional>

namespace Batch
{
struct Job {
    QString Input;
    QString Output;
    // With --recipe sidecar, the photo's own recipe (the look and strength given put in).
    std::optional<TRecipe> Recipe;
};

// The photo's own recipe for --recipe sidecar: as the window left it (its sidecar first), as
// shot where it has none; the look and strength given win over its own.
TRecipe RecipeOfEach(const Options &options, const QString &photo);

// The output of each input; two inputs never share one: a later one is refused, with a line
// for the user in `refused`.
QList<Job> PlanJobs(const Options &options, QStringList *refused);

// What every file of a run shares.
struct Run {
    const Options &Settings;
    const TColourChain &Colour; // the recipe's colour: its adjustments, the look, its strength
    TMemoryBudget &Budget;
    FileWriter::TWrittenFiles &Written;       // two names of one file never replace each other
    std::function<void(const QString &)> Say; // warnings, one line each (any thread)
};

// The contact sheet of --sheet: the photo through every look in the folder, written to the
// output. Returns the exit status (1 when a look could not be read; the sheet is still
// written). Throws Exception naming the file and the reason when nothing can be written.
int WriteSheet(const Options &options, const std::function<void(const QString &)> &say);

// --export-look: the recipe's colour (its adjustments, then the look at its strength) written
// as a .cube or a 16-bit Hald image (by the name's extension), whole or not at all. Returns a
// line naming what of the recipe a look cannot hold (its geometry), or nothing. Throws
// Exception naming the file and why.
QString ExportLook(const Options &options, const TLookData &look);

// --learn: the look that takes the photo to its edited version, written as a .cube file whole
// or not at all; returns the lines that say how well it fits. Throws Exception naming the file
// and why (a pair that is not one photo included).
QString Learn(const Options &options);

// Reads the input upright, renders the recipe (its geometry, then its colour: the adjustments,
// the look at the run's strength; rows as given), converts to sRGB when asked and writes the output
// whole or not at all. Throws Exception naming the file and the reason.
void ProcessFile(const Job &job, const Run &run, TRows rows);
} // namespace Batch
