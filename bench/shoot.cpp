#include "shoot.h"

#include "app/Unit1.h"
#include "app/exportdialog.h"
#include "app/photostrip.h"
#include "common.h"
#include "core/codecs.h"
#include "core/threading.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QStandardPaths>

#include <cstdio>

namespace
{
// Seconds a command takes, start to exit; negative when it failed.
double timed(const QString &program, const QStringList &arguments)
{
    QElapsedTimer clock;
    clock.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(program, arguments);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return -1;
    return clock.nsecsElapsed() / 1e9;
}

// The variance of the picture's luminance after a 4-neighbour Laplacian: the more fine detail
// a resize keeps, the larger.
double laplacianVariance(const QImage &picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const int w = image.width(), h = image.height();
    std::vector<double> luma(std::size_t(w) * std::size_t(h));
    for (int y = 0; y < h; ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < w; ++x)
            luma[std::size_t(y) * w + x] =
                0.299 * qRed(p[x]) + 0.587 * qGreen(p[x]) + 0.114 * qBlue(p[x]);
    }
    double sum = 0, squares = 0;
    long count = 0;
    for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) {
            const std::size_t i = std::size_t(y) * w + x;
            const double l = 4 * luma[i] - luma[i - 1] - luma[i + 1] - luma[i - w] - luma[i + w];
            sum += l;
            squares += l * l;
            ++count;
        }
    const double mean = sum / count;
    return squares / count - mean * mean;
}

QString imageMagick()
{
    // Debian's own binary, not a wrapper that may stand before it on the path.
    for (const char *path : {"/usr/bin/convert-im6.q16", "/usr/bin/magick", "/usr/bin/convert"})
        if (QFileInfo(QString::fromLatin1(path)).isExecutable())
            return QString::fromLatin1(path);
    return QStandardPaths::findExecutable(QStringLiteral("convert"));
}
} // namespace

// lutlook-batch --long-edge 2048 against ImageMagick's -resize (its default filter for
// making smaller, Lanczos), both from the same 24 MP JPEG to a JPEG of quality 92, taken in
// turns; then how sharp each result is.
void resizeVsImageMagick(const QString &jpeg, const QString &work)
{
    const QString magick = imageMagick();
    if (magick.isEmpty()) {
        std::printf("resize_vs_imagemagick: not measured (ImageMagick is not installed)\n");
        return;
    }
    const QString ours = QDir(work).filePath(QStringLiteral("resized-lutlook.jpg"));
    const QString theirs = QDir(work).filePath(QStringLiteral("resized-imagemagick.jpg"));
    const Paired p = inTurns(
        7,
        [&] {
            return timed(QStringLiteral(LUTLOOK_BATCH),
                         {"--look", "original", "--long-edge", "2048", "--quality", "92", "--force",
                          "-o", ours, jpeg});
        },
        [&] {
            return timed(magick, {jpeg, "-resize", "2048x2048", "-quality", "92", theirs});
        });
    const QImage a = BitmapCodecs::Decode(ours), b = BitmapCodecs::Decode(theirs);
    const double sharpness = laplacianVariance(a) / laplacianVariance(b);
    std::printf("resize to 2048: lutlook-batch %.0f ms (%dx%d), ImageMagick %.0f ms (%dx%d), "
                "medians of 7 in turns\n",
                p.A * 1e3, a.width(), a.height(), p.B * 1e3, b.width(), b.height());
    std::printf("resize_vs_imagemagick: %.2f\n", p.Ratio());
    std::printf("resize_sharpness_vs_imagemagick: %.3f\n", sharpness);
}

// Twenty 24 MP JPEGs through chrome to a 2048-pixel long edge: the window's Export… (the
// strip's photos all selected, the shown one chosen chrome, which the others without a look
// of their own take) against lutlook-batch with the same options, taken in turns.
void exportWindowVsBatch(const QString &jpeg, const QString &work)
{
    const QDir dir(work);
    dir.mkpath(QStringLiteral("shoot"));
    QStringList photos;
    for (int i = 1; i <= 20; ++i) {
        const QString name = dir.filePath(QStringLiteral("shoot/photo %1.jpg").arg(i));
        QFile::copy(jpeg, name);
        photos << name;
    }
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->DoCreate();
    form->Show();
    auto settle = [] {
        TThreadPool::WaitForDone();
        QCoreApplication::processEvents();
    };
    form->OpenPicture(photos.first());
    settle();
    form->chrome->SetIsChecked(true);
    settle();
    form->OpenStrip();
    settle();
    const QString windowOut = dir.filePath(QStringLiteral("window"));
    const QString batchOut = dir.filePath(QStringLiteral("batch"));
    auto fromWindow = [&] {
        QDir(windowOut).removeRecursively();
        form->Strip()->List()->selectAll();
        form->OpenExport();
        TExportDialog *d = form->ExportDialog();
        TExportChoices c = d->Choices();
        c.Folder = windowOut;
        c.Type = QStringLiteral("jpg");
        c.Quality = 92;
        c.LongEdge = 2048;
        c.Pattern = QStringLiteral("{name}");
        c.ToSrgb = false;
        c.KeepMetadata = true;
        d->SetChoices(c);
        settle();
        QElapsedTimer clock;
        clock.start();
        d->Start();
        while (d->Running() || d->Summary().isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double seconds = clock.nsecsElapsed() / 1e9;
        d->close();
        settle();
        return QDir(windowOut).entryList(QDir::Files).size() == 20 ? seconds : -1;
    };
    auto fromBatch = [&] {
        QDir(batchOut).removeRecursively();
        return timed(QStringLiteral(LUTLOOK_BATCH),
                     QStringList{"--look", "chrome", "--long-edge", "2048", "--quality", "92",
                                 "--format", "jpg", "--out-dir", batchOut} +
                         photos);
    };
    const Paired p = inTurns(3, fromWindow, fromBatch);
    std::printf("export of 20 24 MP JPEGs to 2048: window %.2f s, lutlook-batch %.2f s "
                "(medians of 3 in turns)\n",
                p.A, p.B);
    std::printf("export_window_vs_batch: %.2f\n", p.Ratio());
    form.reset();
}
