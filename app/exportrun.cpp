/*
 * Turns a list of photos and the user's choices into files, in steps that the caller takes in
 * order. Export::Plan gives each item an output path, Taken finds those already in use, and
 * Export::Settle renames or drops them. TExportRun::Start then writes the plan in a background job
 * and hands a summary to its callback, which Describe can put into words. The job and the run
 * object share one State, through which progress is read and cancelling is asked for. The choices
 * are kept between sessions as text settings.
 */
#include "app/exportrun.h"

#include "core/filewriter.h"
#include "core/memorybudget.h"
#include "core/settings.h"
#include "develop/colourchain.h"
#include "develop/photoexport.h"
#include "develop/render.h"
#include "engine/haldclut.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QMutex>

namespace
{
QString key(const char *name)
{
    return QStringLiteral("export/") + QLatin1String(name);
}

// A text that is no number or lies outside the range gives the fallback and is not clamped: a
// quality of "150" becomes the default, not 100.
int number(const QString &text, int fallback, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}
} // namespace

// Starts from the defaults of TExportChoices and takes over only stored values that make sense, so
// missing or damaged settings still give usable choices.
TExportChoices TExportChoices::Remembered()
{
    TExportChoices c;
    c.Folder = Settings::Value(key("folder"));
    if (const QString type = Settings::Value(key("type"));
        QStringList({"jpg", "png", "tif", "webp"}).contains(type))
        c.Type = type;
    c.Quality = number(Settings::Value(key("quality")), c.Quality, 1, 100);
    const QString chroma = Settings::Value(key("chroma"));
    // "By quality" is stored as an empty text, so it reads the same as a setting never written.
    c.Chroma = chroma == QLatin1String("444")   ? BitmapCodecs::TChroma::Full
               : chroma == QLatin1String("420") ? BitmapCodecs::TChroma::Half
                                                : BitmapCodecs::TChroma::ByQuality;
    // 0 is allowed here, as it means full size.
    c.LongEdge = number(Settings::Value(key("longEdge")), c.LongEdge, 0, 1 << 20);
    if (const std::optional<OutputSharpen::TLevel> level =
            OutputSharpen::FromName(Settings::Value(key("sharpen")));
        level)
        c.Sharpen = *level;
    if (const QString pattern = Settings::Value(key("pattern")); !pattern.trimmed().isEmpty())
        c.Pattern = pattern;
    // On unless "0" was stored, so both this and the metadata are on when nothing is remembered.
    c.ToSrgb = Settings::Value(key("srgb")) != QLatin1String("0");
    c.KeepMetadata = Settings::Value(key("metadata")) != QLatin1String("0");
    return c;
}

// Has to write the very words that Remembered reads, such as "444" and "420" for the chroma.
void TExportChoices::Remember() const
{
    Settings::SetValue(key("folder"), Folder);
    Settings::SetValue(key("type"), Type);
    Settings::SetValue(key("quality"), QString::number(Quality));
    Settings::SetValue(key("chroma"), Chroma == BitmapCodecs::TChroma::Full ? QStringLiteral("444")
                                      : Chroma == BitmapCodecs::TChroma::Half
                                          ? QStringLiteral("420")
                                          : QString());
    Settings::SetValue(key("longEdge"), QString::number(LongEdge));
    Settings::SetValue(key("sharpen"), OutputSharpen::NameOf(Sharpen));
    Settings::SetValue(key("pattern"), Pattern);
    Settings::SetValue(key("srgb"), ToSrgb ? QStringLiteral("1") : QStringLiteral("0"));
    Settings::SetValue(key("metadata"), KeepMetadata ? QStringLiteral("1") : QStringLiteral("0"));
}

// Gives indices into Outputs, which are also those of Items. It asks anew at each call, so two
// calls can differ if the folder changes in between.
QList<int> TExportPlan::Taken() const
{
    QList<int> taken;
    for (int i = 0; i < Outputs.size(); ++i)
        if (FileWriter::NameTaken(Outputs[i]))
            taken << i;
    return taken;
}

