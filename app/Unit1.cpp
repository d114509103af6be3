#include "Unit1.h"

#include "previewjobs.h"
#include "ui/displayprofile.h"
#include "viewdetail.h"
#include "viewgeometry.h"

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

constexpr double WheelStep = 1.25; // zoom factor of one + or - key press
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

// ---- rendering and placement --------------------------------------------------------------

void TForm1::scaleAndShow()
{
    ForgetRenditions();
    smimg = std::make_unique<TBitmap>();
    try {
        const float fit =
            ViewGeometry::FitScale(layImage->Width, layImage->Height, img->Width(), img->Height());
        const float f2 = float(double(fit) * double(2.0f));
        smimg->SetSize(RoundPixels(double(img->Width()) * double(f2)),
                       RoundPixels(double(img->Height()) * double(f2)));
        {
            TScopedScene scene(*smimg->Canvas());
            smimg->Canvas()->DrawBitmap(
                *img, TRectF{0, 0, float(img->Width()), float(img->Height())},
                TRectF{0, 0, float(smimg->Width()), float(smimg->Height())}, 1, false);
        }
        TBitmap shown;
        shown.Assign(smimg.get());
        m_viewColours.Convert(shown);
        Image1->Bitmap.Assign(&shown);
        ++m_detailToken;
        Image1->ClearDetail();
        Image1->Width = float(RoundHalfEven(double(smimg->Width()) / 2));
        Image1->Height = float(RoundHalfEven(double(smimg->Height()) / 2));
        Image1->Position.X = ViewGeometry::Centred(layImage->Width, Image1->Width);
        Image1->Position.Y = ViewGeometry::Centred(layImage->Height, Image1->Height);
        original->SetIsChecked(true);
        MakeThumbnails();
    } catch (const std::exception &e) {
        ShowMessage(QStringLiteral("Error during image scaling: ") + ExceptionMessage(e));
    }
    FCurrentScale = 1;
    FCurrentOffsetX = 0;
    FCurrentOffsetY = 0;
}

void TForm1::ReGenerateDisplay()
{
    TBitmap *preview = CurrentLook() == TLookId::Original ? nullptr : GetProcessedBitmap();
    if (CurrentLook() != TLookId::Original && !preview && !m_busy && img &&
        HasLook(CurrentLook())) {
        // The look is chosen but its preview is gone (a cancelled open empties the cache):
        // make it again rather than show the picture without it. The source is shown until
        // it comes, as during any job.
        ++FJobToken;
        m_busy = true;
        UpdateControls();
        StartLookJob(CurrentLook());
    }
    if (preview && (m_comparing || m_strength < FullStrength)) {
        ShowLookAt(preview, m_comparing ? 0 : m_strength);
        return;
    }
    TBitmap *source = preview ? preview : img.get();
    if (source)
        DisplayPreview(source);
}

void TForm1::DisplayPreview(TBitmap *ASource)
{
    if (!ASource)
        return;
    ShowRendered(RenderView(ASource));
}

TForm1::Rendered TForm1::RenderView(TBitmap *source) const
{
    auto C = std::make_unique<TBitmap>();
    C->Assign(source);
    const std::int32_t a = FRotationAngle % 360;
    if (a != 0)
        C->Rotate(float(a));
    Rendered r;
    r.Fit = ViewGeometry::FitScale(layImage->Width, layImage->Height, C->Width(), C->Height());
    r.SourceWidth = C->Width();
    r.SourceHeight = C->Height();
    r.Bitmap = std::make_shared<TBitmap>();
    // Rendered at device pixels, so the view stays sharp on a high-density screen.
    if (const QWidget *frame = layImage->Widget())
        r.Bitmap->SetBitmapScale(frame->devicePixelRatioF());
    r.Bitmap->SetSize(RoundPixels(double(C->Width()) * double(r.Fit)),
                      RoundPixels(double(C->Height()) * double(r.Fit)));
    {
        TScopedScene scene(*r.Bitmap->Canvas());
        r.Bitmap->Canvas()->DrawBitmap(*C, C->GetBoundsF(), r.Bitmap->GetBoundsF(), 1, false);
    }
    m_viewColours.Convert(*r.Bitmap); // what is shown, in the screen's colours
    return r;
}

