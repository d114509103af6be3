// Opening and saving a 24 MP JPEG through the window: open-to-shown next to decoding alone,
// and save (engine pass + encoding) next to encoding alone; our PNG writer next to Qt's.
// The other formats: a 12 MP HEIC opened in the window next to libheif's own decode; a 24 MP
// RAW (DNG) to the first view, and its full decode next to LibRaw's own; a 24 MP 16-bit TIFF
// save next to our 8-bit PNG save of the same picture. Ends with the ratios, measured in this
// one run.

#include "app/Unit1.h"
#include "common.h"
#include "core/codecs.h"
#include "core/threading.h"
#include "develop/photoexport.h"
#include "develop/render.h"
#include "samples.h"
#include "shoot.h"

#include "engine/haldclut.h"
#include "ui/dialogs.h"
#include <libraw/libraw.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <vector>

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
// ---- the other formats ----------------------------------------------------------------------
QString g_heic, g_raw, g_deepTiffPicture;
QImage g_deep, g_eight;

// One of each, timed in seconds: the window's open of a HEIC (painted; its thumbnails are let
// finish after), libheif's own decode to RGB, our full RAW decode, LibRaw's own with the same
// settings.
double heicOpenOnce()
{
    QElapsedTimer t;
    t.start();
    g_form->OpenPicture(g_heic);
    g_form->ImageFrame()->Widget()->repaint();
    const double s = t.nsecsElapsed() / 1e9;
    TThreadPool::WaitForDone();
    return s;
}

double heicLibheifOnce()
{
    QElapsedTimer t;
    t.start();
    heif_context *ctx = heif_context_alloc();
    heif_context_read_from_file(ctx, QFile::encodeName(g_heic).constData(), nullptr);
    heif_image_handle *handle = nullptr;
    heif_context_get_primary_image_handle(ctx, &handle);
    heif_image *image = nullptr;
    heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    benchmark::DoNotOptimize(image);
    heif_image_release(image);
    heif_image_handle_release(handle);
    heif_context_free(ctx);
    return t.nsecsElapsed() / 1e9;
}

double rawFullOnce()
{
    QElapsedTimer t;
    t.start();
    BitmapCodecs::Photo photo = BitmapCodecs::DecodePhoto(g_raw);
    benchmark::DoNotOptimize(photo);
    return t.nsecsElapsed() / 1e9;
}

double rawLibrawOnce()
{
    QElapsedTimer t;
    t.start();
    LibRaw raw;
    raw.imgdata.params.use_camera_wb = 1;
    raw.imgdata.params.output_color = 1;
    raw.imgdata.params.output_bps = 16;
    raw.imgdata.params.user_qual = 3;
    raw.open_file(QFile::encodeName(g_raw).constData());
    raw.unpack();
    raw.dcraw_process();
    int code = 0;
    libraw_processed_image_t *image = raw.dcraw_make_mem_image(&code);
    benchmark::DoNotOptimize(image);
    LibRaw::dcraw_clear_mem(image);
    return t.nsecsElapsed() / 1e9;
}

template <double (*Once)()> void BM_Once(benchmark::State &state)
{
    for (auto _ : state)
        state.SetIterationTime(Once());
}

void BM_RawOpen(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        g_form->OpenPicture(g_raw); // half size first; the full decode follows on the pool
        g_form->ImageFrame()->Widget()->repaint();
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        while (g_form->Photo().Completing())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        TThreadPool::WaitForDone();
    }
}

void BM_Tiff16Save(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        BitmapCodecs::Encode(g_deep, g_dir->filePath("deep.tif"));
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}

void BM_Png8Save(benchmark::State &state)
{
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        BitmapCodecs::Encode(g_eight, g_dir->filePath("eight.png"));
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
    }
}
} // namespace

// Page Down to the next 24 MP JPEG of the folder shown (the view painted), the photo read
// ahead while the one before was looked at; and, for comparison, a step back to a photo that
// was not read ahead. Medians of five.
void nextPhoto()
{
    QTemporaryDir folder;
    for (int i = 1; i <= 7; ++i)
        QFile::copy(g_jpeg, folder.filePath(QStringLiteral("shoot %1.jpg").arg(i)));
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->DoCreate();
    form->Show();
    form->OpenPicture(folder.filePath(QStringLiteral("shoot 1.jpg")));
    auto settle = [] {
        TThreadPool::WaitForDone();
        QCoreApplication::processEvents();
    };
    auto step = [&](int direction) {
        settle(); // the photo looked at: its thumbnails made, the next one read ahead
        QElapsedTimer clock;
        clock.start();
        form->StepPhoto(direction);
        form->ImageFrame()->Widget()->repaint();
        return clock.nsecsElapsed() / 1e6;
    };
    std::vector<double> ahead, cold;
    for (int i = 0; i < 5; ++i)
        ahead.push_back(step(1));
    for (int i = 0; i < 5; ++i) {
        step(1);                  // the one after is read ahead...
        cold.push_back(step(-1)); // ...so the one before is read now
        form->OpenPicture(folder.filePath(QStringLiteral("shoot 1.jpg")));
    }
    settle();
    std::sort(ahead.begin(), ahead.end());
    std::sort(cold.begin(), cold.end());
    std::printf("next photo %.0f ms read ahead, %.0f ms read at the step (24 MP JPEG, medians "
                "of 5)\n",
                ahead[2], cold[2]);
    std::printf("next_photo_ms: %.0f\n", ahead[2]);
}

