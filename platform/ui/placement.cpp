#include "ui/placement.h"

#include "core/settings.h"

#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <optional>

namespace Placement
{
namespace
{
// A typical title bar and border, for a window not yet shown on a desktop that frames it.
const QMargins UsualFrame(4, 32, 4, 4);

int clampInto(int start, int length, int low, int high)
{
    return std::max(low, std::min(start, high - length + 1));
}

// Remembers the window's size whenever it is hidden or closed.
class SizeKeeper : public QObject
{
public:
    SizeKeeper(QWidget *window, QString key) : QObject(window), m_key(std::move(key))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Hide || event->type() == QEvent::Close) {
            const QSize size = static_cast<QWidget *>(watched)->size();
            Settings::SetValue(m_key, QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
        }
        return false;
    }

private:
    QString m_key;
};
} // namespace

QRect Beside(QSize frame, const QRect &main, const QRect &available, int gap)
{
    frame = frame.boundedTo(available.size());
    const int top = clampInto(main.top(), frame.height(), available.top(), available.bottom());
    if (main.right() + 1 + gap + frame.width() - 1 <= available.right())
        return {QPoint(main.right() + 1 + gap, top), frame};
    if (main.left() - gap - frame.width() >= available.left())
        return {QPoint(main.left() - gap - frame.width(), top), frame};
    const QPoint centred = main.center() - QPoint(frame.width() / 2, frame.height() / 2);
    return {QPoint(clampInto(centred.x(), frame.width(), available.left(), available.right()),
                   clampInto(centred.y(), frame.height(), available.top(), available.bottom())),
            frame};
}

QRect BesideClear(QSize frame, const QRect &main, const QRect &available,
                  const QList<QRect> &others, QSize smallest, int gap)
{
    frame = frame.boundedTo(available.size());
    const int top = clampInto(main.top(), frame.height(), available.top(), available.bottom());
    auto clear = [&](const QRect &r) {
        if (!available.contains(r))
            return false;
        for (const QRect &o : others)
            if (o.intersects(r))
                return false;
        return true;
    };
    // Right, then left, at the size asked; then in the room a side has, down to the smallest
    // usable size; then stacked; then (no room anywhere) as Beside places it.
    for (const bool right : {true, false}) {
        const QRect r(
            QPoint(right ? main.right() + 1 + gap : main.left() - gap - frame.width(), top), frame);
        if (clear(r))
            return r;
    }
    // No side clear: over another of ours (stacked) rather than over the photo, in the first
    // side's room.
    std::optional<QRect> stacked;
    for (const bool right : {true, false}) {
        const int room =
            right ? available.right() - main.right() - gap : main.left() - gap - available.left();
        if (room < smallest.width() || room >= frame.width())
            continue;
        const QRect r(QPoint(right ? main.right() + 1 + gap : main.left() - gap - room, top),
                      QSize(room, frame.height()));
        if (clear(r))
            return r;
        if (!stacked)
            stacked = r;
    }
    return stacked ? *stacked : Beside(frame, main, available, gap);
}

QSize Fit(QSize designed, const QRect &available, const QMargins &frame)
{
    const QSize room = available.size().shrunkBy(frame);
    if (room.width() <= 0 || room.height() <= 0 || designed.isEmpty() ||
        (designed.width() <= room.width() && designed.height() <= room.height()))
        return designed;
    // Whichever side is shorter for its design sets the scale (whole pixels, rounded down).
    const qint64 w = designed.width(), h = designed.height();
    if (qint64(room.width()) * h >= qint64(room.height()) * w)
        return {int(w * room.height() / h), room.height()};
    return {room.width(), int(h * room.width() / w)};
}

QMargins FrameOf(const QWidget *window, const QWidget *fallback)
{
    for (const QWidget *w : {window, fallback}) {
        if (!w || !w->isVisible())
            continue;
        const QRect outer = w->frameGeometry(), inner = w->geometry();
        const QMargins margins(inner.left() - outer.left(), inner.top() - outer.top(),
                               outer.right() - inner.right(), outer.bottom() - inner.bottom());
        if (!margins.isNull())
            return margins;
        return w->windowHandle() ? margins : UsualFrame; // shown, and not framed
    }
    return UsualFrame;
}

