#pragma once
// Whether the window can be shown at all: without a display, Qt aborts; lutlook says what is
// missing and how to run it instead.

#include <QString>
#include <QStringList>

// Why no window can be shown (empty when one can, or when Qt is told where to show it).
// args: the whole command line.
QString MissingDisplay(const QStringList &args);
