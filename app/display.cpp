/*
 * Finds out before the window is made whether there is an X display to show it on, and answers
 * with a message, or with empty text when nothing stands in the way.
 */
#include "app/display.h"

#include <xcb/xcb.h>

QString MissingDisplay(const QStringList &args)
{
    // A platform chosen by the user (offscreen, wayland, vnc, ...) is Qt's to check.
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        args.contains(QLatin1String("-platform")) ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return {};
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return QStringLiteral("no display to show the window on (DISPLAY is not set)");
    // A failed connection comes back as an object in an error state, which has to be released as
    // well.
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool reached = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    if (!reached)
        return QStringLiteral("cannot reach the display %1").arg(QString::fromLocal8Bit(display));
    return {};
}
