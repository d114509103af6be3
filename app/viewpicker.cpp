/*
 * Lays a widget over a view to catch one click or Escape. It stays hidden until Start shows it; a
 * left click or Escape hides it again and calls OnPick or OnCancel if set.
 */
#include "app/viewpicker.h"

#include <QKeyEvent>
#include <QMouseEvent>

TViewPicker::TViewPicker(QWidget *view) : QWidget(view)
{
    setObjectName(QStringLiteral("viewPicker"));
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    setToolTip(QStringLiteral("Click what should be grey; Esc to give up"));
    hide();
}

void TViewPicker::Start()
{
    // Sized at each start to cover the view, so the click's position is also one in the view's
    // coordinates.
    setGeometry(parentWidget()->rect());
    show();
    raise();
    setFocus();
}

void TViewPicker::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    hide();
    if (OnPick)
        OnPick(event->position());
}

void TViewPicker::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        hide();
        if (OnCancel)
            OnCancel();
        return;
    }
    QWidget::keyPressEvent(event);
}
