// The main window: its controls, their places and wiring, and the state they show.

#include "app/Unit1.h"
#include "core/codecs.h"

#include "app/developpanel.h"
#include "app/exportdialog.h"
#include "app/photostrip.h"

#include "core/resources.h"
#include "core/settings.h"
#include "engine/strength.h"
#include "ui/dialogs.h"
#include "ui/displayprofile.h"

#include <QKeySequence>

#include <algorithm>

TForm1 *Form1 = nullptr;

namespace
{
template <typename T> T *own(std::vector<std::unique_ptr<TObject>> &owned, T *object)
{
    owned.emplace_back(object);
    return object;
}

} // namespace

TForm1::TForm1()
{
    // How camera RAW highlights are made, as last chosen (blend unless another was).
    Codecs::SetRawHighlights(
        Codecs::RawHighlightsFromName(Settings::Value(QStringLiteral("rawHighlights")))
            .value_or(Codecs::TRawHighlights::Blend));
    // The designed form: fourteen components with their designed settings.
    Caption = QStringLiteral("Form1");
    SetDesignedClientSize(617, 845); // smaller on a screen too small for it
    OnCreate = [this](TObject *sender) { FormCreate(sender); };
    OnDestroy = [this](TObject *sender) { FormDestroy(sender); };

    auto button = [this](const QString &name, const QString &text, double x, double y) {
        auto *b = own(m_owned, new TButton(this));
        b->Name = name;
        b->SetParent(this);
        b->Position.SetPoint(TPointF(x, y));
        b->Text = text;
        return b;
    };
    btnchooseHald =
        button(QStringLiteral("btnchooseHald"), QStringLiteral("btnchooseHald"), 352, 32);
    btnChoose = button(QStringLiteral("btnChoose"), QStringLiteral("📂"), 352, 80);
    btnApply = button(QStringLiteral("btnApply"), QStringLiteral("apply"), 352, 128);
    btnSave = button(QStringLiteral("btnSave"), QStringLiteral("💾"), 352, 176);

    Image1 = own(m_owned, new TImage(this));
    Image1->SetParent(this);
    Image1->SetBounds(8, 16, 313, 329);

    auto radio = [this](const QString &name, double y) {
        auto *r = own(m_owned, new TRadioButton(this));
        r->Name = name;
        r->SetParent(this);
        r->Position.SetPoint(TPointF(8, y));
        r->Text = name;
        return r;
    };
    original = radio(QStringLiteral("original"), 360);
    chrome = radio(QStringLiteral("chrome"), 392);
    warm = radio(QStringLiteral("warm"), 424);
    cool = radio(QStringLiteral("cool"), 456);
    landscape = radio(QStringLiteral("landscape"), 488);

    AniIndicator1 = own(m_owned, new TAniIndicator(this));
    AniIndicator1->SetParent(this);
    AniIndicator1->Position.SetPoint(TPointF(8, 571));
    NotificationCenter1 = own(m_owned, new TNotificationCenter(this));
    m_gestureManager = std::make_unique<TGestureManager>();
    GestureManager1 = m_gestureManager.get();
    GestureManager1->Sensitivity = 80;
    btnRotate = button(QStringLiteral("btnRotate"), QStringLiteral("⟳"), 352, 224);
    ownLook = own(m_owned, new TRadioButton(this));
    ownLook->Name = QStringLiteral("ownLook");
    ownLook->SetParent(this);
    ownLook->Text = QStringLiteral("your look…");
    btnOwnLook = button(QStringLiteral("btnOwnLook"), QStringLiteral("…"), 0, 0);
    lblStrength = own(m_owned, new TLabel(this));
    lblStrength->SetParent(this);
    trkStrength = own(m_owned, new TTrackBar(this));
    trkStrength->SetParent(this);

    btnChoose->OnClick = [this](TObject *sender) { btnChooseClick(sender); };
    btnSave->OnClick = [this](TObject *sender) { btnSaveClick(sender); };
    btnRotate->OnClick = [this](TObject *sender) { btnRotateClick(sender); };
}

