#pragma once
// The main window: a photo, four colour looks and the user's own previewed in the background, a
// view that turns, zooms and pans, and saving the full-resolution picture with the chosen look.
//
// The form is the controls and their handlers. What it shows and computes lives beside it:
// the photo and its previews in photo.h, the view in photoview.h, the looks in engine/looks.h,
// background work in jobs.h. The handlers write the form's state (formstate.h); which
// controls are enabled, shown or busy is derived from it in UpdateControls alone.

#include "app/exportrun.h"
#include "app/formstate.h"
#include "app/jobs.h"
#include "app/librarybrowser.h"
#include "app/photo.h"
#include "app/photoahead.h"
#include "app/photoview.h"

#include "develop/culling.h"
#include "develop/histogram.h"
#include "engine/lookfile.h"
#include "engine/looklearn.h"
#include "engine/looks.h"
#include "ui/controls.h"

#include <QSet>

#include <array>
#include <memory>

class TCropFrame;
class TViewPicker;
class TDevelopPanel;
class TPhotoStrip;
class TExportDialog;
class TMobileService;

class TForm1 : public TForm
{
public:
    TForm1();
    ~TForm1() override;

    // Designed components.
    TButton *btnchooseHald; // never shown; its height spaces the button column
    TButton *btnChoose;
    TButton *btnApply; // never shown; kept as designed
    TButton *btnSave;
    TImage *Image1;
    TRadioButton *original;
    TRadioButton *chrome;
    TRadioButton *warm;
    TRadioButton *cool;
    TRadioButton *landscape;
    TAniIndicator *AniIndicator1;
    TNotificationCenter *NotificationCenter1; // nothing uses it; kept as designed
    TGestureManager *GestureManager1;
    TButton *btnRotate;
    // Beyond the designed form: a sixth row for the user's own look (from a .cube or Hald
    // file), with a button to choose another; how much of the look is applied, under the rows.
    TRadioButton *ownLook;
    TButton *btnOwnLook;
    TButton *btnLearn = nullptr;
    TLabel *lblStrength;
    TTrackBar *trkStrength;
    // The look library: every look in the user's folders on this photo (Ctrl+L).
    TButton *btnLooks = nullptr;
    // The edit panel: the photo finished before its look (Ctrl+E).
    TButton *btnEdit = nullptr;
    // The strip of the folder's photos (Ctrl+Shift+F).
    TButton *btnStrip = nullptr;
    TButton *btnExport = nullptr;

    void FormCreate(TObject *Sender);
    void FormDestroy(TObject *Sender);
    void setAniIndicatorPosition();
    // The lookup image, the cached preview, and the filing of a preview, of the selected look.
    TBitmap *GetCurrentLUT();
    TBitmap *GetProcessedBitmap();
    void CacheProcessedBitmap(TLookId look, std::unique_ptr<TBitmap> Bitmap);

    void scaleAndShow();
    void ReGenerateDisplay();
    void DisplayPreview(TBitmap *ASource);
    void ClampImagePosition() { m_view->ClampImagePosition(); }

    void Image1Gesture(TObject *Sender, const TGestureEventInfo &EventInfo, bool &Handled);
    void btnRotateClick(TObject *Sender);

    void RadioButtonChange(TObject *Sender);
    void UpdateUI(TBitmap *Bitmap);
    void DisableRadioButtons(bool Disable);
    void ExecuteInBackground(TProc TaskProc, TProc OnCompletion);

    void btnChooseClick(TObject *Sender);
    void btnSaveClick(TObject *Sender);
    // The save dialog's check box, and what it does: a picture about to be saved, in sRGB
    // with sRGB's profile.
    static const QString ConvertToSrgbChoice;
    void ConvertSavedToSrgb(TBitmap &picture, const QString &fileName);

