// The busy indicator: a turning ring drawn over the window while work is under way.

#include "ui/controls.h"

#include "ui/dialogs.h"
#include "ui/layoutwidget.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

// ---- busy indicator --------------------------------------------------------------------

namespace
{
// Holds the ring's timer and step. The shape belongs to the control and is only pointed to here,
// so the control has to outlive this widget.
class IndicatorWidget : public QWidget
{
public:
    IndicatorWidget(TShape *shape, QWidget *parent) : QWidget(parent), m_shape(shape)
    {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            // Twelve steps of 50 ms make one turn in 600 ms.
            m_phase = (m_phase + 1) % 12;
            update();
        });
    }
    void setAnimating(bool on)
    {
        // start() on a running timer would begin its interval again, so a repeated call leaves it
        // alone.
        if (on && !m_timer.isActive())
            m_timer.start();
        else if (!on)
            m_timer.stop();
    }
    bool animating() const { return m_timer.isActive(); }

protected:
    void changeEvent(QEvent *e) override
    {
        // The ring follows the enabled state, but only when that changes: construction alone
        // leaves it still.
        if (e->type() == QEvent::EnabledChange)
            setAnimating(isEnabled());
        QWidget::changeEvent(e);
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Read at each paint, so a new colour shows by the next step while the ring turns.
        const QColor colour = QColor::fromRgba(m_shape->Fill.Color);
        // In a 50 by 50 widget side is 40: the spokes run from 10 to 20 from the centre and are 4
        // wide.
        const double side = std::min(width(), height()) * 0.8;
        const QPointF centre = rect().center();
        for (int i = 0; i < 12; ++i) {
            QColor c = colour;
            // The spoke at m_phase is the faintest and the one before it the brightest: at phase
            // 3, spoke 3 gets 0.15 and spoke 2 gets 0.15 + 0.85 = 1.
            c.setAlphaF(0.15 + 0.85 * (((i - m_phase + 12) % 12) / 11.0));
            p.setPen(QPen(c, side / 10, Qt::SolidLine, Qt::RoundCap));
            const double a = i * M_PI / 6;
            const QPointF dir(std::cos(a), std::sin(a));
            p.drawLine(centre + dir * side * 0.25, centre + dir * side * 0.5);
        }
    }

private:
    TShape *m_shape;
    QTimer m_timer;
    int m_phase = 0;
};
} // namespace

TAniIndicator::TAniIndicator(TForm *form)
    : TControl(form, 50, 50), m_widget(new IndicatorWidget(&m_indicator, form->Widget()))
{
    Placed();
}

TAniIndicator::~TAniIndicator()
{
    delete m_widget.data(); // its handlers refer to this control
}

QWidget *TAniIndicator::Widget() const
{
    return m_widget;
}

TShape *TAniIndicator::FindStyleResource(const QString &name)
{
    return name == QStringLiteral("indicator") ? &m_indicator : nullptr;
}

bool TAniIndicator::IsAnimating() const
{
    auto *w = static_cast<IndicatorWidget *>(m_widget.data());
    return w && w->animating();
}
