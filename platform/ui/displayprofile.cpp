/*
 * Reads the ICC profile that an X server publishes as a property of a root window and returns its
 * raw bytes. It opens its own short-lived connection, picks the root of that connection's default
 * screen and looks the property up there; a failed step leaves the returned array empty.
 */
#include "ui/displayprofile.h"

#include <QGuiApplication>

#include <cstdlib>
#include <xcb/xcb.h>

QByteArray DisplayIccProfile()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return {};
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    QByteArray profile;
    if (c && !xcb_connection_has_error(c)) {
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
        for (int i = 0; i < screenNumber && it.rem; ++i)
            xcb_screen_next(&it);
        // Screen 0 uses the bare name; screen 1 gives _ICC_PROFILE_1.
        const QByteArray name = screenNumber == 0
                                    ? QByteArray("_ICC_PROFILE")
                                    : "_ICC_PROFILE_" + QByteArray::number(screenNumber);
        // The 1 means "only if it exists": where no client has made this name an atom, the reply
        // holds XCB_ATOM_NONE and no property is requested.
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr);
        if (it.rem && atom && atom->atom != XCB_ATOM_NONE) {
            // Up to 16 MB, in 32-bit units.
            xcb_get_property_reply_t *reply = xcb_get_property_reply(
                c,
                xcb_get_property(c, 0, it.data->root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                 (16u << 20) / 4),
                nullptr);
            if (reply) {
                const int length = xcb_get_property_value_length(reply);
                if (length > 0)
                    profile = QByteArray(static_cast<const char *>(xcb_get_property_value(reply)),
                                         length);
                std::free(reply);
            }
        }
        std::free(atom);
    }
    if (c)
        xcb_disconnect(c);
    return profile;
}