TForm1::~TForm1()
{
    DoDestroy();
    if (Form1 == this)
        Form1 = nullptr;
    // The jobs of the form, its view and its photo end before what they use goes (each
    // waits in its destructor; the members are destroyed in that order).
}

// ---- start-up and window ----------------------------------------------------------------

void TForm1::FormCreate(TObject *)
{
    FJobToken = 0;
    btnApply->Text = QStringLiteral("apply");
    btnchooseHald->Visible = false;
    btnApply->Visible = false;
    btnSave->Visible = false;

    ScreenWidth = float(ClientWidth());
    ScreenHeight = float(ClientHeight());

    layImage = own(m_owned, new TLayout(this));
    layImage->SetParent(this);
    layImage->Position.SetPoint(TPointF(0, 0));
    layImage->Width = float(double(ScreenWidth) - 2);
    // Half the window; on a window made shorter for a small screen, what the rows, the
    // strength and the buttons leave under it, so that every control stays on screen.
    layImage->Height = float(std::min(double(ScreenHeight) / 2, double(ScreenHeight) - BelowView));
    layImage->ClipChildren = true;
    layImage->SetTabStop(true); // the view takes keys (zoom, turn, compare) when focused

    layImage->Hint = QStringLiteral("The photo: drag to pan, pinch or wheel to zoom; + − 0 zoom, "
                                    "R turns, \\ held shows it without the look, Y splits it; "
                                    "Page Down / Page Up: the next / previous photo");

    Image1->SetParent(layImage);
    Image1->Align = TAlignLayout::None;
    Image1->SetBounds(0, 0, layImage->Width, layImage->Height);

    m_view = std::make_unique<TPhotoView>(Image1, layImage);
    m_view->DetailContent = [this] { return DetailContent(); };
    Image1->Touch.GestureManager = GestureManager1;
    Image1->Touch.InteractiveGestures = {TInteractiveGesture::Zoom, TInteractiveGesture::Pan,
                                         TInteractiveGesture::DoubleTap};
    Image1->OnGesture = [this](TObject *sender, const TGestureEventInfo &info, bool &handled) {
        Image1Gesture(sender, info, handled);
    };
    m_view->FInitialWidth = Image1->Width;
    m_view->FInitialHeight = Image1->Height;

    BuildLookRows();
    // The own look's buttons at the right of its row, so that its name has the room between.
    btnOwnLook->SetBounds(ThumbnailX() - 8 - 80 - 4 - 64 - 4 - 32, double(layOwn->Position.Y) + 12,
                          32, 26);
    ownLook->Width = float(double(btnOwnLook->Position.X) - double(layOwn->Position.X) - 4);
    btnOwnLook->Hint = QStringLiteral("Choose your own look: a .cube file or a Hald image");
    btnOwnLook->OnClick = [this](TObject *sender) { btnOwnLookClick(sender); };
    BuildLearning();
    BuildLibrary();
    BuildDevelop();
    BuildStrip();
    BuildExport();
    BuildCulling();
    for (TButton *b : {btnChoose, btnSave, btnRotate}) {
        b->Width = 50;
        b->Height = 50;
        b->SetFontSize(20);
    }
    btnChoose->Position.Y = layOriginal->Position.Y;
    btnChoose->Position.X = float(double(ScreenWidth) - double(btnChoose->Width) - 20);
    btnSave->Position.Y = float(double(btnChoose->Position.Y) + double(btnchooseHald->Height) + 50);
    btnSave->Position.X = btnChoose->Position.X;
    btnRotate->Position.Y = float(double(btnSave->Position.Y) + double(btnchooseHald->Height) + 50);
    btnRotate->Position.X = btnSave->Position.X;
    // The edit's button ends the own look's row, under the column of buttons.
    btnEdit->SetBounds(double(btnChoose->Position.X) - 6, double(btnOwnLook->Position.Y), 62, 26);
    // The strip's above it, at the end of the last look's row.
    btnStrip->SetBounds(double(btnChoose->Position.X) - 6, double(btnOwnLook->Position.Y) - 50, 62,
                        26);
    btnChoose->Hint = QStringLiteral("Open a photo (Ctrl+O)");
    btnSave->Hint = QStringLiteral("Save the photo with this look (Ctrl+S)");
    btnRotate->Hint = QStringLiteral("Rotate (R)");

    // The strength of the look, under the rows.
    const float strengthY = float(double(layOwn->Position.Y) + double(layOwn->Height) + 8);
    lblStrength->SetBounds(20, double(strengthY), 110, 30);
    // The export's at the end of the strength's row, under the edit's (the column above is
    // full: the three big buttons, then the strip's and the edit's).
    btnExport->SetBounds(double(btnChoose->Position.X) - 6, double(strengthY) + 2, 62, 26);
    trkStrength->SetBounds(130, double(strengthY), double(btnExport->Position.X) - 8 - 130, 30);
    trkStrength->Min = 0;
    trkStrength->Max = 100;
    trkStrength->PageSize = 10;
    trkStrength->Value = m_strength;
    trkStrength->Hint = QStringLiteral("How much of the look: [ and ] step it by 10 %");
    lblStrength->Text = QStringLiteral("Strength %1 %").arg(m_strength);
    trkStrength->OnChange = [this](TObject *) { SetStrength(trkStrength->Value); };
    Image1->OnHold = [this](bool holding) { SetComparing(holding); };

    for (const LookParts &parts : m_looks)
        parts.Radio->GroupName = QStringLiteral("LUTOptions");
    original->SetIsChecked(true);
    for (const LookParts &parts : m_looks)
        parts.Radio->OnChange = [this](TObject *sender) { RadioButtonChange(sender); };

    // The looks before the sample, whose thumbnails show them.
    for (const TLook &look : Looks())
        if (look.Resource)
            *Parts(look.Id).Lookup = LoadLookupImage(look);
    // The screen's colours, once; the sample chart is sRGB.
    m_view->Colours().SetDisplay(DisplayIccProfile());
    m_view->Colours().SetPhoto({}, {});
    {
        auto sample = std::make_unique<TBitmap>();
        TResourceStream stream(QStringLiteral("COLOR_CHECKER"));
        sample->LoadFromStream(stream);
        m_photo.SetPicture(std::move(sample));
        scaleAndShow();
        m_view->FInitialWidth = Image1->Width;
        m_view->FInitialHeight = Image1->Height;
    }

    AniIndicator1->Visible = false;
    AniIndicator1->Enabled = false;
    AniIndicator1->Align = TAlignLayout::None;
    if (TShape *shape = AniIndicator1->FindStyleResource(QStringLiteral("indicator")))
        shape->Fill.Color = 0xFF0000FF;
    AniIndicator1->Width = float(double(ScreenWidth) / 2);

    setAniIndicatorPosition();

    // Desktop input beside the buttons: keys, the standard shortcuts and dropped files.
    // Stepping through the folder, whatever control has the focus.
    WindowKeys = {Qt::Key_Space, Qt::Key_Backspace};
    OnKeyDown = [this](int key, Qt::KeyboardModifiers modifiers) {
        return HandleKey(key, modifiers);
    };
    OnKeyUp = [this](int key, Qt::KeyboardModifiers modifiers) {
        return HandleKeyUp(key, modifiers);
    };
    AddShortcut(QKeySequence::Open, [this] { btnChoose->Click(); });
    AddShortcut(QKeySequence::Save, [this] { btnSave->Click(); });
    OnDropFiles = [this](const QStringList &names) {
        if (!ControlsFor(m_state, false).OpenEnabled || !btnChoose->IsShown())
            return;
        // On the look rows a picture is meant as a look, whatever it holds.
        if (DroppedOnLookRows() || IsLookFile(names.constFirst()))
            OpenLook(names.constFirst());
        else
            OpenPicture(names.constFirst());
    };
    // Tab: the view, the looks, the strength, then the buttons.
    std::vector<TControl *> tabOrder{layImage};
    for (const LookParts &parts : m_looks)
        tabOrder.push_back(parts.Radio);
    tabOrder.insert(tabOrder.end(), {btnOwnLook, btnLearn, btnLooks, btnEdit, trkStrength,
                                     btnChoose, btnSave, btnRotate, btnStrip, btnExport});
    SetTabOrder(tabOrder);
    // The own look of the last run comes back (silently, if its file is still there).
    if (const QString last = Settings::Value(QStringLiteral("ownLook")); !last.isEmpty()) {
        try {
            OpenLook(last, false);
        } catch (const std::exception &) {
        }
    }
    UpdateControls();
}

