#pragma once
// What lutlook is asked to do when it starts: `lutlook [PHOTO]` (as "Open with" from a file
// manager starts it) or `lutlook --help`.

#include <QString>
#include <QStringList>

struct TStartup {
    bool Help = false;
    QString Photo; // to open once the window is up; empty for the sample chart
    QString Error; // a usage error, for standard error
};

// args: the whole command line, program name first.
TStartup ParseStartup(const QStringList &args);

extern const char *const StartupUsage;
