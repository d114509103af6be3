#include "Unit1.h"

#include "dialogs.h"
#include "haldclut.h"
#include "mobile.h"
#include "resources.h"
#include "threading.h"

#include <QKeySequence>
#include <QPointer>
#include <QThreadPool>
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

// Frees what a bitmap field holds; the field is emptied first.
void FreeAndNil(TBitmap *&field)
{
    TBitmap *old = field;
    field = nullptr;
    delete old;
}

constexpr double WheelStep = 1.25; // zoom factor of one + or - key press
} // namespace

// A preview job: shared by the look change that starts it, its body on a pool thread and
// the step that finishes it on the UI thread.
struct TPreviewJob {
    QPointer<TForm1> Self;
    std::int32_t LocalToken = 0;
    TBitmap *SelectedLUT = nullptr;
    TBitmap *ProcessedBitmap = nullptr;
    bool OwnsCopy = false; // ProcessedBitmap is this job's own copy of the working picture
    TBitmapData imgData;
    QString ErrorMessage;

    void FreeCopy()
    {
        if (!OwnsCopy)
            return;
        ProcessedBitmap->Unmap(imgData);
        delete ProcessedBitmap;
        ProcessedBitmap = nullptr;
        OwnsCopy = false;
    }
    ~TPreviewJob() { FreeCopy(); }
};

struct TBackgroundWork {
    TProc TaskProc;
    TProc OnCompletion;
    QPointer<TForm1> Self;
    std::int32_t LocalToken = 0;
    QString ErrorMessage;
};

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
    GestureManager1 = new TGestureManager;
    GestureManager1->Sensitivity = 80;
    btnRotate = button(QStringLiteral("btnRotate"), QStringLiteral("⟳"), 352, 224);

    btnChoose->OnClick = [this](TObject *sender) { btnChooseClick(sender); };
    btnSave->OnClick = [this](TObject *sender) { btnSaveClick(sender); };
    btnRotate->OnClick = [this](TObject *sender) { btnRotateClick(sender); };
}

TForm1::~TForm1()
{
    DoDestroy();
    // A preview job still running reads a lookup image; let it end before they go.
    TThreadPool::WaitForDone();
    FreeAndNil(LUTChrome);
    FreeAndNil(LUTCool);
    FreeAndNil(LUTLandscape);
    FreeAndNil(LUTWarm);
    FreeAndNil(img);
    FreeAndNil(smimg);
    delete GestureManager1;
    if (Form1 == this)
        Form1 = nullptr;
}

// ---- start-up and window ----------------------------------------------------------------