void TForm1::FormDestroy(TObject *)
{
    KeepEditNow();
    DiscardPreviews();
}

void TForm1::setAniIndicatorPosition()
{
    const TPointF o = original->LocalToAbsolute(TPointF(0, 0));
    const TPointF c = btnChoose->LocalToAbsolute(TPointF(0, 0));
    const float cw = btnChoose->AbsoluteWidth();
    const float ow = original->AbsoluteWidth();
    const double X = (double(c.X) - 20 - double(cw) - double(o.X) - double(ow)) / 2;
    const double Y = o.Y;
    AniIndicator1->Position.SetPoint(TPointF(X, Y));
}

// ---- the looks ----------------------------------------------------------------------------

void TForm1::BuildLookRows()
{
    // The form's side of the look table: radio button, row, thumbnail and lookup image.
    TRadioButton *radios[] = {original, chrome, warm, cool, landscape, ownLook};
    std::shared_ptr<TBitmap> *lookups[] = {nullptr,  &LUTChrome,    &LUTWarm,
                                           &LUTCool, &LUTLandscape, nullptr};
    TLayout **rowFields[] = {&layOriginal, &layChrome, &layWarm, &layCool, &layLandscape, &layOwn};
    TLayout *previous = nullptr;
    for (std::size_t i = 0; i < m_looks.size(); ++i) {
        LookParts &parts = m_looks[i];
        parts.Radio = radios[i];
        parts.Lookup = lookups[i];
        TLayout *row = own(m_owned, new TLayout(this));
        *rowFields[i] = row;
        parts.Row = row;
        row->SetParent(this);
        row->Position.X = 20;
        row->Position.Y = previous ? float(double(previous->Position.Y) + 50)
                                   : float(double(Image1->Height) + 20);
        row->Height = 50;
        parts.Radio->SetParent(row);
        parts.Radio->Align = TAlignLayout::Left;
        row->HitTest = true;
        previous = row;
        // Right of the name, clear of the busy indicator and the buttons: the look on the
        // photo, small.
        auto *frame = own(m_owned, new TLayout(this));
        frame->SetParent(this);
        frame->SetBounds(ThumbnailX(), double(row->Position.Y) + 5, 60, 40);
        frame->ClipChildren = true;
        parts.Thumbnail = own(m_owned, new TImage(this));
        parts.Thumbnail->SetParent(frame);
        parts.Thumbnail->SetBounds(0, 0, 60, 40);
    }
    for (const TLook &look : Looks())
        Parts(look.Id).Radio->Hint =
            QStringLiteral("%1 (%2)").arg(QLatin1String(look.Name)).arg(look.Slot + 1);
    ownLook->Hint = QStringLiteral("your own look (6)");
}

