#include "app/Unit1.h"

#include "app/previewjobs.h"
#include "ui/displayprofile.h"
#include "app/viewdetail.h"
#include "view/viewgeometry.h"

#include "core/colourtransform.h"
#include "core/resources.h"
#include "core/settings.h"
#include "core/threading.h"
#include "engine/haldclut.h"
#include "engine/strength.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QKeySequence>
#include <QPointer>
#include <QWidget>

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
    // The designed form: fourteen components with their designed settings.
    Caption = QStringLiteral("Form1");
    SetClientSize(617, 845);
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
    // A preview job still running reads a lookup image; let it end before they go.
    TThreadPool::WaitForDone();
    if (Form1 == this)
        Form1 = nullptr;
}

// ---- start-up and window ----------------------------------------------------------------

void TForm1::FormCreate(TObject *)
{
    FRotationAngle = 0;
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
    layImage->Height = float(double(ScreenHeight) / 2);
    layImage->ClipChildren = true;
    layImage->SetTabStop(true); // the view takes keys (zoom, turn, compare) when focused

    Image1->SetParent(layImage);
    Image1->Align = TAlignLayout::None;
    Image1->SetBounds(0, 0, layImage->Width, layImage->Height);

    FLastDistance = 0;
    Image1->Touch.GestureManager = GestureManager1;
    Image1->Touch.InteractiveGestures = {TInteractiveGesture::Zoom, TInteractiveGesture::Pan,
                                         TInteractiveGesture::DoubleTap};
    Image1->OnGesture = [this](TObject *sender, const TGestureEventInfo &info, bool &handled) {
        Image1Gesture(sender, info, handled);
    };
    FLastTouch = TPointF(0, 0);
    FInitialWidth = Image1->Width;
    FInitialHeight = Image1->Height;

    // The form's side of the look table: radio button, row, lookup image and cache slot.
    m_looks = {{{original, nullptr, nullptr, nullptr},
                {chrome, nullptr, &LUTChrome, &prChrome},
                {warm, nullptr, &LUTWarm, &prWarm},
                {cool, nullptr, &LUTCool, &prCool},
                {landscape, nullptr, &LUTLandscape, &prLandscape},
                {ownLook, nullptr, nullptr, &prOwn}}};
    TLayout **rowFields[] = {&layOriginal, &layChrome, &layWarm, &layCool, &layLandscape, &layOwn};
    TLayout *previous = nullptr;
    for (std::size_t i = 0; i < m_looks.size(); ++i) {
        LookParts &parts = m_looks[i];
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
        frame->SetBounds(480, double(row->Position.Y) + 5, 60, 40);
        frame->ClipChildren = true;
        m_thumbs[i] = own(m_owned, new TImage(this));
        m_thumbs[i]->SetParent(frame);
        m_thumbs[i]->SetBounds(0, 0, 60, 40);
    }
    btnOwnLook->SetBounds(double(layOwn->Position.X) + 124, double(layOwn->Position.Y) + 12, 32,
                          26);
    btnOwnLook->Hint = QStringLiteral("Choose your own look: a .cube file or a Hald image");
    btnOwnLook->OnClick = [this](TObject *sender) { btnOwnLookClick(sender); };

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
    btnChoose->Hint = QStringLiteral("Open a photo (Ctrl+O)");
    btnSave->Hint = QStringLiteral("Save the photo with this look (Ctrl+S)");
    btnRotate->Hint = QStringLiteral("Rotate (R)");

    // The strength of the look, under the rows.
    const float strengthY = float(double(previous->Position.Y) + double(previous->Height) + 8);
    lblStrength->SetBounds(20, double(strengthY), 110, 30);
    trkStrength->SetBounds(130, double(strengthY), double(ScreenWidth) - 150, 30);
    trkStrength->Min = 0;
    trkStrength->Max = 100;
    trkStrength->PageSize = 10;
    trkStrength->Value = m_strength;
    trkStrength->Hint = QStringLiteral("How much of the look: [ and ] step it by 10 %");
    lblStrength->Text = QStringLiteral("Strength %1 %").arg(m_strength);
    trkStrength->OnChange = [this](TObject *) { SetStrength(trkStrength->Value); };
    Image1->OnHold = [this](bool holding) { SetComparing(holding); };
    m_restTimer = own(m_owned, new TTimer());
    m_restTimer->Interval = 40; // a zoom or pan at rest for this long gets its detail
    m_restTimer->OnTimer = [this](TObject *) {
        m_restTimer->Enabled = false;
        RequestDetail();
    };
    ownLook->Hint = QStringLiteral("your own look (6)");
    for (const TLook &look : Looks())
        Parts(look.Id).Radio->Hint =
            QStringLiteral("%1 (%2)").arg(QLatin1String(look.Name)).arg(look.Slot + 1);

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
    m_viewColours.SetDisplay(DisplayIccProfile());
    m_viewColours.SetPhoto({}, {});
    img = std::make_unique<TBitmap>();
    {
        TResourceStream stream(QStringLiteral("COLOR_CHECKER"));
        img->LoadFromStream(stream);
        scaleAndShow();
        FInitialWidth = Image1->Width;
        FInitialHeight = Image1->Height;
    }

    AniIndicator1->Visible = false;
    AniIndicator1->Enabled = false;
    AniIndicator1->Align = TAlignLayout::None;
    if (TShape *shape = AniIndicator1->FindStyleResource(QStringLiteral("indicator")))
        shape->Fill.Color = 0xFF0000FF;
    AniIndicator1->Width = float(double(ScreenWidth) / 2);

    setAniIndicatorPosition();

    // Desktop input beside the buttons: keys, the standard shortcuts and dropped files.
    OnKeyDown = [this](int key, Qt::KeyboardModifiers modifiers) {
        return HandleKey(key, modifiers);
    };
    OnKeyUp = [this](int key, Qt::KeyboardModifiers modifiers) {
        return HandleKeyUp(key, modifiers);
    };
    AddShortcut(QKeySequence::Open, [this] { btnChoose->Click(); });
    AddShortcut(QKeySequence::Save, [this] { btnSave->Click(); });
    OnDropFiles = [this](const QStringList &names) {
        if (!btnChoose->Enabled || !btnChoose->IsShown())
            return;
        // On the look rows a picture is meant as a look, whatever it holds.
        if (DroppedOnLookRows() || IsLookFile(names.constFirst()))
            OpenLook(names.constFirst());
        else
            OpenPicture(names.constFirst());
    };
    // Tab: the view, the looks, the strength, then the buttons.
    SetTabOrder({layImage, original, chrome, warm, cool, landscape, ownLook, btnOwnLook,
                 trkStrength, btnChoose, btnSave, btnRotate});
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
    const LookParts &parts = Parts(look);
    if (parts.Lookup) // the form's own lookup image, which outlives every job: not shared
        data.Hald = std::shared_ptr<TBitmap>(std::shared_ptr<TBitmap>(), parts.Lookup->get());
    return data;
}

