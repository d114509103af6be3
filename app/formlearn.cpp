// The main window's side of learning a look from examples: the photo open and the same photo
// edited elsewhere, then as many other pairs as the user adds ("Add another example…"); the
// look is learned in the background, made the own look at once and offered to be kept as a
// .cube file in a look folder.

#include "app/Unit1.h"

#include "core/bitmap.h"
#include "core/formats.h"
#include "core/settings.h"
#include "engine/lookexport.h"
#include "engine/strength.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

// Must run after btnOwnLook has its place, since that is read here, and before BuildLibrary, which
// sets btnLooks 68 to the right of this button. With a width of 64 that leaves a gap of 4.
void TForm1::BuildLearning()
{
    btnLearn = new TButton(this);
    m_owned.emplace_back(btnLearn);
    btnLearn->Name = QStringLiteral("btnLearn");
    btnLearn->SetParent(this);
    btnLearn->Text = QStringLiteral("Learn…");
    btnLearn->SetBounds(double(btnOwnLook->Position.X) + 36, double(btnOwnLook->Position.Y), 64,
                        26);
    btnLearn->Hint = QStringLiteral("Learn look from an example (Ctrl+Shift+L): choose this "
                                    "photo as edited elsewhere, and that look becomes your look");
    btnLearn->OnClick = [this](TObject *) { LearnLook(); };
    // The shortcut calls LearnLook directly and not through the button, so it has to test Enabled
    // itself.
    AddShortcut(QStringLiteral("Ctrl+Shift+L"), [this] {
        if (btnLearn->Enabled)
            LearnLook();
    });
}

void TForm1::LearnLook()
{
    const TBitmap *picture = m_photo.Picture();
    if (!picture)
        return;
    // The sample has no file, so this phrase stands in for its name in the dialog title. Relearn
    // does not try to open it, because the pixels are handed over with the example.
    const QString before = m_photoFile.isEmpty() ? QStringLiteral("the sample photo") : m_photoFile;
    TOpenDialog dialog;
    dialog.Title = QStringLiteral("Learn look from an example: %1 as edited elsewhere")
                       .arg(QFileInfo(before).fileName());
    dialog.Filter = Formats::OpenFilter();
    dialog.InitialDir = m_photoFile.isEmpty() ? QString() : QFileInfo(m_photoFile).absolutePath();
    if (!dialog.Execute())
        return;
    // The list is replaced, not extended: examples from an earlier learning are dropped, and the
    // shown photo is the first of the new one.
    m_learning = {{picture->Image(), before, dialog.FileName}};
    Relearn();
}

// Needs at least one example in m_learning, whose last edited file gives the starting folder.
// Cancelling either dialog leaves the list and the look as they are, because the pair is added
// only once both files are known.
void TForm1::AddLearnExample()
{
    const QString folder = QFileInfo(m_learning.back().AfterFile).absolutePath();
    TOpenDialog photo;
    photo.Title = QStringLiteral("Add another example: a photo as shot");
    photo.Filter = Formats::OpenFilter();
    photo.InitialDir = folder;
    if (!photo.Execute())
        return;
    TOpenDialog edited;
    edited.Title = QStringLiteral("Add another example: %1 as edited elsewhere")
                       .arg(QFileInfo(photo.FileName).fileName());
    edited.Filter = Formats::OpenFilter();
    edited.InitialDir = QFileInfo(photo.FileName).absolutePath();
    if (!edited.Execute())
        return;
    // The null image tells Relearn to read the photo from its file, within the job.
    m_learning.push_back({QImage(), photo.FileName, edited.FileName});
    Relearn();
}

// Learns from the whole list again each time, so a new example is weighed together with the
// earlier ones instead of refining the last result.
void TForm1::Relearn()
{
    m_state.Busy = true;
    UpdateControls();
    // The job works on its own copy of the list, so later changes to m_learning do not reach it.
    // Reading the files is part of the job too, which keeps the window responsive.
    m_jobs.Run<LookLearn::TLearned>(
        [examples = m_learning] {
            std::vector<LookLearn::TExample> pairs;
            for (const LearnExample &e : examples)
                pairs.push_back(
                    {e.Before.isNull() ? LookLearn::ReadExample(e.BeforeFile) : e.Before,
                     LookLearn::ReadExample(e.AfterFile), e.BeforeFile, e.AfterFile});
            return LookLearn::Learn(pairs);
        },
        [this](TJobResult<LookLearn::TLearned> result) {
            // Cleared before the outcome is looked at, so the controls are usable again on failure
            // as on success, and before a message or question opens.
            m_state.Busy = false;
            UpdateControls();
            if (result.Failed) {
                // An example added that does not fit is left out; the look before stays.
                if (m_learning.size() > 1)
                    m_learning.pop_back();
                ShowMessage(result.Error);
                return;
            }
            Guarded([&] { AdoptLearnedLook(result.Value); });
        });
}

