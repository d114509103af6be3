/*
 * Turns the parsed options into files: it plans where each photo goes and then renders and writes
 * it, or makes a contact sheet, learns a look from edited pairs or exports one. PlanJobs settles
 * names and collisions before a photo is decoded; ProcessFile then carries out one Job per call,
 * possibly on several threads, sharing the budget, the colour chain and the record of written
 * files in Run. WriteSheet, Learn and ExportLook need no jobs. Refusals leave as Exception with a
 * sentence for the user, and the writer's EExists becomes the hint about --force.
 */
#include "batchrun.h"

#include "core/bitmap.h"
#include "develop/operation.h"
#include "develop/photoexport.h"
#include "develop/recipestore.h"
#include "develop/render.h"
#include "engine/deeplook.h"
#include "engine/lookexport.h"
#include "engine/looklearn.h"
#include "engine/strength.h"
#include "library/lookcache.h"
#include "library/looklibrary.h"
#include "library/looktiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace Batch
{
namespace
{
// The word for {look} in a name pattern: a built-in name wins over a file, and a file gives its
// name without the last ending, so looks/warm.v2.cube gives warm.v2.
QString lookName(const QString &look, const QString &lookFile)
{
    return !look.isEmpty()       ? look
           : !lookFile.isEmpty() ? QFileInfo(lookFile).completeBaseName()
                                 : QStringLiteral("original");
}
} // namespace

TRecipe RecipeOfEach(const Options &o, const QString &photo)
{
    TRecipe recipe = RecipeStore::Recall(photo).value_or(TRecipe());
    // Name and file are replaced as a pair, empty or not: with a file given, a built-in name left
    // from the sidecar would otherwise win, as lookName takes Look first.
    if (o.LookGiven) {
        recipe.Look = o.Look;
        recipe.LookFile =
            o.LookFile.isEmpty() ? QString() : QFileInfo(o.LookFile).absoluteFilePath();
        recipe.HeldLook.reset();
    }
    // Tested apart from the look, so --strength alone keeps the photo's own look.
    if (o.StrengthGiven)
        recipe.Strength = o.Strength;
    return recipe;
}

// Returns the jobs in the order of the inputs, without the refused ones. Main counts each line in
// `refused` as a failure, so an input must not be dropped here without one.
QList<Job> PlanJobs(const Options &options, QStringList *refused)
{
    QList<Job> jobs;
    // Absolute paths planned so far. They are compared as text, so two spellings through a link
    // pass here; Run's Written is there for two names of one file.
    QSet<QString> claimed;
    const QString runLook = lookName(options.Look, options.LookFile);
    // Every photo of the run, as the filesystem knows it: an output that reaches one of them
    // (by its name, a link or a second name) would replace it before or after it is read.
    QList<FileWriter::TFileId> inputs;
    for (const QString &input : options.Inputs)
        if (const FileWriter::TFileId id = FileWriter::FileId(input))
            inputs.append(id);
    for (qsizetype i = 0; i < options.Inputs.size(); ++i) {
        const QString &input = options.Inputs[i];
        // Numbers, when filled, runs parallel to Inputs and can differ from the position in the
        // list; otherwise the first photo is 1.
        const int number = options.Numbers.isEmpty() ? int(i + 1) : options.Numbers[i];
        const int count = options.Counted > 0 ? options.Counted : int(options.Inputs.size());
        std::optional<TRecipe> recipe;
        if (options.RecipeOfEach)
            recipe = RecipeOfEach(options, input);
        const QString look = recipe ? lookName(recipe->Look, recipe->LookFile) : runLook;
        QString out;
        if (!options.Output.isEmpty()) {
            out = options.Output;
        } else {
            // Named after what Shown gives, not the raw input: a name that is not valid UTF-8 is
            // read by its bytes but written under the shown one.
            const QFileInfo info(options.Shown(input));
            // Photos of a type not written here (HEIC, RAW...) come out as JPEG.
            const QString extension = !options.Extension.isEmpty() ? options.Extension
                                      : BitmapCodecs::CanEncode(info.fileName())
                                          ? QString()
                                          : QStringLiteral("jpg");
            QString name = extension.isEmpty()
                               ? info.fileName()
                               : info.completeBaseName() + QLatin1Char('.') + extension;
            // The pattern gives the part before the type, and the type comes from the name worked
            // out above: {name}-{look} with IMG_1.heic, the look warm and the type jpg gives
            // IMG_1-warm.jpg.
            if (!options.NamePattern.isEmpty())
                name = PhotoExport::NameFor(options.NamePattern, info.fileName(), look, number,
                                            count) +
                       QLatin1Char('.') + QFileInfo(name).suffix();
            out = QDir(options.OutDir).filePath(name);
        }
        // With --out-dir out, a/x.jpg and b/x.jpg both become out/x.jpg, and the second is
        // refused.
        const QString key = QFileInfo(out).absoluteFilePath();
        if (claimed.contains(key)) {
            *refused << QString("%1: another input is already written to %2")
                            .arg(QDir::toNativeSeparators(options.Shown(input)),
                                 QDir::toNativeSeparators(out));
            continue;
        }
        claimed.insert(key);
        // Force is not looked at, so --force does not lift this refusal.
        if (const FileWriter::TFileId id = FileWriter::FileId(out); id && inputs.contains(id)) {
            *refused << QString("%1: not written, as its output %2 is one of the photos of this "
                                "run")
                            .arg(QDir::toNativeSeparators(input), QDir::toNativeSeparators(out));
            continue;
        }
        jobs.append({input, out, recipe});
    }
    return jobs;
}

QString ExportLook(const Options &o, const TLookData &look)
{
    const QString name = o.ExportLook;
    const FileWriter::Existing existing =
        o.Force ? FileWriter::Existing::Replace : FileWriter::Existing::Keep;
    const QString title = !look.Name.isEmpty() ? look.Name
                          : !o.Look.isEmpty()  ? o.Look
                                               : QStringLiteral("original");
    try {
        // Adjustments cannot be told by the look and a strength alone, so the file is then made
        // from the full chain; without them the look goes to the writer as it is, with its
        // strength as a number.
        if (o.Recipe.AdjustsColour()) {
            // The whole colour of the edit, as the render gives it in double precision.
            auto chain = std::make_shared<const TColourChain>(o.Recipe, look);
            // The function holds the chain by shared pointer, so copies of it are cheap and keep
            // the chain alive.
            LookExport::Write(
                name,
                [chain](double r, double g, double b) {
                    return chain->Evaluate({r, g, b});
                },
                title, QStringLiteral("the edit's colour and the look at %1 %").arg(o.Strength),
                o.CubeSize, o.HaldLevel, existing);
        } else {
            LookExport::Write(name, look, o.Strength, title, o.CubeSize, o.HaldLevel, existing);
        }
    } catch (const FileWriter::EExists &) {
        throw Exception(
            QString("%1 exists (use --force to replace it)").arg(QDir::toNativeSeparators(name)));
    }
    const QString left = Operations::LeftOutOfColour(o.Recipe);
    return left.isEmpty() ? QString()
                          : QString("%1 holds the edit's colour only: %2 left out")
                                .arg(QDir::toNativeSeparators(name), left);
}

// Takes the first pair from LearnFrom and Inputs[0], and later pairs from the rest of Inputs,
// which must therefore not be empty.
QString Learn(const Options &o)
{
    const QString after = o.Inputs.first();
    // Asked before the reading and fitting; the write asks again, as the name may be taken
    // meanwhile.
    if (!o.Force && FileWriter::NameTaken(o.Output))
        throw Exception(QString("%1 exists (use --force to replace it)")
                            .arg(QDir::toNativeSeparators(o.Output)));
    std::vector<LookLearn::TExample> examples{
        {LookLearn::ReadExample(o.LearnFrom), LookLearn::ReadExample(after), o.LearnFrom, after}};
    // Inputs A, B2, A2, B3, A3 give (B2, A2) at i = 1 and (B3, A3) at i = 3.
    for (qsizetype i = 1; i + 1 < o.Inputs.size(); i += 2)
        examples.push_back({LookLearn::ReadExample(o.Inputs[i]),
                            LookLearn::ReadExample(o.Inputs[i + 1]), o.Inputs[i], o.Inputs[i + 1]});
    const LookLearn::TLearned learned = LookLearn::Learn(examples, o.CubeSize);
    const TLookData look = LookOfCube(learned.Cube, learned.Cube.Title);
    try {
        LookExport::Write(o.Output, look, FullStrength, look.Name, o.CubeSize,
                          LookExport::DefaultHaldLevel,
                          o.Force ? FileWriter::Existing::Replace : FileWriter::Existing::Keep);
    } catch (const FileWriter::EExists &) {
        throw Exception(QString("%1 exists (use --force to replace it)")
                            .arg(QDir::toNativeSeparators(o.Output)));
    }
    return LookLearn::Report(learned);
}

// Refuses a missing folder, or one without looks, before the photo is decoded. The output names
// can be tested only after that, as the page count depends on the picture's size.
int WriteSheet(const Options &o, const std::function<void(const QString &)> &say)
{
    if (!QFileInfo(o.Sheet).isDir())
        throw Exception(QString("Cannot read the looks in %1: it is not a folder")
                            .arg(QDir::toNativeSeparators(o.Sheet)));
    QList<TLibraryLook> looks = LookLibrary::Find(o.Sheet);
    LookLibrary::SortByName(looks);
    if (looks.isEmpty())
        throw Exception(QString("%1 holds no looks (.cube files or Hald images)")
                            .arg(QDir::toNativeSeparators(o.Sheet)));
    TMemoryBudget budget(TMemoryBudget::DefaultBytes());
    // Lives outside the callback so that the memory stays reserved until the function ends, not
    // just while the decoder asks for it.
    TMemoryBudget::Share share;
    const BitmapCodecs::Photo photo =
        BitmapCodecs::DecodePhoto(o.Inputs.constFirst(), [&](int w, int h, qint64 metadataBytes) {
            // Widened before multiplying: 30000 x 20000 pixels at 4 bytes are 2,400,000,000,
            // beyond a 32-bit int.
            share = budget.Take(qint64(w) * h * 4 + metadataBytes);
        });
    // As many pages as the looks need, each within what a picture may be: SHEET.png alone,
    // else SHEET-1.png, SHEET-2.png... Each page is made, written and let go in turn.
    const int perPage = LookTiles::LooksPerPage(photo.Image.size());
    // Rounded up: with 12 looks a page, 24 looks give 35 / 12 = 2 pages and 25 give 36 / 12 = 3.
    const int pages = int((looks.size() + perPage - 1) / perPage);
    QStringList names;
    const QFileInfo output(o.Output);
    for (int page = 1; page <= pages; ++page)
        names << (pages == 1 ? o.Output
                             : output.dir().filePath(QStringLiteral("%1-%2.%3")
                                                         .arg(output.completeBaseName())
                                                         .arg(page)
                                                         .arg(output.suffix())));
    // Every page's name is tested before the first is drawn, so a name already taken does not
    // leave half a set behind.
    if (!o.Force)
        for (const QString &name : names)
            if (FileWriter::NameTaken(name))
                throw Exception(QString("%1 exists (use --force to replace it)")
                                    .arg(QDir::toNativeSeparators(name)));
    TLookCache cache;
    bool failed = false;
    for (int page = 0; page < pages; ++page) {
        const LookTiles::TSheet sheet = LookTiles::ContactSheet(
            photo.Image, looks.mid(qsizetype(page) * perPage, perPage), cache);
        for (const QString &failure : sheet.Failures)
            say(QString("lutlook-batch: %1").arg(failure));
        // Kept over the pages: an unreadable look changes the exit status but does not stop the
        // pages after it.
        failed = failed || !sheet.Failures.isEmpty();
        BitmapCodecs::SaveOptions options;
        options.JpegQuality = o.Quality;
        options.JpegChroma = o.Chroma;
        options.Existing = o.Force ? FileWriter::Existing::Replace : FileWriter::Existing::Keep;
        try {
            BitmapCodecs::Encode(sheet.Picture, names[page], options);
        } catch (const FileWriter::EExists &) {
            throw Exception(QString("%1 exists (use --force to replace it)")
                                .arg(QDir::toNativeSeparators(names[page])));
        }
    }
    if (pages > 1)
        say(QString("lutlook-batch: %1 looks on %2 pages, %3 to %4")
                .arg(looks.size())
                .arg(pages)
                .arg(QDir::toNativeSeparators(names.first()), QFileInfo(names.last()).fileName()));
    return failed ? 1 : 0;
}

void ProcessFile(const Job &job, const Run &run, TRows rows)
{
    const Options &o = run.Settings;
    // Any name taken, even by a link to nothing, counts: a write never goes through a link.
    // Checked again, atomically, when the file takes its name.
    if (QFileInfo(job.Output).isDir())
        throw Exception(QString("Cannot save %1: a folder has that name")
                            .arg(QDir::toNativeSeparators(job.Output)));
    if (!o.Force && FileWriter::NameTaken(job.Output))
        throw Exception(QString("%1 exists (use --force to replace it)")
                            .arg(QDir::toNativeSeparators(job.Output)));
    PhotoExport::TSettings settings;
    settings.LongEdge = o.LongEdge;
    settings.Sharpen = o.OutputSharpen;
    settings.Quality = o.Quality;
    settings.Chroma = o.Chroma;
    settings.ToSrgb = o.ToSrgb;
    settings.Strip = o.Strip;
    // A crop reaching outside the photo is then an error: main catches it as ECropOutside and ends
    // with status 2.
    settings.CropMustFit = true;
    settings.Existing = o.Force ? FileWriter::Existing::Replace : FileWriter::Existing::Keep;
    QStringList warnings;
    // Warnings are gathered during the write and said on each way out of it, also before an
    // exception leaves, or those of a failed photo would be lost.
    auto sayWarnings = [&] {
        for (const QString &w : warnings)
            run.Say("lutlook-batch: warning: " + w);
    };
    try {
        if (job.Recipe) {
            // A photo with its own recipe needs its own chain, made here for this one write; the
            // others share run.Colour, built once from the run's recipe.
            const TColourChain colour(*job.Recipe, Develop::LookOf(*job.Recipe));
            PhotoExport::Write(job.Input, job.Output, *job.Recipe, colour, settings, run.Budget,
                               run.Written, rows, &warnings);
        } else {
            PhotoExport::Write(job.Input, job.Output, o.Recipe, run.Colour, settings, run.Budget,
                               run.Written, rows, &warnings);
        }
    } catch (const FileWriter::EExists &) {
        // Taken while this one was being made (by the user or another run).
        sayWarnings();
        throw Exception(QString("%1 exists (use --force to replace it)")
                            .arg(QDir::toNativeSeparators(job.Output)));
    } catch (...) {
        // Rethrown as it is, so main can still tell ECropOutside from other failures.
        sayWarnings();
        throw;
    }
    sayWarnings();
}
} // namespace Batch
