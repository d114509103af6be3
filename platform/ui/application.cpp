#include "ui/application.h"

#include "core/bitmap.h"
#include "core/threading.h"
#include "ui/controls.h"
#include "ui/dialogs.h"

#include <QThreadPool>

namespace
{
TApplication *g_app = nullptr;
}

TApplication *Application()
{
    return g_app;
}

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    g_app = this;
}

TApplication::~TApplication()
{
    g_app = nullptr;
}

void TApplication::Initialize()
{
    setApplicationName(QStringLiteral("lutlook"));
    BitmapCodecs::Configure();
    // A save interrupted by SIGTERM or SIGHUP (a session ending) leaves no temporary file.
    FileWriter::RemoveTemporariesOnInterrupt();
    // Failures are shown from the start, not only once some dialog has been opened.
    Dialogs::Current();
}

void TApplication::AfterCreate()
{
    try {
        m_mainForm->DoCreate();
    } catch (const std::exception &e) {
        ShowException(e);
        Terminated = true;
    }
}

int TApplication::Run()
{
    if (!m_mainForm)
        return 1;
    int code = 1;
    if (!Terminated) {
        Dialogs::SetParentWindow(m_mainForm->Window());
        m_mainForm->Show();
        code = exec();
    }
    m_mainForm.reset();
    // Background work may still hold pictures; let it end and drop its queued steps.
    TThreadPool::WaitForDone();
    sendPostedEvents();
    return code;
}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        ShowException(e);
    } catch (...) {
        Dialogs::Current().ShowError(QStringLiteral("Unknown error"));
    }
    return false;
}

void TApplication::ShowException(const std::exception &e)
{
    Dialogs::Current().ShowError(ExceptionMessage(e));
}