namespace Export
{
// Counts up from 2 until a name is neither in use nor claimed: a.jpg becomes a-2.jpg, then
// a-3.jpg. Only the last suffix is split off, so a.b.jpg becomes a.b-2.jpg. The claimed names must
// be absolute paths, as that is what they are compared with.
QString FreeName(const QString &output, const QStringList &claimed)
{
    const QFileInfo info(output);
    for (int n = 2;; ++n) {
        const QString name = info.dir().filePath(
            QStringLiteral("%1-%2.%3").arg(info.completeBaseName()).arg(n).arg(info.suffix()));
        if (!FileWriter::NameTaken(name) && !claimed.contains(QFileInfo(name).absoluteFilePath()))
            return name;
    }
}

// Gives one output for each item, in the same order. A name that is merely in use on disk is kept,
// for Taken to report and the caller to decide on.
TExportPlan Plan(const QList<TExportItem> &items, const TExportChoices &choices)
{
    TExportPlan plan;
    plan.Items = items;
    QStringList claimed; // absolute paths
    // A blank pattern would give every photo an empty name, so the photo's own name is used.
    const QString pattern =
        choices.Pattern.trimmed().isEmpty() ? QStringLiteral("{name}") : choices.Pattern;
    const QDir folder(choices.Folder);
    for (int i = 0; i < items.size(); ++i) {
        const TExportItem &item = items[i];
        // A pattern's word is a name, not a path: a look or a photo called "a/b" stays in the
        // folder.
        QString name = PhotoExport::NameFor(pattern, item.Photo, PhotoExport::LookWord(item.Recipe),
                                            i + 1, int(items.size()));
        // This also covers a slash typed into the pattern itself: "web/{name}" gives web_x.jpg,
        // not a subfolder.
        name.replace(QLatin1Char('/'), QLatin1Char('_'));
        QString output = folder.filePath(name + QLatin1Char('.') + choices.Type);
        // Two cases get a free name at once: an output this plan has already given out, and one
        // that is the item's own photo, which a later Replace would overwrite. With the pattern
        // "x", three photos become x.jpg, x-2.jpg and x-3.jpg if those are free.
        const QString photo = QFileInfo(item.Photo).absoluteFilePath();
        if (claimed.contains(QFileInfo(output).absoluteFilePath()) ||
            QFileInfo(output).absoluteFilePath() == photo)
            output = FreeName(output, claimed + QStringList{photo});
        claimed << QFileInfo(output).absoluteFilePath();
        plan.Outputs << output;
    }
    return plan;
}

// Items and Outputs are rebuilt side by side, so an index still means the same photo in both. The
// skipped list must be given when the clash is Skip; the names are added to it.
TExportPlan Settle(TExportPlan plan, TClash clash, QStringList *skipped)
{
    const QList<int> taken = plan.Taken();
    if (taken.isEmpty() || clash == TClash::Replace)
        return plan;
    TExportPlan settled;
    // All planned outputs are claimed beforehand, also those of later items: if a.jpg is taken and
    // another photo already has a-2.jpg, the new name is a-3.jpg.
    QStringList claimed;
    for (const QString &o : plan.Outputs)
        claimed << QFileInfo(o).absoluteFilePath();
    for (int i = 0; i < plan.Items.size(); ++i) {
        QString output = plan.Outputs[i];
        if (taken.contains(i)) {
            if (clash == TClash::Skip) {
                *skipped << QDir::toNativeSeparators(output);
                continue;
            }
            output = FreeName(output, claimed);
            claimed << QFileInfo(output).absoluteFilePath();
        }
        settled.Items << plan.Items[i];
        settled.Outputs << output;
    }
    return settled;
}
} // namespace Export

// Held by the run object, the work and the callback together, so it lasts as long as any of them
// needs it. The two atomics are read without the mutex; Total is set before the job starts and
// then left alone.
struct TExportRun::State {
    std::atomic<bool> Cancelled{false};
    std::atomic<int> Done{0};
    int Total = 0;
    QMutex Mutex; // guards the summary's lists
    TSummary Summary;
};

// Called on the working threads before each photo, when set, and before the check for cancelling;
// with several photos, calls can overlap.
std::function<void()> TExportRun::Hooks::BeforePhoto;

TExportRun::~TExportRun()
{
    Cancel();
}