    // Opens a picture file as the new source picture (the open dialog's and a drop's path).
    void OpenPicture(const QString &fileName);
    // Opens the next (1) or previous (-1) photo of the current photo's folder, in name order,
    // passing over files that cannot be read; nothing at either end.
    void StepPhoto(int direction);
    // The strip of the folder's photos, opened beside the window; the photo shown marked in
    // it (opening: whether it is being opened, else only while it is shown).
    void OpenStrip();
    void UpdateStrip(bool opening = false);
    TPhotoStrip *Strip() const;
    // Export… (Ctrl+Shift+E): the photos selected in the strip, or the one shown, each with
    // its own edit, written with the options of the export dialog.
    // Export… over the window it was called from (the main one when none is given).
    void OpenExport(QWidget *from = nullptr);
    TExportDialog *ExportDialog() const;
    // What each photo chosen for an export is: the one shown as it is shown (its edit, the
    // look and strength), the others as they were left (their last edit; the look shown
    // where their edit has none of its own).
    QList<TExportItem> ExportItems() const;
    // The photo being worked on.
    const TPhoto &Photo() const { return m_photo; }
    // Makes a look file (.cube or Hald image) the own look; chooses it when select is set.
    // Throws Exception naming the file and the reason, leaving the own look as it was.
    void OpenLook(const QString &fileName, bool select = true);
    // Makes a look the own look, from its file (remembered for the next start) or from none
    // (a look only in memory, such as one just learned).
    void AdoptOwnLook(TLookData look, const QString &fileName, bool select = true,
                      std::shared_ptr<const TLookData> held = nullptr);
    // The own look's file, remembered for the next start (and its folder for the dialogs).
    void RememberOwnLook(const QString &fileName);
    // Learns the look that made an edited version of the photo (chosen in a dialog) in the
    // background, makes it the own look and offers to keep it as a .cube file or to add
    // another example (another photo and its edited version, chosen in two dialogs) and learn
    // again from all of them.
    void LearnLook();
    void AddLearnExample();
    // A look held in memory only (learned) kept as a .cube file, chosen in a save dialog with
    // this title; it is the own look's file from then on. False when the user cancels.
    bool KeepHeldLook(const QString &title = QString());
    // The own look's file dialog (the "…" button, and a click on "your look…").
    void btnOwnLookClick(TObject *Sender);
    // Whether the files being dropped fell on the rows of the looks.
    bool DroppedOnLookRows() const;
    const TLookData &OwnLook() const { return m_ownLook; }
    // The look library, and what it does to the window: the look highlighted there shown in
    // the view, the look chosen there made the own look.
    void OpenLibrary();
    // The chosen look at its strength written as a .cube or a 16-bit Hald image (the name's
    // extension says which), chosen in a save dialog.
    void ExportLook();
    TLibraryBrowser *Library() const { return m_library.get(); }
    void PreviewLook(const TLookData &look);
    void EndLookPreview();
    // The edit: the panel (opened beside the window), the photo's edit made and shown (`step`:
    // one step of the history, else one of a drag), undo and redo through its history.
    void OpenDevelop();
    TDevelopPanel *DevelopPanel() const;
    void SetEdit(const TRecipe &edit, bool step);
    void UndoEdit();
    void RedoEdit();
    bool CanUndo() const { return m_historyAt > 0; }
    bool CanRedo() const { return m_historyAt + 1 < m_history.size(); }
    // The crop, chosen in the view (the C key, or the panel's Crop): the whole picture is
    // shown with a frame over it; applied (Enter), it is a step of the edit; cancelled (Esc),
    // nothing changes.
    void EnterCrop();
    void ApplyCrop();
    void CancelCrop();
    bool Cropping() const;
    TCropFrame *CropFrame() const { return m_cropFrame; }
    // The picture as the view shows it (the working copy, through the look at its strength),
    // its histogram in the panel, and its clipped pixels marked in the view (none: as before).
    QImage ShownPicture() const;
    void UpdateHistogram();
    void MarkClipped(std::optional<Histogram::TClip> clip);
    // The neutral colour: the next click in the view picks a colour that should be grey (as
    // shot, a few pixels across); the white balance makes it so, as a step of the edit.
    void PickNeutral();
    void PickNeutralAt(QPointF viewPoint);
    // Where a point of the view falls on the working copy (0…1 each way), if it does.
    std::optional<QPointF> WorkingPoint(QPointF viewPoint) const;
    // Everything the photo is given, as one value: its edit, the chosen look, the strength
    // (the photo's recipe).
    TRecipe Recipe() const;
    // The look and strength chosen in the window made the photo's, and remembered for it.
    void KeepLook();
    // Recipes as files: the photo's written (a save dialog), or one read and given to the
    // photo (an open dialog; its crop only when keepCrop). Throw Exception naming the file.
    void SaveRecipe();
    void ApplyRecipe();
    void ApplyRecipeFile(const QString &fileName, bool keepCrop);
    // The chosen parts of a recipe given to the photo (its look and strength, its colour
    // adjustments, its geometry: the crop only with keepCrop), as one step of the edit.
    void GiveRecipe(const TRecipe &recipe, TRecipe::Parts parts, bool keepCrop);
    // Carrying an edit across: the photo's recipe copied (Ctrl+Shift+C), and pasted onto the
    // photo shown (Ctrl+Shift+V) with the parts ticked in the edit panel, or onto every photo
    // selected in the strip (each keeps the result as its own edit).
    void CopyEdit();
    void PasteEdit();
    bool HasCopiedEdit() const { return m_copiedEdit.has_value(); }
    // The screen's colour profile (empty: sRGB); read from the desktop at start.
    void SetDisplayProfile(const QByteArray &profile);
    const TViewColours &ViewColours() const { return m_view->Colours(); }
    // The small picture of the current photo through a look, right of its name (0 original,
    // ..., 5 own).
    TImage *Thumbnail(int look) const { return m_looks[std::size_t(look)].Thumbnail; }
    TRadioButton *LookRadio(int look) const { return m_looks[std::size_t(look)].Radio; }

