#pragma once
// The colour profile of the screen, as colour-managed desktops publish it: the X11 root
// window's _ICC_PROFILE property (_ICC_PROFILE_n for screen n). Empty when there is none, or
// on a platform without one (offscreen, Wayland): the screen is then taken to be sRGB.

#include <QByteArray>

QByteArray DisplayIccProfile();
