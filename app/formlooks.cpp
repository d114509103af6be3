// The main window's looks: choosing one, its preview made in the background, the own look
// from a file, and the thumbnails of every look on the photo.

#include "app/Unit1.h"

#include "core/formats.h"
#include "core/settings.h"
#include "develop/colourchain.h"
#include "develop/operation.h"
#include "engine/lookexport.h"
#include "engine/strength.h"
#include "ui/dialogs.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QWidget>

// ---- looks and background jobs ------------------------------------------------------------

void TForm1::RadioButtonChange(TObject *)
{
    if (!m_photo.Picture())
        return;
    if (CurrentLook() == TLookId::Own && !HasLook(TLookId::Own)) {
        // "your look…" chosen before there is one: the file first. Chosen, it comes back
        // here; cancelled, the look chosen before is chosen again.
        Guarded([this] { btnOwnLookClick(nullptr); });
        if (!HasLook(TLookId::Own))
            Parts(m_previousLook).Radio->SetIsChecked(true);
        // If a file was opened, AdoptOwnLook has already run this handler again for the new look,
        // as the own row was checked; going on would do the work twice.
        return;
    }
    // Recorded only past the check above, so an own row still without a look is not what a
    // cancelled dialog goes back to.
    m_previousLook = CurrentLook();
    KeepLook();
    // Raised before the ways part, so a preview still being made for the former look is dropped
    // even when the new choice needs no job. If the token goes from 7 to 8, PreviewJobDone ignores
    // a result that carries 7.
    ++FJobToken;
    const TLookId look = CurrentLook();
    if (look == TLookId::Original || !HasLook(look)) {
        ResetStrength();
        // A job dropped by the new token does not clear Busy when it ends, so it is cleared here,
        // where no new job follows.
        m_state.Busy = false;
        m_state.SaveOffered = false;
        m_state.SaveEnabled = false;
        UpdateControls();
        ReGenerateDisplay();
        return;
    }
    if (TBitmap *cached = GetProcessedBitmap()) {
        UpdateUI(cached);
        ReGenerateDisplay();
        return;
    }
    StartLookJob(look);
}

// Uses FJobToken as it stands, so the caller raises it first, as RadioButtonChange and
// ReGenerateDisplay do. Otherwise two jobs would share a token and both results would be accepted.
bool TForm1::StartLookJob(TLookId look)
{
    const std::int32_t token = FJobToken;
    const bool started =
        m_photo.MakePreview(LookDataOf(look), [this, look, token](TJobResult<QImage> result) {
            PreviewJobDone(look, token, std::move(result));
        });
    // Busy follows whether the job really started: without one, no completion would come to clear
    // it.
    m_state.Busy = started;
    if (!started)
        m_state.SaveEnabled = true;
    UpdateControls();
    // Shown after UpdateControls, so the window behind the message is already out of its busy
    // state.
    if (!started)
        ShowMessage(QStringLiteral("Failed to map the working copy of the picture."));
    return started;
}

// A failure is reported even when a later choice has overtaken the job, while an overtaken success
// is dropped silently.
void TForm1::PreviewJobDone(TLookId look, std::int32_t token, TJobResult<QImage> result)
{
    if (result.Failed) {
        ShowMessage(QStringLiteral("Error processing image: ") + result.Error);
        // With another token a newer job may be running, and the busy state is then that job's to
        // end.
        if (token == FJobToken) {
            m_state.Busy = false;
            m_state.SaveEnabled = true;
            UpdateControls();
        }
        return;
    }
    // Returns before filing the result: a preview of a replaced own look would otherwise land in
    // the cache under the new one.
    if (token != FJobToken)
        return;
    auto preview = std::make_unique<TBitmap>();
    preview->SetImage(std::move(result.Value));
    TBitmap *shown = preview.get();
    // Filed before the display is made again, because ReGenerateDisplay fetches the preview from
    // the cache. The pointer was taken beforehand, as ownership moves away here.
    CacheProcessedBitmap(look, std::move(preview));
    UpdateUI(shown);
    ReGenerateDisplay();
}