TBitmap *TForm1::GetCurrentLUT()
{
    return LookDataOf(CurrentLook()).Hald.get();
}

TBitmap *TForm1::GetProcessedBitmap()
{
    const LookParts &parts = Parts(CurrentLook());
    return parts.Preview ? parts.Preview->get() : nullptr;
}

void TForm1::CacheProcessedBitmap(TLookId look, std::unique_ptr<TBitmap> Bitmap)
{
    ForgetRenditions();
    if (std::unique_ptr<TBitmap> *slot = Parts(look).Preview)
        *slot = std::move(Bitmap);
}

void TForm1::DiscardPreviews()
{
    ForgetRenditions();
    for (const LookParts &parts : m_looks)
        if (parts.Preview)
            parts.Preview->reset();
}

// ---- the controls -------------------------------------------------------------------------

void TForm1::UpdateControls()
{
    // A look that has the focus keeps it through the busy state: a disabled button would
    // pass it on to the next control (and the next Space would turn the photo).
    if (m_busy)
        for (const LookParts &parts : m_looks)
            if (parts.Radio->IsFocused()) {
                m_lookHadFocus = true;
                ParkFocus();
            }
    const bool turning = m_busy || m_saving;
    AniIndicator1->Visible = turning;
    AniIndicator1->Enabled = turning;
    if (turning)
        setAniIndicatorPosition();
    DisableRadioButtons(m_busy);
    btnChoose->Enabled = !m_busy;
    btnSave->Visible = m_saveOffered;
    btnSave->Enabled = !m_busy && m_saveEnabled;
    const bool lookChosen = CurrentLook() != TLookId::Original;
    trkStrength->Enabled = !m_busy && lookChosen;
    btnOwnLook->Enabled = !m_busy;
    lblStrength->Enabled = !m_busy && lookChosen;
    if (!m_busy && m_lookHadFocus) {
        m_lookHadFocus = false;
        Parts(CurrentLook()).Radio->SetFocus();
    }
}

void TForm1::SetStrength(int percent)
{
    percent = std::clamp(percent, 0, FullStrength);
    const bool changed = percent != m_strength;
    m_strength = percent;
    lblStrength->Text = QStringLiteral("Strength %1 %").arg(percent);
    if (trkStrength->Value != percent)
        trkStrength->Value = percent; // comes back here, unchanged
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
    if (comparing == m_comparing)
        return;
    m_comparing = comparing;
    if (CurrentLook() != TLookId::Original)
        ReGenerateDisplay();
}

void TForm1::DisableRadioButtons(bool Disable)
{
    for (TRadioButton *r : {chrome, warm, cool, landscape, original})
        r->Enabled = !Disable;
}

void TForm1::UpdateUI(TBitmap *Bitmap)
{
    Image1->Bitmap.Assign(Bitmap);
    m_busy = false;
    m_saveOffered = true;
    m_saveEnabled = true;
    UpdateControls();
}

// ---- views for tests ----------------------------------------------------------------------

void TForm1::SetDisplayProfile(const QByteArray &profile)
{
    m_viewColours.SetDisplay(profile);
    ForgetRenditions();
    MakeThumbnails();
    ReGenerateDisplay();
}

TForm1::View TForm1::State() const
{
    return {FCurrentScale,  FCurrentOffsetX, FCurrentOffsetY, FInitialWidth,
            FInitialHeight, FRotationAngle,  FJobToken,       FLastDistance,
            FLastTouch,     ScreenWidth,     ScreenHeight};
}

TLayout *TForm1::LookRow(int index) const
{
    return m_looks[std::size_t(index)].Row;
}

TBitmap *TForm1::CacheSlot(int look) const
{
    const LookParts &parts = m_looks[std::size_t(look)];
    return parts.Preview ? parts.Preview->get() : nullptr;
}

TBitmap *TForm1::LookupImage(int look) const
{
    const LookParts &parts = m_looks[std::size_t(look)];
    return parts.Lookup ? parts.Lookup->get() : nullptr;
}
