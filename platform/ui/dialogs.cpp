/*
 * Puts messages, questions and file choices to the user through one replaceable service. The free
 * functions and the open and save wrappers all go through Dialogs::Current(), whose first use
 * creates the Qt service and hooks up failure reporting. Install swaps the service and returns the
 * former one, so scripted answers can stand in for a user. Filters are strings of names and
 * patterns split by '|', numbered from 1, and are translated into Qt's form on the way to the
 * dialog.
 */
#include "ui/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <cstdio>

namespace
{
// Turns null when the window is destroyed, so a later dialog opens without a parent instead of
// using a dangling pointer.
QPointer<QWidget> g_parent;

class QtDialogs : public IDialogService
{
public:
    void ShowMessage(const QString &text) override
    {
        QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text,
                        QMessageBox::Ok, Dialogs::ParentWindow());
        box.exec();
    }
    void ShowError(const QString &text) override
    {
        // Test seam (set only by the tests through the environment): the box's text on
        // standard output, then the program ends, as no one is there to close the box.
        if (qEnvironmentVariableIsSet("LUTLOOK_TEST_REPORT_AND_QUIT")) {
            std::printf("shown: %s\n", qPrintable(text));
            std::fflush(stdout);
            QCoreApplication::exit(3);
            return;
        }
        QMessageBox::critical(Dialogs::ParentWindow(), QCoreApplication::applicationName(), text);
    }
    int Ask(const QString &text, const QStringList &answers) override
    {
        QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), text,
                        QMessageBox::NoButton, Dialogs::ParentWindow());
        QList<QAbstractButton *> buttons;
        for (const QString &answer : answers)
            buttons << box.addButton(answer, QMessageBox::AcceptRole);
        // The first answer is the default and the last is what Escape or closing the box means, so
        // callers should put the one that changes nothing last.
        if (!buttons.isEmpty()) {
            box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
            box.setEscapeButton(buttons.last());
        }
        box.exec();
        const qsizetype chosen = buttons.indexOf(box.clickedButton());
        // An empty answer list gives -1: Qt then shows a button of its own, which is not in the
        // list.
        return chosen >= 0 ? int(chosen) : int(answers.size()) - 1;
    }
    FileDialogAnswer ExecuteFileDialog(const FileDialogRequest &request) override
    {
        QFileDialog dialog(Dialogs::ParentWindow(), request.Title);
        const QStringList filters = Dialogs::QtNameFilters(request.Filter);
        dialog.setNameFilters(filters);
        // FilterIndex counts from 1; a value out of range leaves the dialog's own selection.
        if (request.FilterIndex >= 1 && request.FilterIndex <= filters.size())
            dialog.selectNameFilter(filters.at(request.FilterIndex - 1));
        dialog.setAcceptMode(request.Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(request.Folder ? QFileDialog::Directory
                           : request.Save ? QFileDialog::AnyFile
                                          : QFileDialog::ExistingFile);
        if (request.Folder)
            dialog.setOption(QFileDialog::ShowDirsOnly);
        if (!request.InitialDir.isEmpty())
            dialog.setDirectory(request.InitialDir);
        if (!request.InitialName.isEmpty())
            dialog.selectFile(request.InitialName);
        // Choices are check boxes under the dialog's own fields (Qt's dialog: the desktop's
        // native one has no room for them).
        QList<QCheckBox *> boxes;
        if (!request.Choices.isEmpty()) {
            dialog.setOption(QFileDialog::DontUseNativeDialog);
            // Without a grid layout no boxes are made and the answer's list stays empty;
            // TSaveDialog::Execute fills it up.
            if (auto *grid = qobject_cast<QGridLayout *>(dialog.layout()))
                for (const QString &choice : request.Choices) {
                    boxes << new QCheckBox(choice, &dialog);
                    // rowCount() grows with each box, so each gets a new row at the bottom; the
                    // span of -1 reaches to the right edge.
                    grid->addWidget(boxes.last(), grid->rowCount(), 0, 1, -1);
                }
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        QList<bool> chosen;
        for (const QCheckBox *box : boxes)
            chosen << box->isChecked();
        // Back to counting from 1. A selected filter that is not in the list gives -1 + 1 = 0, for
        // which FilterExtension returns nothing.
        return {true, dialog.selectedFiles().constFirst(),
                int(filters.indexOf(dialog.selectedNameFilter())) + 1, chosen};
    }
};

void showError(const QString &text)
{
    Dialogs::Current().ShowError(text);
}

std::shared_ptr<IDialogService> &current()
{
    // Failures that leave a handler are shown in an error box from now on.
    static const bool reporting = (SetFailureReporter(showError), true);
    // The comma expression above registers the reporter once, before the service is first handed
    // out. The service is returned by reference so that Install can replace it in place.
    Q_UNUSED(reporting);
    static std::shared_ptr<IDialogService> service = std::make_shared<QtDialogs>();
    return service;
}

QStringList patternsOf(const QString &patterns)
{
    // Both letter cases are listed because file systems may tell them apart: "*.jpg;*.png" becomes
    // *.jpg, *.JPG, *.jpeg, *.JPEG, *.png and *.PNG. A pattern without letters such as "*.*" would
    // come out twice, hence removeDuplicates.
    QStringList out;
    for (const QString &p : patterns.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // A type's other usual ending is shown with it.
        const QStringList variants =
            p.compare(QLatin1String("*.jpg"), Qt::CaseInsensitive) == 0
                ? QStringList{QStringLiteral("*.jpg"), QStringLiteral("*.jpeg")}
            : p.compare(QLatin1String("*.tif"), Qt::CaseInsensitive) == 0
                ? QStringList{QStringLiteral("*.tif"), QStringLiteral("*.tiff")}
                : QStringList{p.toLower()};
        for (const QString &v : variants)
            out << v << v.toUpper();
    }
    out.removeDuplicates();
    return out;
}
} // namespace

