// The picture control: a bitmap and its full-resolution detail, painted by its layout.

#include "ui/controls.h"
#include "ui/layoutwidget.h"

#include <algorithm>

// ---- picture and layout ----------------------------------------------------------------

TImage::TImage(TForm *form) : TControl(form, 100, 100) {}

// The smaller ratio decides: a 200 by 100 bitmap in a 400 by 300 control has ratios 2 and 3,
// giving 400 by 200 at (0, 50). An empty bitmap or control gives an empty rectangle.
QRectF TImage::FittedRect() const
{
    const double w = Width, h = Height;
    const double bw = Bitmap.Width(), bh = Bitmap.Height();
    if (bw <= 0 || bh <= 0 || w <= 0 || h <= 0)
        return {};
    const double scale = std::min(w / bw, h / bh);
    const double dw = bw * scale, dh = bh * scale;
    return {(w - dw) / 2, (h - dh) / 2, dw, dh};
}

void TImage::SetDetail(QImage pixels, QRectF part)
{
    m_detail = std::move(pixels);
    m_detailPart = part;
    Repaint();
}

void TImage::ClearDetail()
{
    if (m_detail.isNull())
        return;
    // m_detailPart keeps its old value, so it means something only while HasDetail is true.
    m_detail = QImage();
    Repaint();
}

void TImage::Repaint()
{
    if (TLayoutWidget *host = HostLayout())
        host->update();
}

// There is no widget to move, so new bounds show only once the host layout paints again.
void TImage::Placed()
{
    Repaint();
}