void TForm1::ShowRendered(const Rendered &r)
{
    if (FCurrentScale <= 0)
        FCurrentScale = 1;
    const int dW = RoundPixels(double(r.SourceWidth) * double(r.Fit) * double(FCurrentScale));
    const int dH = RoundPixels(double(r.SourceHeight) * double(r.Fit) * double(FCurrentScale));
    Image1->Bitmap.Assign(r.Bitmap.get());
    Image1->Width = float(dW);
    Image1->Height = float(dH);
    if (FCurrentOffsetX != 0 || FCurrentOffsetY != 0) {
        Image1->Position.X = FCurrentOffsetX;
        Image1->Position.Y = FCurrentOffsetY;
        ClampImagePosition();
    } else {
        Image1->Position.X = ViewGeometry::Centred(layImage->Width, Image1->Width);
        Image1->Position.Y = ViewGeometry::Centred(layImage->Height, Image1->Height);
    }
    FInitialWidth = float(r.Bitmap->Width());
    FInitialHeight = float(r.Bitmap->Height());
    ++m_detailToken;
    Image1->ClearDetail();
    ViewMoved();
}

void TForm1::ViewMoved()
{
    if (m_restTimer)
        m_restTimer->Restart();
}

void TForm1::RequestDetail()
{
    const std::int32_t token = ++m_detailToken;
    if (!img || img->IsEmpty())
        return;
    const QWidget *frame = layImage->Widget();
    const TDetailPlan plan =
        PlanDetail(Image1->FittedRect(), QPointF(Image1->Position.X, Image1->Position.Y),
                   QSizeF(layImage->Width, layImage->Height), img->Image().size(), FRotationAngle,
                   frame ? frame->devicePixelRatioF() : 1.0, Image1->Bitmap.Image().width());
    if (!plan.Needed) {
        Image1->ClearDetail();
        return;
    }
    TDetailRequest request;
    request.Source = img->Image();
    request.SourcePixels = plan.SourcePixels;
    // The detail shows what the view's picture shows: the look once its preview is there.
    const bool withLook =
        !m_comparing && CurrentLook() != TLookId::Original && GetProcessedBitmap();
    if (withLook)
        request.Look = LookDataOf(CurrentLook());
    request.Strength = m_strength;
    request.Angle = FRotationAngle;
    request.Target = plan.Target;
    TTask::Run([self = QPointer<TForm1>(this), token, request, part = plan.ViewPart,
                colours = m_viewColours.Lattice()] {
        QImage detail;
        try {
            detail = RenderDetail(request);
            TViewColours::Convert(detail, colours);
        } catch (const std::exception &) {
            return; // the view keeps its own picture
        }
        TThread::Queue([self, token, detail = std::move(detail), part] {
            if (self && token == self->m_detailToken)
                self->Image1->SetDetail(detail, part);
        });
    });
}

void TForm1::ShowLookAt(TBitmap *preview, int percent)
{
    const QWidget *frame = layImage->Widget();
    const double scale = frame ? frame->devicePixelRatioF() : 1.0;
    auto &k = m_renditions;
    if (!k.WithLook.Bitmap || k.Look != CurrentLook() || k.Rotation != FRotationAngle ||
        k.Scale != scale) {
        k.Look = CurrentLook();
        k.Rotation = FRotationAngle;
        k.Scale = scale;
        k.WithLook = RenderView(preview);
        k.Without = RenderView(smimg.get());
    }
    if (percent <= 0) {
        ShowRendered(k.Without);
        return;
    }
    Rendered blended = k.WithLook;
    blended.Bitmap = std::make_shared<TBitmap>();
    blended.Bitmap->Assign(k.WithLook.Bitmap.get());
    ApplyStrength(*k.Without.Bitmap, *blended.Bitmap, percent);
    ShowRendered(blended);
}