IDialogService &Dialogs::Current()
{
    return *current();
}

std::shared_ptr<IDialogService> Dialogs::Install(std::shared_ptr<IDialogService> service)
{
    // This copy keeps the former service alive for the caller, who can pass it back to Install
    // later. A null service brings back the Qt dialogs.
    auto previous = current();
    current() = service ? std::move(service) : std::make_shared<QtDialogs>();
    return previous;
}

void Dialogs::SetParentWindow(QWidget *window)
{
    g_parent = window;
}

QWidget *Dialogs::ParentWindow()
{
    // An active window goes first, so a box raised while another dialog is open belongs to that
    // dialog and not to the main window behind it.
    if (QWidget *active = QApplication::activeWindow(); active && active->isVisible())
        return active;
    return g_parent;
}

QStringList Dialogs::QtNameFilters(const QString &filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList out;
    // "Images|*.png|All|*.*" gives "Images (*.png *.PNG)" and "All (*.*)"; a last name without
    // patterns is dropped. Passing both values to one arg call keeps a "%2" within a name from
    // being filled in.
    for (int i = 0; i + 1 < parts.size(); i += 2)
        out << QStringLiteral("%1 (%2)").arg(parts[i], patternsOf(parts[i + 1]).join(' '));
    return out;
}

QString Dialogs::FilterExtension(const QString &filter, int index)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Patterns stand at the odd places: index 1 reads part 1, index 2 reads part 3.
    const int at = (index - 1) * 2 + 1;
    if (index < 1 || at >= parts.size())
        return {};
    const QStringList patterns = parts[at].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    // An extension is returned where the filter leaves no choice: "*.png" gives "png", while
    // "*.jpg;*.png" and "*.*" give nothing.
    if (patterns.size() != 1 || !patterns[0].startsWith(QLatin1String("*.")))
        return {};
    const QString ext = patterns[0].mid(2);
    return ext.contains(QLatin1Char('*')) || ext.contains(QLatin1Char('?')) ? QString() : ext;
}

void ShowMessage(const QString &text)
{
    Dialogs::Current().ShowMessage(text);
}

int Ask(const QString &text, const QStringList &answers)
{
    return Dialogs::Current().Ask(text, answers);
}

void TDialogService::ShowMessage(const QString &text)
{
    Dialogs::Current().ShowMessage(text);
}

bool TOpenDialog::Execute()
{
    // The values follow the field order of FileDialogRequest: first filter, no default extension,
    // not saving, no choices and no suggested name. FileName keeps its old value when the user
    // cancels.
    const FileDialogAnswer answer =
        Dialogs::Current().ExecuteFileDialog({Title, Filter, 1, {}, false, InitialDir, {}, {}});
    if (!answer.Accepted)
        return false;
    FileName = answer.FileName;
    return true;
}

QString ChooseFolder(const QString &title, const QString &initialDir)
{
    FileDialogRequest request;
    request.Title = title;
    request.InitialDir = initialDir;
    request.Folder = true;
    const FileDialogAnswer answer = Dialogs::Current().ExecuteFileDialog(request);
    return answer.Accepted ? answer.FileName : QString();
}

bool TSaveDialog::Execute()
{
    const FileDialogAnswer answer = Dialogs::Current().ExecuteFileDialog(
        {Title, Filter, FilterIndex, DefaultExt, true, InitialDir, Choices, FileName});
    if (!answer.Accepted || answer.FileName.isEmpty())
        return false;
    FilterIndex = answer.FilterIndex;
    Chosen = answer.Chosen;
    // Filled up with false so that callers can index Chosen by the position in Choices, whatever
    // the service returned.
    while (Chosen.size() < Choices.size())
        Chosen << false;
    FileName = answer.FileName;
    // A name that already has a suffix stays as typed. Otherwise the chosen filter decides and
    // DefaultExt is the fallback: "look" with "*.png" becomes "look.png".
    if (QFileInfo(FileName).suffix().isEmpty()) {
        QString ext = Dialogs::FilterExtension(Filter, FilterIndex);
        if (ext.isEmpty())
            ext = DefaultExt;
        if (!ext.isEmpty())
            FileName += QLatin1Char('.') + ext;
    }
    return true;
}

FileDialogAnswer ScriptedDialogs::ExecuteFileDialog(const FileDialogRequest &request)
{
    // Requests are recorded even when no answer is left; the caller then gets the same empty
    // answer as from a cancelled dialog. Answers are used up in order, one for each call.
    Requests << request;
    if (Answers.isEmpty())
        return {};
    return Answers.takeFirst();
}
