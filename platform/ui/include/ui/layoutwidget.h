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

// Whether some installed font has every character of text (buttons draw an icon otherwise).
bool GlyphAvailable(const QString &text);
