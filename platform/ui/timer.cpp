// A timer that calls its handler on the UI thread.

#include "ui/controls.h"
#include "ui/dialogs.h"

#include <QTimer>

TTimer::TTimer() : m_timer(std::make_unique<QTimer>())
{
    auto *timer = static_cast<QTimer *>(m_timer.get());
    timer->setInterval(Interval);
    Interval.OnChanged([this, timer] { timer->setInterval(Interval); });
    Enabled.OnChanged([this, timer] {
        if (Enabled)
            timer->start();
        else
            timer->stop();
    });
    // OnTimer is looked up at each tick, so a handler may be set or cleared while the timer runs.
    QObject::connect(timer, &QTimer::timeout, timer, [this] {
        if (OnTimer)
            Guarded([this] { OnTimer(this); });
    });
}

TTimer::~TTimer() = default;

void TTimer::Restart()
{
    // Going through false stops the timer, so the true that follows starts a full interval.
    Enabled = false;
    Enabled = true;
}
