/*
 * Shows one photo in a frame and lets it be zoomed, panned and compared. RenderView turns, fits
 * and colour-converts a bitmap, and ShowRendered sizes and places it; ShowLookAt keeps two such
 * renditions, with and without the look, which ShowBlend mixes or splits. Scale, offsets and turn
 * outlive a render, so a new picture takes up the zoom and place of the last. Once movement rests,
 * a timer has RequestDetail make the visible part again in a job, and m_detailToken tells a result
 * for the present view from a stale one.
 */
#include "app/photoview.h"

#include "view/detailplan.h"
#include "view/viewgeometry.h"

#include "engine/strength.h"
#include "ui/layoutwidget.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

TPhotoView::TPhotoView(TImage *image, TLayout *frame)
    : Image1(image), layImage(frame), m_restTimer(std::make_unique<TTimer>())
{
    m_restTimer->Interval = 40; // a zoom or pan at rest for this long gets its detail
    // Switches itself off on firing, so one rest gives one request until ViewMoved starts it
    // again.
    m_restTimer->OnTimer = [this](TObject *) {
        m_restTimer->Enabled = false;
        RequestDetail();
    };
    if (TLayoutWidget *widget = layImage->LayoutWidget())
        widget->Gestures().SetZoomLimit(
            [this](double factor) { return ViewGeometry::LimitZoom(FCurrentScale, factor); });
}

TPhotoView::~TPhotoView() = default;

double TPhotoView::DeviceScale() const
{
    const QWidget *widget = layImage->Widget();
    return widget ? widget->devicePixelRatioF() : 1.0;
}

void TPhotoView::ShowFitted(const TBitmap &working)
{
    ForgetRenditions();
    TBitmap shown;
    shown.Assign(&working);
    m_colours.Convert(shown);
    Image1->Bitmap.Assign(&shown);
    // A detail job still running carries the old token, so its result is dropped rather than
    // painted over the new picture.
    ++m_detailToken;
    Image1->ClearDetail();
    Image1->Width = float(RoundHalfEven(double(working.Width()) / 2));
    Image1->Height = float(RoundHalfEven(double(working.Height()) / 2));
    Image1->Position.X = ViewGeometry::Centred(layImage->Width, Image1->Width);
    Image1->Position.Y = ViewGeometry::Centred(layImage->Height, Image1->Height);
}

// Changes no pixels and moves nothing by itself: the next ShowRendered reads this state, and two
// zero offsets make it centre the picture.
void TPhotoView::Reset()
{
    FLastTouch = TPointF(0, 0);
    FLastDistance = 0;
    FCurrentScale = 1;
    FCurrentOffsetX = 0;
    FCurrentOffsetY = 0;
    FRotationAngle = 0;
}

void TPhotoView::DisplayPreview(TBitmap *source)
{
    if (source)
        ShowRendered(RenderView(source));
}

TPhotoView::Rendered TPhotoView::RenderView(TBitmap *source) const
{
    auto C = std::make_unique<TBitmap>();
    C->Assign(source);
    // Whole turns drop out, so 360 skips the rotation and 450 rotates by 90.
    const std::int32_t a = FRotationAngle % 360;
    if (a != 0)
        C->Rotate(float(a));
    Rendered r;
    // Fitted after the turn, since a quarter turn swaps width and height and may change which side
    // limits the scale.
    r.Fit = ViewGeometry::FitScale(layImage->Width, layImage->Height, C->Width(), C->Height());
    r.SourceWidth = C->Width();
    r.SourceHeight = C->Height();
    r.Bitmap = std::make_shared<TBitmap>();
    // Rendered at device pixels, so the view stays sharp on a high-density screen.
    if (layImage->Widget())
        r.Bitmap->SetBitmapScale(DeviceScale());
    r.Bitmap->SetSize(RoundPixels(double(C->Width()) * double(r.Fit)),
                      RoundPixels(double(C->Height()) * double(r.Fit)));
    {
        TScopedScene scene(*r.Bitmap->Canvas());
        r.Bitmap->Canvas()->DrawBitmap(*C, C->GetBoundsF(), r.Bitmap->GetBoundsF(), 1, false);
    }
    m_colours.Convert(*r.Bitmap); // what is shown, in the screen's colours
    return r;
}

