#pragma once
// The look library's window: the folders it shows (add, remove; a vanished one is marked
// missing), the filter being typed, and the grid of tiles.

#include "ui/tilegrid.h"

#include <QWidget>

#include <functional>

class QLabel;
class QListWidget;
class QPushButton;

class TLibraryWindow : public QWidget
{
public:
    explicit TLibraryWindow(QWidget *parent);
    TTileGrid *Grid() const { return m_grid; }
    void SetFolders(const QStringList &folders, const QList<bool> &missing);
    // The folder selected in the list, or -1.
    int SelectedFolder() const;

    std::function<void()> OnAddFolder;
    std::function<void(int folder)> OnRemoveFolder;
    std::function<void()> OnExportLook; // the chosen look, for other programs
    std::function<void()> OnLearnLook;  // a look learned from an example
    std::function<void()> OnClosed;     // the window closed by the user (or Esc)

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    TTileGrid *m_grid;
    QListWidget *m_folders;
    QPushButton *m_add, *m_remove, *m_export, *m_learn;
    QLabel *m_filter;
};
