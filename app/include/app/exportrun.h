#pragma once
// Many photos exported from the window, each through its own recipe: the names they are
// written to, what happens to names already taken, and the run itself in the background,
// several photos side by side as the batch tool works, with a count to show and a cancel
// that stops cleanly (a photo being written is finished whole; the others are not started).

#include "app/jobs.h"
#include "core/bitmap.h"
#include "develop/outputsharpen.h"
#include "develop/recipe.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

struct TExportItem {
    QString Photo;  // its file
    TRecipe Recipe; // its edit and look
};

// What the export dialog asks, remembered as the last used.
struct TExportChoices {
    QString Folder;
    QString Type = QStringLiteral("jpg"); // jpg, png, tif or webp
    int Quality = 92;
    BitmapCodecs::TChroma Chroma = BitmapCodecs::TChroma::ByQuality; // a JPEG's colour detail
    int LongEdge = 0;                                                // 0: the full size
    // Sharpening for the screen once made smaller.
    OutputSharpen::TLevel Sharpen = OutputSharpen::TLevel::Standard;
    QString Pattern = QStringLiteral("{name}-{look}");
    bool ToSrgb = true;
    bool KeepMetadata = true;

    static TExportChoices Remembered();
    void Remember() const;
};

// What to do with a name already taken.
enum class TClash { Replace, Skip, KeepBoth };

struct TExportPlan {
    QList<TExportItem> Items;
    QStringList Outputs; // one each: never two the same, never the photo itself
    // Which outputs are names taken now (by a file, a folder or a link).
    QList<int> Taken() const;
};

namespace Export
{
// The output of each item in the choices' folder by their pattern and type. Two items never
// share one (the later one gets "-2", "-3" ... before the type), and none is its own photo.
TExportPlan Plan(const QList<TExportItem> &items, const TExportChoices &choices);
// The plan with its taken names dealt with: replaced, left out (skip) or given the next free
// name (keep both). *skipped lists what was left out.
TExportPlan Settle(TExportPlan plan, TClash clash, QStringList *skipped);
// "name-2.jpg" … : the first of `output`'s numbered names that is free now and not claimed.
QString FreeName(const QString &output, const QStringList &claimed);
} // namespace Export

class TExportRun
{
public:
    struct TSummary {
        int Written = 0, Total = 0;
        bool Cancelled = false;
        QStringList Failures; // one line each, naming the photo and the reason
        QStringList Warnings; // what was written without some of its metadata, and the like
    };

    TExportRun() = default;
    ~TExportRun(); // a run still going is cancelled and waited for

    // Starts the plan in the background (a folder that does not exist yet is made), names
    // taken replaced only when asked; `done` is called on the UI thread at the end.
    void Start(TExportPlan plan, const TExportChoices &choices, bool replace,
               std::function<void(const TSummary &)> done);
    // Photos not yet started are not; the ones being written are finished.
    void Cancel();
    bool Running() const;
    int Done() const;  // photos ended (written or failed)
    int Total() const; // photos in the run
    // Test seam: called on the worker before each photo is started (or passed over).
    struct Hooks {
        static std::function<void()> BeforePhoto;
    };

    // The summary, as the user reads it.
    static QString Describe(const TSummary &summary, const QString &folder,
                            const QStringList &skipped);

private:
    struct State;
    std::shared_ptr<State> m_state;
    TJobs m_jobs; // last: its jobs end before the rest goes
};