double TForm1::ThumbnailX() const
{
    return double(ScreenWidth) - 137; // 480 at the designed width
}

TLookId TForm1::CurrentLook() const
{
    for (std::size_t i = 1; i < m_looks.size(); ++i)
        if (m_looks[i].Radio->IsChecked())
            return TLookId(i);
    return TLookId::Original;
}

TLookData TForm1::LookDataOf(TLookId look) const
{
    if (look == TLookId::Own)
        return m_ownLook;
    TLookData data;
    if (const LookParts &parts = Parts(look); parts.Lookup)
        data.Hald = *parts.Lookup;
    return data;
}

TBitmap *TForm1::GetCurrentLUT()
{
    return LookDataOf(CurrentLook()).Hald.get();
}

TBitmap *TForm1::GetProcessedBitmap()
{
    return m_photo.Preview(CurrentLook());
}

void TForm1::CacheProcessedBitmap(TLookId look, std::unique_ptr<TBitmap> Bitmap)
{
    m_view->ForgetRenditions();
    if (look != TLookId::Original)
        m_photo.SetPreview(look, std::move(Bitmap));
}

void TForm1::DiscardPreviews()
{
    m_view->ForgetRenditions();
    m_photo.ForgetPreviews();
}

// ---- the controls -------------------------------------------------------------------------

