#pragma once
// The widget behind a layout that clips its children: paints its picture controls and turns
// the input it receives into gestures for them.

#include "gestures.h"

#include <QWidget>

class TLayout;

class TLayoutWidget : public QWidget
{
public:
    TLayoutWidget(TLayout *layout, QWidget *parent);
    GestureRecognizer &Gestures() { return m_gestures; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void dispatch(const TGestureEventInfo &info);
    TLayout *m_layout;
    GestureRecognizer m_gestures;
};

// A push button whose glyph text falls back to a drawn icon where no installed font has it.
class GlyphButton;
bool GlyphAvailable(const QString &text);
