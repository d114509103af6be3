// The clipping layout: a widget that paints its pictures and turns input into gestures.

#include "ui/controls.h"
#include "ui/dialogs.h"
#include "ui/layoutwidget.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

TLayout::TLayout(TForm *form) : TControl(form, 50, 50)
{
    // Clipping creates the widget the first time it is turned on; turning it off keeps the widget.
    // The tree is placed after that, so the children are laid out with the widget already there.
    ClipChildren.OnChanged([this] {
        if (ClipChildren)
            EnsureWidget();
        PlaceTree();
    });
}

TLayout::~TLayout()
{
    delete m_widget.data(); // its handlers refer to this control
}

QWidget *TLayout::Widget() const
{
    return m_widget;
}

void TLayout::EnsureWidget()
{
    // May be called again at no cost: one widget is made, and none while the form has no window.
    if (m_widget || !m_form || !m_form->Widget())
        return;
    m_widget = new TLayoutWidget(this, m_form->Widget());
    m_widget->show();
}

TLayoutWidget::TLayoutWidget(TLayout *layout, QWidget *parent)
    : QWidget(parent), m_layout(layout),
      m_gestures([this](const TGestureEventInfo &info) { dispatch(info); })
{
    // The first image child with an OnHold handler takes the hold, and no other child hears of it.
    m_gestures.SetHoldSink([this](bool holding) {
        for (TControl *child : m_layout->Children())
            if (auto *image = dynamic_cast<TImage *>(child); image && image->OnHold) {
                Guarded([&] { image->OnHold(holding); });
                return;
            }
    });
    // Without this Qt sends the widget no touch events, and the recogniser would see no pinch from
    // a touch screen.
    setAttribute(Qt::WA_AcceptTouchEvents);
}

void TLayoutWidget::dispatch(const TGestureEventInfo &info)
{
    // The first shown image with a handler gets the gesture, wherever its location lies. What the
    // handler puts in handled is not read.
    for (TControl *child : m_layout->Children()) {
        auto *image = dynamic_cast<TImage *>(child);
        if (!image || !image->IsShown() || !image->OnGesture)
            continue;
        bool handled = false;
        Guarded([&] { image->OnGesture(image, info, handled); });
        return;
    }
}

bool TLayoutWidget::event(QEvent *event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        update(); // its focus frame
    // Set again before each event, as the layout may have moved since the last one.
    const TPointF origin = m_layout->LocalToAbsolute({});
    m_gestures.SetOrigin(QPointF(origin.X, origin.Y));
    if (m_gestures.HandleEvent(event)) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void TLayoutWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Children are painted in list order, so a later image covers an earlier one.
    for (TControl *child : m_layout->Children()) {
        auto *image = dynamic_cast<TImage *>(child);
        if (!image || !image->IsShown() || image->Bitmap.IsEmpty())
            continue;
        const QRectF fitted =
            image->FittedRect().translated(image->Position.X.Value(), image->Position.Y.Value());
        painter.drawImage(fitted, image->Bitmap.Image());
        if (image->HasDetail()) {
            // Its pixels are the screen's: placed on whole device pixels, drawn one to one.
            const QRectF p = image->DetailPart();
            const double dpr = devicePixelRatioF();
            // DetailPart is in fractions of the fitted rectangle. At a ratio of 1.5, a left edge
            // of 10.5 is device pixel 15.75, rounded to 16, and so drawn at 10.67.
            const QPointF at(std::round((fitted.x() + p.x() * fitted.width()) * dpr) / dpr,
                             std::round((fitted.y() + p.y() * fitted.height()) * dpr) / dpr);
            painter.drawImage(QRectF(at, QSizeF(image->Detail().size()) / dpr), image->Detail());
        }
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        // Reached by Tab: a frame in the desktop's highlight colour says that keys go here.
        QPen pen(palette().color(QPalette::Highlight), 2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Half of the 2-wide pen falls on each side of the line, so the inset of 1 keeps the frame
        // inside the widget.
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}
