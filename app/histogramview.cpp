/*
 * Draws a histogram as four overlaid curves above two labels giving the clipped shares.
 * SetHistogram keeps a copy, rewrites the labels and asks for a repaint, in which the nested plot
 * reads that copy through its owner. Pointing at a label calls OnMarkClipped with the end to mark,
 * and leaving it calls it with nothing.
 */
#include "app/histogramview.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

class THistogramView::Plot : public QWidget
{
public:
    explicit Plot(THistogramView *owner) : QWidget(owner), m_owner(owner) { setMinimumHeight(70); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(32, 32, 32));
        const THistogram &h = m_owner->m_histogram;
        if (!h.Pixels)
            return;
        // Square roots, so that a few levels do not flatten all the others.
        double top = 1;
        // Levels 0 and 255 are left out of the scale, so that a tall peak of clipped pixels does
        // not press the rest flat.
        for (const auto &counts : h.Counts)
            for (std::size_t i = 1; i < 255; ++i)
                top = std::max(top, std::sqrt(double(counts[i])));
        const QColor colours[4] = {QColor(255, 60, 60, 110), QColor(60, 220, 60, 110),
                                   QColor(70, 110, 255, 110), QColor(230, 230, 230, 150)};
        p.setRenderHint(QPainter::Antialiasing);
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        for (std::size_t c = 0; c < 4; ++c) {
            QPainterPath path(QPointF(0, height()));
            // Level 0 falls on the left edge, 255 on the right. With top at 100, a count of 2500
            // has the root 50 and rises half way; an end level beyond top is cut at full height.
            for (std::size_t i = 0; i < 256; ++i)
                path.lineTo(double(i) * width() / 255,
                            height() - std::min(1.0, std::sqrt(double(h.Counts[c][i])) / top) *
                                           (height() - 2));
            path.lineTo(width(), height());
            path.closeSubpath();
            p.fillPath(path, colours[c]);
        }
    }

private:
    THistogramView *m_owner;
};

THistogramView::THistogramView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("histogram"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_plot = new Plot(this);
    layout->addWidget(m_plot);
    auto *shares = new QHBoxLayout;
    m_shadows = new QLabel(this);
    m_highlights = new QLabel(this);
    m_highlights->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QLabel *l : {m_shadows, m_highlights}) {
        l->installEventFilter(this);
        l->setToolTip(QStringLiteral("Point here to see these pixels marked in the view"));
        shares->addWidget(l);
    }
    layout->addLayout(shares);
    // Gives the labels their first text; the plot and both labels must exist by now.
    SetHistogram(THistogram());
}

void THistogramView::SetHistogram(const THistogram &histogram)
{
    m_histogram = histogram;
    auto share = [](double s) {
        // A share of 0.0004 would round to 0.0 %, so it reads as below 0.1 %; only a true zero
        // shows as 0.0 %.
        return s > 0 && s < 0.001 ? QStringLiteral("< 0.1 %")
                                  : QString::number(s * 100, 'f', 1) + QStringLiteral(" %");
    };
    m_shadows->setText(QStringLiteral("Shadows clipped ") + share(histogram.ClippedShadows));
    m_highlights->setText(QStringLiteral("Highlights clipped ") +
                          share(histogram.ClippedHighlights));
    m_plot->update();
}

bool THistogramView::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == m_shadows || watched == m_highlights) && OnMarkClipped) {
        if (event->type() == QEvent::Enter)
            OnMarkClipped(watched == m_shadows ? Histogram::TClip::Shadows
                                               : Histogram::TClip::Highlights);
        else if (event->type() == QEvent::Leave)
            OnMarkClipped(std::nullopt);
    }
    // The events are watched, not consumed, so the labels still get them.
    return QWidget::eventFilter(watched, event);
}