// Shares FJobToken with the look previews, so starting a task also drops a preview on its way, and
// choosing a look drops this task's completion. The task itself still runs to its end. Either
// procedure may be empty.
void TForm1::ExecuteInBackground(TProc TaskProc, TProc OnCompletion)
{
    ++FJobToken;
    m_jobs.Run<bool>(
        [TaskProc = std::move(TaskProc)] {
            if (TaskProc)
                TaskProc();
            return true;
        },
        [this, token = FJobToken, OnCompletion = std::move(OnCompletion)](TJobResult<bool> r) {
            // Only the latest request is answered, its failure included.
            if (token != FJobToken)
                return;
            if (r.Failed)
                ShowMessage(QStringLiteral("Error during background execution: ") + r.Error);
            else if (OnCompletion)
                OnCompletion();
        });
}

// ---- the own look and the thumbnails -------------------------------------------------------

bool TForm1::DroppedOnLookRows() const
{
    const TPointF at = DropPosition;
    auto contains = [&](const TControl *c) {
        const TPointF corner = c->LocalToAbsolute(TPointF(0, 0));
        // The left and top edges belong to the control, the right and bottom ones do not: with Y
        // 100 and height 50, a drop at 150 falls outside, so touching rows do not both claim it.
        return at.X >= corner.X && at.Y >= corner.Y && at.X < corner.X + c->Width &&
               at.Y < corner.Y + c->Height;
    };
    // A row is its layout and what it holds (the look's name, thumbnail and buttons).
    for (const LookParts &parts : m_looks) {
        if (contains(parts.Row))
            return true;
        for (const TControl *child : parts.Row->Children())
            if (contains(child))
                return true;
    }
    return false;
}

// Cancelling changes nothing and is not reported; RadioButtonChange finds out by asking HasLook
// afterwards.
void TForm1::btnOwnLookClick(TObject *)
{
    TOpenDialog dialog;
    dialog.Title = QStringLiteral("Choose a look");
    dialog.Filter = Formats::LookFilter();
    dialog.InitialDir = Settings::Value(QStringLiteral("lookFolder"));
    if (dialog.Execute())
        OpenLook(dialog.FileName);
}

void TForm1::ExportLook()
{
    const TLookId id = CurrentLook();
    const QString name = id == TLookId::Own
                             ? (m_ownLook.Name.isEmpty() ? QStringLiteral("look") : m_ownLook.Name)
                             : QString::fromLatin1(LookOf(id).Name);
    TSaveDialog dialog;
    dialog.Title = QStringLiteral("Export look");
    dialog.Filter = QStringLiteral(".cube look|*.cube|Hald image, 16-bit PNG|*.png");
    dialog.DefaultExt = QStringLiteral("cube");
    dialog.FilterIndex = 1;
    dialog.InitialDir = Settings::Value(QStringLiteral("lookFolder"));
    QString base = name;
    // Characters that file systems refuse or treat as separators become dashes, so "Soft 1/2" is
    // offered as "Soft 1-2". The name written into the look keeps its own characters.
    base.replace(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|]")), QStringLiteral("-"));
    // A reduced strength goes into the suggested name: "Warm" at 60 gives "Warm 60%.cube", at full
    // strength "Warm.cube".
    dialog.FileName = m_strength == FullStrength
                          ? base + QStringLiteral(".cube")
                          : QStringLiteral("%1 %2%.cube").arg(base).arg(m_strength);
    if (!dialog.Execute())
        return;
    // The photo's whole colour: its adjustments, then the look at its strength.
    const TRecipe recipe = m_photo.Recipe();
    if (recipe.AdjustsColour()) {
        // Shared, so that copies of the function below use one chain, which lives as long as the
        // last of them.
        auto chain = std::make_shared<const TColourChain>(recipe, LookDataOf(id));
        LookExport::Write(
            dialog.FileName,
            [chain](double r, double g, double b) {
                return chain->Evaluate({r, g, b});
            },
            name, QStringLiteral("the edit's colour and the look at %1 %").arg(m_strength));
    } else {
        LookExport::Write(dialog.FileName, LookDataOf(id), m_strength, name);
    }
    Settings::SetValue(QStringLiteral("lookFolder"), QFileInfo(dialog.FileName).absolutePath());
    // Both formats map one colour to another, so edits that depend on where a pixel lies cannot be
    // carried; the user is told which.
    if (const QString left = Operations::LeftOutOfColour(recipe); !left.isEmpty())
        ShowMessage(QString("%1 holds the edit's colour only: %2 left out.")
                        .arg(QFileInfo(dialog.FileName).fileName(), left));
}

