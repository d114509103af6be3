// The main window's side of finishing a photo: the edit panel and its button, the edit made
// on the photo and shown, undo and redo through the recipes it has had, the edit remembered
// for the photo, and recipes saved and applied.

#include "app/Unit1.h"
#include "core/codecs.h"
#include "core/formats.h"

#include "app/cropframe.h"
#include "app/developpanel.h"
#include "app/histogramview.h"
#include "app/photostrip.h"
#include "app/viewpicker.h"
#include "core/settings.h"
#include "develop/geometry.h"
#include "develop/recipestore.h"
#include "engine/pipeline.h"
#include "engine/strength.h"
#include "ui/dialogs.h"
#include "ui/placement.h"

#include <QDir>
#include <QFileInfo>

namespace
{
bool sameGeometry(const TRecipe &a, const TRecipe &b)
{
    return a.Turns == b.Turns && a.Flip == b.Flip && a.Straighten == b.Straighten &&
           a.Crop == b.Crop && a.CropTurns == b.CropTurns && a.CropFlip == b.CropFlip &&
           a.CropFrame == b.CropFrame;
}

const QString RecipeFilter = QStringLiteral("lutlook recipe|*.json");
} // namespace

void TForm1::BuildDevelop()
{
    btnEdit = new TButton(this);
    m_owned.emplace_back(btnEdit);
    btnEdit->Name = QStringLiteral("btnEdit");
    btnEdit->SetParent(this);
    btnEdit->Text = QStringLiteral("Edit…");
    btnEdit->Hint = QStringLiteral("Finish the photo before its look (Ctrl+E): exposure, white "
                                   "balance, contrast, colour, straighten, turn");
    btnEdit->OnClick = [this](TObject *) { OpenDevelop(); };
    AddShortcut(QStringLiteral("Ctrl+E"), [this] { btnEdit->Click(); });
    AddShortcut(QKeySequence::Undo, [this] { UndoEdit(); });
    AddShortcut(QStringLiteral("Ctrl+Shift+Z"), [this] { RedoEdit(); });
    AddShortcut(QStringLiteral("Ctrl+Y"), [this] { RedoEdit(); });
    AddShortcut(QStringLiteral("Ctrl+Shift+C"), [this] { CopyEdit(); });
    AddShortcut(QStringLiteral("Ctrl+Shift+V"), [this] { PasteEdit(); });

    m_develop = std::make_unique<TDevelopPanel>(Widget());
    // How RAW highlights are made: remembered, and the RAW shown read again that way.
    m_develop->OnRawHighlights = [this](Codecs::TRawHighlights way) {
        Codecs::SetRawHighlights(way);
        Settings::SetValue(QStringLiteral("rawHighlights"), Codecs::NameOf(way));
        const TFormat *format = Formats::BySuffix(m_photoFile);
        if (!m_photoFile.isEmpty() && format && format->Id == TFormatId::Raw)
            Guarded([this] { OpenPicture(m_photoFile); });
    };
    // Beside the lens correction's tick: the photo's lens, or why it has none.
    m_develop->Found = [this](const TRecipe &recipe, bool *found) {
        QString why;
        const auto lens = m_photo.Picture() ? m_photo.LensOf(recipe.LensModel, &why) : nullptr;
        *found = bool(lens);
        return lens ? lens->Lens : why;
    };
    m_develop->OnChange = [this](const TRecipe &edit, bool step) {
        Guarded([&] { SetEdit(edit, step); });
    };
    m_develop->OnUndo = [this] { UndoEdit(); };
    m_develop->OnRedo = [this] { RedoEdit(); };
    m_develop->OnReset = [this] { Guarded([this] { SetEdit(TRecipe(), true); }); };
    m_develop->OnSaveRecipe = [this] { Guarded([this] { SaveRecipe(); }); };
    m_develop->OnApplyRecipe = [this] { Guarded([this] { ApplyRecipe(); }); };
    m_develop->OnCrop = [this] { Guarded([this] { Cropping() ? ApplyCrop() : EnterCrop(); }); };
    m_develop->OnPickNeutral = [this] { PickNeutral(); };
    m_develop->OnCopy = [this] { CopyEdit(); };
    m_develop->OnPaste = [this] { Guarded([this] { PasteEdit(); }); };
    m_develop->HistogramView()->OnMarkClipped = [this](std::optional<Histogram::TClip> clip) {
        MarkClipped(clip);
    };
    m_develop->OnCropRatio = [this](double ratio) {
        if (Cropping())
            m_cropFrame->SetRatio(ratio);
    };
    StartHistory(TRecipe());
    m_rememberTimer = std::make_unique<TTimer>();
    m_rememberTimer->Interval = 400;
    m_rememberTimer->OnTimer = [this](TObject *) { KeepEditNow(); };
}