void TForm1::FormCreate(TObject *)
{
    FRotationAngle = 0;
    FJobToken = 0;
    prChrome = prWarm = prCool = prLandscape = nullptr;

    btnApply->Text = QStringLiteral("apply");
    btnchooseHald->Visible = false;
    btnApply->Visible = false;
    btnSave->Visible = false;

    m_firstHaldClut = std::make_unique<TBitmap>();
    hald_clut = m_firstHaldClut.get();

    ScreenWidth = float(ClientWidth());
    ScreenHeight = float(ClientHeight());
    MaxPreviewWidth = ScreenWidth;
    MaxPreviewHeight = ScreenHeight;

    layImage = own(m_owned, new TLayout(this));
    layImage->SetParent(this);
    layImage->Position.SetPoint(TPointF(0, 0));
    layImage->Width = float(double(ScreenWidth) - 2);
    layImage->Height = float(double(ScreenHeight) / 2);
    layImage->ClipChildren = true;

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

    const std::pair<TLayout **, TRadioButton *> rows[] = {{&layOriginal, original},
                                                          {&layChrome, chrome},
                                                          {&layWarm, warm},
                                                          {&layCool, cool},
                                                          {&layLandscape, landscape}};
    TLayout *previous = nullptr;
    for (const auto &[field, button] : rows) {
        *field = own(m_owned, new TLayout(this));
        TLayout *row = *field;
        row->SetParent(this);
        row->Position.X = 20;
        row->Position.Y = previous ? float(double(previous->Position.Y) + 50)
                                   : float(double(Image1->Height) + 20);
        row->Height = 50;
        button->SetParent(row);
        button->Align = TAlignLayout::Left;
        row->HitTest = true;
        previous = row;
    }

    for (TButton *b : {btnChoose, btnSave, btnRotate}) {
        b->Width = 50;
        b->Height = 50;
        b->SetFontSize(20);
    }
    btnChoose->Position.Y = layOriginal->Position.Y;
    btnChoose->Position.X = float(double(ScreenWidth) - double(btnChoose->Width) - 20);
    btnChoose->Text = QStringLiteral("📂");
    btnSave->Position.Y = float(double(btnChoose->Position.Y) + double(btnchooseHald->Height) + 50);
    btnSave->Position.X = btnChoose->Position.X;
    btnSave->Text = QStringLiteral("💾");
    btnRotate->Position.Y = float(double(btnSave->Position.Y) + double(btnchooseHald->Height) + 50);
    btnRotate->Position.X = btnSave->Position.X;
    btnRotate->Text = QStringLiteral("⟳");
    btnChoose->Hint = QStringLiteral("Open a photo");
    btnSave->Hint = QStringLiteral("Save the photo with this look");
    btnRotate->Hint = QStringLiteral("Rotate");

    for (TRadioButton *r : {original, chrome, warm, cool, landscape})
        r->GroupName = QStringLiteral("LUTOptions");
    original->SetIsChecked(true);
    for (TRadioButton *r : {original, chrome, warm, cool, landscape})
        r->OnChange = [this](TObject *sender) { RadioButtonChange(sender); };

    NotificationCenter1 = own(m_owned, new TNotificationCenter(this));

    img = new TBitmap();
    {
        TResourceStream stream(QStringLiteral("COLOR_CHECKER"));
        img->LoadFromStream(stream);
        scaleAndShow();
        FInitialWidth = Image1->Width;
        FInitialHeight = Image1->Height;
    }

    const std::pair<TBitmap **, const char *> luts[] = {{&LUTChrome, "LUT_CHROME"},
                                                        {&LUTCool, "LUT_EVERYDAY"},
                                                        {&LUTLandscape, "LUT_LANDSCAPE"},
                                                        {&LUTWarm, "LUT_WARM"}};
    for (const auto &[field, name] : luts) {
        *field = new TBitmap();
        TResourceStream stream(QString::fromLatin1(name));
        (*field)->LoadFromStream(stream);
    }

    AniIndicator1->Visible = false;
    AniIndicator1->Enabled = false;
    AniIndicator1->Align = TAlignLayout::None;
    AniIndicator1->Anchors = {};
    if (TShape *shape = AniIndicator1->FindStyleResource(QStringLiteral("indicator")))
        shape->Fill.Color = 0xFF0000FF;
    AniIndicator1->Width = float(double(ScreenWidth) / 2);

    setAniIndicatorPosition();

    // Desktop input beside the buttons: keys, the standard shortcuts and dropped files.
    OnKeyDown = [this](int key, Qt::KeyboardModifiers modifiers) {
        return HandleKey(key, modifiers);
    };
    AddShortcut(QKeySequence::Open, [this] { btnChoose->Click(); });
    AddShortcut(QKeySequence::Save, [this] { btnSave->Click(); });
    OnDropFiles = [this](const QStringList &names) {
        if (btnChoose->Enabled && btnChoose->IsShown())
            OpenPicture(names.constFirst());
    };
}

