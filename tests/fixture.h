#pragma once
// The real main window, created as the program creates it, with dialogs answered by the test.

#include "app/Unit1.h"
#include "core/threading.h"
#include "ui/dialogs.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>

// Reaches the form's private view state where a test must set up a situation directly.
struct TForm1TestAccess {
    TForm1 &f;
    float &scale() { return f.m_view->FCurrentScale; }
    float &offsetX() { return f.m_view->FCurrentOffsetX; }
    float &offsetY() { return f.m_view->FCurrentOffsetY; }
    std::int32_t &rotation() { return f.m_view->FRotationAngle; }
    std::unique_ptr<TBitmap> &img() { return f.m_photo.PictureSlot(); }
    std::unique_ptr<TBitmap> &smimg() { return f.m_photo.WorkingCopySlot(); }
    TFormState &state() { return f.m_state; }
    TPhotoAhead &ahead() { return f.m_ahead; }
    void updateControls() { f.UpdateControls(); }
};

struct FormFixture {
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<TForm1> form;

    // Settings are this test process's own (test binaries run side by side), emptied at each
    // start unless a test asks to keep them (to see what a second run remembers).
    explicit FormFixture(bool freshSettings = true)
    {
        static QTemporaryDir settings;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        // So is the data folder (the photos' last edits): never the user's, never another
        // test process's.
        qputenv("XDG_DATA_HOME", QFile::encodeName(settings.filePath(QStringLiteral("data"))));
        if (freshSettings)
            QSettings(QStringLiteral("lutlook"), QStringLiteral("lutlook")).clear();
        Dialogs::Install(dialogs);
        form = std::make_unique<TForm1>();
        Form1 = form.get();
        form->DoCreate();
        // The thumbnails of the sample are made on the pool: done before a test sets a hook.
        TThreadPool::WaitForDone();
    }
    ~FormFixture()
    {
        form.reset();
        Dialogs::Install(nullptr);
    }
    TForm1 *operator->() const { return form.get(); }

    // Opens a picture through the window's real path: written to a PNG file, then opened.
    void open(const QImage &picture)
    {
        const QString path = m_files.filePath(QStringLiteral("picture%1.png").arg(++m_opened));
        QVERIFY(picture.save(path, "PNG"));
        form->OpenPicture(path);
        TThreadPool::WaitForDone(); // its thumbnails, as above
    }
    TForm1TestAccess access() const { return {*form}; }

    // Lets background jobs finish and their steps run on this thread.
    void settle() const
    {
        for (int i = 0; i < 3; ++i) {
            TThreadPool::WaitForDone();
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

private:
    QTemporaryDir m_files;
    int m_opened = 0;
};

inline QImage solidImage(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

inline std::unique_ptr<TBitmap> bitmapOf(const QImage &image)
{
    auto b = std::make_unique<TBitmap>();
    b->SetImage(image);
    return b;
}