void TForm1::OpenDevelop()
{
    m_develop->SetRecipe(m_photo.Edit());
    // Room for every slider where the screen has it.
    Placement::ShowBeside(m_develop.get(), Widget(), QStringLiteral("developSize"),
                          m_develop->sizeHint().expandedTo(QSize(340, 520)));
    UpdateHistogram();
    m_develop->raise();
    m_develop->activateWindow();
}

TDevelopPanel *TForm1::DevelopPanel() const
{
    return m_develop.get();
}

TRecipe TForm1::Recipe() const
{
    return m_photo.Recipe();
}

void TForm1::KeepLook()
{
    if (!m_photo.Picture())
        return;
    TRecipe look;
    const TLookId id = CurrentLook();
    look.Strength = m_strength;
    if (id == TLookId::Own) {
        look.Look = m_ownLook.Name;
        if (m_ownHeld)
            look.HeldLook = m_ownHeld;
        else
            look.LookFile = m_ownLookFile;
    } else {
        look.Look = QString::fromLatin1(LookOf(id).Name);
    }
    const TRecipe before = m_photo.Recipe();
    m_photo.SetLook(look);
    // A photo being opened takes the look it comes with: nothing of it is new.
    if (!m_opening && !(m_photo.Recipe() == before))
        RememberEdit();
}

void TForm1::SetEdit(const TRecipe &edit, bool step)
{
    if (!m_photo.Picture())
        return;
    const bool moved = !sameGeometry(m_photo.Edit(), edit);
    m_photo.SetEdit(edit);
    m_state.Edited = m_photo.Edited();
    ShowEdited(moved);
    if (step) {
        if (m_history.empty() || !(m_history[m_historyAt] == m_photo.Edit())) {
            m_history.resize(m_historyAt + 1);
            m_history.push_back(m_photo.Edit());
            m_historyAt = m_history.size() - 1;
        }
        MakeThumbnails(); // the library's tiles too
        RememberEdit();
    }
    if (m_develop) {
        if (!(m_develop->Recipe() == m_photo.Edit()))
            m_develop->SetRecipe(m_photo.Edit());
        m_develop->SetUndoable(CanUndo(), CanRedo());
    }
}

void TForm1::ShowEdited(bool refit)
{
    ++FJobToken; // a preview of the edit before is not shown over this one
    DiscardPreviews();
    if (refit) {
        // Another shape: fitted afresh, as a photo just opened.
        m_view->Reset();
        m_view->ShowFitted(*m_photo.WorkingCopy());
        m_view->FCurrentScale = 1;
        m_view->FCurrentOffsetX = 0;
        m_view->FCurrentOffsetY = 0;
        m_view->FInitialWidth = Image1->Width;
        m_view->FInitialHeight = Image1->Height;
        if (m_develop) {
            const QSize turned =
                Geometry::Turned(m_photo.Picture()->Image().size(), m_photo.Edit().Turns);
            m_develop->SetShotRatio(double(turned.width()) / std::max(1, turned.height()));
        }
    }
    // The chosen look's preview at once, so that the view follows a drag; the others are
    // made again when chosen.
    const TLookId look = CurrentLook();
    if (look != TLookId::Original && HasLook(look)) {
        CacheProcessedBitmap(look, m_photo.PreviewNow(LookDataOf(look)));
        m_state.SaveOffered = m_state.SaveEnabled = true;
    }
    m_state.Busy = false; // a preview still being made was of the edit before
    ReGenerateDisplay();
    if (Cropping())
        PlaceCropFrame(refit);
    UpdateControls();
}

void TForm1::StartHistory(const TRecipe &asShot)
{
    m_history = {asShot};
    m_historyAt = 0;
    if (m_develop)
        m_develop->SetUndoable(false, false);
}

void TForm1::UndoEdit()
{
    if (CanUndo())
        StepHistory(-1);
}

void TForm1::RedoEdit()
{
    if (CanRedo())
        StepHistory(1);
}

void TForm1::StepHistory(int by)
{
    m_historyAt = std::size_t(std::ptrdiff_t(m_historyAt) + by);
    // Not a step of its own: the history stays as it is.
    Guarded([this] { SetEdit(m_history[m_historyAt], false); });
    MakeThumbnails();
    RememberEdit();
}

void TForm1::RememberEdit()
{
    // While a photo is opened, what it is given is what it was left with: nothing to keep.
    if (m_photoFile.isEmpty() || m_opening)
        return;
    // Written a moment after the last step, not at every one (nor while the view waits).
    m_unsaved = {m_photoIdentity, m_photoFile, m_photo.Recipe()};
    m_rememberTimer->Restart();
    if (Strip())
        Strip()->Edited(m_photoFile);
}