void TForm1::FormDestroy(TObject *)
{
    delete MobileService;
    MobileService = nullptr;
    FreeAndNil(prChrome);
    FreeAndNil(prWarm);
    FreeAndNil(prCool);
    FreeAndNil(prLandscape);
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

TBitmap *TForm1::GetCurrentLUT()
{
    if (chrome->IsChecked())
        return LUTChrome;
    if (warm->IsChecked())
        return LUTWarm;
    if (cool->IsChecked())
        return LUTCool;
    if (landscape->IsChecked())
        return LUTLandscape;
    return nullptr;
}

TBitmap *TForm1::GetProcessedBitmap()
{
    if (chrome->IsChecked())
        return prChrome;
    if (warm->IsChecked())
        return prWarm;
    if (cool->IsChecked())
        return prCool;
    if (landscape->IsChecked())
        return prLandscape;
    return nullptr;
}

void TForm1::CacheProcessedBitmap(TBitmap *&Bitmap)
{
    if (chrome->IsChecked())
        prChrome = Bitmap;
    else if (warm->IsChecked())
        prWarm = Bitmap;
    else if (cool->IsChecked())
        prCool = Bitmap;
    else if (landscape->IsChecked())
        prLandscape = Bitmap;
}

// ---- rendering and placement --------------------------------------------------------------

float TForm1::FitScale(const TBitmap &B) const
{
    const float sx = float(double(layImage->Width) / double(B.Width()));
    const float sy = float(double(layImage->Height) / double(B.Height()));
    return sy > sx ? sx : sy;
}

void TForm1::scaleAndShow()
{
    FreeAndNil(smimg);
    smimg = new TBitmap();
    try {
        const float fit = FitScale(*img);
        const float f2 = float(double(fit) * double(2.0f));
        smimg->SetSize(RoundPixels(double(img->Width()) * double(f2)),
                       RoundPixels(double(img->Height()) * double(f2)));
        smimg->Canvas()->BeginScene();
        try {
            smimg->Canvas()->DrawBitmap(
                *img, TRectF{0, 0, float(img->Width()), float(img->Height())},
                TRectF{0, 0, float(smimg->Width()), float(smimg->Height())}, 1, false);
        } catch (...) {
            smimg->Canvas()->EndScene();
            throw;
        }
        smimg->Canvas()->EndScene();
        Image1->Bitmap.Assign(smimg);
        Image1->Width = float(RoundHalfEven(double(smimg->Width()) / 2));
        Image1->Height = float(RoundHalfEven(double(smimg->Height()) / 2));
        Image1->Position.X = float((double(layImage->Width) - double(Image1->Width)) / 2);
        Image1->Position.Y = float((double(layImage->Height) - double(Image1->Height)) / 2);
        original->SetIsChecked(true);
    } catch (const std::exception &e) {
        ShowMessage(QStringLiteral("Error during image scaling: ") + ExceptionMessage(e));
    }
    FCurrentScale = 1;
    FCurrentOffsetX = 0;
    FCurrentOffsetY = 0;
}

void TForm1::setimage(TBitmap *bmp)
{
    if (!bmp)
        return;
    // A new picture: previews of the old one and any job still making one are dropped.
    ++FJobToken;
    DiscardPreviews();
    FreeAndNil(img);
    img = new TBitmap();
    img->Assign(bmp);
    FLastTouch = TPointF(0, 0);
    FLastDistance = 0;
    FCurrentScale = 1;
    FCurrentOffsetX = 0;
    FCurrentOffsetY = 0;
    FRotationAngle = 0;
    scaleAndShow();
    FInitialWidth = Image1->Width;
    FInitialHeight = Image1->Height;
}

void TForm1::ReGenerateDisplay()
{
    TBitmap *source = nullptr;
    if (original->IsChecked())
        source = img;
    else {
        source = GetProcessedBitmap();
        if (!source)
            source = img;
    }
    if (source)
        DisplayPreview(source);
}

void TForm1::DisplayPreview(TBitmap *ASource)
{
    if (!ASource)
        return;
    auto C = std::make_unique<TBitmap>();
    C->Assign(ASource);
    const std::int32_t a = FRotationAngle % 360;
    if (a != 0)
        C->Rotate(float(a));
    const float fit = FitScale(*C);
    if (FCurrentScale <= 0)
        FCurrentScale = 1;
    const int dW = RoundPixels(double(C->Width()) * double(fit) * double(FCurrentScale));
    const int dH = RoundPixels(double(C->Height()) * double(fit) * double(FCurrentScale));
    auto R = std::make_unique<TBitmap>();
    // Rendered at device pixels, so the view stays sharp on a high-density screen.
    if (const QWidget *frame = layImage->Widget())
        R->SetBitmapScale(frame->devicePixelRatioF());
    R->SetSize(RoundPixels(double(C->Width()) * double(fit)),
               RoundPixels(double(C->Height()) * double(fit)));
    R->Canvas()->BeginScene();
    try {
        R->Canvas()->DrawBitmap(*C, C->GetBoundsF(), R->GetBoundsF(), 1, false);
    } catch (...) {
        R->Canvas()->EndScene();
        throw;
    }
    R->Canvas()->EndScene();
    Image1->Bitmap.Assign(R.get());
    Image1->Width = float(dW);
    Image1->Height = float(dH);
    if (FCurrentOffsetX != 0 || FCurrentOffsetY != 0) {
        Image1->Position.X = FCurrentOffsetX;
        Image1->Position.Y = FCurrentOffsetY;
        ClampImagePosition();
    } else {
        Image1->Position.X = float((double(layImage->Width) - double(Image1->Width)) / 2);
        Image1->Position.Y = float((double(layImage->Height) - double(Image1->Height)) / 2);
    }
    FInitialWidth = float(R->Width());
    FInitialHeight = float(R->Height());
}

void TForm1::ClampImagePosition()
{
    auto axis = [](TFloatProperty &pos, float size, float frame) {
        double v;
        if (size > frame) {
            const float inner = pos < 0 ? pos.Value() : 0.0f;
            v = std::max(double(frame) - double(size), double(inner));
        } else {
            v = (double(frame) - double(size)) / 2;
        }
        pos = float(v);
    };
    axis(Image1->Position.X, Image1->Width, layImage->Width);
    axis(Image1->Position.Y, Image1->Height, layImage->Height);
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
            Handled = true;
            return;
        }
        const double r = double(EventInfo.Distance) / double(FLastDistance);
        const float W = Image1->Width, H = Image1->Height;
        const double nW = double(W) * r, nH = double(H) * r;
        const double s = double(FCurrentScale) * r;
        if (s * 10000 >= 10000 && s * 10000 <= 50000) {
            const double dx = (double(EventInfo.Location.X) - double(Image1->Position.X)) /
                              double(W) * (double(W) - nW);
            const double dy = (double(EventInfo.Location.Y) - double(Image1->Position.Y)) /
                              double(H) * (double(H) - nH);
            Image1->Width = float(nW);
            Image1->Height = float(nH);
            Image1->Position.X = float(double(Image1->Position.X) + dx);
            Image1->Position.Y = float(double(Image1->Position.Y) + dy);
            FCurrentScale = float(s);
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
        Image1->Position.X = float((double(layImage->Width) - double(FInitialWidth)) / 2);
        Image1->Position.Y = float((double(layImage->Height) - double(FInitialHeight)) / 2);
        FCurrentOffsetX = Image1->Position.X;
        FCurrentOffsetY = Image1->Position.Y;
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
    default:
        return false;
    }
}

