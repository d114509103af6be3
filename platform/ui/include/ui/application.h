#pragma once
// The application object: start-up, the main form, the event loop and the default handling
// of failures (a failure that leaves an event handler is shown and the program goes on).

#include "core/types.h"

#include <QApplication>

#include <memory>

class TForm;

enum class TScreenOrientation { Portrait, Landscape, InvertedPortrait, InvertedLandscape };

struct TFormFactor {
    // Kept for the program's settings: a desktop window is never turned with its screen.
    QList<TScreenOrientation> Orientations;
};

class TApplication : public QApplication
{
public:
    TApplication(int &argc, char **argv);
    ~TApplication() override;

    void Initialize();
    // Creates the form: its constructor makes the designed controls, `form` is set, then its
    // OnCreate runs. A failure there is shown and the program ends.
    template <typename T> void CreateForm(T *&form)
    {
        auto owned = std::make_unique<T>();
        form = owned.get();
        m_mainForm = std::move(owned);
        AfterCreate();
    }
    // Shows the main form and handles events until its window closes; then the form is
    // destroyed. Returns the exit code.
    int Run();

    bool notify(QObject *receiver, QEvent *event) override;
    static void ShowException(const std::exception &e);

    TFormFactor FormFactor;
    bool Terminated = false;

private:
    void AfterCreate();
    std::unique_ptr<TForm> m_mainForm;
};

TApplication *Application();
