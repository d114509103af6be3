#pragma once
// Where the program's windows go: wholly inside the screen's available area (no title bar,
// button or edge out of reach), a second window beside the main one where there is room,
// else over it, at the size it last had (clamped to the screen).

#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace Placement
{
// The frame of a window of `frame` size beside `main` (right, then left, top edges level),
// or over it (centred on it) when neither side has room; always inside `available`, the
// size clamped to it first.
QRect Beside(QSize frame, const QRect &main, const QRect &available, int gap = 8);
// The same, clear of the program's other windows (their frames in `others`): beside the main
// one on a side where none of them is, at the size asked or in the room that side has (down to
// `smallest`); where no side is clear, beside it all the same over another of ours (stacked),
// in the room a side has down to `smallest`; only where no side has that, as Beside places it.
QRect BesideClear(QSize frame, const QRect &main, const QRect &available,
                  const QList<QRect> &others, QSize smallest, int gap = 8);
// A window's client size for a designed size on a screen: the designed size scaled down,
// proportions kept, until its frame fits the available area; never up.
QSize Fit(QSize designed, const QRect &available, const QMargins &frame);
// The frame a window has, or will have once shown (as the main window's, before then).
QMargins FrameOf(const QWidget *window, const QWidget *fallback = nullptr);
// The available area of the screen a window is on (or of the primary screen).
QRect AvailableFor(const QWidget *window);

// Shows a second window beside `main`: at the size remembered under `sizeKey` (else
// `designed`), clamped to the screen, and wholly on it. Its size is remembered when it is
// hidden or closed.
void ShowBeside(QWidget *window, QWidget *main, const QString &sizeKey, QSize designed);
// Shows a dialog over the window it was called from (centred on it), at the size remembered
// under `sizeKey` (else `designed`), clamped to the screen, and wholly on it.
void ShowOver(QWidget *window, QWidget *over, const QString &sizeKey, QSize designed);
// Moves a shown window whose frame (title bar included) reaches past `available` back inside.
void KeepOnScreen(QWidget *window, const QRect &available);
} // namespace Placement
