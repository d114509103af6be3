/*
 * Builds the window that lists the look folders above a grid of tiles, and passes its buttons'
 * clicks on to whoever set its callbacks. The window holds no folder or look data: SetFolders
 * fills the list, and a row number in it is the folder index given to OnRemoveFolder. Typing is
 * handled in the grid, which reports the filter back so that the label above it can show it. The
 * grid's other callbacks are left unset here and are reached through Grid().
 */
#include "ui/librarywindow.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TLibraryWindow::TLibraryWindow(QWidget *parent)
    : QWidget(parent, Qt::Window), m_grid(new TTileGrid(this)), m_folders(new QListWidget(this)),
      m_add(new QPushButton(QStringLiteral("Add folder…"), this)),
      m_remove(new QPushButton(QStringLiteral("Remove folder"), this)),
      m_export(new QPushButton(QStringLiteral("Export look…"), this)),
      m_learn(new QPushButton(QStringLiteral("Learn look from an example…"), this)),
      m_filter(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Looks"));
    m_folders->setMaximumHeight(76);
    // Click focus keeps the list and the buttons out of the Tab order, so Tab does not take the
    // typing away from the grid.
    m_folders->setFocusPolicy(Qt::ClickFocus);
    m_folders->setToolTip(QStringLiteral("The folders whose looks are shown, with their "
                                         "sub-folders (.cube files and Hald images)"));
    m_add->setFocusPolicy(Qt::ClickFocus);
    m_remove->setFocusPolicy(Qt::ClickFocus);
    m_export->setFocusPolicy(Qt::ClickFocus);
    m_learn->setFocusPolicy(Qt::ClickFocus);
    m_learn->setToolTip(QStringLiteral("Choose the open photo as edited elsewhere: that look "
                                       "becomes your look (Ctrl+Shift+L)"));
    m_export->setToolTip(QStringLiteral("The chosen look at its strength as a .cube file or a "
                                        "16-bit Hald image, for other programs (Ctrl+Shift+X)"));
    m_filter->setText(QStringLiteral("Type to find a look by name; Enter chooses it, Esc "
                                     "closes this window."));
    // Folded to the window's width: beside the main window on a laptop's screen it is narrow.
    m_filter->setWordWrap(true);
    auto *buttons = new QVBoxLayout;
    buttons->addWidget(m_add);
    buttons->addWidget(m_remove);
    buttons->addWidget(m_export);
    buttons->addWidget(m_learn);
    buttons->addStretch();
    auto *top = new QHBoxLayout;
    top->addWidget(m_folders, 1);
    top->addLayout(buttons);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_filter);
    layout->addWidget(m_grid, 1);
    // Each callback is looked up at the click, so it may be set after construction; an unset one
    // makes the button do nothing.
    QObject::connect(m_add, &QPushButton::clicked, this, [this] {
        if (OnAddFolder)
            OnAddFolder();
    });
    QObject::connect(m_export, &QPushButton::clicked, this, [this] {
        if (OnExportLook)
            OnExportLook();
    });
    QObject::connect(m_learn, &QPushButton::clicked, this, [this] {
        if (OnLearnLook)
            OnLearnLook();
    });
    // The button can be enabled with no row current, so -1 is stopped here and never reaches the
    // callback.
    QObject::connect(m_remove, &QPushButton::clicked, this, [this] {
        if (OnRemoveFolder && SelectedFolder() >= 0)
            OnRemoveFolder(SelectedFolder());
    });
    // This takes the grid's single OnFilterChanged slot; assigning another function to it would
    // stop the label following the filter.
    m_grid->OnFilterChanged = [this](const QString &text) {
        m_filter->setText(
            text.isEmpty()
                ? QStringLiteral("Type to find a look by name; Enter chooses it, "
                                 "Esc closes this window.")
                : QStringLiteral("Looks whose name has “%1” (Backspace to widen)").arg(text));
    };
}

// Rows are added in the order of `folders` and must stay so, since a row number is used as the
// folder's index. Clearing first also drops the old selection.
void TLibraryWindow::SetFolders(const QStringList &folders, const QList<bool> &missing)
{
    m_folders->clear();
    for (int i = 0; i < folders.size(); ++i) {
        auto *item = new QListWidgetItem(folders[i], m_folders);
        // value() gives false past the end, so a `missing` shorter than `folders` leaves the rest
        // as present.
        if (missing.value(i)) {
            item->setText(folders[i] + QStringLiteral("  (missing)"));
            item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
            item->setToolTip(QStringLiteral("%1 is not there any more").arg(folders[i]));
        }
    }
    m_remove->setEnabled(!folders.isEmpty());
}

int TLibraryWindow::SelectedFolder() const
{
    return m_folders->currentRow();
}

void TLibraryWindow::closeEvent(QCloseEvent *event)
{
    // Called before the base class handles the event, while the window has not yet been hidden by
    // this close.
    if (OnClosed)
        OnClosed();
    QWidget::closeEvent(event);
}