// ---- looks and background jobs ------------------------------------------------------------

void TForm1::RadioButtonChange(TObject *)
{
    auto job = std::make_shared<TPreviewJob>();
    job->Self = this;
    if (!img)
        return;
    ++FJobToken;
    job->LocalToken = FJobToken;

    AniIndicator1->Visible = true;
    AniIndicator1->Enabled = true;
    setAniIndicatorPosition();
    SetRequestControlsEnabled(false);
    DisableRadioButtons(true);

    job->SelectedLUT = GetCurrentLUT();
    job->ProcessedBitmap = GetProcessedBitmap();

    if (original->IsChecked() || !job->SelectedLUT) {
        btnSave->Visible = false;
        AniIndicator1->Visible = false;
        AniIndicator1->Enabled = false;
        DisableRadioButtons(false);
        btnChoose->Enabled = true;
        ReGenerateDisplay();
        return;
    }
    if (job->ProcessedBitmap) {
        UpdateUI(job->ProcessedBitmap);
        ReGenerateDisplay();
        SetRequestControlsEnabled(true);
        return;
    }

    job->ProcessedBitmap = new TBitmap();
    job->OwnsCopy = true;
    job->ProcessedBitmap->Assign(smimg);
    if (!job->ProcessedBitmap->Map(TMapAccess::ReadWrite, job->imgData)) {
        job->FreeCopy();
        ShowMessage(QStringLiteral("Failed to map LUT image data."));
        EndBusyState();
        return;
    }
    TTask::Run([job] {
        try {
            ApplyRawParallel(job->imgData, job->SelectedLUT);
            TThread::Queue([job] {
                if (job->Self)
                    job->Self->PreviewJobDone(*job);
            });
        } catch (const std::exception &e) {
            job->ErrorMessage = ExceptionMessage(e);
            TThread::Queue([job] {
                if (job->Self)
                    job->Self->PreviewJobFailed(*job);
            });
        }
    });
}

void TForm1::PreviewJobDone(TPreviewJob &job)
{
    if (job.LocalToken != FJobToken) {
        job.FreeCopy();
        return;
    }
    job.ProcessedBitmap->Unmap(job.imgData);
    CacheProcessedBitmap(job.ProcessedBitmap);
    job.OwnsCopy = false;
    UpdateUI(job.ProcessedBitmap);
    ReGenerateDisplay();
    SetRequestControlsEnabled(true);
}

void TForm1::PreviewJobFailed(TPreviewJob &job)
{
    ShowMessage(QStringLiteral("Error processing image: ") + job.ErrorMessage);
    job.FreeCopy();
    if (job.LocalToken == FJobToken)
        EndBusyState();
}

// The save and open buttons and the five radio buttons, in that order.
void TForm1::SetRequestControlsEnabled(bool enabled)
{
    for (TControl *c : std::initializer_list<TControl *>{btnSave, btnChoose, original, chrome, warm,
                                                         cool, landscape})
        c->Enabled = enabled;
}

void TForm1::EndBusyState()
{
    AniIndicator1->Visible = false;
    AniIndicator1->Enabled = false;
    DisableRadioButtons(false);
    btnChoose->Enabled = true;
    btnSave->Enabled = true;
}

void TForm1::UpdateUI(TBitmap *Bitmap)
{
    Image1->Bitmap.Assign(Bitmap);
    AniIndicator1->Visible = false;
    AniIndicator1->Enabled = false;
    DisableRadioButtons(false);
    btnSave->Visible = true;
    btnChoose->Enabled = true;
}

