// The slider over whole numbers.

#include "ui/controls.h"
#include "ui/dialogs.h"

#include <QSlider>

#include <algorithm>

TTrackBar::TTrackBar(TForm *form) : TControl(form, 200, 30)
{
    auto *slider = new QSlider(Qt::Horizontal, form->Widget());
    m_slider = slider;
    slider->setRange(Min, Max);
    auto range = [this] {
        if (auto *s = static_cast<QSlider *>(m_slider.data()))
            s->setRange(Min, Max);
    };
    Min.OnChanged(range);
    Max.OnChanged(range);
    // Needs Min to be no greater than Max, as std::clamp does. With a range of 0 to 10, 15 becomes
    // 10.
    Value.Filter([this](int v) { return std::clamp(v, Min.Value(), Max.Value()); });
    Value.OnChanged([this] {
        auto *s = static_cast<QSlider *>(m_slider.data());
        // Moving the slider emits valueChanged, which writes Value again. The comparisons here and
        // in that handler end the round trip once both agree.
        if (s && s->value() != Value.Value())
            s->setValue(Value);
        if (OnChange)
            Guarded([this] { OnChange(this); });
    });
    PageSize.OnChanged([this] {
        if (auto *s = static_cast<QSlider *>(m_slider.data()))
            s->setPageStep(PageSize);
    });
    slider->setPageStep(PageSize);
    // The slider is also the connection's context, so Qt drops the connection when the slider is
    // destroyed.
    QObject::connect(slider, &QSlider::valueChanged, slider, [this](int v) {
        if (v != Value.Value())
            Value = v;
    });
    Placed();
}

TTrackBar::~TTrackBar()
{
    delete m_slider.data(); // its handlers refer to this control
}

QWidget *TTrackBar::Widget() const
{
    return m_slider;
}