void TForm1::KeepEditNow()
{
    m_rememberTimer->Enabled = false;
    if (m_unsaved) {
        QString why;
        if (!RecipeStore::RememberFor(m_unsaved->Identity, m_unsaved->Photo, m_unsaved->Recipe,
                                      &why))
            NoteKeptAside(m_unsaved->Photo, why);
        m_unsaved.reset();
    }
}

void TForm1::RecallEdit()
{
    // A photo opens as shot, with its history starting there; the edit it had when it was
    // left comes back as the first step, so one undo shows it as shot again.
    StartHistory(TRecipe());
    m_state.Edited = false;
    if (m_develop)
        m_develop->SetRecipe(TRecipe());
    // The file as it is opened: an edit is kept for it, even if it changes meanwhile.
    m_photoIdentity = m_photoFile.isEmpty() ? QString() : RecipeStore::Identity(m_photoFile);
    if (m_photoFile.isEmpty())
        return;
    // Its look and strength too: a look file that cannot be read any more is said, and the
    // rest of the edit still comes back.
    if (const std::optional<TRecipe> last = RecipeStore::Recall(m_photoFile))
        GiveRecipe(*last, TRecipe::Parts{}, true);
}

void TForm1::SaveRecipe()
{
    TSaveDialog dialog;
    dialog.Title = QStringLiteral("Save Recipe");
    dialog.Filter = RecipeFilter;
    dialog.DefaultExt = QStringLiteral("json");
    dialog.InitialDir = Settings::Value(QStringLiteral("recipeFolder"));
    if (!m_photoFile.isEmpty())
        dialog.FileName = QFileInfo(m_photoFile).completeBaseName() + QStringLiteral(".json");
    if (!dialog.Execute())
        return;
    // A look held in memory only is not in a file: kept as one first, or the recipe is not
    // written (it would come back without its look).
    if (Recipe().HeldLook && !KeepHeldLook())
        return;
    Recipes::Write(dialog.FileName, Recipe());
    Settings::SetValue(QStringLiteral("recipeFolder"), QFileInfo(dialog.FileName).absolutePath());
}

void TForm1::ApplyRecipe()
{
    TOpenDialog dialog;
    dialog.Title = QStringLiteral("Apply Recipe");
    dialog.Filter = RecipeFilter;
    dialog.InitialDir = Settings::Value(QStringLiteral("recipeFolder"));
    if (!dialog.Execute())
        return;
    ApplyRecipeFile(dialog.FileName, m_develop && m_develop->KeepRecipeCrop());
}

void TForm1::ApplyRecipeFile(const QString &fileName, bool keepCrop)
{
    const TRecipe recipe = Recipes::Read(fileName);
    Settings::SetValue(QStringLiteral("recipeFolder"), QFileInfo(fileName).absolutePath());
    GiveRecipe(recipe, TRecipe::Parts{}, keepCrop);
}

void TForm1::GiveRecipe(const TRecipe &recipe, TRecipe::Parts parts, bool keepCrop)
{
    if (!m_photo.Picture())
        return;
    TRecipe edit = m_photo.Edit().With(recipe, parts);
    // A crop is of the photo it was made on: kept only when asked.
    if (parts.Geometry && !keepCrop) {
        const TRecipe &now = m_photo.Edit();
        edit.Crop = now.Crop;
        edit.CropTurns = now.CropTurns;
        edit.CropFlip = now.CropFlip;
        edit.CropFrame = now.CropFrame;
    }
    if (parts.Look) {
        // Its look first: a file's or one held in memory is the own look (read again only when
        // it is another), a built-in one is chosen by its name.
        QString failure;
        if (recipe.HeldLook) {
            if (recipe.HeldLook == m_ownHeld && HasLook(TLookId::Own))
                ownLook->SetIsChecked(true);
            else
                AdoptOwnLook(*recipe.HeldLook, QString(), true, recipe.HeldLook);
        } else if (!recipe.LookFile.isEmpty()) {
            const QString file = QFileInfo(recipe.LookFile).absoluteFilePath();
            if (!m_ownHeld && file == m_ownLookFile && HasLook(TLookId::Own)) {
                ownLook->SetIsChecked(true);
            } else {
                try {
                    OpenLook(recipe.LookFile);
                } catch (const std::exception &e) {
                    failure = ExceptionMessage(e);
                }
            }
        } else if (const TLook *look = FindLook(recipe.Look)) {
            LookRadio(int(look->Id))->SetIsChecked(true);
        }
        SetStrength(recipe.Strength);
        KeepLook();
        if (!failure.isEmpty())
            ShowMessage(failure);
    }
    SetEdit(edit, true);
}