    // The look whose radio button is checked (original when no other is).
    TLookId CurrentLook() const;
    // How much of the look the view shows and a save writes, 0 to 100 %.
    int Strength() const { return m_strength; }
    void SetStrength(int percent);
    // While true the view shows the picture without its look (before/after).
    void SetComparing(bool comparing);
    bool Comparing() const { return m_view->Comparing; }
    // Split before/after (the Y key): the photo without its look left of a divider dragged in
    // the view, with it right of it.
    void SetSplit(bool split);
    bool Split() const { return m_view->Split; }

    // Culling: the photo's verdict (stars, reject, colour label), set by keys (Ctrl+0…5,
    // Ctrl+6…9, X, U; see cullkeys.h), shown in the view's corner and kept in its sidecar.
    // A key that is one of them is taken (true).
    bool CullKey(int key);
    const Culling::TVerdict &Verdict() const { return m_verdict; }
    // A photo's verdict kept (where its folder cannot be written, in the data folder, said once
    // for the folder) and shown, in the view when it is the photo shown and in the strip.
    void SetVerdictOf(const QString &photo, const Culling::TVerdict &verdict);
    TLabel *VerdictLabel() const { return lblVerdict; }

    // Read-only views of the state, for tests and benchmarks.
    struct View {
        float CurrentScale, CurrentOffsetX, CurrentOffsetY, InitialWidth, InitialHeight;
        std::int32_t RotationAngle, JobToken, LastDistance;
        TPointF LastTouch;
        float ScreenWidth, ScreenHeight;
    };
    View State() const;
    TLayout *ImageFrame() const { return layImage; }
    TLayout *LookRow(int index) const;
    const TBitmap *Source() const { return m_photo.Picture(); }
    const TBitmap *WorkingCopy() const { return m_photo.WorkingCopy(); }
    TBitmap *CacheSlot(int look) const; // 1 chrome, 2 warm, 3 cool, 4 landscape
    TBitmap *LookupImage(int look) const;
    TMobileService *Mobile() const { return MobileService; }

private:
    friend struct TForm1TestAccess;

    // What the form holds for each look, in the order of Looks(): its radio button, its row
    // and its thumbnail; its lookup image (none for original and the own look).
    struct LookParts {
        TRadioButton *Radio = nullptr;
        TLayout *Row = nullptr;
        TImage *Thumbnail = nullptr;
        std::shared_ptr<TBitmap> *Lookup = nullptr;
    };
    LookParts &Parts(TLookId look) { return m_looks[std::size_t(look)]; }
    const LookParts &Parts(TLookId look) const { return m_looks[std::size_t(look)]; }
    // The look as a value (its lookup image or .cube lattice); empty for original and for a
    // missing own look.
    TLookData LookDataOf(TLookId look) const;
    bool HasLook(TLookId look) const { return LookDataOf(look).IsLook(); }
    // Small pictures of the working picture through every look, made in the background.
    void MakeThumbnails();
    void BuildLookRows();
    void BuildLibrary();
    void BuildLearning();
    void BuildDevelop();
    void BuildStrip();
    void BuildExport();
    void BuildCulling();
    // The verdict of the photo just opened, read from beside it, and shown.
    void RecallVerdict();
    void ShowVerdict();
    // Says once for the photo's folder that its edits are kept in the data folder, and why.
    void NoteKeptAside(const QString &photo, const QString &why);
    // The copied edit's parts given to a photo not shown, kept as its own edit.
    void PasteOnto(const QString &photo, TRecipe::Parts parts);
    // Shows the working copy made again (refit: of another shape, fitted afresh).
    void ShowEdited(bool refit);
    // The crop frame over the picture as the view shows it (refit: the part kept made to lie
    // within the picture again).
    void PlaceCropFrame(bool refit);
    void LeaveCrop();
    // Undo (-1) or redo (1): the edit that far along the history.
    void StepHistory(int by);
    // A new history, starting at the edit given.
    void StartHistory(const TRecipe &asShot);
    // The edit the photo had when last left, given back to a photo just opened; the edit
    // kept for the photo a moment after a step (now: at once, before another photo opens
    // and when the window goes).
    void RecallEdit();
    void RememberEdit();
    void KeepEditNow();
    void AdoptLearnedLook(const LookLearn::TLearned &learned);
    // Learns the look from the examples given so far, in the background.
    void Relearn();
    // The examples of the look being learned: the shown photo (its picture) first, then those
    // added (read from their files).
    struct LearnExample {
        QImage Before;
        QString BeforeFile, AfterFile;
    };
    std::vector<LearnExample> m_learning;
    // Where the thumbnails sit, right of the names: 480 at the designed width.
    double ThumbnailX() const;
    // What is laid out under the view: the first row's gap, six rows, the strength.
    static constexpr double BelowView = 20 + 6 * 50 + 8 + 30;