void TForm1::UpdateControls()
{
    const TControlsShown shown = ControlsFor(m_state, CurrentLook() != TLookId::Original);
    // A look that has the focus keeps it through the busy state: a disabled button would
    // pass it on to the next control (and the next Space would turn the photo).
    if (!shown.LooksEnabled)
        for (const LookParts &parts : m_looks)
            if (parts.Radio->IsFocused()) {
                m_lookHadFocus = true;
                ParkFocus();
            }
    AniIndicator1->Visible = shown.Indicator;
    AniIndicator1->Enabled = shown.Indicator;
    if (shown.Indicator)
        setAniIndicatorPosition();
    DisableRadioButtons(!shown.LooksEnabled);
    btnChoose->Enabled = shown.OpenEnabled;
    btnExport->Enabled = !m_photoFile.isEmpty();
    btnOwnLook->Enabled = shown.OwnLookEnabled;
    btnLearn->Enabled = shown.OwnLookEnabled && !m_state.Busy;
    btnSave->Visible = shown.SaveVisible;
    btnSave->Enabled = shown.SaveEnabled;
    trkStrength->Enabled = shown.StrengthEnabled;
    lblStrength->Enabled = shown.StrengthEnabled;
    if (shown.LooksEnabled && m_lookHadFocus) {
        m_lookHadFocus = false;
        Parts(CurrentLook()).Radio->SetFocus();
    }
}

void TForm1::DisableRadioButtons(bool Disable)
{
    for (const LookParts &parts : m_looks)
        parts.Radio->Enabled = !Disable;
}

void TForm1::UpdateUI(TBitmap *Bitmap)
{
    Image1->Bitmap.Assign(Bitmap);
    m_state.Busy = false;
    m_state.SaveOffered = true;
    m_state.SaveEnabled = true;
    UpdateControls();
}

void TForm1::SetStrength(int percent)
{
    percent = std::clamp(percent, 0, FullStrength);
    const bool changed = percent != m_strength;
    m_strength = percent;
    lblStrength->Text = QStringLiteral("Strength %1 %").arg(percent);
    if (trkStrength->Value != percent)
        trkStrength->Value = percent; // comes back here, unchanged
    if (changed)
        KeepLook();
    if (changed && CurrentLook() != TLookId::Original)
        ReGenerateDisplay();
}

void TForm1::ResetStrength()
{
    m_strength = FullStrength; // set first: nothing to show again
    SetStrength(FullStrength);
}

void TForm1::SetComparing(bool comparing)
{
    if (comparing == m_view->Comparing)
        return;
    m_view->Comparing = comparing;
    if (CurrentLook() != TLookId::Original)
        ReGenerateDisplay();
}

void TForm1::SetSplit(bool split)
{
    if (split == m_view->Split)
        return;
    m_view->Split = split;
    ReGenerateDisplay();
    m_view->RequestDetail();
}

void TForm1::SetDisplayProfile(const QByteArray &profile)
{
    m_view->Colours().SetDisplay(profile);
    m_view->ForgetRenditions();
    MakeThumbnails();
    ReGenerateDisplay();
}

// ---- views for tests ----------------------------------------------------------------------

TForm1::View TForm1::State() const
{
    const TPhotoView &v = *m_view;
    return {v.FCurrentScale,  v.FCurrentOffsetX, v.FCurrentOffsetY, v.FInitialWidth,
            v.FInitialHeight, v.FRotationAngle,  FJobToken,         v.FLastDistance,
            v.FLastTouch,     ScreenWidth,       ScreenHeight};
}

TLayout *TForm1::LookRow(int index) const
{
    return m_looks[std::size_t(index)].Row;
}

TBitmap *TForm1::CacheSlot(int look) const
{
    return m_photo.Preview(TLookId(look));
}

TBitmap *TForm1::LookupImage(int look) const
{
    const LookParts &parts = m_looks[std::size_t(look)];
    return parts.Lookup ? parts.Lookup->get() : nullptr;
}