void TForm1::CopyEdit()
{
    if (m_photo.Picture())
        m_copiedEdit = Recipe();
}

void TForm1::PasteEdit()
{
    if (!m_copiedEdit)
        return;
    const TRecipe::Parts parts = m_develop ? m_develop->PasteParts() : TRecipe::Parts{};
    // Onto the photos selected in the strip while it is open, else onto the one shown.
    const QStringList photos =
        Strip() && Strip()->isVisible() ? Strip()->Selected() : QStringList{m_photoFile};
    for (const QString &photo : photos)
        if (photo != m_photoFile && !photo.isEmpty())
            PasteOnto(photo, parts);
    // The crop travels with the geometry when it is asked for: the photos of one shoot share
    // their shape.
    if (photos.contains(m_photoFile))
        GiveRecipe(*m_copiedEdit, parts, true);
}

// ---- what the picture shows: its histogram, its clipped pixels, a colour picked in it --------

QImage TForm1::ShownPicture() const
{
    const TBitmap *working = m_photo.WorkingCopy();
    if (!working)
        return {};
    const TLookId look = CurrentLook();
    TBitmap *preview = look != TLookId::Original ? m_photo.Preview(look) : nullptr;
    if (!preview || m_view->Comparing)
        return working->Image();
    if (m_strength >= FullStrength)
        return preview->Image();
    TBitmap original, blended;
    original.Assign(working);
    blended.Assign(preview);
    ApplyStrength(original, blended, m_strength);
    return blended.Image();
}

void TForm1::UpdateHistogram()
{
    if (m_develop && m_develop->isVisible())
        m_develop->HistogramView()->SetHistogram(Histogram::Of(ShownPicture()));
}

void TForm1::MarkClipped(std::optional<Histogram::TClip> clip)
{
    if (!clip) {
        ReGenerateDisplay();
        return;
    }
    TBitmap marked;
    marked.SetImage(Histogram::MarkClipped(ShownPicture(), *clip));
    DisplayPreview(&marked);
}

std::optional<QPointF> TForm1::WorkingPoint(QPointF at) const
{
    const double w = double(Image1->Width), h = double(Image1->Height);
    if (w <= 0 || h <= 0)
        return std::nullopt;
    const double u = (at.x() - double(Image1->Position.X)) / w,
                 v = (at.y() - double(Image1->Position.Y)) / h;
    if (u < 0 || u >= 1 || v < 0 || v >= 1)
        return std::nullopt;
    // The view's own turn undone: what is shown is the working copy turned clockwise.
    switch (m_view->FRotationAngle % 360) {
    case 90:
        return QPointF(v, 1 - u);
    case 180:
        return QPointF(1 - u, 1 - v);
    case 270:
        return QPointF(1 - v, u);
    default:
        return QPointF(u, v);
    }
}

void TForm1::PickNeutral()
{
    if (!m_photo.Picture() || !layImage->Widget())
        return;
    if (!m_picker) {
        m_picker = new TViewPicker(layImage->Widget());
        m_picker->OnPick = [this](QPointF at) { Guarded([&] { PickNeutralAt(at); }); };
    }
    m_picker->Start();
}

void TForm1::PickNeutralAt(QPointF at)
{
    const std::optional<QPointF> point = WorkingPoint(at);
    const TBitmap *shaped = m_photo.Shaped();
    if (!point || !shaped || shaped->IsEmpty())
        return;
    // The colour as shot there, a few pixels across, so that grain does not decide.
    const QImage &image = shaped->Image();
    const int cx = std::min(image.width() - 1, int(point->x() * image.width()));
    const int cy = std::min(image.height() - 1, int(point->y() * image.height()));
    double sum[3] = {}, n = 0;
    for (int y = std::max(0, cy - 2); y <= std::min(image.height() - 1, cy + 2); ++y)
        for (int x = std::max(0, cx - 2); x <= std::min(image.width() - 1, cx + 2); ++x) {
            const QColor c = image.pixelColor(x, y);
            sum[0] += c.redF() * 255;
            sum[1] += c.greenF() * 255;
            sum[2] += c.blueF() * 255;
            ++n;
        }
    TRecipe edit = m_photo.Edit();
    edit.Neutral =
        std::array<double, 3>{std::round(sum[0] / n * 10) / 10, std::round(sum[1] / n * 10) / 10,
                              std::round(sum[2] / n * 10) / 10};
    edit.Temperature = edit.Tint = 0; // the picked colour is the balance now
    SetEdit(edit, true);
}
