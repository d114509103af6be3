// Finishing a photo: how quickly the view follows a slider and an undo on a 24 MP photo, and
// what the edit costs a full-resolution save against the look alone. Medians, taken in turns
// so that a busy neighbour slows both sides of a ratio alike.

#include "app/Unit1.h"
#include "app/developpanel.h"
#include "app/photo.h"
#include "common.h"
#include "core/codecs.h"
#include "core/threading.h"
#include "develop/colourchain.h"
#include "develop/render.h"
#include "engine/looks.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QSlider>
#include <QTemporaryDir>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
void settle()
{
    TThreadPool::WaitForDone();
    QCoreApplication::processEvents();
}

// Milliseconds of one call.
double timed(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e6;
}

// The window's save of the full-resolution photo, as the window makes it (the photo's Render,
// then the file).
double save(const QImage &pixels, const TRecipe &recipe, const TLookData &look, const QString &to)
{
    TPhoto photo;
    auto picture = std::make_unique<TBitmap>();
    picture->SetImage(pixels);
    photo.SetPicture(std::move(picture));
    photo.SetEdit(recipe);
    return timed([&] {
        TApplyOutcome outcome = TApplyOutcome::Applied;
        photo.Render(look, recipe.Strength, &outcome)->SaveToFile(to);
    });
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    BitmapCodecs::Configure();
    QTemporaryDir dir;
    const QString jpeg = dir.filePath("photo.jpg");
    {
        QImageWriter writer(jpeg, "jpeg");
        writer.setQuality(92);
        writer.write(photoLike(6000, 4000));
    }

    // ---- the window: a drag of a slider, and undo ----
    auto form = std::make_unique<TForm1>();
    Form1 = form.get();
    form->DoCreate();
    form->Show();
    form->OpenPicture(jpeg);
    form->chrome->SetIsChecked(true);
    settle();
    form->OpenDevelop();
    settle();
    QWidget *view = form->ImageFrame()->Widget();
    std::vector<double> frames;
    QString each;
    for (const char *caption : {"Exposure", "Contrast", "Temperature", "Saturation"}) {
        QSlider *slider = form->DevelopPanel()->Slider(QString::fromLatin1(caption));
        slider->setSliderDown(true);
        std::vector<double> these;
        for (int i = 1; i <= 15; ++i)
            these.push_back(timed([&] {
                slider->setValue(slider->minimum() / 3 + i * (slider->maximum() / 45));
                view->repaint();
            }));
        slider->setSliderDown(false);
        settle();
        frames.insert(frames.end(), these.begin(), these.end());
        each += QString(" %1 %2").arg(caption).arg(median(these), 0, 'f', 1);
    }
    std::vector<double> undos;
    for (int i = 0; i < 4; ++i) {
        undos.push_back(timed([&] {
            form->UndoEdit();
            view->repaint();
        }));
        settle();
    }
    // Noise reduction, which reads each pixel's neighbours, dragged the same way.
    std::vector<double> denoiseFrames;
    {
        QSlider *slider = form->DevelopPanel()->Slider(QStringLiteral("Noise"));
        slider->setSliderDown(true);
        for (int i = 1; i <= 15; ++i)
            denoiseFrames.push_back(timed([&] {
                slider->setValue(20 + i * 4);
                view->repaint();
            }));
        slider->setSliderDown(false);
        settle();
    }
    const QSize working = form->WorkingCopy()->Image().size();
    form.reset();

    // ---- the save: the edit and a look against the look alone ----
    const QImage pixels = BitmapCodecs::Decode(jpeg);
    TLookData look;
    look.Hald = LoadLookupImage(*FindLook(QStringLiteral("chrome")));
    TRecipe plain;
    plain.Look = QStringLiteral("chrome");
    TRecipe edited = plain;
    edited.Exposure = 0.4;
    edited.Temperature = 15;
    edited.Tint = -5;
    edited.Contrast = 20;
    edited.Saturation = 15;
    TRecipe tones = edited; // the same without saturation: per-channel alone
    tones.Saturation = 0;
    TRecipe straightened = plain;
    straightened.Straighten = 3;
    std::vector<double> plainSaves, editedSaves, toneSaves, straightSaves;
    for (int i = 0; i < 5; ++i) {
        plainSaves.push_back(save(pixels, plain, look, dir.filePath("plain.jpg")));
        editedSaves.push_back(save(pixels, edited, look, dir.filePath("edited.jpg")));
        toneSaves.push_back(save(pixels, tones, look, dir.filePath("tones.jpg")));
        straightSaves.push_back(save(pixels, straightened, look, dir.filePath("straight.jpg")));
    }

    std::printf("slider to view: median %.1f ms over %zu values (working copy %d x %d of a 24 MP "
                "JPEG, chrome chosen); undo %.1f ms\n",
                median(frames), frames.size(), working.width(), working.height(), median(undos));
    std::printf("slider to view by slider (ms):%s\n", qPrintable(each));
    std::printf("24 MP JPEG save with chrome: %.0f ms; with exposure, white balance, contrast and "
                "saturation %.0f ms; without saturation %.0f ms; straightened 3° %.0f ms "
                "(medians of 5 in turns)\n",
                median(plainSaves), median(editedSaves), median(toneSaves), median(straightSaves));
    std::printf("adjust_frame_ms: %.1f\n", median(frames));
    std::printf("undo_ms: %.1f\n", median(undos));
    std::printf("denoise_frame_ms: %.1f\n", median(denoiseFrames));
    std::printf("develop_save_vs_look_save: %.2f\n", median(editedSaves) / median(plainSaves));
    std::printf("tone_save_vs_look_save: %.2f\n", median(toneSaves) / median(plainSaves));
    std::printf("straighten_save_vs_plain: %.2f\n", median(straightSaves) / median(plainSaves));
    return 0;
}
