// Click-to-preview latency: from a look change to the preview painted in the view, for the
// sample chart and for a 24 MP photo, next to one plain copy of the working picture plus the
// engine's pass over it; and from a strength value to the view painted. Ends with the ratios,
// measured in this one run.

#include "app/Unit1.h"
#include "common.h"
#include "core/resources.h"
#include "engine/haldclut.h"
#include "ui/dialogs.h"
#include "ui/layoutwidget.h"

#include <QApplication>
#include <QColorSpace>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QWidget>

#include <map>

namespace
{
std::unique_ptr<TForm1> g_form;

void makeForm()
{
    Dialogs::Install(std::make_shared<ScriptedDialogs>());
    g_form = std::make_unique<TForm1>();
    Form1 = g_form.get();
    g_form->DoCreate();
    g_form->Show();
}

void paintView()
{
    g_form->ImageFrame()->Widget()->repaint();
}

// Pictures are opened as the user opens them: from files (written once).
QTemporaryDir *g_dir;
qint64 g_lastThumb = 0;
std::map<qint64, QString> g_files;

// tagged: the file carries an Adobe RGB profile, so the view converts its colours.
void usePicture(const QImage &picture, bool tagged = false)
{
    QString &file = g_files[picture.cacheKey() * 2 + (tagged ? 1 : 0)];
    if (file.isEmpty()) {
        file = g_dir->filePath(QStringLiteral("picture%1.png").arg(g_files.size()));
        TPhotoMetadata metadata;
        if (tagged)
            metadata.SetIccProfile(QColorSpace(QColorSpace::AdobeRgb).iccProfile());
        BitmapCodecs::SaveOptions options;
        options.Metadata = &metadata;
        BitmapCodecs::Encode(picture, file, options);
    }
    g_form->OpenPicture(file); // also empties the cache
    paintView();
}

// Until the look's preview is filed and painted.
double uncachedLook(TRadioButton *look, int slot)
{
    QElapsedTimer t;
    t.start();
    look->SetIsChecked(true);
    while (!g_form->CacheSlot(slot))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    paintView();
    return t.nsecsElapsed() / 1e9;
}

void BM_Uncached(benchmark::State &state, QImage picture, bool tagged = false)
{
    usePicture(picture, tagged);
    TRadioButton *looks[] = {g_form->chrome, g_form->warm, g_form->cool, g_form->landscape};
    int i = 0;
    for (auto _ : state) {
        if (i == 4) {
            state.PauseTiming();
            usePicture(picture, tagged);
            i = 0;
            state.ResumeTiming();
        }
        state.SetIterationTime(uncachedLook(looks[i], i + 1));
        g_form->original->SetIsChecked(true);
        ++i;
    }
}

void BM_Cached(benchmark::State &state, QImage picture)
{
    usePicture(picture);
    uncachedLook(g_form->warm, 2);
    for (auto _ : state) {
        g_form->original->SetIsChecked(true);
        paintView();
        QElapsedTimer t;
        t.start();
        g_form->warm->SetIsChecked(true);
        paintView();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}

// One plain copy of the working picture, then the engine's pooled pass over the copy.
void BM_CopyPlusEngine(benchmark::State &state, QImage picture)
{
    usePicture(picture);
    const TBitmap *working = g_form->WorkingCopy();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        TBitmap copy;
        copy.SetImage(working->Image().copy());
        TBitmapData d;
        copy.Map(TMapAccess::ReadWrite, d);
        ApplyRawParallel(d, g_form->LookupImage(2));
        copy.Unmap(d);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}

// From a strength value to the view painted: a blend of the look's and the working picture's
// renditions, no engine pass.
void BM_Strength(benchmark::State &state, QImage picture)
{
    usePicture(picture);
    uncachedLook(g_form->warm, 2);
    int value = 50;
    for (auto _ : state) {
        value = value == 50 ? 60 : 50;
        QElapsedTimer t;
        t.start();
        g_form->trkStrength->Value = value;
        paintView();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
    g_form->original->SetIsChecked(true);
}

// From the end of a zoom to 5x to the sharp view painted: the rest, then the visible part
// made again from the full-resolution photo through the look.
void BM_SharpAfterRest(benchmark::State &state, QImage picture)
{
    usePicture(picture);
    uncachedLook(g_form->chrome, 1);
    TLayoutWidget *frame = g_form->ImageFrame()->LayoutWidget();
    const QPointF centre(g_form->ImageFrame()->Width / 2, g_form->ImageFrame()->Height / 2);
    for (auto _ : state) {
        frame->Gestures().DoubleTap(centre);
        while (g_form->Image1->HasDetail())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        frame->Gestures().ZoomBy(centre, 5.0);
        QElapsedTimer t;
        t.start();
        while (!g_form->Image1->HasDetail())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        paintView();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
    g_form->original->SetIsChecked(true);
}

// From opening a photo to every row's thumbnail painted; the part after the open returned
// (the thumbnails themselves) is kept apart, each time.
std::vector<double> g_thumbnailMs;

void BM_Thumbnails(benchmark::State &state, QImage picture)
{
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        usePicture(picture);
        const qint64 opened = t.nsecsElapsed();
        while (g_form->Thumbnail(4)->Bitmap.IsEmpty() ||
               g_form->Thumbnail(4)->Bitmap.Image().cacheKey() == g_lastThumb)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        g_lastThumb = g_form->Thumbnail(4)->Bitmap.Image().cacheKey();
        paintView();
        const double open = t.nsecsElapsed() / 1e9;
        g_thumbnailMs.push_back((t.nsecsElapsed() - opened) / 1e6);
        state.SetIterationTime(open);
    }
}

QImage chart()
{
    TBitmap b;
    TResourceStream s(QStringLiteral("COLOR_CHECKER"));
    b.LoadFromStream(s);
    return b.Image();
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    BitmapCodecs::Configure(); // as the program does at start
    QTemporaryDir dir;
    g_dir = &dir;
    makeForm();
    const QImage sample = chart();
    const QImage photo = photoLike(6000, 4000);
    for (auto [name, picture] : {std::pair{"chart", sample}, std::pair{"photo24mp", photo}}) {
        benchmark::RegisterBenchmark((std::string("uncached_") + name).c_str(),
                                     [p = picture](benchmark::State &s) { BM_Uncached(s, p); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(24);
        benchmark::RegisterBenchmark((std::string("cached_") + name).c_str(),
                                     [p = picture](benchmark::State &s) { BM_Cached(s, p); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(50);
        benchmark::RegisterBenchmark((std::string("strength_") + name).c_str(),
                                     [p = picture](benchmark::State &s) { BM_Strength(s, p); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(50);
        benchmark::RegisterBenchmark(
            (std::string("copy_plus_engine_") + name).c_str(),
            [p = picture](benchmark::State &s) { BM_CopyPlusEngine(s, p); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(50);
    }
    // The same look changes on a photo whose colours the view converts for the screen.
    benchmark::RegisterBenchmark("uncached_photo24mp_tagged",
                                 [p = photo](benchmark::State &s) { BM_Uncached(s, p, true); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(24);
    benchmark::RegisterBenchmark("open_with_thumbnails_photo24mp",
                                 [p = photo](benchmark::State &s) { BM_Thumbnails(s, p); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("open_photo24mp",
                                 [p = photo](benchmark::State &s) {
                                     for (auto _ : s) {
                                         QElapsedTimer t;
                                         t.start();
                                         usePicture(p);
                                         s.SetIterationTime(t.nsecsElapsed() / 1e9);
                                     }
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark("sharp_after_rest_photo24mp",
                                 [p = photo](benchmark::State &s) { BM_SharpAfterRest(s, p); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(10);
    KeepingReporter reporter;
    const int rc = runBenchmarks(argc, argv, reporter);
    g_form.reset();
    if (rc)
        return rc;
    auto ms = [&](const std::string &name) { return reporter.seconds[name] * 1e3; };
    double worst = 0, cached = 0, strength = 0;
    for (const char *name : {"chart", "photo24mp"}) {
        const double ratio =
            ms(std::string("uncached_") + name) / ms(std::string("copy_plus_engine_") + name);
        std::printf("%s: uncached %.1f ms, cached %.2f ms, copy + engine %.1f ms\n", name,
                    ms(std::string("uncached_") + name), ms(std::string("cached_") + name),
                    ms(std::string("copy_plus_engine_") + name));
        worst = std::max(worst, ratio);
        cached = std::max(cached, ms(std::string("cached_") + name));
        strength = std::max(strength, ms(std::string("strength_") + name));
        std::printf("%s: strength update %.2f ms\n", name, ms(std::string("strength_") + name));
    }
    std::printf("uncached_vs_copy_plus_engine: %.2f\n", worst);
    std::printf("cached_ms: %.2f\n", cached);
    std::printf("strength_update_ms: %.2f\n", strength);
    std::printf("sharp_after_rest_ms: %.1f\n", ms("sharp_after_rest_photo24mp"));
    std::printf("cm_preview_vs_plain: %.2f (tagged %.1f ms, untagged %.1f ms)\n",
                ms("uncached_photo24mp_tagged") / ms("uncached_photo24mp"),
                ms("uncached_photo24mp_tagged"), ms("uncached_photo24mp"));
    // Thumbnails: from the open's return to the last row's painted, measured in each open
    // (median and spread), next to one uncached preview.
    const double thumbs = median(g_thumbnailMs);
    std::printf("thumbnails: %.1f ms after the open (%.1f to %.1f over %zu opens); one "
                "uncached preview %.1f ms\n",
                thumbs, *std::min_element(g_thumbnailMs.begin(), g_thumbnailMs.end()),
                *std::max_element(g_thumbnailMs.begin(), g_thumbnailMs.end()), g_thumbnailMs.size(),
                ms("uncached_photo24mp"));
    std::printf("thumbnails_vs_uncached_preview: %.2f\n", thumbs / ms("uncached_photo24mp"));
    return 0;
}
