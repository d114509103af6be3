// A line of text.

#include "ui/controls.h"

#include <QLabel>

TLabel::TLabel(TForm *form) : TControl(form, 120, 19)
{
    auto *label = new QLabel(form->Widget());
    m_label = label;
    // Text is the source: each change is copied into the QLabel, reached through m_label in case
    // it is already gone.
    Text.OnChanged([this] {
        if (auto *l = static_cast<QLabel *>(m_label.data()))
            l->setText(Text);
    });
    Placed();
}

TLabel::~TLabel()
{
    delete m_label.data();
}

QWidget *TLabel::Widget() const
{
    return m_label;
}
