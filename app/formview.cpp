// The main window's view: rendering the picture at the view's size and place, its
// full-resolution detail, and the gestures, turns and keys that move it.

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

namespace
{
constexpr double WheelStep = 1.25; // zoom factor of one + or - key press
} // namespace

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
