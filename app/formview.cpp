// The main window's view: what it shows (the photo, or its look at the strength), and the
// gestures, turns and keys that move it. Where and how the picture is drawn is the view's
// (photoview.h).

#include "app/Unit1.h"

#include "develop/geometry.h"
#include "engine/strength.h"
#include "ui/dialogs.h"
#include "view/viewgeometry.h"

namespace
{
constexpr double WheelStep = 1.25; // zoom factor of one + or - key press
} // namespace

// ---- rendering and placement --------------------------------------------------------------

void TForm1::scaleAndShow()
{
    m_view->ForgetRenditions();
    TBitmap *img = m_photo.Picture();
    try {
        const float fit =
            ViewGeometry::FitScale(layImage->Width, layImage->Height, img->Width(), img->Height());
        m_photo.MakeWorkingCopy(float(double(fit) * double(2.0f)));
        m_view->ShowFitted(*m_photo.WorkingCopy());
        original->SetIsChecked(true);
        MakeThumbnails();
    } catch (const std::exception &e) {
        ShowMessage(QStringLiteral("Error during image scaling: ") + ExceptionMessage(e));
    }
    m_view->FCurrentScale = 1;
    m_view->FCurrentOffsetX = 0;
    m_view->FCurrentOffsetY = 0;
}

void TForm1::ReGenerateDisplay()
{
    ++m_lookPreviewToken; // a library look on its way to the view is not shown over this
    const TLookId look = CurrentLook();
    TBitmap *preview = look == TLookId::Original ? nullptr : GetProcessedBitmap();
    if (look != TLookId::Original && !preview && !m_state.Busy && m_photo.Picture() &&
        HasLook(look)) {
        // The look is chosen but its preview is gone (a cancelled open empties the cache):
        // make it again rather than show the picture without it. The source is shown until
        // it comes, as during any job.
        ++FJobToken;
        StartLookJob(look);
    }
    UpdateHistogram();
    if (preview && (m_view->Comparing || m_view->Split || m_strength < FullStrength)) {
        m_view->ShowLookAt(look, preview, m_photo.WorkingCopy(),
                           m_view->Comparing ? 0 : m_strength);
        return;
    }
    // An edited photo is shown from its working copy, which holds the edit.
    TBitmap *plain =
        m_photo.Edited() || m_photo.Whole() ? m_photo.WorkingCopy() : m_photo.Picture();
    DisplayPreview(preview ? preview : plain);
}

void TForm1::DisplayPreview(TBitmap *ASource)
{
    m_view->DisplayPreview(ASource);
}

std::optional<TDetailRequest> TForm1::DetailContent() const
{
    const TBitmap *img = m_photo.Picture();
    // While a crop is chosen the view shows the working copy alone.
    if (!img || img->IsEmpty() || m_photo.Whole())
        return std::nullopt;
    TDetailRequest request;
    request.Source = img->Image();
    if (m_photo.Edited()) {
        request.Edit = m_photo.Edit();
        request.Size = Geometry::ResultSize(m_photo.Edit(), img->Image().size());
        if (m_photo.Edit().CorrectsLens())
            request.Lens = m_photo.LensOf(m_photo.Edit().LensModel);
    }
    // The detail shows what the view's picture shows: the look once its preview is there.
    const TLookId look = CurrentLook();
    if (!m_view->Comparing && look != TLookId::Original && m_photo.Preview(look))
        request.Look = LookDataOf(look);
    request.Strength = m_strength;
    return request;
}

// ---- gestures and rotation ----------------------------------------------------------------

void TForm1::Image1Gesture(TObject *, const TGestureEventInfo &EventInfo, bool &Handled)
{
    m_view->Gesture(EventInfo, Handled);
}

void TForm1::btnRotateClick(TObject *)
{
    if (!m_photo.Picture()) {
        ShowMessage(QStringLiteral("No image loaded to rotate."));
        return;
    }
    m_view->Turn();
    ReGenerateDisplay();
}

bool TForm1::HandleKey(int key, Qt::KeyboardModifiers modifiers)
{
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        m_view->ZoomAboutCentre(WheelStep);
        return true;
    case Qt::Key_Minus:
        m_view->ZoomAboutCentre(1 / WheelStep);
        return true;
    case Qt::Key_0:
        m_view->ZoomToFit();
        return true;
    case Qt::Key_R:
        btnRotate->Click();
        return true;
    case Qt::Key_C:
        EnterCrop();
        return true;
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
        if (trkStrength->Enabled)
            SetStrength(m_strength + (key == Qt::Key_BracketLeft ? -10 : 10));
        return true;
    case Qt::Key_Backslash:
        SetComparing(true);
        return true;
    case Qt::Key_Y:
        SetSplit(!m_view->Split);
        return true;
    case Qt::Key_X:
    case Qt::Key_U:
        return CullKey(key);
    case Qt::Key_PageDown:
    case Qt::Key_Space:
        StepPhoto(1);
        return true;
    case Qt::Key_PageUp:
    case Qt::Key_Backspace:
        StepPhoto(-1);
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
