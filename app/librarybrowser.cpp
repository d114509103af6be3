/*
 * Reads the look folders on the pool, lays the looks out as grid items and has pool workers render
 * a tile per look, delivered to the grid on the UI thread. Opening or a folder change leads
 * through rescan, scanned and showItems to makeTiles, which then runs only when asked or when the
 * tiles are stale. Item numbers are places in the grid and look numbers places in m_looks;
 * m_itemLook joins the two, as a favourite has two items. Workers get copies, the locked queue and
 * m_jobs.
 */
#include "app/librarybrowser.h"

#include "core/settings.h"
#include "core/threading.h"
#include "library/looktiles.h"
#include "ui/dialogs.h"
#include "ui/librarywindow.h"
#include "ui/placement.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QWidget>

#include <atomic>
#include <mutex>

const QString TLibraryBrowser::FavouritesGroup = QStringLiteral("★ favourites");

namespace
{
const QSize TileBox(160, 107);

// Reads a list stored as one string, one entry to a line. Empty parts are skipped, so an empty
// setting gives an empty list, not a list of one empty path.
QStringList remembered(const QString &key)
{
    return Settings::Value(key).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
} // namespace

// The looks whose tiles are still to make, in the order to make them; workers take from it.
struct TLibraryBrowser::Queue {
    std::mutex Mutex;
    std::vector<int> Order;
    // Indexed by look, not by place in Order, so that a new order cannot hand out a look a second
    // time.
    std::vector<char> Taken;
    std::atomic<bool> Cancelled{false};
    // Searches from the front each time, so a new order counts from the very next tile. With Order
    // 4, 0, 1 and look 4 taken it returns 0; with nothing left, -1, which ends the worker.
    int Next()
    {
        std::lock_guard lock(Mutex);
        for (int look : Order)
            if (!Taken[std::size_t(look)]) {
                Taken[std::size_t(look)] = 1;
                return look;
            }
        return -1;
    }
    void SetOrder(std::vector<int> order)
    {
        std::lock_guard lock(Mutex);
        Order = std::move(order);
    }
};

TLibraryBrowser::TLibraryBrowser(QWidget *parent, Hooks hooks)
    : m_parent(parent), m_hooks(std::move(hooks)),
      m_folders(remembered(QStringLiteral("lookLibraryFolders"))),
      m_favourites(remembered(QStringLiteral("favouriteLooks")))
{
}

TLibraryBrowser::~TLibraryBrowser()
{
    if (m_queue)
        m_queue->Cancelled = true; // the workers stop at their next tile
    // Deleted while the members its callbacks use still exist; if the parent has already destroyed
    // the window, the pointer is null and this does nothing. m_jobs then waits for the jobs still
    // running.
    delete m_window.data();
}

void TLibraryBrowser::ensureWindow()
{
    if (m_window)
        return;
    m_window = new TLibraryWindow(m_parent);
    m_watcher = new QFileSystemWatcher(m_window);
    QObject::connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_window,
                     [this] { foldersChanged(); });
    TTileGrid *grid = m_window->Grid();
    grid->SetTileSize(TileBox);
    grid->OnShown = [this](int item) { show(item); };
    grid->OnActivate = [this](int item) { chooseItem(item); };
    grid->OnCancel = [this] { cancel(); };
    grid->OnStar = [this](int item) { star(item); };
    // A star given or taken under the pointer moves the tiles only once the pointer has left.
    grid->OnPointerLeft = [this] {
        if (m_starsMoved)
            showItems();
    };
    grid->OnVisibleChanged = [this] { prioritise(); };
    m_window->OnAddFolder = [this] {
        const QString folder = ChooseFolder(QStringLiteral("Add a folder of looks"),
                                            Settings::Value(QStringLiteral("lookFolder")));
        if (!folder.isEmpty())
            AddFolder(folder);
    };
    m_window->OnRemoveFolder = [this](int folder) { RemoveFolder(m_folders.value(folder)); };
    m_window->OnLearnLook = [this] {
        if (m_hooks.LearnLook)
            m_hooks.LearnLook();
    };
    m_window->OnExportLook = [this] {
        if (m_hooks.ExportLook)
            m_hooks.ExportLook();
    };
    m_window->OnClosed = [this] { endPreview(); };
}

void TLibraryBrowser::Open()
{
    ensureWindow();
    // Nothing is highlighted but the chosen look, if it is one of the library's: the view
    // shows the chosen look until the pointer or the keys show another.
    rescan(true, false);
    // Beside the main window, whose view shows the look under the pointer; wholly on screen.
    if (!m_window->isVisible())
        Placement::ShowBeside(m_window, m_parent, QStringLiteral("lookLibrarySize"),
                              QSize(900, 640));
    m_window->raise();
    m_window->activateWindow();
    m_window->Grid()->setFocus();
}