void TForm1::ClampImagePosition()
{
    Image1->Position.X =
        ViewGeometry::ClampAxis(Image1->Position.X, Image1->Width, layImage->Width);
    Image1->Position.Y =
        ViewGeometry::ClampAxis(Image1->Position.Y, Image1->Height, layImage->Height);
    FCurrentOffsetX = Image1->Position.X;
    FCurrentOffsetY = Image1->Position.Y;
}

// ---- gestures and rotation ----------------------------------------------------------------

void TForm1::Image1Gesture(TObject *, const TGestureEventInfo &EventInfo, bool &Handled)
{
    switch (EventInfo.GestureID) {
    case igiZoom: {
        if (EventInfo.Flags.contains(gfBegin)) {
            FLastDistance = EventInfo.Distance;
            Handled = true;
            return;
        }
        if (EventInfo.Flags.contains(gfEnd)) {
            ViewMoved();
            Handled = true;
            return;
        }
        const double r = double(EventInfo.Distance) / double(FLastDistance);
        const ViewGeometry::ZoomStep step =
            ViewGeometry::Zoom(Image1->Width, Image1->Height, Image1->Position.X,
                               Image1->Position.Y, FCurrentScale, r, EventInfo.Location);
        if (step.Applied) {
            Image1->Width = step.Width;
            Image1->Height = step.Height;
            Image1->Position.X = step.X;
            Image1->Position.Y = step.Y;
            FCurrentScale = step.Scale;
            ClampImagePosition();
        }
        FLastDistance = EventInfo.Distance;
        Handled = true;
        return;
    }
    case igiPan:
        if (EventInfo.Flags.contains(gfBegin)) {
            FLastTouch = EventInfo.Location;
            Handled = true;
            return;
        }
        if (EventInfo.Flags.contains(gfEnd)) {
            ViewMoved();
            Handled = true;
            return;
        }
        Image1->Position.X = float(double(Image1->Position.X) +
                                   (double(EventInfo.Location.X) - double(FLastTouch.X)));
        Image1->Position.Y = float(double(Image1->Position.Y) +
                                   (double(EventInfo.Location.Y) - double(FLastTouch.Y)));
        ClampImagePosition();
        FLastTouch = EventInfo.Location;
        Handled = true;
        return;
    case igiDoubleTap:
        FCurrentScale = 1;
        Image1->Width = FInitialWidth;
        Image1->Height = FInitialHeight;
        Image1->Position.X = ViewGeometry::Centred(layImage->Width, FInitialWidth);
        Image1->Position.Y = ViewGeometry::Centred(layImage->Height, FInitialHeight);
        FCurrentOffsetX = Image1->Position.X;
        FCurrentOffsetY = Image1->Position.Y;
        ViewMoved();
        Handled = true;
        return;
    default:
        return;
    }
}

void TForm1::btnRotateClick(TObject *)
{
    if (!img) {
        ShowMessage(QStringLiteral("No image loaded to rotate."));
        return;
    }
    FRotationAngle = (FRotationAngle + 90) % 360;
    ReGenerateDisplay();
}

void TForm1::ZoomAboutViewCentre(double factor)
{
    if (TLayoutWidget *frame = layImage->LayoutWidget())
        frame->Gestures().ZoomBy(QPointF(double(layImage->Width) / 2, double(layImage->Height) / 2),
                                 factor);
}

bool TForm1::HandleKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        ZoomAboutViewCentre(WheelStep);
        return true;
    case Qt::Key_Minus:
        ZoomAboutViewCentre(1 / WheelStep);
        return true;
    case Qt::Key_0:
        if (TLayoutWidget *frame = layImage->LayoutWidget())
            frame->Gestures().DoubleTap(QPointF(0, 0));
        return true;
    case Qt::Key_R:
        btnRotate->Click();
        return true;
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
        if (trkStrength->Enabled)
            SetStrength(m_strength + (key == Qt::Key_BracketLeft ? -10 : 10));
        return true;
    case Qt::Key_Backslash:
        SetComparing(true);
        return true;
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
    case Qt::Key_5:
    case Qt::Key_6: {
        TRadioButton *radio = m_looks[std::size_t(key - Qt::Key_1)].Radio;
        if (radio->Enabled) {
            radio->SetFocus();
            radio->SetIsChecked(true);
        }
        return true;
    }
    default:
        return false;
    }
}

