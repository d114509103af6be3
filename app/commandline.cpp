/*
 * Turns the program's arguments into what the window should start with: a photo to open, a wish
 * for the help text, or an error message. ParseStartup prints and opens nothing itself.
 */
#include "app/commandline.h"

const char *const StartupUsage =
    "Usage: lutlook [PHOTO]\n"
    "\n"
    "Opens PHOTO (JPEG, PNG, HEIC/HEIF/AVIF, camera RAW, TIFF, WebP or JPEG XL) in the lutlook\n"
    "window, or the sample chart without one.\n"
    "Choose a look, see it at once, and save the full-resolution photo with it.\n"
    "\n"
    "  -h, --help   this text\n"
    "\n"
    "lutlook-batch applies the same looks to many photos from the command line.\n";

TStartup ParseStartup(const QStringList &args)
{
    TStartup startup;
    bool options = true;
    // Starts at 1, since args[0] is the program's own name.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        if (options && a == QLatin1String("--")) {
            options = false;
        } else if (options && (a == QLatin1String("-h") || a == QLatin1String("--help"))) {
            startup.Help = true;
        } else if (options && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            // Qt's own options (-platform, -style, ...) take a value; leave both to Qt.
            static const QStringList withValue = {"-platform", "-style", "-display",
                                                  "-qwindowgeometry", "-qwindowtitle"};
            // The value is passed over too: in "-style Fusion a.jpg", Fusion is not taken for the
            // photo.
            if (withValue.contains(a))
                ++i;
            else if (!a.startsWith(QLatin1String("-q")) && !a.startsWith(QLatin1String("-reverse")))
                startup.Error = QStringLiteral("unknown option '%1'").arg(a);
        } else if (startup.Photo.isEmpty()) {
            // A lone "-" also lands here, as does a name with a leading dash after "--".
            startup.Photo = a;
        } else {
            // The first photo is kept.
            startup.Error = QStringLiteral("one photo at a time");
        }
    }
    return startup;
}