    // Shows, enables and animates the controls as m_state says; the one place that does.
    void UpdateControls();
    // Starts the background job that makes the look's preview; false when it cannot start.
    bool StartLookJob(TLookId look);
    void PreviewJobDone(TLookId look, std::int32_t token, TJobResult<QImage> result);
    void DiscardPreviews();
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers);
    bool HandleKeyUp(int key, Qt::KeyboardModifiers modifiers);
    void ResetStrength();
    std::optional<TDetailRequest> DetailContent() const;
    // The save dialog, set up for the photo: its folder, its name and its type.
    QString SaveName(bool *toSrgb);
    // Shows a picture read from a file: the view, the looks and the strength start afresh.
    void ShowPicture(const QString &fileName, std::unique_ptr<TBitmap> fresh,
                     const QStringList &loadWarnings, bool reduced);
    // Starts reading the photo beside the current one in the folder's list (in the direction
    // of travel).
    void ReadAhead(const QStringList &photos, int direction);

    std::shared_ptr<TBitmap> LUTChrome;
    std::shared_ptr<TBitmap> LUTCool;
    std::shared_ptr<TBitmap> LUTLandscape;
    std::shared_ptr<TBitmap> LUTWarm;
    // The phone photo-library service: this desktop build never makes one.
    TMobileService *MobileService = nullptr;
    float ScreenWidth = 0, ScreenHeight = 0;
    TLayout *layImage = nullptr;
    TLayout *layOriginal = nullptr;
    TLayout *layChrome = nullptr;
    TLayout *layWarm = nullptr;
    TLayout *layCool = nullptr;
    TLayout *layLandscape = nullptr;
    TLayout *layOwn = nullptr;
    std::int32_t FJobToken = 0;

    std::array<LookParts, TPhoto::LookCount> m_looks;
    TLookData m_ownLook;
    QString m_ownLookFile; // the own look's file; empty for a look held in memory only
    std::shared_ptr<const TLookData> m_ownHeld; // that look, as the recipes hold it
    bool m_opening = false; // while a photo is opened: its look is the one it comes with
    TLookId m_previousLook = TLookId::Original; // to go back to when no own look is chosen
    int m_strength = 100;
    TFormState m_state;
    std::unique_ptr<TLibraryBrowser> m_library;
    std::int32_t m_lookPreviewToken = 0;
    bool m_lookHadFocus = false; // a look had the focus when the form became busy
    QString m_photoFile;         // the photo's file; empty for the sample
    TPhotoAhead m_ahead;         // the next photo of its folder, read ahead
    std::unique_ptr<TDevelopPanel> m_develop;
    std::unique_ptr<TPhotoStrip> m_strip;
    std::unique_ptr<TExportDialog> m_export;
    TCropFrame *m_cropFrame = nullptr; // over the view, owned by it
    TViewPicker *m_picker = nullptr;   // likewise
    std::vector<TRecipe> m_history;    // the photo's edits, as shot first; never pixels
    std::size_t m_historyAt = 0;
    QString m_photoIdentity; // the photo's file as opened, as its edit is kept for it
    // An edit not yet kept: the photo's file as opened, its name, the edit.
    struct Unsaved {
        QString Identity, Photo;
        TRecipe Recipe;
    };
    std::optional<Unsaved> m_unsaved;
    std::unique_ptr<TTimer> m_rememberTimer;
    std::optional<TRecipe> m_copiedEdit;
    Culling::TVerdict m_verdict; // the shown photo's
    TLabel *lblVerdict = nullptr;
    QSet<QString> m_keptAside; // folders said to be kept aside

    // Everything the form owns beyond the fields above.
    std::unique_ptr<TGestureManager> m_gestureManager;
    std::vector<std::unique_ptr<TObject>> m_owned;
    TPhoto m_photo;
    std::unique_ptr<TPhotoView> m_view;
    TJobs m_jobs; // ExecuteInBackground's; last, so its jobs end before anything goes
};

extern TForm1 *Form1;