void TForm1::OpenLook(const QString &fileName, bool select)
{
    TLookData look = LoadLookFile(fileName); // a file in error changes nothing
    // A warning does not stop the look from being adopted.
    if (!look.Warning.isEmpty())
        ShowMessage(look.Warning);
    AdoptOwnLook(std::move(look), fileName, select);
}

// Replaces the own look and everything derived from it. The order matters: the old job and cached
// pictures are discarded before anything is shown again.
void TForm1::AdoptOwnLook(TLookData look, const QString &fileName, bool select,
                          std::shared_ptr<const TLookData> held)
{
    const bool current = CurrentLook() == TLookId::Own;
    ++FJobToken; // a preview of the previous own look on its way is dropped
    m_ownLook = std::move(look);
    // A look without a file is held in memory: the photo's recipe holds it as it is.
    m_ownLookFile = fileName.isEmpty() ? QString() : QFileInfo(fileName).absoluteFilePath();
    // A look with a file is not held. Otherwise the caller's shared copy is used if given, else
    // one is made from m_ownLook, which must therefore be set already.
    m_ownHeld = !fileName.isEmpty() ? nullptr
                : held              ? std::move(held)
                                    : std::make_shared<const TLookData>(m_ownLook);
    // The preview is cached by row, not by look: left there, RadioButtonChange would find it and
    // show the former own look.
    m_photo.ForgetPreview(TLookId::Own);
    m_view->ForgetRenditions();
    ownLook->Text = m_ownLook.Name;
    if (!fileName.isEmpty())
        RememberOwnLook(fileName);
    MakeThumbnails();
    // The own row is checked already, so the handler is called directly; otherwise checking the
    // button is what brings the look into view.
    if (current) {
        RadioButtonChange(ownLook); // the new look replaces the one shown
    } else if (select) {
        ownLook->SetIsChecked(true);
    }
    // Asked afresh, since the lines above may have selected the own look; while another look is
    // chosen, the photo's look is left alone.
    if (CurrentLook() == TLookId::Own)
        KeepLook();
}

// Stored as absolute paths, so a relative name still leads to the file when the program starts in
// another directory.
void TForm1::RememberOwnLook(const QString &fileName)
{
    Settings::SetValue(QStringLiteral("ownLook"), QFileInfo(fileName).absoluteFilePath());
    Settings::SetValue(QStringLiteral("lookFolder"), QFileInfo(fileName).absolutePath());
}

void TForm1::MakeThumbnails()
{
    // The library's tiles follow the photo and the screen's colours as the thumbnails do.
    if (m_library && m_photo.WorkingCopy())
        m_library->SetPhoto(m_photo.WorkingCopy()->Image(), m_view->Colours().Lattice());
    const QWidget *frame = layImage->Widget();
    // The thumbnails are made in device pixels: at a ratio of 2, 60 by 40 becomes 120 by 80. The
    // same ratio is captured for the callback, which sets it as the bitmap's scale.
    const double scale = frame ? frame->devicePixelRatioF() : 1.0;
    std::array<TLookData, TPhoto::LookCount> looks; // none for original
    for (std::size_t i = 1; i < looks.size(); ++i)
        looks[i] = LookDataOf(TLookId(i));
    m_photo.MakeThumbnails(looks, QSize(60, 40) * scale, m_view->Colours().Lattice(),
                           [this, scale](const TPhoto::Thumbnails &out) {
                               // Results come in the order of the looks, so one index serves both
                               // arrays; index 0, whose look was left empty, gives the original
                               // its thumbnail.
                               for (std::size_t i = 0; i < out.size(); ++i) {
                                   TBitmap thumb;
                                   thumb.SetImage(out[i]);
                                   thumb.SetBitmapScale(scale);
                                   m_looks[i].Thumbnail->Bitmap.Assign(&thumb);
                                   m_looks[i].Thumbnail->Repaint();
                               }
                           });
}