bool TLibraryBrowser::IsOpen() const
{
    return m_window && m_window->isVisible();
}

void TLibraryBrowser::SetPhoto(const QImage &working, const TViewColours::Conversion &colours)
{
    // The cache key tells pictures apart without comparing pixels; the same picture and colours
    // keep their tiles. While the window is closed the tiles are only marked stale, and the scan
    // at the next Open has them made.
    if (working.cacheKey() == m_working.cacheKey() && colours == m_colours)
        return;
    m_working = working;
    m_colours = colours;
    m_stale = true;
    if (IsOpen())
        makeTiles();
}

void TLibraryBrowser::remember()
{
    Settings::SetValue(QStringLiteral("lookLibraryFolders"), m_folders.join(QLatin1Char('\n')));
    Settings::SetValue(QStringLiteral("favouriteLooks"), m_favourites.join(QLatin1Char('\n')));
}

void TLibraryBrowser::AddFolder(const QString &folder)
{
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (m_folders.contains(path))
        return;
    m_folders << path;
    foldersChanged();
}

void TLibraryBrowser::RemoveFolder(const QString &folder)
{
    if (!m_folders.removeOne(folder))
        return;
    foldersChanged();
}

// Also the answer to a change on disk. The tiles are remade even if the same files are found,
// since scanned compares paths alone and a file may have new contents.
void TLibraryBrowser::foldersChanged()
{
    remember();
    if (m_window)
        rescan(false, true);
}

void TLibraryBrowser::ToggleFavourite(const QString &file)
{
    if (!m_favourites.removeOne(file))
        m_favourites << file;
    remember();
    if (m_window)
        showItems();
}

// Unlike ToggleFavourite, leaves the layout alone and marks it as due: OnPointerLeft then calls
// showItems, which moves the tiles.
void TLibraryBrowser::star(int item)
{
    const QString file = m_items.value(item).File;
    if (file.isEmpty())
        return;
    if (!m_favourites.removeOne(file))
        m_favourites << file;
    remember();
    // The star changes at once; the grid keeps its places under the pointer.
    TTileGrid *grid = m_window->Grid();
    for (int i = 0; i < m_items.size(); ++i)
        if (m_items[i].File == file) {
            TTileItem tile = grid->Items().value(i);
            tile.Starred = m_favourites.contains(file);
            grid->SetItem(i, tile);
        }
    m_starsMoved = true;
}

void TLibraryBrowser::rescan(bool highlightChosen, bool remake)
{
    struct Found {
        QList<bool> Missing;
        QList<TLibraryLook> Looks;
    };
    // Each scan takes a number, and a result whose number is no longer the latest is dropped, so a
    // slow early reading cannot overwrite a later one.
    const std::int32_t scan = ++m_scan;
    if (m_items.isEmpty())
        m_window->Grid()->SetPlaceholder(QStringLiteral("Looking through your folders…"));
    // The folders are read on the pool: a slow disk, or a pipe among the looks, never holds
    // the window.
    m_jobs.Run<std::shared_ptr<Found>>(
        [folders = m_folders] {
            auto found = std::make_shared<Found>();
            for (const QString &folder : folders) {
                found->Missing << !QFileInfo(folder).isDir();
                found->Looks += LookLibrary::Find(folder);
            }
            return found;
        },
        [this, scan, highlightChosen, remake](TJobResult<std::shared_ptr<Found>> result) {
            if (scan != m_scan || result.Failed || !result.Value || !m_window)
                return;
            m_window->Grid()->SetPlaceholder({});
            // Set for this one layout: showItems reads it to choose the highlight. The layout
            // makeTiles may do next takes the highlight from the grid's current item instead.
            m_highlightChosen = highlightChosen;
            scanned(result.Value->Missing, result.Value->Looks);
            m_highlightChosen = false;
            if (remake || m_stale)
                makeTiles();
        });
}

void TLibraryBrowser::scanned(const QList<bool> &missing, const QList<TLibraryLook> &found)
{
    // Compared as ordered lists, since tiles are kept by a look's place: the same files in another
    // order make the tiles stale too.
    auto files = [](const QList<TLibraryLook> &looks) {
        QStringList out;
        for (const TLibraryLook &look : looks)
            out << look.File;
        return out;
    };
    // The same looks keep their tiles (made for this photo, if it has not changed).
    if (files(found) != files(m_looks))
        m_stale = true;
    m_looks = found;
    if (m_watcher) {
        if (!m_watcher->directories().isEmpty())
            m_watcher->removePaths(m_watcher->directories());
        // The list of missing folders runs parallel to m_folders: a change of folders starts a new
        // scan, so the result accepted here was read from the present list.
        for (int i = 0; i < m_folders.size(); ++i)
            if (!missing[i])
                m_watcher->addPath(m_folders[i]);
    }
    m_window->SetFolders(m_folders, missing);
    showItems();
}

