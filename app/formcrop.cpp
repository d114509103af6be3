// The main window's crop: the frame over the view, the whole picture shown under it while it
// is chosen, and the part kept made a step of the edit.

#include "app/Unit1.h"

#include "app/cropframe.h"
#include "app/developpanel.h"
#include "develop/geometry.h"

#include <algorithm>

bool TForm1::Cropping() const
{
    return m_cropFrame && m_cropFrame->isVisible();
}

void TForm1::EnterCrop()
{
    if (!m_photo.Picture() || Cropping() || !layImage->Widget())
        return;
    if (!m_cropFrame) {
        m_cropFrame = new TCropFrame(layImage->Widget());
        m_cropFrame->OnApply = [this] { Guarded([this] { ApplyCrop(); }); };
        m_cropFrame->OnCancel = [this] { Guarded([this] { CancelCrop(); }); };
        m_cropFrame->OnStraighten = [this](double degrees) {
            Guarded([&] {
                TRecipe edit = m_photo.Edit();
                // Turned as the view shows it: the other way in the photo when it is mirrored.
                edit.Straighten = std::clamp(edit.Straighten + (edit.Flip ? -degrees : degrees),
                                             -Recipes::MaxStraighten, Recipes::MaxStraighten);
                SetEdit(edit, true);
            });
        };
    }
    m_photo.SetWhole(true);
    m_cropFrame->SetRect(QRectF());
    m_cropFrame->show();
    ShowEdited(true);
    m_cropFrame->SetRatio(m_develop ? m_develop->CropRatio() : 0);
    m_cropFrame->raise();
    m_cropFrame->setFocus();
}

void TForm1::PlaceCropFrame(bool refit)
{
    const TBitmap *img = m_photo.Picture();
    const TRecipe edit = Geometry::Shown(m_photo.Edit(), img->Image().size());
    const QSize canvas = Geometry::Turned(img->Image().size(), edit.Turns);
    m_cropFrame->setGeometry(layImage->Widget()->rect());
    m_cropFrame->SetPicture(QRectF(double(Image1->Position.X), double(Image1->Position.Y),
                                   double(Image1->Width), double(Image1->Height)),
                            canvas, edit.Straighten);
    // At first the edit's crop; after a straightening, the frame as it was, within the
    // picture again.
    if (refit)
        m_cropFrame->SetRect(
            QRectF(m_cropFrame->Rect().isEmpty()
                       ? Geometry::CropOf(edit, img->Image().size())
                       : Geometry::FitInside(m_cropFrame->Rect(), canvas, edit.Straighten)));
}

void TForm1::ApplyCrop()
{
    if (!Cropping())
        return;
    TRecipe edit = m_photo.Edit();
    const QSize canvas = Geometry::Turned(m_photo.Picture()->Image().size(), edit.Turns);
    const QRect kept =
        Geometry::FitInside(m_cropFrame->Rect(), canvas,
                            Geometry::Shown(edit, m_photo.Picture()->Image().size()).Straighten);
    // The whole picture, or the largest part a straightening leaves, is no crop.
    TRecipe uncropped = edit;
    uncropped.Crop.reset();
    if (kept == Geometry::CropOf(uncropped, m_photo.Picture()->Image().size()))
        edit.Crop.reset();
    else
        edit.Crop = kept;
    // Of the picture as the view shows it now.
    edit.CropTurns = edit.Turns;
    edit.CropFlip = edit.Flip;
    edit.CropFrame = canvas;
    LeaveCrop();
    SetEdit(edit, true);
}

void TForm1::CancelCrop()
{
    if (Cropping())
        LeaveCrop();
}

void TForm1::LeaveCrop()
{
    m_cropFrame->hide();
    m_photo.SetWhole(false);
    ShowEdited(true);
    layImage->Widget()->setFocus();
}