void TExportRun::Start(TExportPlan plan, const TExportChoices &choices, bool replace,
                       std::function<void(const TSummary &)> done)
{
    // Each run gets a new State, so a cancelled flag or a count from an earlier run does not carry
    // over.
    auto state = std::make_shared<State>();
    state->Total = int(plan.Items.size());
    m_state = state;
    // Copied into values of the job's own, as the caller's choices need not live as long as the
    // work.
    PhotoExport::TSettings settings;
    settings.LongEdge = choices.LongEdge;
    settings.Sharpen = choices.Sharpen;
    settings.Quality = choices.Quality;
    settings.Chroma = choices.Chroma;
    settings.ToSrgb = choices.ToSrgb;
    settings.Strip = !choices.KeepMetadata;
    settings.Existing = replace ? FileWriter::Existing::Replace : FileWriter::Existing::Keep;
    const QString folder = choices.Folder;
    m_jobs.Run<int>(
        [state, plan = std::move(plan), settings, folder] {
            // Without a folder no photo is tried: the one failure stands for the whole run, and
            // Written stays 0.
            if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder)) {
                QMutexLocker lock(&state->Mutex);
                state->Summary.Failures
                    << QString("Cannot make the folder %1").arg(QDir::toNativeSeparators(folder));
                return 0;
            }
            // Budget, written files and looks are shared by all photos of the run. The lambdas
            // below hold them by reference, so they rely on For returning only after its last
            // call.
            TMemoryBudget budget(TMemoryBudget::DefaultBytes());
            FileWriter::TWrittenFiles written;
            // Each look read once for the run, a Hald look's lattice made for whole photos.
            QMutex looksMutex;
            QMap<QString, TLookData> looks;
            // The newline keeps name and file apart in the key. A held look goes by its address,
            // which stays its own during the run because the plan keeps the recipe. The lock is
            // held while loading, so a second photo with the same look waits instead of reading it
            // again.
            auto lookOf = [&](const TRecipe &recipe) {
                // A look held in memory is known by itself, not by a name.
                const QString id =
                    recipe.HeldLook ? QStringLiteral("held %1").arg(quintptr(recipe.HeldLook.get()))
                                    : recipe.Look + QLatin1Char('\n') + recipe.LookFile;
                QMutexLocker lock(&looksMutex);
                if (!looks.contains(id)) {
                    TLookData look = Develop::LookOf(recipe);
                    if (look.Hald)
                        look.Lattice = MakeLattice(look.Hald.get(), true);
                    looks.insert(id, look);
                }
                return looks.value(id);
            };
            const int count = int(plan.Items.size());
            auto one = [&](int i, TRows rows) {
                if (Hooks::BeforePhoto)
                    Hooks::BeforePhoto();
                // Cancelling takes effect between photos: one that has passed this check is
                // carried through, the others return without being counted.
                if (state->Cancelled)
                    return;
                const TExportItem &item = plan.Items[i];
                const QString output = plan.Outputs[i];
                QStringList warnings;
                QString failure;
                try {
                    // Inside the try, so a look that cannot be loaded fails only its own photo and
                    // the others go on.
                    const TColourChain colour(item.Recipe, lookOf(item.Recipe));
                    PhotoExport::Write(item.Photo, output, item.Recipe, colour, settings, budget,
                                       written, rows, &warnings);
                } catch (const FileWriter::EExists &) {
                    failure = QString("%1 exists: it was not replaced")
                                  .arg(QDir::toNativeSeparators(output));
                } catch (const std::exception &e) {
                    failure = TJobs::Message(e);
                }
                QMutexLocker lock(&state->Mutex);
                // Warnings are kept for a failed photo too. Entries stand in the order in which
                // photos finish, not in that of the plan.
                state->Summary.Warnings << warnings;
                if (failure.isEmpty())
                    ++state->Summary.Written;
                else
                    state->Summary.Failures << failure;
                // Counts failures as well as successes, so the progress bar reaches its end unless
                // the run is cut short.
                ++state->Done;
            };
            // An empty plan, as when every photo was skipped, matches neither branch and ends with
            // an empty summary.
            if (count == 1)
                one(0, TRows::Pool); // one photo: its rows over all cores
            else if (count > 1)
                // Several photos side by side, which also spreads decoding and encoding.
                TParallel::For(0, count - 1, [&](int i) { one(i, TRows::Caller); });
            return 0;
        },
        [state, done = std::move(done)](TJobResult<int> result) {
            TSummary summary;
            {
                QMutexLocker lock(&state->Mutex);
                summary = state->Summary;
            }
            summary.Total = state->Total;
            // A cancel that comes too late to leave anything out is not reported: of 5 photos, 4
            // written and 1 failed make 5, so the run counts as complete, while 3 and 1 make 4 and
            // it counts as cancelled. This is worked out before the job's own error joins the
            // failures, as that is not a photo.
            summary.Cancelled =
                state->Cancelled && summary.Written + summary.Failures.size() < summary.Total;
            if (result.Failed)
                summary.Failures << result.Error;
            if (done)
                done(summary);
        });
}

// Only sets the flag and returns at once; Running tells when the work has ended. Before the first
// run there is nothing to set.
void TExportRun::Cancel()
{
    if (m_state)
        m_state->Cancelled = true;
}

bool TExportRun::Running() const
{
    return m_jobs.Running() > 0;
}

// Still gives the last run's count after it has ended, which the dialog uses for its final
// progress.
int TExportRun::Done() const
{
    return m_state ? m_state->Done.load() : 0;
}

int TExportRun::Total() const
{
    return m_state ? m_state->Total : 0;
}

// Total leaves out skipped photos, as Settle removed them before the run; they get a line of their
// own. With 2 of 5 planned photos failed, the text begins "3 of 5 photos exported", followed by
// the skipped names, the failures and the warnings, each part only if it has entries.
QString TExportRun::Describe(const TSummary &s, const QString &folder, const QStringList &skipped)
{
    const QString where = QDir::toNativeSeparators(folder);
    QString text;
    if (s.Cancelled)
        text = QString("Cancelled: %1 of %2 photos exported to %3; the others were not started.")
                   .arg(s.Written)
                   .arg(s.Total)
                   .arg(where);
    else if (s.Written == s.Total)
        text = s.Total == 1 ? QString("The photo was exported to %1.").arg(where)
                            : QString("%1 photos exported to %2.").arg(s.Total).arg(where);
    else
        text = QString("%1 of %2 photos exported to %3.").arg(s.Written).arg(s.Total).arg(where);
    if (!skipped.isEmpty())
        text += QString("\nSkipped, as their names were taken: %1.")
                    .arg(skipped.join(QStringLiteral(", ")));
    if (!s.Failures.isEmpty())
        text += QStringLiteral("\nNot exported:\n") + s.Failures.join(QLatin1Char('\n'));
    if (!s.Warnings.isEmpty())
        text += QStringLiteral("\n") + s.Warnings.join(QLatin1Char('\n'));
    return text;
}
