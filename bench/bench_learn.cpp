// Learning a look from an example with lutlook-batch --learn, as a user runs it: a 4 MP and a
// 24 MP pair of JPEG files (a photo and the same photo through the chrome look), files read,
// look learned and written. The median of three runs each, and the run's peak memory.

#include "common.h"
#include "engine/lookfile.h"
#include "engine/looks.h"
#include "scenes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{
struct Outcome {
    double Seconds;
    double PeakMiB;
};

// One run of the batch tool, its time and the most memory it held.
Outcome runOnce(const QStringList &arguments)
{
    std::vector<QByteArray> words{QByteArray(LUTLOOK_BATCH)};
    for (const QString &a : arguments)
        words.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    QElapsedTimer timer;
    timer.start();
    const pid_t child = fork();
    if (child == 0) {
        std::freopen("/dev/null", "w", stdout); // the fit's figures: the tests check them
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "lutlook-batch failed (%d)\n", status);
    return {seconds, usage.ru_maxrss / 1024.0};
}

void measure(const char *name, const QString &dir, int w, int h, const TLookData &look)
{
    const QString before = dir + QStringLiteral("/%1-before.jpg").arg(name),
                  after = dir + QStringLiteral("/%1-after.jpg").arg(name),
                  out = dir + QStringLiteral("/%1.cube").arg(name);
    const QImage photo = Scenes::Make(Scenes::Kind::Market, w, h);
    QImageWriter(before, "jpeg").write(photo);
    TBitmap edited;
    edited.SetImage(photo.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    ApplyLook(edited, look);
    QImageWriter(after, "jpeg").write(edited.Image());
    std::vector<double> seconds;
    double peak = 0;
    for (int run = 0; run < 3; ++run) {
        const Outcome o = runOnce({"--learn", before, after, "-o", out, "--force"});
        seconds.push_back(o.Seconds);
        peak = std::max(peak, o.PeakMiB);
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("learn_%s_s: %.2f\n", name, seconds[1]);
    std::printf("learn_%s_peak_mib: %.0f\n", name, peak);
}
} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv); // the scenes are painted
    QTemporaryDir dir;
    TLookData chrome;
    chrome.Hald = LoadLookupImage(*FindLook(QStringLiteral("chrome")));
    measure("4mp", dir.path(), 2448, 1632, chrome);
    measure("24mp", dir.path(), 6000, 4000, chrome);
    return 0;
}
