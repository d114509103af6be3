// Opening and saving a 24 MP JPEG through the window: open-to-shown next to decoding alone,
// and save (engine pass + encoding) next to encoding alone; our PNG writer next to Qt's.
// Ends with the ratios, measured in this one run.

#include "app/Unit1.h"
#include "common.h"
#include "engine/haldclut.h"
#include "ui/dialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QWidget>

namespace
{
std::unique_ptr<TForm1> g_form;
std::shared_ptr<ScriptedDialogs> g_dialogs;
QTemporaryDir *g_dir;
QString g_jpeg;

void BM_Open(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        g_form->OpenPicture(g_jpeg);
        g_form->ImageFrame()->Widget()->repaint();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}

void BM_Decode(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QImage image = BitmapCodecs::Decode(g_jpeg);
        benchmark::DoNotOptimize(image);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}

void BM_Save(benchmark::State &state)
{
    g_form->OpenPicture(g_jpeg);
    g_form->chrome->SetIsChecked(true);
    while (!g_form->CacheSlot(1))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    for (auto _ : state) {
        g_dialogs->Answer(g_dir->filePath("saved.jpg"), 2);
        QElapsedTimer t;
        t.start();
        g_form->btnSaveClick(nullptr);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}

void BM_Encode(benchmark::State &state)
{
    TBitmap processed;
    processed.SetImage(BitmapCodecs::Decode(g_jpeg));
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        BitmapCodecs::Encode(processed.Image(), g_dir->filePath("encoded.jpg"));
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}
// PNG: our writer against Qt's own, on the same pixels of the same photo.
QImage g_pixels;
qint64 g_ourPngBytes = 0, g_qtPngBytes = 0;

void BM_PngSave(benchmark::State &state)
{
    const QString path = g_dir->filePath("ours.png");
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        BitmapCodecs::Encode(g_pixels, path);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
    g_ourPngBytes = QFileInfo(path).size();
}

void BM_PngQt(benchmark::State &state)
{
    const QString path = g_dir->filePath("qt.png");
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QImageWriter writer(path, "png");
        writer.write(g_pixels);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
    g_qtPngBytes = QFileInfo(path).size();
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    BitmapCodecs::Configure(); // as the program does at start
    QTemporaryDir dir;
    g_dir = &dir;
    g_jpeg = dir.filePath("photo.jpg");
    {
        QImageWriter writer(g_jpeg, "jpeg");
        writer.setQuality(92);
        writer.write(photoLike(6000, 4000));
    }
    g_pixels = BitmapCodecs::Decode(g_jpeg); // a real photo's pixels, as a save gets them
    g_dialogs = std::make_shared<ScriptedDialogs>();
    Dialogs::Install(g_dialogs);
    g_form = std::make_unique<TForm1>();
    Form1 = g_form.get();
    g_form->DoCreate();
    g_form->Show();

    using Fn = void (*)(benchmark::State &);
    const std::pair<const char *, Fn> benches[] = {{"decode", BM_Decode},    {"open", BM_Open},
                                                   {"encode", BM_Encode},    {"save", BM_Save},
                                                   {"png_save", BM_PngSave}, {"png_qt", BM_PngQt}};
    for (auto [name, fn] : benches)
        benchmark::RegisterBenchmark(name, fn)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(std::string(name).starts_with("png") ? 3 : 8);
    KeepingReporter reporter;
    const int rc = runBenchmarks(argc, argv, reporter);
    g_form.reset();
    if (rc)
        return rc;
    auto ms = [&](const char *name) { return reporter.seconds[name] * 1e3; };
    std::printf("open %.0f ms, decode %.0f ms; save %.0f ms, encode %.0f ms\n", ms("open"),
                ms("decode"), ms("save"), ms("encode"));
    std::printf("open_vs_decode: %.2f\n", ms("open") / ms("decode"));
    std::printf("save_vs_encode: %.2f\n", ms("save") / ms("encode"));
    std::printf("png save %.0f ms (%.1f MB), Qt's %.0f ms (%.1f MB)\n", ms("png_save"),
                g_ourPngBytes / 1e6, ms("png_qt"), g_qtPngBytes / 1e6);
    std::printf("png_save_vs_qt: %.2f\n", ms("png_save") / ms("png_qt"));
    std::printf("png_size_vs_qt: %.3f\n", double(g_ourPngBytes) / double(g_qtPngBytes));
    return 0;
}
