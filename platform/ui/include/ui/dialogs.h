#pragma once
// Message boxes and file dialogs behind one small interface, so that tests can answer them.

#include "core/types.h"

#include <QStringList>

#include <memory>

class QWidget;

struct FileDialogRequest {
    QString Title;
    QString Filter; // "Name|*.a;*.b|Other|*.c"
    int FilterIndex = 1;
    QString DefaultExt;
    bool Save = false;
    QString InitialDir;  // where the dialog opens; the platform's choice when empty
    QStringList Choices; // check boxes under a save dialog's name, all off at first
    QString InitialName; // the name a save dialog offers at first (in InitialDir)
    bool Folder = false; // a folder is chosen, not a file
};

struct FileDialogAnswer {
    bool Accepted = false;
    QString FileName;
    int FilterIndex = 1; // the entry the user left selected
    QList<bool> Chosen;  // the state of each of the request's Choices
};

class IDialogService
{
public:
    virtual ~IDialogService() = default;
    virtual void ShowMessage(const QString &text) = 0;
    virtual void ShowError(const QString &text) = 0;
    virtual FileDialogAnswer ExecuteFileDialog(const FileDialogRequest &request) = 0;
    // A question with its answers as buttons (the last one Escape's): the index of the one
    // chosen.
    virtual int Ask(const QString &text, const QStringList &answers) = 0;
};

namespace Dialogs
{
IDialogService &Current();
// Replaces the service (tests); returns the previous one.
std::shared_ptr<IDialogService> Install(std::shared_ptr<IDialogService> service);
void SetParentWindow(QWidget *window);
// What a dialog opens over: the window it was started from (the active one, the look
// library's say), else the main window.
QWidget *ParentWindow();
// "Name|*.a;*.b|Other|*.c" as Qt name filters: "Name (*.a *.b)", ... Listing is
// case-insensitive and *.jpg also lists *.jpeg.
QStringList QtNameFilters(const QString &filter);
// The extension of filter entry `index` (from 1), or an empty string.
QString FilterExtension(const QString &filter, int index);
} // namespace Dialogs

void ShowMessage(const QString &text);
// Dialogs::Current().Ask(text, answers).
int Ask(const QString &text, const QStringList &answers);

namespace TDialogService
{
void ShowMessage(const QString &text);
} // namespace TDialogService

class TOpenDialog
{
public:
    QString Filter;
    QString FileName;
    QString Title;
    QString InitialDir;
    bool Execute();
};

// Chooses a folder; empty when cancelled.
QString ChooseFolder(const QString &title, const QString &initialDir);

class TSaveDialog
{
public:
    QString Title;
    QString Filter;
    QString DefaultExt;
    int FilterIndex = 1;
    QString InitialDir;
    // The name offered at first (set before Execute); the name chosen (after).
    QString FileName;
    // Check boxes offered with the name (off at first), and what the user left them at.
    QStringList Choices;
    QList<bool> Chosen;
    // A name typed without extension gets the selected entry's extension, else DefaultExt.
    bool Execute();
};

// Dialogs answered by a script: the messages shown are recorded, the file dialogs answered
// in turn from a queue (an empty queue answers "cancel").
class ScriptedDialogs : public IDialogService
{
public:
    void ShowMessage(const QString &text) override { Messages << text; }
    void ShowError(const QString &text) override { Errors << text; }
    FileDialogAnswer ExecuteFileDialog(const FileDialogRequest &request) override;
    void Answer(const QString &fileName, int filterIndex = 1, QList<bool> chosen = {})
    {
        Answers.push_back({true, fileName, filterIndex, std::move(chosen)});
    }
    void Cancel() { Answers.push_back({}); }
    // Questions are answered in turn from Replies (an empty queue: the last answer).
    int Ask(const QString &text, const QStringList &answers) override
    {
        Questions << text;
        return Replies.isEmpty() ? int(answers.size()) - 1 : Replies.takeFirst();
    }

    QStringList Messages;
    QStringList Errors;
    QList<FileDialogRequest> Requests;
    QList<FileDialogAnswer> Answers;
    QStringList Questions;
    QList<int> Replies;
};
