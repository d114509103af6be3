#pragma once
// The main window: a picture, four colour looks previewed in the background, a view that
// turns, zooms and pans, and saving the full-resolution picture with the chosen look.
//
// The form wires controls to handlers; what it computes lives beside it: the looks in
// engine/looks.h, the view's arithmetic in viewgeometry.h, the background jobs in
// previewjobs.h. Which controls are enabled, shown or busy is decided in UpdateControls alone.

#include "engine/lookfile.h"
#include "engine/looks.h"
#include "ui/controls.h"
#include "viewcolours.h"

#include <array>
#include <memory>

class TMobileService;
struct TPreviewJob;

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
    TLabel *lblStrength;
    TTrackBar *trkStrength;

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
    void ClampImagePosition();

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
    // Makes a look file (.cube or Hald image) the own look; chooses it when select is set.
    // Throws Exception naming the file and the reason, leaving the own look as it was.
    void OpenLook(const QString &fileName, bool select = true);
    // The own look's file dialog (the "…" button, and a click on "your look…").
    void btnOwnLookClick(TObject *Sender);
    // Whether a file is a look rather than a photo: a .cube, or a picture of Hald size.
    static bool IsLookFile(const QString &fileName);
    // Whether the files being dropped fell on the rows of the looks.
    bool DroppedOnLookRows() const;
    const TLookData &OwnLook() const { return m_ownLook; }
    // The screen's colour profile (empty: sRGB); read from the desktop at start.
    void SetDisplayProfile(const QByteArray &profile);
    const TViewColours &ViewColours() const { return m_viewColours; }
    // The small picture of the current photo through a look, right of its name (0 original,
    // ..., 5 own).
    TImage *Thumbnail(int look) const { return m_thumbs[std::size_t(look)]; }

    // The look whose radio button is checked (original when none of the four is).
    TLookId CurrentLook() const;
    // How much of the look the view shows and a save writes, 0 to 100 %.
    int Strength() const { return m_strength; }
    void SetStrength(int percent);
    // While true the view shows the picture without its look (before/after).
    void SetComparing(bool comparing);
    bool Comparing() const { return m_comparing; }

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
    const TBitmap *Source() const { return img.get(); }
    const TBitmap *WorkingCopy() const { return smimg.get(); }
    TBitmap *CacheSlot(int look) const; // 1 chrome, 2 warm, 3 cool, 4 landscape
    TBitmap *LookupImage(int look) const;
    TMobileService *Mobile() const { return MobileService; }

private:
    friend struct TForm1TestAccess;
    friend struct TPreviewJob;
    friend void FinishPreviewJob(const std::shared_ptr<TPreviewJob> &job);

    // What the form holds for each look, in the order of Looks().
    struct LookParts {
        TRadioButton *Radio = nullptr;
        TLayout *Row = nullptr;
        std::unique_ptr<TBitmap> *Lookup = nullptr;  // none for original
        std::unique_ptr<TBitmap> *Preview = nullptr; // its cache slot; none for original
    };
    LookParts &Parts(TLookId look) { return m_looks[std::size_t(look)]; }
    // The look as a value (its lookup image or .cube lattice); empty for original and for a
    // missing own look.
    TLookData LookDataOf(TLookId look) const;
    bool HasLook(TLookId look) const { return LookDataOf(look).IsLook(); }
    // Small pictures of the working picture through every look, made on the pool.
    void MakeThumbnails();
    const LookParts &Parts(TLookId look) const { return m_looks[std::size_t(look)]; }

    // Shows, enables and animates the controls as the state below says; the one place that
    // does.
    void UpdateControls();
    // Starts the background job that makes the look's preview (the form is busy until it ends).
    void StartLookJob(TLookId look);
    void PreviewJobDone(TPreviewJob &job);
    void PreviewJobFailed(TPreviewJob &job);
    void DiscardPreviews();
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers);
    bool HandleKeyUp(int key, Qt::KeyboardModifiers modifiers);

    // The view's picture made from a source: turned, fitted, at device pixels, and the size
    // of the turned source it was made from.
    struct Rendered {
        std::shared_ptr<TBitmap> Bitmap;
        int SourceWidth = 0, SourceHeight = 0;
        float Fit = 0;
    };
    Rendered RenderView(TBitmap *source) const;
    // Shows a rendition at the current zoom and pan.
    void ShowRendered(const Rendered &r);
    // Shows the look's preview blended with the working picture at percent (0: without it).
    void ShowLookAt(TBitmap *preview, int percent);
    void ForgetRenditions() { m_renditions = {}; }
    // Once the view rests: full-resolution detail for the visible part where the view's own
    // picture has too few pixels for the zoom (viewdetail.h).
    void RequestDetail();
    void ViewMoved();
    void ResetStrength();
    void ZoomAboutViewCentre(double factor);

    std::unique_ptr<TBitmap> LUTChrome;
    std::unique_ptr<TBitmap> LUTCool;
    std::unique_ptr<TBitmap> LUTLandscape;
    std::unique_ptr<TBitmap> LUTWarm;
    // The phone photo-library service: this desktop build never makes one.
    TMobileService *MobileService = nullptr;
    TBitmap *hald_clut = nullptr; // the lookup image of the latest save (one of the four)
    std::unique_ptr<TBitmap> img;
    std::unique_ptr<TBitmap> smimg;
    std::unique_ptr<TBitmap> prChrome;
    std::unique_ptr<TBitmap> prWarm;
    std::unique_ptr<TBitmap> prCool;
    std::unique_ptr<TBitmap> prLandscape;
    float ScreenWidth = 0, ScreenHeight = 0;
    TLayout *layImage = nullptr;
    TLayout *layOriginal = nullptr;
    TLayout *layChrome = nullptr;
    TLayout *layWarm = nullptr;
    TLayout *layCool = nullptr;
    TLayout *layLandscape = nullptr;
    std::int32_t FLastDistance = 0;
    TPointF FLastTouch;
    float FInitialWidth = 0, FInitialHeight = 0;
    std::int32_t FRotationAngle = 0;
    std::int32_t FJobToken = 0;
    float FCurrentScale = 0;
    float FCurrentOffsetX = 0, FCurrentOffsetY = 0;

    std::array<LookParts, 6> m_looks;
    TLayout *layOwn = nullptr;
    TLookData m_ownLook;
    TViewColours m_viewColours;
    std::unique_ptr<TBitmap> prOwn;
    TLookId m_previousLook = TLookId::Original; // to go back to when no own look is chosen
    std::array<TImage *, 6> m_thumbs{};
    std::int32_t m_thumbToken = 0;
    int m_strength = 100;
    TTimer *m_restTimer = nullptr;
    std::int32_t m_detailToken = 0;
    bool m_comparing = false;
    // Renditions of the look's preview and of the working picture, kept while the look, the
    // turn and the screen stay the same, so that strength and compare only blend.
    struct {
        TLookId Look = TLookId::Original;
        std::int32_t Rotation = -1;
        double Scale = 0;
        Rendered WithLook, Without;
    } m_renditions;
    // State the controls are derived from.
    bool m_busy = false;         // a preview job is current: choosing and opening wait
    bool m_saving = false;       // a save is under way
    bool m_saveOffered = false;  // a look's preview has been shown since original was chosen
    bool m_saveEnabled = true;   // false once original was chosen, until a look is shown
    bool m_lookHadFocus = false; // a look had the focus when the form became busy

    // Everything the form owns beyond the fields above.
    std::unique_ptr<TGestureManager> m_gestureManager;
    std::vector<std::unique_ptr<TObject>> m_owned;
};

extern TForm1 *Form1;
