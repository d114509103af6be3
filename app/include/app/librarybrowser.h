#pragma once
// The look library as the window uses it: every look in the user's folders on the current
// photo at once, as tiles made in the background (those on screen first) from one small copy
// of the working picture; the pointer or the keys over a tile preview that look in the main
// view, Enter or a click chooses it, Esc goes back to the chosen look and closes. Folders and
// favourites are remembered.

#include "app/jobs.h"
#include "app/viewcolours.h"

#include "library/lookcache.h"
#include "library/looklibrary.h"
#include "ui/librarywindow.h"

#include <QImage>
#include <QPointer>

#include <functional>
#include <memory>

class QFileSystemWatcher;
class QWidget;

class TLibraryBrowser
{
public:
    struct Hooks {
        std::function<void(const TLookData &look)> Preview; // show it in the main view
        std::function<void()> EndPreview;                   // the main view's own look again
        std::function<void(const QString &file)> Choose;    // make it the chosen look
        std::function<QString()> Chosen;  // the chosen look's file, when it is an own look
        std::function<void()> ExportLook; // the chosen look written for other programs
        std::function<void()> LearnLook;  // a look learned from the photo and its edited one
    };
    static const QString FavouritesGroup;

    TLibraryBrowser(QWidget *parent, Hooks hooks);
    ~TLibraryBrowser();

    // Shows the window (its tiles made when the photo changed since).
    void Open();
    bool IsOpen() const;
    // The photo's working picture and the screen's colours: the tiles follow them.
    void SetPhoto(const QImage &working, const TViewColours::Conversion &colours);

    QStringList Folders() const { return m_folders; }
    void AddFolder(const QString &folder);
    void RemoveFolder(const QString &folder);
    bool IsFavourite(const QString &file) const { return m_favourites.contains(file); }
    void ToggleFavourite(const QString &file);

    // What the grid shows, item by item: the look (favourites first, then by group).
    const QList<TLibraryLook> &Items() const { return m_items; }
    TLibraryWindow *Window() const { return m_window; }
    // Tiles made for the current photo, and whether every one is.
    int TilesMade() const { return m_made; }
    std::function<void()> OnTilesMade; // after each tile (benchmarks, tests)

private:
    void ensureWindow();
    // The folders read again in the background; then shown (the chosen look highlighted, if
    // asked), and the tiles made again where asked or where the looks changed.
    void rescan(bool highlightChosen, bool remake);
    void scanned(const QList<bool> &missing, const QList<TLibraryLook> &found);
    void foldersChanged(); // remembered, scanned again, tiles remade
    void showItems();
    void makeTiles();
    void prioritise();
    void show(int item); // the look shown in the view: a tile's, or the chosen one
    void endPreview();
    void star(int item);
    void chooseItem(int item);
    void cancel();
    void remember();

    struct Queue; // which tile a worker makes next: those on screen first
    QWidget *m_parent;
    Hooks m_hooks;
    QPointer<TLibraryWindow> m_window; // a child of the main window, gone with it
    QFileSystemWatcher *m_watcher = nullptr;
    QStringList m_folders;
    QStringList m_favourites;
    QList<TLibraryLook> m_looks;   // found in the folders
    QList<TLibraryLook> m_items;   // as the grid shows them
    QList<int> m_itemLook;         // the look of each item
    std::vector<QImage> m_tiles;   // per look, once made
    std::vector<QString> m_errors; // per look: why it cannot be read
    QImage m_working, m_small;
    TViewColours::Conversion m_colours;
    std::shared_ptr<Queue> m_queue;
    std::shared_ptr<std::function<void()>> m_worker; // makes one tile, then queues itself
    std::int32_t m_generation = 0;
    std::int32_t m_scan = 0; // the latest reading of the folders
    int m_made = 0;
    bool m_stale = true; // the tiles are not those of the current photo
    bool m_previewing = false;
    bool m_highlightChosen = false; // the grid's highlight goes to the chosen look
    bool m_starsMoved = false;      // favourites changed: the grid is to be laid out again
    TJobs m_jobs;                   // last: gone first, after its tile jobs have ended
};