bool TForm1::HandleKeyUp(int key, Qt::KeyboardModifiers)
{
    if (key != Qt::Key_Backslash)
        return false;
    SetComparing(false);
    return true;
}

// ---- looks and background jobs ------------------------------------------------------------

void TForm1::RadioButtonChange(TObject *)
{
    if (!img)
        return;
    if (CurrentLook() == TLookId::Own && !HasLook(TLookId::Own)) {
        // "your look…" chosen before there is one: the file first. Chosen, it comes back
        // here; cancelled, the look chosen before is chosen again.
        Guarded([this] { btnOwnLookClick(nullptr); });
        if (!HasLook(TLookId::Own))
            Parts(m_previousLook).Radio->SetIsChecked(true);
        return;
    }
    m_previousLook = CurrentLook();
    ++FJobToken;
    m_busy = true;
    UpdateControls();

    const TLookId look = CurrentLook();
    if (look == TLookId::Original || !HasLook(look)) {
        ResetStrength();
        m_busy = false;
        m_saveOffered = false;
        m_saveEnabled = false;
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

void TForm1::StartLookJob(TLookId look)
{
    auto job = std::make_shared<TPreviewJob>();
    job->Self = this;
    job->LocalToken = FJobToken;
    job->Look = look;
    job->SelectedLUT = LookDataOf(look); // held by the job: another own look may replace it
    job->Copy = std::make_unique<TBitmap>();
    job->Copy->Assign(smimg.get());
    job->Mapping.emplace(*job->Copy, TMapAccess::ReadWrite);
    if (!*job->Mapping) {
        job.reset();
        ShowMessage(QStringLiteral("Failed to map the working copy of the picture."));
        m_busy = false;
        m_saveEnabled = true;
        UpdateControls();
        return;
    }
    StartPreviewJob(std::move(job));
}

void FinishPreviewJob(const std::shared_ptr<TPreviewJob> &job)
{
    if (!job->Failed)
        job->Self->PreviewJobDone(*job);
    else
        job->Self->PreviewJobFailed(*job);
}

void TForm1::PreviewJobDone(TPreviewJob &job)
{
    job.Mapping.reset();
    if (job.LocalToken != FJobToken) {
        job.Copy.reset();
        return;
    }
    TBitmap *preview = job.Copy.get();
    CacheProcessedBitmap(job.Look, std::move(job.Copy));
    UpdateUI(preview);
    ReGenerateDisplay();
}

void TForm1::PreviewJobFailed(TPreviewJob &job)
{
    ShowMessage(QStringLiteral("Error processing image: ") + job.ErrorMessage);
    job.Mapping.reset();
    job.Copy.reset();
    if (job.LocalToken == FJobToken) {
        m_busy = false;
        m_saveEnabled = true;
        UpdateControls();
    }
}

void TForm1::ExecuteInBackground(TProc TaskProc, TProc OnCompletion)
{
    auto work = std::make_shared<TBackgroundWork>();
    work->TaskProc = std::move(TaskProc);
    work->OnCompletion = std::move(OnCompletion);
    work->Self = this;
    ++FJobToken;
    work->LocalToken = FJobToken;
    work->StillCurrent = [this, token = FJobToken] { return token == FJobToken; };
    StartBackgroundWork(std::move(work));
}

// ---- files --------------------------------------------------------------------------------

void TForm1::btnChooseClick(TObject *)
{
    ++FJobToken;
    TOpenDialog dialog;
    dialog.Filter = QStringLiteral("Image Files|*.jpg;*.png");
    dialog.InitialDir = Settings::Value(QStringLiteral("photoFolder"));
    if (!dialog.Execute()) {
        DiscardPreviews();
        return;
    }
    OpenPicture(dialog.FileName);
}

void TForm1::OpenPicture(const QString &fileName)
{
    // Decoded before anything is replaced: a file that cannot be read leaves the picture,
    // its view and its looks as they were.
    auto fresh = std::make_unique<TBitmap>();
    QStringList metadataWarnings;
    fresh->LoadFromFile(fileName, &metadataWarnings);
    Settings::SetValue(QStringLiteral("photoFolder"), QFileInfo(fileName).absolutePath());
    ++FJobToken;
    DiscardPreviews();
    img = std::move(fresh);
    // Shown through its own profile (or unconverted, with a word, when that cannot be used).
    const QString colourProblem = m_viewColours.SetPhoto(
        img->Metadata() ? img->Metadata()->IccProfile() : QByteArray(), fileName);
    FLastTouch = TPointF(0, 0);
    FLastDistance = 0;
    FCurrentScale = 1;
    FCurrentOffsetX = 0;
    FCurrentOffsetY = 0;
    FRotationAngle = 0;
    ResetStrength();
    scaleAndShow();
    FInitialWidth = Image1->Width;
    FInitialHeight = Image1->Height;
    if (!colourProblem.isEmpty())
        ShowMessage(colourProblem);
    if (!metadataWarnings.isEmpty())
        ShowMessage(BitmapCodecs::MetadataWarning(fileName, metadataWarnings));
}

void TForm1::btnSaveClick(TObject *)
{
    hald_clut = GetCurrentLUT();
    auto tmp = std::make_unique<TBitmap>();
    tmp->Assign(img.get());
    m_saving = true;
    UpdateControls();
    // The indicator stops on every way out, a failure included.
    struct Stop {
        TForm1 *form;
        ~Stop()
        {
            form->m_saving = false;
            form->UpdateControls();
        }
    } stop{this};
    TThread::Synchronize([&] {
        TSaveDialog dialog;
        dialog.Title = QStringLiteral("Save Image As");
        dialog.Filter = QStringLiteral("PNG Image|*.png|JPEG Image|*.jpg");
        dialog.Choices = {ConvertToSrgbChoice}; // off unless chosen
        dialog.DefaultExt = QStringLiteral("png");
        dialog.FilterIndex = 1;
        if (dialog.Execute()) {
            // Refused before the full-resolution work, with the types this dialog offers.
            if (!BitmapCodecs::CanEncode(dialog.FileName))
                throw Exception(QStringLiteral("Cannot save %1: the name must end in .png or .jpg")
                                    .arg(QDir::toNativeSeparators(dialog.FileName)));
            // One pass on this thread: ApplyHaldCLUT with hald_clut for a lookup image.
            if (ApplyLook(*tmp, LookDataOf(CurrentLook())) == TApplyOutcome::MissingBitmap)
                ShowMessage(MissingBitmapsMessage);
            ApplyStrength(*img, *tmp, m_strength);
            if (dialog.Chosen.value(0))
                ConvertSavedToSrgb(*tmp, dialog.FileName);
            QStringList warnings;
            tmp->SaveToFile(dialog.FileName, &warnings);
            if (!warnings.isEmpty())
                ShowMessage(QStringLiteral("%1 is saved without part of its metadata: %2.")
                                .arg(QDir::toNativeSeparators(dialog.FileName),
                                     warnings.join(QStringLiteral("; "))));
        }
    });
}

const QString TForm1::ConvertToSrgbChoice =
    QStringLiteral("Convert to sRGB (for the web, where many viewers ignore profiles)");

void TForm1::ConvertSavedToSrgb(TBitmap &picture, const QString &fileName)
{
    TPhotoMetadata metadata = picture.Metadata() ? *picture.Metadata() : TPhotoMetadata();
    QImage pixels = picture.Image();
    picture.SetImage(QImage()); // the only reference: converted in place
    QString problem;
    if (!ConvertToSrgb(pixels, metadata, &problem))
        ShowMessage(QStringLiteral("%1 is saved unconverted, with the photo's own profile: %2.")
                        .arg(QDir::toNativeSeparators(fileName), problem));
    picture.SetImage(std::move(pixels));
    picture.SetMetadata(std::make_shared<const TPhotoMetadata>(std::move(metadata)));
}

// ---- the own look and the thumbnails -------------------------------------------------------

bool TForm1::IsLookFile(const QString &fileName)
{
    if (IsCubeName(fileName))
        return true;
    // A Hald image is a square of level³ pixels a side (level 2 to 16), and its pixels are a
    // lattice: a photo of that size (1000 × 1000 is level 10) is still a photo.
    QImageReader reader(fileName);
    const QSize size = reader.size();
    for (int level = 2; level <= 16; ++level)
        if (size == QSize(level * level * level, level * level * level))
            return IsLatticePicture(reader.read());
    return false;
}

bool TForm1::DroppedOnLookRows() const
{
    const TPointF at = DropPosition;
    auto contains = [&](const TControl *c) {
        const TPointF corner = c->LocalToAbsolute(TPointF(0, 0));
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

void TForm1::btnOwnLookClick(TObject *)
{
    TOpenDialog dialog;
    dialog.Title = QStringLiteral("Choose a look");
    dialog.Filter = QStringLiteral("Looks (.cube, Hald images)|*.cube;*.png");
    dialog.InitialDir = Settings::Value(QStringLiteral("lookFolder"));
    if (dialog.Execute())
        OpenLook(dialog.FileName);
}

void TForm1::OpenLook(const QString &fileName, bool select)
{
    TLookData look = LoadLookFile(fileName); // a file in error changes nothing
    if (!look.Warning.isEmpty())
        ShowMessage(look.Warning);
    const bool current = CurrentLook() == TLookId::Own;
    ++FJobToken; // a preview of the previous own look on its way is dropped
    m_ownLook = std::move(look);
    prOwn.reset();
    ForgetRenditions();
    ownLook->Text = m_ownLook.Name;
    Settings::SetValue(QStringLiteral("ownLook"), QFileInfo(fileName).absoluteFilePath());
    Settings::SetValue(QStringLiteral("lookFolder"), QFileInfo(fileName).absolutePath());
    MakeThumbnails();
    if (current) {
        RadioButtonChange(ownLook); // the new look replaces the one shown
    } else if (select) {
        ownLook->SetIsChecked(true);
    }
}

void TForm1::MakeThumbnails()
{
    const std::int32_t token = ++m_thumbToken;
    if (!smimg || smimg->IsEmpty())
        return;
    const QWidget *frame = layImage->Widget();
    const double scale = frame ? frame->devicePixelRatioF() : 1.0;
    QImage small =
        smimg->Image().scaled(QSize(60, 40) * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    small.convertTo(QImage::Format_ARGB32_Premultiplied);
    small.setDevicePixelRatio(1.0);
    // Held by the job; the original row has none, an own row without a look shows nothing.
    std::array<TLookData, 6> looks;
    for (std::size_t i = 1; i < looks.size(); ++i)
        looks[i] = LookDataOf(TLookId(i));
    TTask::Run([self = QPointer<TForm1>(this), token, small, looks, scale,
                colours = m_viewColours.Lattice()] {
        std::array<QImage, 6> out;
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (i != 0 && !looks[i].IsLook())
                continue;
            TBitmap b;
            b.SetImage(small);
            try {
                if (i != 0)
                    ApplyLook(b, looks[i]);
            } catch (const std::exception &) {
                continue; // that row shows no thumbnail; the look's own preview says why
            }
            out[i] = b.Image();
            TViewColours::Convert(out[i], colours);
        }
        TThread::Queue([self, token, out, scale] {
            if (!self || token != self->m_thumbToken)
                return;
            for (std::size_t i = 0; i < out.size(); ++i) {
                TBitmap thumb;
                thumb.SetImage(out[i]);
                thumb.SetBitmapScale(scale);
                self->m_thumbs[i]->Bitmap.Assign(&thumb);
                self->m_thumbs[i]->Repaint();
            }
        });
    });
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