void TPhotoView::ShowRendered(const Rendered &r)
{
    if (FCurrentScale <= 0)
        FCurrentScale = 1;
    // Worked from the source size, not the rendered bitmap, so the bitmap's own rounding and
    // device scale do not enter: 2000 wide at fit 0.4 and scale 1.5 gives 1200.
    const int dW = RoundPixels(double(r.SourceWidth) * double(r.Fit) * double(FCurrentScale));
    const int dH = RoundPixels(double(r.SourceHeight) * double(r.Fit) * double(FCurrentScale));
    Image1->Bitmap.Assign(r.Bitmap.get());
    Image1->Width = float(dW);
    Image1->Height = float(dH);
    // A moved view keeps its place over a new render; the clamp is needed because the new size may
    // differ from the last.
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

void TPhotoView::ShowLookAt(TLookId look, TBitmap *preview, TBitmap *working, int percent)
{
    const double scale = DeviceScale();
    auto &k = m_renditions;
    // A change of percent alone reuses both renditions and only blends again. The key holds look,
    // turn and device scale, not the bitmaps passed in, so new pixels under the same key need the
    // renditions forgotten first.
    if (!k.WithLook.Bitmap || k.Look != look || k.Rotation != FRotationAngle || k.Scale != scale) {
        k.Look = look;
        k.Rotation = FRotationAngle;
        k.Scale = scale;
        k.WithLook = RenderView(preview);
        k.Without = RenderView(working);
    }
    k.Percent = percent;
    ShowBlend();
}

void TPhotoView::ShowBlend(bool inPlace)
{
    const auto &k = m_renditions;
    if (!k.WithLook.Bitmap)
        return;
    // Comes before the split and before inPlace is looked at, so at 0 there is no divider and the
    // picture is placed afresh.
    if (k.Percent <= 0) { // compared, or at 0 %: the photo as it is, whole
        ShowRendered(k.Without);
        return;
    }
    // Copying Rendered shares its bitmap, so a fresh one is made: ApplyStrength writes into it,
    // and the kept rendition must stay at full strength for the next percent.
    Rendered blended = k.WithLook;
    blended.Bitmap = std::make_shared<TBitmap>();
    blended.Bitmap->Assign(k.WithLook.Bitmap.get());
    if (k.Percent < FullStrength)
        ApplyStrength(*k.Without.Bitmap, *blended.Bitmap, std::max(k.Percent, 0));
    if (Split) {
        // Left of the divider as it was, right of it with the look; the divider a light line
        // edged in dark, seen on any picture.
        QImage picture = blended.Bitmap->Image();
        const QImage &before = k.Without.Bitmap->Image();
        // SplitAt is a fraction of the picture's width: 0.25 of 800 pixels puts the divider at
        // 200.
        const int at = int(std::lround(SplitAt * picture.width()));
        QPainter painter(&picture);
        painter.drawImage(QRect(0, 0, at, picture.height()), before,
                          QRect(0, 0, at, before.height()));
        // Line widths follow the bitmap's scale: at 2 the dark band is 8 pixels wide and the light
        // line in its middle 2.
        const double line = std::max(1.0, blended.Bitmap->BitmapScale());
        painter.fillRect(QRectF(at - 2 * line, 0, 4 * line, picture.height()),
                         QColor(0, 0, 0, 110));
        painter.fillRect(QRectF(at - line / 2, 0, line, picture.height()), Qt::white);
        // Which side is which, at the divider's top: light words on a dark ground.
        QFont font = painter.font();
        font.setPixelSize(int(std::lround(12 * line)));
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        const double pad = 4 * line, top = 6 * line, height = metrics.height() + pad;
        auto label = [&](const QString &text, bool left) {
            const double width = metrics.horizontalAdvance(text) + 2 * pad;
            const QRectF box(left ? at - 4 * line - width : at + 4 * line, top, width, height);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 150));
            painter.drawRoundedRect(box, 3 * line, 3 * line);
            painter.setPen(Qt::white);
            painter.drawText(box, Qt::AlignCenter, text);
        };
        label(QStringLiteral("Before"), true);
        label(QStringLiteral("After"), false);
        // The painter has to let go of the image before it is moved into the bitmap.
        painter.end();
        blended.Bitmap->SetImage(std::move(picture));
    }
    if (inPlace) {
        // Only the pixels change: the picture stays where it stands.
        Image1->Bitmap.Assign(blended.Bitmap.get());
        Image1->Repaint();
        return;
    }
    ShowRendered(blended);
}

bool TPhotoView::OnDivider(TPointF at) const
{
    // Twelve units either side count as a hit: a picture at 100, 400 wide and split at 0.5, has
    // its divider at 300 and takes touches from 288 to 312.
    const double x = double(Image1->Position.X) + SplitAt * double(Image1->Width);
    return std::abs(double(at.X) - x) <= 12 && double(at.Y) >= double(Image1->Position.Y) &&
           double(at.Y) <= double(Image1->Position.Y) + double(Image1->Height);
}