void TLibraryBrowser::showItems()
{
    m_starsMoved = false;
    // Taken before m_items is cleared, because the grid's current number refers to the old list;
    // the file then finds the look again in the new one.
    const QString current = m_highlightChosen && m_hooks.Chosen
                                ? m_hooks.Chosen()
                                : m_items.value(m_window->Grid()->Current()).File;
    m_items.clear();
    m_itemLook.clear();
    // Favourites first, under their own heading, then every look under its folder's.
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < m_looks.size(); ++i) {
            const bool favourite = m_favourites.contains(m_looks[i].File);
            if (pass == 0 && !favourite)
                continue;
            TLibraryLook item = m_looks[i];
            if (pass == 0)
                item.Group = FavouritesGroup;
            m_items << item;
            // With looks 0, 1 and 2, and look 1 a favourite, m_itemLook becomes 1, 0, 1, 2: four
            // items for three looks.
            m_itemLook << i;
        }
    QList<TTileItem> tiles;
    for (int i = 0; i < m_items.size(); ++i) {
        const std::size_t look = std::size_t(m_itemLook[i]);
        TTileItem tile;
        tile.Caption = m_items[i].Name;
        tile.Group = m_items[i].Group;
        tile.Starred = m_favourites.contains(m_items[i].File);
        tile.Tip = m_items[i].Name + QLatin1Char('\n') + QDir::toNativeSeparators(m_items[i].File);
        // While stale, the pictures may belong to another photo or another list of looks, so the
        // items go up without them.
        if (!m_stale && look < m_tiles.size()) {
            tile.Picture = m_tiles[look];
            if (!m_errors[look].isEmpty()) {
                tile.Greyed = true;
                tile.Tip = m_errors[look];
            }
        }
        tiles << tile;
    }
    int highlighted = -1;
    for (int i = 0; i < m_items.size() && highlighted < 0 && !current.isEmpty(); ++i)
        if (m_items[i].File == current)
            highlighted = i;
    TTileGrid *grid = m_window->Grid();
    grid->SetItems(tiles, highlighted);
    if (highlighted >= 0)
        grid->SetCurrent(highlighted); // scrolled into view
}