// The look is adopted before the question is asked, so "Not now" still leaves it in use. The empty
// file name makes AdoptOwnLook hold it in memory, and that is what KeepHeldLook later writes.
void TForm1::AdoptLearnedLook(const LookLearn::TLearned &learned)
{
    AdoptOwnLook(LookOfCube(learned.Cube, learned.Cube.Title), QString());
    const QString from = learned.Examples == 1
                             ? QStringLiteral("its example")
                             : QStringLiteral("its %1 examples").arg(learned.Examples);
    // Each arg call fills the lowest-numbered markers left, so the calls must keep this order; the
    // middle one fills %2 and %3 together. Coverage is a fraction: 0.42 is shown as 42 %.
    const int answer = Ask(
        QStringLiteral("Your look is learned: ΔE %1 from %2, which %3 %4 % of the colours. "
                       "Where they have none, expect about ΔE %5; another example with "
                       "other colours (another scene) does better.")
            .arg(learned.MeanDeltaE, 0, 'f', 1)
            .arg(from, learned.Examples == 1 ? QStringLiteral("covers") : QStringLiteral("cover"))
            .arg(learned.Coverage * 100, 0, 'f', 0)
            .arg(learned.OutsideDeltaE, 0, 'f', 1),
        {QStringLiteral("Keep it…"), QStringLiteral("Add another example…"),
         QStringLiteral("Not now")});
    // The answer is the button's index in the list above. Adding an example leads through Relearn
    // back to this question, so the user can go on until the look is good enough.
    if (answer == 0)
        KeepHeldLook(QStringLiteral("Keep the learned look (ΔE %1 from %2)")
                         .arg(learned.MeanDeltaE, 0, 'f', 1)
                         .arg(from));
    else if (answer == 1)
        AddLearnExample();
}

// True means there is nothing left to keep, also when no look was held to begin with; only a
// cancelled dialog gives false.
bool TForm1::KeepHeldLook(const QString &title)
{
    if (!m_ownHeld)
        return true;
    // Kept, it is an own look like any other: in the library, and back at the next start.
    const QStringList folders = Settings::Value(QStringLiteral("lookLibraryFolders"))
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    TSaveDialog dialog;
    dialog.Title = title.isEmpty() ? QStringLiteral("Keep the look as a file first") : title;
    dialog.Filter = QStringLiteral(".cube look|*.cube");
    dialog.DefaultExt = QStringLiteral("cube");
    dialog.InitialDir =
        folders.isEmpty() ? Settings::Value(QStringLiteral("lookFolder")) : folders.first();
    dialog.FileName = (m_ownLook.Name.isEmpty() ? QStringLiteral("look") : m_ownLook.Name) +
                      QStringLiteral(".cube");
    if (!dialog.Execute())
        return false;
    // A look with a lattice keeps its own size within the exporter's limits. Without one, or with
    // N of 1 or less, the default size is used instead of clamping up to the minimum.
    const int size =
        m_ownLook.Cube && m_ownLook.Cube->N > 1
            ? std::clamp(m_ownLook.Cube->N, LookExport::MinCubeSize, LookExport::MaxCubeSize)
            : LookExport::DefaultCubeSize;
    // Written at full strength whatever the slider says: the strength is still applied when the
    // look is shown, so baking it in here would weaken the look twice.
    LookExport::Write(dialog.FileName, m_ownLook, FullStrength, m_ownLook.Name, size);
    // The look in use is the file's now (not read back): the photo's recipe names the file.
    RememberOwnLook(dialog.FileName);
    // The file name is set and the held look released before KeepLook, so that it runs with the
    // look already belonging to its file.
    m_ownLookFile = QFileInfo(dialog.FileName).absoluteFilePath();
    m_ownHeld.reset();
    KeepLook();
    return true;
}