QRect AvailableFor(const QWidget *window)
{
    const QScreen *screen =
        window && window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

namespace
{
// The size a window is shown at: the one remembered under `sizeKey` (kept from now on as it
// changes), else the designed one.
QSize shownSize(QWidget *window, const QString &sizeKey, QSize designed)
{
    if (window->property("rememberedSizeKey").toString() != sizeKey) {
        window->setProperty("rememberedSizeKey", sizeKey);
        new SizeKeeper(window, sizeKey);
    }
    if (const QStringList parts = Settings::Value(sizeKey).split(QLatin1Char('x'));
        parts.size() == 2) {
        bool w = false, h = false;
        const QSize remembered(parts[0].toInt(&w), parts[1].toInt(&h));
        if (w && h && remembered.width() > 0 && remembered.height() > 0)
            return remembered;
    }
    return designed;
}

// Shows a window with its frame at `frame` (its inside that less `margins`). A window manager
// frames a window only once it is mapped, and may place it by its inside: once the frame is
// known, the window is moved wholly on screen, title bar included.
void showFramed(QWidget *window, const QRect &frame, const QMargins &margins,
                const QRect &available)
{
    window->resize(frame.size().shrunkBy(margins));
    window->move(frame.topLeft()); // a top-level window moves by its frame
    window->show();
    for (int delay : {0, 150, 400})
        QTimer::singleShot(delay, window, [window, available] { KeepOnScreen(window, available); });
}
} // namespace

void ShowOver(QWidget *window, QWidget *over, const QString &sizeKey, QSize designed)
{
    const QRect available = AvailableFor(over ? over : window);
    const QMargins margins = FrameOf(window, over);
    const QSize frame = shownSize(window, sizeKey, designed)
                            .expandedTo(window->minimumSizeHint())
                            .grownBy(margins)
                            .boundedTo(available.size());
    const QRect under = over ? over->frameGeometry() : available;
    QRect at(QPoint(0, 0), frame);
    at.moveCenter(under.center());
    at.moveLeft(std::clamp(at.left(), available.left(), available.right() + 1 - at.width()));
    at.moveTop(std::clamp(at.top(), available.top(), available.bottom() + 1 - at.height()));
    showFramed(window, at, margins, available);
}

void ShowBeside(QWidget *window, QWidget *main, const QString &sizeKey, QSize designed)
{
    const QSize size = shownSize(window, sizeKey, designed);
    const QRect available = AvailableFor(main ? main : window);
    const QMargins margins = FrameOf(window, main);
    const QRect mainFrame = main ? main->frameGeometry() : available;
    // The program's other windows on screen (the edit panel, the strip...) are not covered
    // where there is room beside them.
    QList<QRect> others;
    for (const QWindow *w : QGuiApplication::topLevelWindows())
        if (w->isVisible() && w != window->windowHandle() && (!main || w != main->windowHandle()) &&
            w->windowState() != Qt::WindowMinimized && w->type() != Qt::Popup &&
            w->type() != Qt::ToolTip)
            others << w->frameGeometry();
    const QRect frame = BesideClear(size.grownBy(margins), mainFrame, available, others,
                                    window->minimumSizeHint().grownBy(margins));
    showFramed(window, frame, margins, available);
}

void KeepOnScreen(QWidget *window, const QRect &available)
{
    if (!window->isVisible())
        return;
    const QRect outer = window->frameGeometry();
    const QPoint at(clampInto(outer.left(), std::min(outer.width(), available.width()),
                              available.left(), available.right()),
                    clampInto(outer.top(), std::min(outer.height(), available.height()),
                              available.top(), available.bottom()));
    if (at != outer.topLeft())
        window->move(at);
}
} // namespace Placement