void TForm1::DisableRadioButtons(bool Disable)
{
    for (TRadioButton *r : {chrome, warm, cool, landscape, original})
        r->Enabled = !Disable;
}

void TForm1::ExecuteInBackground(TProc TaskProc, TProc OnCompletion)
{
    auto work = std::make_shared<TBackgroundWork>();
    work->TaskProc = std::move(TaskProc);
    work->OnCompletion = std::move(OnCompletion);
    work->Self = this;
    ++FJobToken;
    work->LocalToken = FJobToken;
    TTask::Run([work] {
        try {
            if (work->TaskProc)
                work->TaskProc();
            TThread::Queue([work] {
                if (work->Self && work->LocalToken == work->Self->FJobToken && work->OnCompletion)
                    work->OnCompletion();
            });
        } catch (const std::exception &e) {
            work->ErrorMessage = ExceptionMessage(e);
            TThread::Queue([work] {
                if (work->Self && work->LocalToken == work->Self->FJobToken)
                    ShowMessage(QStringLiteral("Error during background execution: ") +
                                work->ErrorMessage);
            });
        }
    });
}

// ---- files --------------------------------------------------------------------------------

void TForm1::DiscardPreviews()
{
    FreeAndNil(prChrome);
    FreeAndNil(prWarm);
    FreeAndNil(prCool);
    FreeAndNil(prLandscape);
}

void TForm1::btnChooseClick(TObject *)
{
    ++FJobToken;
    TOpenDialog dialog;
    dialog.Filter = QStringLiteral("Image Files|*.jpg;*.png");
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
    fresh->LoadFromFile(fileName);
    ++FJobToken;
    DiscardPreviews();
    FreeAndNil(img);
    img = fresh.release();
    FLastTouch = TPointF(0, 0);
    FLastDistance = 0;
    FCurrentScale = 1;
    FCurrentOffsetX = 0;
    FCurrentOffsetY = 0;
    FRotationAngle = 0;
    scaleAndShow();
    FInitialWidth = Image1->Width;
    FInitialHeight = Image1->Height;
}

void TForm1::btnSaveClick(TObject *)
{
    if (chrome->IsChecked())
        hald_clut = LUTChrome;
    else if (warm->IsChecked())
        hald_clut = LUTWarm;
    else if (cool->IsChecked())
        hald_clut = LUTCool;
    else if (landscape->IsChecked())
        hald_clut = LUTLandscape;

    auto tmp = std::make_unique<TBitmap>();
    tmp->Assign(img);
    AniIndicator1->Visible = true;
    AniIndicator1->Enabled = true;
    setAniIndicatorPosition();
    try {
        TThread::Synchronize([&] {
            TSaveDialog dialog;
            dialog.Title = QStringLiteral("Save Image As");
            dialog.Filter = QStringLiteral("PNG Image|*.png|JPEG Image|*.jpg");
            dialog.DefaultExt = QStringLiteral("png");
            dialog.FilterIndex = 1;
            if (dialog.Execute()) {
                ApplyHaldCLUT(tmp.get(), hald_clut);
                tmp->SaveToFile(dialog.FileName);
            }
        });
    } catch (...) {
        AniIndicator1->Visible = false;
        AniIndicator1->Enabled = false;
        throw;
    }
    AniIndicator1->Visible = false;
    AniIndicator1->Enabled = false;
}

// ---- views for tests ----------------------------------------------------------------------

TForm1::View TForm1::State() const
{
    return {FCurrentScale,  FCurrentOffsetX, FCurrentOffsetY, FInitialWidth,
            FInitialHeight, FRotationAngle,  FJobToken,       FLastDistance,
            FLastTouch,     ScreenWidth,     ScreenHeight};
}

TLayout *TForm1::LookRow(int index) const
{
    const TLayout *rows[] = {layOriginal, layChrome, layWarm, layCool, layLandscape};
    return const_cast<TLayout *>(rows[index]);
}

TBitmap *TForm1::CacheSlot(int look) const
{
    switch (look) {
    case 1:
        return prChrome;
    case 2:
        return prWarm;
    case 3:
        return prCool;
    case 4:
        return prLandscape;
    default:
        return nullptr;
    }
}

TBitmap *TForm1::LookupImage(int look) const
{
    switch (look) {
    case 1:
        return LUTChrome;
    case 2:
        return LUTWarm;
    case 3:
        return LUTCool;
    case 4:
        return LUTLandscape;
    default:
        return nullptr;
    }
}
