/*
 * Joins a picture view, a row of exclusive look choices and the actions on a photo in one form.
 * The constructor creates the designed controls and wires the open, save and rotate clicks;
 * FormCreate then fits them to the client area, builds the look rows and loads the lookup images,
 * so it has to run before code that touches the view or the rows. Choosing a look fires
 * RadioButtonChange, and UpdateUI puts a finished bitmap on screen and ends the busy state.
 */
#pragma once
// The main window: a picture, four colour looks previewed in the background, a view that
// turns, zooms and pans, and saving the full-resolution picture with the chosen look.

#include "controls.h"

#include <memory>

class TMobileService;
struct TPreviewJob;
struct TBackgroundWork;

class TForm1 : public TForm
{
public:
    TForm1();
    // Calls DoDestroy while the members are still alive, then clears Form1 if it points to this
    // form.
    ~TForm1() override;

    // Designed components.
    TButton *btnchooseHald;
    TButton *btnChoose;
    TButton *btnApply;
    TButton *btnSave;
    TImage *Image1;
    TRadioButton *original;
    TRadioButton *chrome;
    TRadioButton *warm;
    TRadioButton *cool;
    TRadioButton *landscape;
    TAniIndicator *AniIndicator1;
    TNotificationCenter *NotificationCenter1;
    TGestureManager *GestureManager1;
    TButton *btnRotate;

    void FormCreate(TObject *Sender);
    void FormDestroy(TObject *Sender);
    // Works from absolute positions, so the first look row and the open button must be placed
    // before it is called.
    void setAniIndicatorPosition();
    // Null for the original look, which has no lookup image.
    TBitmap *GetCurrentLUT();
    TBitmap *GetProcessedBitmap();
    void CacheProcessedBitmap(TBitmap *&Bitmap);

    void scaleAndShow();
    void setimage(TBitmap *bmp);
    void ReGenerateDisplay();
    void DisplayPreview(TBitmap *ASource);
    void ClampImagePosition();

    void Image1Gesture(TObject *Sender, const TGestureEventInfo &EventInfo, bool &Handled);
    void btnRotateClick(TObject *Sender);

    void RadioButtonChange(TObject *Sender);
    void UpdateUI(TBitmap *Bitmap);
    // True disables and false enables; the buttons of all looks change together.
    void DisableRadioButtons(bool Disable);
    void ExecuteInBackground(TProc TaskProc, TProc OnCompletion);

    void btnChooseClick(TObject *Sender);
    void btnSaveClick(TObject *Sender);

    // Opens a picture file as the new source picture (the open dialog's and a drop's path).
    void OpenPicture(const QString &fileName);

    // Read-only views of the state, for tests and benchmarks.
    struct View {
        // State() fills this struct by position, so a change in the order of these fields has to
        // be made there too.
        float CurrentScale, CurrentOffsetX, CurrentOffsetY, InitialWidth, InitialHeight;
        std::int32_t RotationAngle, JobToken, LastDistance;
        TPointF LastTouch;
        float ScreenWidth, ScreenHeight;
    };
    View State() const;
    TLayout *ImageFrame() const { return layImage; }
    // The index goes unchecked into the look table, with the original at 0.
    TLayout *LookRow(int index) const;
    const TBitmap *Source() const { return img; }
    const TBitmap *WorkingCopy() const { return smimg; }
    TBitmap *CacheSlot(int look) const; // 1 chrome, 2 warm, 3 cool, 4 landscape
    TBitmap *LookupImage(int look) const;
    TMobileService *Mobile() const { return MobileService; }

private:
    friend struct TForm1TestAccess;
    friend struct TPreviewJob;
    friend struct TBackgroundWork;
    float FitScale(const TBitmap &B) const;
    void EndBusyState();
    void SetRequestControlsEnabled(bool enabled);
    void PreviewJobDone(TPreviewJob &job);
    void PreviewJobFailed(TPreviewJob &job);
    void DiscardPreviews();
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers);
    void ZoomAboutViewCentre(double factor);

    TBitmap *LUTChrome = nullptr;
    TBitmap *LUTCool = nullptr;
    TBitmap *LUTLandscape = nullptr;
    TBitmap *LUTWarm = nullptr;
    TMobileService *MobileService = nullptr;
    TBitmap *hald_clut = nullptr;
    TBitmap *img = nullptr;
    TBitmap *smimg = nullptr;
    TBitmap *tempBitmap = nullptr;
    TBitmap *prChrome = nullptr;
    TBitmap *prWarm = nullptr;
    TBitmap *prCool = nullptr;
    TBitmap *prLandscape = nullptr;
    // Client size as FormCreate read it; the layout derives from it, so a width of 617 gives a
    // view 615 wide.
    float ScreenWidth = 0, ScreenHeight = 0;
    float MaxPreviewWidth = 0, MaxPreviewHeight = 0;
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

    // Everything the form owns beyond the fields above.
    std::vector<std::unique_ptr<TObject>> m_owned;
    std::unique_ptr<TBitmap> m_firstHaldClut;
};

// Null until the code that creates the form assigns it; the constructor does not.
extern TForm1 *Form1;