void TPhotoView::ClampImagePosition()
{
    // Uses Image1's present size, so set Width and Height first. The clamped place is stored as
    // the offsets, which ShowRendered restores.
    Image1->Position.X =
        ViewGeometry::ClampAxis(Image1->Position.X, Image1->Width, layImage->Width);
    Image1->Position.Y =
        ViewGeometry::ClampAxis(Image1->Position.Y, Image1->Height, layImage->Height);
    FCurrentOffsetX = Image1->Position.X;
    FCurrentOffsetY = Image1->Position.Y;
}

void TPhotoView::ViewMoved()
{
    // Restarting puts the wait off again, so renders in quick succession ask for detail after the
    // last one only.
    m_restTimer->Restart();
}

void TPhotoView::RequestDetail()
{
    if (Split) {
        // The detail is of one side only: the split shows the working copies.
        ++m_detailToken;
        Image1->ClearDetail();
        return;
    }
    // Taken before the early returns, so a job begun for an earlier view is outdated even when no
    // new one starts.
    const std::int32_t token = ++m_detailToken;
    std::optional<TDetailRequest> request = DetailContent ? DetailContent() : std::nullopt;
    if (!request || request->Source.isNull())
        return;
    const TDetailPlan plan =
        PlanDetail(Image1->FittedRect(), QPointF(Image1->Position.X, Image1->Position.Y),
                   QSizeF(layImage->Width, layImage->Height), request->PictureSize(),
                   FRotationAngle, DeviceScale(), Image1->Bitmap.Image().width());
    if (!plan.Needed) {
        Image1->ClearDetail();
        return;
    }
    request->SourcePixels = plan.SourcePixels;
    request->Angle = FRotationAngle;
    request->Target = plan.Target;
    // The job works on captured copies and touches neither Image1 nor m_colours; the second
    // callback checks its token against the present one before it paints.
    m_jobs.Run<QImage>(
        [request = *request, colours = m_colours.Lattice()] {
            QImage detail = RenderDetail(request);
            TViewColours::Convert(detail, colours);
            return detail;
        },
        [this, token, part = plan.ViewPart](TJobResult<QImage> result) {
            // A failure leaves the view its own picture.
            if (token == m_detailToken && !result.Failed)
                Image1->SetDetail(std::move(result.Value), part);
        });
}

// ---- gestures -------------------------------------------------------------------------------

void TPhotoView::Gesture(const TGestureEventInfo &EventInfo, bool &Handled)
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
        // Relative to the previous event, not to the start: distances of 100, 110 and 121 give 1.1
        // twice, which takes a scale of 1 to 1.21.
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
        // Moves on even when the step was refused, so the next ratio covers only the new movement.
        FLastDistance = EventInfo.Distance;
        Handled = true;
        return;
    }
    case igiPan:
        if (EventInfo.Flags.contains(gfBegin)) {
            FLastTouch = EventInfo.Location;
            // Decided once at the start, so the drag stays with the divider however far the finger
            // strays from it.
            m_draggingDivider = Split && OnDivider(EventInfo.Location);
            Handled = true;
            return;
        }
        if (EventInfo.Flags.contains(gfEnd)) {
            m_draggingDivider = false;
            ViewMoved();
            Handled = true;
            return;
        }
        if (m_draggingDivider) {
            // The finger's place as a fraction of the picture: at 200, over a picture at 100 and
            // 400 wide, it is 0.25. The floor of 1 avoids dividing by a zero width.
            SplitAt = std::clamp((double(EventInfo.Location.X) - double(Image1->Position.X)) /
                                     std::max(1.0, double(Image1->Width)),
                                 0.0, 1.0);
            ShowBlend(true);
            Handled = true;
            return;
        }
        Image1->Position.X = float(double(Image1->Position.X) +
                                   (double(EventInfo.Location.X) - double(FLastTouch.X)));
        Image1->Position.Y = float(double(Image1->Position.Y) +
                                   (double(EventInfo.Location.Y) - double(FLastTouch.Y)));
        ClampImagePosition();
        // Follows the finger even where the clamp held the picture, so turning back moves it at
        // once.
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

void TPhotoView::ZoomAboutCentre(double factor)
{
    if (TLayoutWidget *frame = layImage->LayoutWidget())
        frame->Gestures().ZoomBy(QPointF(double(layImage->Width) / 2, double(layImage->Height) / 2),
                                 factor);
}

void TPhotoView::ZoomToFit()
{
    // The double-tap case of Gesture ignores the location, so any point would do.
    if (TLayoutWidget *frame = layImage->LayoutWidget())
        frame->Gestures().DoubleTap(QPointF(0, 0));
}