void TLibraryBrowser::makeTiles()
{
    if (m_queue)
        m_queue->Cancelled = true;
    // Deliveries from an earlier batch carry an older number and are dropped, since their look
    // numbers may not fit the new arrays.
    const std::int32_t generation = ++m_generation;
    m_made = 0;
    m_stale = false;
    m_tiles.assign(std::size_t(m_looks.size()), QImage());
    m_errors.assign(std::size_t(m_looks.size()), QString());
    showItems();
    if (m_working.isNull() || m_looks.isEmpty())
        return;
    const double scale = m_window->devicePixelRatioF();
    // The box in device pixels: 320 by 214 on a screen at scale 2. The same ratio is set on each
    // picture delivered, so that it is drawn at the box's own scale.
    m_small = LookTiles::SmallCopy(m_working, TileBox * scale);
    m_queue = std::make_shared<Queue>();
    m_queue->Taken.assign(std::size_t(m_looks.size()), 0);
    prioritise();
    struct Made {
        int Look;
        QImage Picture;
        QString Error;
    };
    auto deliver = [this, generation, scale](const Made &made) {
        if (generation != m_generation)
            return;
        QImage picture = made.Picture;
        picture.setDevicePixelRatio(scale);
        m_tiles[std::size_t(made.Look)] = picture;
        m_errors[std::size_t(made.Look)] = made.Error;
        TTileGrid *grid = m_window->Grid();
        // No stop at the first match: a favourite's picture goes to both of its items.
        for (int i = 0; i < m_itemLook.size(); ++i)
            if (m_itemLook[i] == made.Look) {
                TTileItem tile = grid->Items().value(i);
                tile.Picture = picture;
                if (!made.Error.isEmpty()) {
                    tile.Greyed = true;
                    tile.Tip = made.Error;
                }
                grid->SetItem(i, tile);
            }
        ++m_made;
        if (OnTilesMade)
            OnTilesMade();
    };
    // One worker per core, each job one tile: a worker queues its next tile behind whatever
    // came meanwhile, so a preview asked for while tiles are made waits for one tile at most.
    auto worker = std::make_shared<std::function<void()>>();
    *worker = [queue = m_queue, looks = m_looks, small = m_small, colours = m_colours,
               jobs = &m_jobs, deliver, next = std::weak_ptr<std::function<void()>>(worker)] {
        const int look = queue->Cancelled ? -1 : queue->Next();
        if (look < 0)
            return;
        Made made{look, {}, {}};
        const TLookCache::Entry entry = looks[look].Problem.isEmpty()
                                            ? TLookCache::Shared().Get(looks[look].File)
                                            : TLookCache::Entry{{}, looks[look].Problem};
        try {
            // Thrown so that an unreadable look and a failed rendering end alike, in a greyed tile
            // with its reason.
            if (!entry.Error.isEmpty())
                throw Exception(entry.Error);
            made.Picture = LookTiles::Tile(small, entry.Look);
            TViewColours::Convert(made.Picture, colours);
        } catch (const std::exception &e) {
            made.Error = ExceptionMessage(e);
            made.Picture = LookTiles::Greyed(small);
        }
        TThread::Queue([alive = std::weak_ptr<Queue>(queue), deliver, made] {
            // Checked on the UI thread, where Cancelled is also set, so deliver cannot run once
            // the destructor or a newer batch has set it.
            if (const auto q = alive.lock(); q && !q->Cancelled)
                deliver(made);
        });
        // The function holds itself only weakly, or it would never be freed. The next job is
        // counted before this one ends, so the count in m_jobs cannot touch zero between two tiles
        // and let the destructor through.
        if (const auto again = next.lock(); again && !queue->Cancelled)
            jobs->Run<bool>(
                [again] {
                    (*again)();
                    return true;
                },
                {});
    };
    m_worker = worker; // held while this photo's tiles are made
    for (int w = 0; w < TParallel::Concurrency(); ++w)
        m_jobs.Run<bool>(
            [worker] {
                (*worker)();
                return true;
            },
            {});
}

// Gives the workers a new order: looks in view, then the rest as the grid lists them. With
// m_itemLook 1, 0, 1, 2 and items 2 and 3 in view, the order is 1, 2, 0.
void TLibraryBrowser::prioritise()
{
    if (!m_queue || !m_window)
        return;
    std::vector<int> order;
    std::vector<char> placed(std::size_t(m_looks.size()), 0);
    auto add = [&](int look) {
        if (look >= 0 && look < int(placed.size()) && !placed[std::size_t(look)]) {
            placed[std::size_t(look)] = 1;
            order.push_back(look);
        }
    };
    for (int item : m_window->Grid()->Visible())
        add(m_itemLook.value(item, -1));
    for (int look : m_itemLook)
        add(look);
    m_queue->SetOrder(std::move(order));
}

void TLibraryBrowser::show(int item)
{
    const QString file = m_items.value(item).File;
    // None, the chosen look itself, or a greyed look (its tooltip says why): the view shows
    // the chosen look.
    if (file.isEmpty() || (m_hooks.Chosen && file == m_hooks.Chosen())) {
        endPreview();
        return;
    }
    if (!m_items.value(item).Problem.isEmpty()) {
        endPreview();
        return;
    }
    const TLookCache::Entry entry = TLookCache::Shared().Get(file);
    if (!entry.Error.isEmpty()) {
        endPreview();
        return;
    }
    m_previewing = true;
    if (m_hooks.Preview)
        m_hooks.Preview(entry.Look);
}

// Calls the hook only if a preview is up, so a second call, such as one on closing after Esc, does
// nothing.
void TLibraryBrowser::endPreview()
{
    if (m_previewing && m_hooks.EndPreview)
        m_hooks.EndPreview();
    m_previewing = false;
}

// The item must be in the list: unlike show, this indexes it unchecked. A look with a problem or
// an error is passed over, and the choice stays as it was.
void TLibraryBrowser::chooseItem(int item)
{
    if (!m_items[item].Problem.isEmpty())
        return;
    const TLookCache::Entry entry = TLookCache::Shared().Get(m_items[item].File);
    if (!entry.Error.isEmpty())
        return;
    // Cleared without calling EndPreview, so that closing the window later does not call it for a
    // look now chosen.
    m_previewing = false;
    if (m_hooks.Choose)
        m_hooks.Choose(m_items[item].File);
}

void TLibraryBrowser::cancel()
{
    // Esc undoes browsing only: a look chosen here (Enter, a click) stays chosen.
    endPreview();
    m_window->hide();
}