// The batch tool's way with a photo (read, coloured and written in bands of rows, the look
// over the pool) against decoding and encoding alone, taken in turns: what the open and the
// save of the batch path cost together beyond the codecs.
void batchPathVsCodecs(const QString &jpeg, const QString &folder)
{
    TRecipe chrome;
    chrome.Look = "chrome";
    const TColourChain colour(chrome, Develop::LookOf(chrome));
    PhotoExport::TSettings settings;
    settings.Existing = FileWriter::Existing::Replace;
    TMemoryBudget budget(TMemoryBudget::DefaultBytes());
    auto batch = [&] {
        QElapsedTimer t;
        t.start();
        FileWriter::TWrittenFiles written;
        QStringList warnings;
        PhotoExport::Write(jpeg, folder + "/batch.jpg", chrome, colour, settings, budget, written,
                           TRows::Pool, &warnings);
        return t.nsecsElapsed() / 1e9;
    };
    auto codecs = [&] {
        QElapsedTimer t;
        t.start();
        const QImage image = BitmapCodecs::Decode(jpeg);
        BitmapCodecs::Encode(image, folder + "/codecs.jpg");
        return t.nsecsElapsed() / 1e9;
    };
    const Paired pair = inTurns(7, batch, codecs);
    std::printf("batch path: 24 MP JPEG with chrome %.0f ms, decode + encode alone %.0f ms "
                "(medians of 7 in turns)\n",
                pair.A * 1e3, pair.B * 1e3);
    std::printf("batch_write_vs_decode_encode: %.2f   (rounds %.2f to %.2f)\n", pair.Ratio(),
                pair.Lowest, pair.Highest);
}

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
    // The other formats' samples, made from photo-like pictures.
    g_heic = dir.filePath("photo.heic");
    {
        QFile f(g_heic);
        f.open(QIODevice::WriteOnly);
        f.write(Samples::Heif(deepOf(photoLike(4000, 3000)), {}));
    }
    g_raw = dir.filePath("photo.dng");
    {
        QFile f(g_raw);
        f.open(QIODevice::WriteOnly);
        f.write(Samples::Dng(deepOf(photoLike(6000, 4000))));
    }
    g_deep = deepOf(g_pixels);
    g_eight = Codecs::EightBit(g_deep, false);
    g_dialogs = std::make_shared<ScriptedDialogs>();
    Dialogs::Install(g_dialogs);
    g_form = std::make_unique<TForm1>();
    Form1 = g_form.get();
    g_form->DoCreate();
    g_form->Show();

    using Fn = void (*)(benchmark::State &);
    const std::pair<const char *, Fn> benches[] = {{"decode", BM_Decode},
                                                   {"open", BM_Open},
                                                   {"encode", BM_Encode},
                                                   {"save", BM_Save},
                                                   {"png_save", BM_PngSave},
                                                   {"png_qt", BM_PngQt},
                                                   {"heic_open", BM_Once<heicOpenOnce>},
                                                   {"heic_libheif", BM_Once<heicLibheifOnce>},
                                                   {"raw_full", BM_Once<rawFullOnce>},
                                                   {"raw_libraw", BM_Once<rawLibrawOnce>},
                                                   {"raw_open", BM_RawOpen},
                                                   {"tiff16_save", BM_Tiff16Save},
                                                   {"png8_save", BM_Png8Save}};
    for (auto [name, fn] : benches) {
        const std::string n = name;
        benchmark::RegisterBenchmark(name, fn)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(n.starts_with("raw_") || n.starts_with("heic_") ? 4
                         : n.starts_with("png") || n.starts_with("tiff") ? 3
                                                                         : 8);
    }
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
    // The ratios asked for, from the two taken in turns (after the table above).
    if (ms("heic_open") > 0) {
        g_form = std::make_unique<TForm1>();
        Form1 = g_form.get();
        g_form->DoCreate();
        g_form->Show();
        const Paired heic = inTurns(7, heicOpenOnce, heicLibheifOnce);
        std::printf("heic open %.0f ms, libheif's decode %.0f ms (12 MP, medians of 7 in turns)\n",
                    heic.A * 1e3, heic.B * 1e3);
        std::printf("heic_open_vs_libheif: %.2f   (rounds %.2f to %.2f)\n", heic.Ratio(),
                    heic.Lowest, heic.Highest);
        g_form.reset();
    }
    std::printf("raw_open_ms: %.0f\n", ms("raw_open"));
    if (ms("raw_full") > 0) {
        const Paired raw = inTurns(5, rawFullOnce, rawLibrawOnce);
        std::printf("raw full decode %.0f ms, LibRaw's own %.0f ms (24 MP, medians of 5 in "
                    "turns)\n",
                    raw.A * 1e3, raw.B * 1e3);
        std::printf("raw_open_vs_libraw: %.2f   (rounds %.2f to %.2f)\n", raw.Ratio(), raw.Lowest,
                    raw.Highest);
    }
    std::printf("tiff16 save %.0f ms, png8 save %.0f ms\n", ms("tiff16_save"), ms("png8_save"));
    std::printf("tiff16_save_vs_png8: %.2f\n", ms("tiff16_save") / ms("png8_save"));
    batchPathVsCodecs(g_jpeg, dir.path());
    nextPhoto();
    resizeVsImageMagick(g_jpeg, dir.path());
    exportWindowVsBatch(g_jpeg, dir.path());
    return 0;
}
