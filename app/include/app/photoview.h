#pragma once
// The view of the photo: where the picture stands in its frame (zoom from 1× to 5×, pan, a
// turn by quarters), what it shows (a picture at the view's size, a look blended at a
// strength, or the picture without its look while comparing), in the screen's colours, with
// full-resolution detail where a zoom at rest needs it. It paints through the picture control
// and its frame, and knows nothing else of the window.

#include "app/jobs.h"
#include "app/viewcolours.h"
#include "app/viewdetail.h"

#include "engine/looks.h"
#include "ui/controls.h"

#include <functional>
#include <memory>
#include <optional>

class TPhotoView
{
public:
    TPhotoView(TImage *image, TLayout *frame);
    ~TPhotoView();

    // Where the picture stands, in the terms the view's arithmetic is written in.
    float FCurrentScale = 0;
    float FCurrentOffsetX = 0, FCurrentOffsetY = 0;
    float FInitialWidth = 0, FInitialHeight = 0;
    std::int32_t FRotationAngle = 0;
    std::int32_t FLastDistance = 0;
    TPointF FLastTouch;

    // Shows a new working copy fitted in the frame and centred (the zoom is the caller's to set).
    void ShowFitted(const TBitmap &working);
    // 1×, centred and unturned, for a new photo.
    void Reset();
    // Shows a picture (the working copy or a look's preview) at the current zoom, pan and turn.
    void DisplayPreview(TBitmap *source);
    // Shows a look's preview blended with the working copy at percent (0: without the look).
    void ShowLookAt(TLookId look, TBitmap *preview, TBitmap *working, int percent);
    void ForgetRenditions() { m_renditions = {}; }
    void ClampImagePosition();

    void Gesture(const TGestureEventInfo &info, bool &handled);
    void Turn() { FRotationAngle = (FRotationAngle + 90) % 360; }
    void ZoomAboutCentre(double factor);
    void ZoomToFit();

    // Before/after: while set, the form shows the picture without its look.
    bool Comparing = false;
    // Split before/after: the picture without its look left of a divider, with it right of
    // it; the divider at a share of the picture's width as shown, dragged with the pointer.
    bool Split = false;
    double SplitAt = 0.5;

    TViewColours &Colours() { return m_colours; }
    const TViewColours &Colours() const { return m_colours; }

    // What full-resolution detail is made of (picture, look, strength), asked once the view
    // rests; nothing when there is no picture.
    std::function<std::optional<TDetailRequest>()> DetailContent;
    void RequestDetail();

private:
    struct Rendered {
        std::shared_ptr<TBitmap> Bitmap;
        int SourceWidth = 0, SourceHeight = 0;
        float Fit = 0;
    };
    Rendered RenderView(TBitmap *source) const;
    // The look at the last strength shown, split when Split is set; in place: only the
    // picture's pixels change (a divider dragged).
    void ShowBlend(bool inPlace = false);
    // Whether a point of the frame is on the divider, within a finger's width.
    bool OnDivider(TPointF at) const;
    void ShowRendered(const Rendered &r);
    void ViewMoved();
    double DeviceScale() const;

    TImage *Image1;
    TLayout *layImage;
    TViewColours m_colours;
    std::unique_ptr<TTimer> m_restTimer;
    std::int32_t m_detailToken = 0;
    // Renditions of the look's preview and of the working copy, kept while the look, the turn
    // and the screen stay the same, so that strength and compare only blend.
    struct {
        TLookId Look = TLookId::Original;
        std::int32_t Rotation = -1;
        double Scale = 0;
        Rendered WithLook, Without;
        int Percent = 100; // the strength last shown
    } m_renditions;
    bool m_draggingDivider = false;
    TJobs m_jobs; // last: gone first, after its detail jobs have ended
};
