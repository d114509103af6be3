#pragma once
// The histogram of the picture as shown: red, green, blue and luminance, with the share of
// clipped shadows and highlights; pointing at either share asks for those pixels to be marked.

#include "develop/histogram.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

class THistogramView : public QWidget
{
public:
    explicit THistogramView(QWidget *parent);
    void SetHistogram(const THistogram &histogram);
    const THistogram &Histogram() const { return m_histogram; }
    QLabel *ShadowsLabel() const { return m_shadows; }
    QLabel *HighlightsLabel() const { return m_highlights; }

    // The clipped pixels to mark in the view, or none (the pointer left).
    std::function<void(std::optional<Histogram::TClip>)> OnMarkClipped;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    class Plot;
    Plot *m_plot;
    QLabel *m_shadows, *m_highlights;
    THistogram m_histogram;
};
