/*
 * Sorts the command line into three endings: usage on stdout with status 0, a message on stderr
 * with status 2, or the event loop, whose result becomes the exit status. Both text endings come
 * before TApplication is constructed, so neither depends on a window system.
 */
#include "app/Unit1.h"
#include "app/commandline.h"
#include "app/display.h"

#include "core/threading.h"
#include "ui/application.h"

#include <cstdio>

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Answered before any window: --help works without a display.
    const TStartup startup = ParseStartup(args);
    if (startup.Help) {
        std::fputs(StartupUsage, stdout);
        return 0;
    }
    if (!startup.Error.isEmpty()) {
        std::fprintf(stderr, "lutlook: %s\nTry 'lutlook --help'.\n", qPrintable(startup.Error));
        return 2;
    }
    if (const QString missing = MissingDisplay(args); !missing.isEmpty()) {
        std::fprintf(stderr,
                     "lutlook: %s.\nRun it in a desktop session, or without one under a virtual "
                     "display: xvfb-run lutlook [PHOTO]\n",
                     qPrintable(missing));
        return 2;
    }
    TApplication app(argc, argv);
    app.Initialize();
    app.FormFactor.Orientations = {TScreenOrientation::Portrait};
    app.CreateForm(Form1);
    if (!startup.Photo.isEmpty())
        TThread::Queue([photo = startup.Photo] {
            // Form1 is read when the queued call runs, not when it is queued, hence the test; the
            // path is copied into the closure.
            if (Form1)
                Form1->OpenPicture(
                    photo); // a file that cannot be read is shown, as from the dialog
        });
    return app.Run();
}
