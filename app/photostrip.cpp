/*
 * Shows a folder's photos as a grid of small pictures in a tool window, with a filter, verdict
 * keys and buttons for paste and export. SetPhotos fills the list and reads the verdicts; makeNext
 * then hands one photo to a job, and the end of that job stores the picture in its row and calls
 * makeNext again until no row is left to make. m_verdicts decides both what is drawn over a
 * picture and which rows the filter hides, so a change to it is followed by showIcon and
 * applyFilter. Opening, pasting, exporting and storing a verdict go out through callbacks, which
 * may be unset.
 */
#include "app/photostrip.h"

#include "app/cullkeys.h"
#include "app/viewcolours.h"

#include "core/bitmap.h"
#include "core/settings.h"
#include "develop/colourchain.h"
#include "develop/render.h"

#include <QColorSpace>
#include <QComboBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
// The path is what identifies a row, since row numbers change when the list is refilled. MadeRole
// means the picture needs no more work, which is also so for a photo that could not be read.
// PictureRole holds the picture without its verdict, so that another verdict can be drawn on it
// later.
constexpr int PathRole = Qt::UserRole, MadeRole = Qt::UserRole + 1, PictureRole = Qt::UserRole + 2;

// The filters, in the order of the strip's list of them.
const char *const FilterNames[] = {"All photos",  "Not rejected", "Picks", "★★ or more",
                                   "★★★ or more", "★★★★ or more", "★★★★★"};

// Turns a position in FilterNames into a selection, so the two must change together. Index 0, and
// the -1 of a combo box with nothing chosen, match no branch and give the default selection.
Culling::TSelection selectionOf(int index)
{
    Culling::TSelection s;
    if (index == 1)
        s.NotRejected = true;
    else if (index == 2)
        s = Culling::Picks();
    else if (index >= 3) {
        // The list has no entry for one star, so index 3 is two stars or more (3 - 1 = 2) and
        // index 6 is five.
        s.MinRating = index - 1;
        s.NotRejected = true;
    }
    return s;
}

// The verdict drawn on a small picture: its stars along the bottom, its label's dot in the
// bottom right corner; a rejected photo dimmed and crossed.
QImage withVerdict(QImage picture, const Culling::TVerdict &verdict)
{
    // A default verdict has nothing to draw, so the picture goes back as it came, without a
    // conversion.
    if (picture.isNull() || verdict == Culling::TVerdict())
        return picture;
    // The painter works on this function's own image: QImage shares its pixels until one side
    // writes, so the caller's picture stays unmarked.
    picture = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF all(0, 0, picture.width(), picture.height());
    if (verdict.Rejected()) {
        painter.fillRect(all, QColor(0, 0, 0, 130));
        painter.setPen(QPen(QColor(0xe0, 0x3c, 0x31), 3));
        // The arms reach a fifth of the shorter side from the centre: on a 150 x 100 picture r is
        // 20, so the cross is 40 pixels wide and high.
        const double r = std::min(all.width(), all.height()) / 5;
        const QPointF c = all.center();
        painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
        painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
    } else if (verdict.Rating > 0) {
        // Reached only when the photo is not rejected: a rejected one shows its cross and no
        // stars, even if it has a rating.
        const QString stars(verdict.Rating, QChar(0x2605));
        QFont font = painter.font();
        font.setPixelSize(13);
        painter.setFont(font);
        const QRectF band(0, all.height() - 17, all.width(), 17);
        painter.fillRect(band, QColor(0, 0, 0, 140));
        painter.setPen(QColor(0xff, 0xd2, 0x3f));
        painter.drawText(band.adjusted(3, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, stars);
    }
    // Separate from the branches above, so a rejected photo shows its label too. A label that has
    // no colour of its own gets a light grey dot rather than none.
    if (const QColor colour = CullKeys::LabelColour(verdict.Label); !verdict.Label.isEmpty()) {
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(colour.isValid() ? colour : QColor(0xcc, 0xcc, 0xcc));
        painter.drawEllipse(QPointF(all.width() - 9, all.height() - 9), 6, 6);
    }
    return picture;
}

// A photo made small: JPEG and the like scaled while decoding, the rest decoded (a RAW at half
// size) and scaled; upright either way. Its colour profile into *profile.
QImage smallPicture(const QString &file, int side, QByteArray *profile)
{
    QImageReader reader(file);
    reader.setAutoTransform(true);
    QImage image;
    if (reader.canRead() && reader.size().isValid()) {
        // Decoding to twice the side leaves the smooth scaling at the end pixels to average. For a
        // side of 100, a 6000 x 4000 photo is decoded at 200 x 133. The box is square, so it does
        // not matter that this size is the one before the photo is turned upright.
        reader.setScaledSize(reader.size().scaled(side * 2, side * 2, Qt::KeepAspectRatio));
        image = reader.read();
        *profile = image.colorSpace().iccProfile();
    }
    // Also reached when the reader accepted the file but then failed to decode it; the profile is
    // then replaced along with the image.
    if (image.isNull()) {
        BitmapCodecs::Photo photo =
            BitmapCodecs::DecodePhoto(file, {}, BitmapCodecs::TDetail::Quick);
        image = std::move(photo.Image);
        *profile = photo.Metadata.IccProfile();
    }
    return image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The small picture in the screen's colours, from its photo's profile, as the view converts
// the photo (the last photo's and screen's conversion kept: a shoot's photos share theirs).
void toScreen(QImage &small, const QByteArray &profile, const QByteArray &display,
              const QString &file)
{
    // The conversion last made, with the two profiles it was made from. Made tells an empty record
    // from a real one: without it, a first call with both profiles empty would match the default
    // values and take the conversion as already worked out.
    struct Kept {
        QByteArray Profile, Display;
        TViewColours::Conversion Lattice;
        bool Made = false;
    };
    // One record for each thread, so jobs on different threads need no lock for it.
    thread_local Kept kept;
    if (!kept.Made || kept.Profile != profile || kept.Display != display) {
        TViewColours colours;
        colours.SetDisplay(display);
        colours.SetPhoto(profile, file); // a profile that cannot be used: as it is
        kept = {profile, display, colours.Lattice(), true};
    }
    // With no conversion to make, the picture keeps its numbers as they are.
    if (kept.Lattice)
        TViewColours::Convert(small, kept.Lattice);
}

// The small picture through the photo's recipe (its geometry scaled from the photo's size),
// marked in its corner as edited.
QImage edited(QImage small, const QString &file, const TRecipe &recipe)
{
    // The full size is needed because the recipe is rendered on a much smaller picture and its
    // geometry has to shrink to match. If neither way gives a size, the recipe is left out and the
    // picture only gets its mark.
    QSize full = BitmapCodecs::PeekSize(file);
    if (!full.isValid())
        full = QImageReader(file).size();
    if (full.isValid() && !small.isNull()) {
        // Upright or not, the long sides match.
        const double scale =
            double(std::max(small.width(), small.height())) / std::max(full.width(), full.height());
        // For a 150 x 100 picture of a 6000 x 4000 photo the scale is 150 / 6000 = 0.025, and it
        // is the same if the size is given as 4000 x 6000.
        small = small.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        small =
            Develop::Render(std::move(small), recipe, TColourChain(recipe, Develop::LookOf(recipe)),
                            TRows::Caller, scale);
    }
    QPainter painter(&small);
    painter.setRenderHint(QPainter::Antialiasing);
    // The dot grows with the picture but has a radius of at least 3: a width of 160 gives 10, a
    // width of 32 would give 2 and gets 3. Its centre lies r + 2 from the top and right edges,
    // which leaves a 2 pixel margin.
    const double r = std::max(3.0, small.width() / 16.0);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(QColor(0x2a, 0x82, 0xda));
    painter.drawEllipse(QPointF(small.width() - r - 2, r + 2), r, r);
    return small;
}
} // namespace

// Builds the widgets and restores the saved filter; the list stays empty until SetPhotos.
TPhotoStrip::TPhotoStrip(QWidget *parent) : QWidget(parent, Qt::Tool)
{
    setWindowTitle(QStringLiteral("Photos"));
    setObjectName(QStringLiteral("photoStrip"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    m_filter = new QComboBox(this);
    m_filter->setObjectName(QStringLiteral("stripFilter"));
    for (const char *name : FilterNames)
        m_filter->addItem(QString::fromUtf8(name));
    m_filter->setToolTip(QStringLiteral("Which photos the strip shows, Page Down steps through "
                                        "and Export… takes"));
    layout->addWidget(m_filter);
    m_list = new QListWidget(this);
    m_list->setViewMode(QListView::IconMode);
    m_list->setFlow(QListView::LeftToRight);
    m_list->setWrapping(true);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setMovement(QListView::Static);
    m_list->setIconSize(QSize(Side, Side));
    m_list->setGridSize(QSize(Side + 24, Side + 30));
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setToolTip(QStringLiteral("The photos of this folder: click one, or Enter, to open "
                                      "it; Ctrl+click or Shift+click selects more; 0 to 5 give "
                                      "the photos selected stars, X rejects, U takes it back, "
                                      "6 to 9 a colour label"));
    layout->addWidget(m_list);
    // The filter sees a key before the list does. Otherwise digits and letters would go to the
    // list's own search by typing.
    m_list->installEventFilter(this);
    // Set before the signal is connected, so restoring the filter does not write the setting back.
    // The clamp covers a saved value that is out of range: 9 becomes 6, the last entry, and text
    // that is no number reads as 0, all photos.
    m_filter->setCurrentIndex(std::clamp(Settings::Value(QStringLiteral("stripFilter")).toInt(), 0,
                                         int(std::size(FilterNames)) - 1));
    connect(m_filter, &QComboBox::currentIndexChanged, this, [this](int index) {
        Settings::SetValue(QStringLiteral("stripFilter"), QString::number(index));
        applyFilter();
    });
    // Shared by click and activation. A double click can cause both, and the second is dropped if
    // the handler of OnOpen has by then called SetPhotos, which sets m_shown.
    auto open = [this](QListWidgetItem *item) {
        if (item && OnOpen && item->data(PathRole).toString() != m_shown)
            OnOpen(item->data(PathRole).toString());
    };
    // A click opens the photo, unless it adds to the selection; Enter or a double click opens
    // it (once, whichever comes).
    connect(m_list, &QListWidget::itemClicked, this, [open](QListWidgetItem *item) {
        if (!(QGuiApplication::keyboardModifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
            open(item);
    });
    connect(m_list, &QListWidget::itemActivated, this, open);

    auto *buttons = new QHBoxLayout;
    m_paste = new QPushButton(QStringLiteral("Paste edit"), this);
    m_paste->setObjectName(QStringLiteral("stripPaste"));
    m_paste->setToolTip(QStringLiteral("The edit copied (Ctrl+Shift+C) onto the photos selected "
                                       "(Ctrl+Shift+V)"));
    m_export = new QPushButton(QStringLiteral("Export…"), this);
    m_export->setObjectName(QStringLiteral("stripExport"));
    m_export->setToolTip(QStringLiteral("The photos selected, each with its own edit, made "
                                        "smaller and named as you choose (Ctrl+Shift+E)"));
    buttons->addWidget(m_paste);
    buttons->addStretch(1);
    buttons->addWidget(m_export);
    layout->addLayout(buttons);
    connect(m_paste, &QPushButton::clicked, this, [this] {
        if (OnPaste)
            OnPaste();
    });
    connect(m_export, &QPushButton::clicked, this, [this] {
        if (OnExport)
            OnExport();
    });
    // The window's Ctrl+Shift+V and Ctrl+Shift+E work here too: Qt keeps a window's keys
    // working while one of its tool windows is active (keys of its own would make them
    // ambiguous, and then neither would work).
}

TPhotoStrip::~TPhotoStrip() = default;

// Lists these photos and marks the current one. The same list in the same order only moves the
// current row, so stepping through a folder neither reads the verdicts again nor rebuilds the
// rows.
void TPhotoStrip::SetPhotos(const QStringList &photos, const QString &current)
{
    if (photos != m_photos) {
        // Pictures of photos still listed are kept; the verdicts are read again (another
        // program may have changed them).
        QHash<QString, QImage> made;
        // Collected before the list is cleared, as the rows own the pictures. A row marked made
        // without a picture is carried over too, so an unreadable photo is not tried again.
        for (int i = 0; i < m_list->count(); ++i)
            if (m_list->item(i)->data(MadeRole).toBool())
                made.insert(m_list->item(i)->data(PathRole).toString(),
                            m_list->item(i)->data(PictureRole).value<QImage>());
        m_list->clear();
        m_photos = photos;
        m_verdicts.clear();
        for (const QString &photo : photos) {
            // The verdict goes in before showIcon is called for the row, which draws it.
            m_verdicts.insert(photo, Culling::Of(photo));
            auto *item = new QListWidgetItem(QFileInfo(photo).fileName(), m_list);
            item->setData(PathRole, photo);
            item->setToolTip(QFileInfo(photo).fileName());
            if (made.contains(photo)) {
                item->setData(PictureRole, made.value(photo));
                item->setData(MadeRole, true);
                showIcon(m_list->count() - 1);
            }
        }
        m_making = -1;
        applyFilter();
    }
    m_shown = current;
    const qsizetype at = photos.indexOf(current);
    if (at >= 0) {
        // The current row is set before makeNext runs, because the search for the next picture
        // starts there.
        m_list->setCurrentRow(int(at));
        m_list->scrollToItem(m_list->item(int(at)));
    }
    makeNext();
}

// The selected photos in the order of the list, whatever the order of the clicks. A row hidden by
// the filter may still be selected, so it is left out here; otherwise a key would change photos
// nobody sees. With nothing selected the shown photo stands in, even if the filter hides it.
QStringList TPhotoStrip::Selected() const
{
    QStringList selected;
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->isSelected() && !m_list->item(i)->isHidden())
            selected << m_list->item(i)->data(PathRole).toString();
    if (selected.isEmpty() && !m_shown.isEmpty())
        selected << m_shown;
    return selected;
}

// A single selected photo usually just means the one that is open, so under a filter it gives way
// to all the photos the filter lets through. Two or more selected, or no filter, give the
// selection itself.
QStringList TPhotoStrip::ForExport() const
{
    const QStringList selected = Selected();
    if (selected.size() > 1 || Filter().IsAll())
        return selected;
    QStringList shown;
    for (const QString &photo : m_photos)
        if (Shows(photo))
            shown << photo;
    return shown;
}

Culling::TSelection TPhotoStrip::Filter() const
{
    return selectionOf(m_filter->currentIndex());
}

// Goes through the combo box, whose change signal saves the setting and hides or shows the rows.
// Setting the index it already has sends no signal.
void TPhotoStrip::SetFilter(int index)
{
    m_filter->setCurrentIndex(index);
}

bool TPhotoStrip::Shows(const QString &photo) const
{
    return Filter().Selects(VerdictOf(photo));
}

// For a photo in the list this is the strip's own record; for any other the verdict is looked up
// afresh.
Culling::TVerdict TPhotoStrip::VerdictOf(const QString &photo) const
{
    const auto at = m_verdicts.constFind(photo);
    return at != m_verdicts.constEnd() ? *at : Culling::Of(photo);
}

// Updates what the strip holds and draws. A photo that is not listed is ignored, so m_verdicts
// keeps to the listed photos. The record is changed first, since both showIcon and applyFilter
// read it.
void TPhotoStrip::SetVerdict(const QString &photo, const Culling::TVerdict &verdict)
{
    if (!m_verdicts.contains(photo))
        return;
    m_verdicts.insert(photo, verdict);
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->data(PathRole).toString() == photo)
            showIcon(i);
    applyFilter();
}

// Draws the verdict on a copy of the plain picture each time, so an old verdict leaves no trace
// under a new one. A row without a picture yet is left alone.
void TPhotoStrip::showIcon(int row)
{
    QListWidgetItem *item = m_list->item(row);
    const QImage picture = item->data(PictureRole).value<QImage>();
    if (!picture.isNull())
        item->setIcon(QIcon(
            QPixmap::fromImage(withVerdict(picture, VerdictOf(item->data(PathRole).toString())))));
}

// Rows are hidden, not removed: their pictures stay, and makeNext goes on making pictures for
// hidden rows, so they are ready when the filter changes.
void TPhotoStrip::applyFilter()
{
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setHidden(!Shows(m_list->item(i)->data(PathRole).toString()));
}

// Gives a plain key press to the selected photos as a verdict. Shift is not among the modifiers
// refused. A key that means no verdict, such as an arrow or Enter, goes on to the list.
bool TPhotoStrip::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (!(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            bool taken = false;
            // Selected returns its own list before the first verdict is given, so a photo that the
            // filter hides halfway through does not cut the run short.
            for (const QString &photo : Selected())
                if (const auto verdict = CullKeys::Apply(VerdictOf(photo), key->key())) {
                    taken = true;
                    // With OnVerdict set, the strip's own record is not changed here; it follows
                    // when SetVerdict is called.
                    if (OnVerdict)
                        OnVerdict(photo, *verdict);
                    else
                        SetVerdict(photo, *verdict);
                }
            if (taken)
                return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// To be called when a photo's recipe has changed. The old picture stays in view until the new one
// is made.
void TPhotoStrip::Edited(const QString &photo)
{
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->data(PathRole).toString() == photo)
            m_list->item(i)->setData(MadeRole, false);
    // A picture being made of it now is of the recipe before: made again after it.
    if (m_making >= 0 && m_list->item(m_making)->data(PathRole).toString() == photo)
        m_stale.insert(photo);
    makeNext();
}

QString TPhotoStrip::Current() const
{
    return m_shown;
}

// True when no row waits for its picture: unreadable photos count as done, and an empty list is
// complete.
bool TPhotoStrip::Complete() const
{
    for (int i = 0; i < m_list->count(); ++i)
        if (!m_list->item(i)->data(MadeRole).toBool())
            return false;
    return true;
}

// Starts the next picture if none is being made. It can be called at any time, as it returns at
// once when there is nothing to do.
void TPhotoStrip::makeNext()
{
    if (m_making >= 0)
        return;
    // The shown photo and its neighbours first, then the rest in order.
    const int current = std::max(0, m_list->currentRow());
    int next = -1;
    // From row 5 the order is 5, 6, 4, 7, 3 and so on, with the photo ahead before the one behind.
    // The inner break leaves one pair, and the test on next ends the outer loop. Rows past either
    // end are skipped, so the search still reaches the whole list.
    for (int d = 0; d < m_list->count() && next < 0; ++d)
        for (int i : {current + d, current - d})
            if (i >= 0 && i < m_list->count() && !m_list->item(i)->data(MadeRole).toBool()) {
                next = i;
                break;
            }
    if (next < 0)
        return;
    m_making = next;
    const QString file = m_list->item(next)->data(PathRole).toString();
    // The recipe and the screen's profile are asked for here and copied into the job, which
    // therefore does not touch the widget or its callbacks.
    const std::optional<TRecipe> recipe = RecipeOf ? RecipeOf(file) : std::nullopt;
    m_list->item(next)->setToolTip(
        recipe ? QStringLiteral("%1 (edited)").arg(QFileInfo(file).fileName())
               : QFileInfo(file).fileName());
    const QByteArray display = DisplayProfile ? DisplayProfile() : QByteArray();
    m_jobs.Run<QImage>(
        [file, recipe, display] {
            QByteArray profile;
            QImage small = smallPicture(file, Side, &profile);
            // A recipe that cannot be given (its look file gone) leaves the photo as it is.
            if (recipe)
                try {
                    // The picture is passed as a copy and replaced only on success, so after an
                    // exception the unedited one is still there.
                    small = edited(small, file, *recipe);
                } catch (const std::exception &) {
                }
            if (!small.isNull()) {
                small = small.convertToFormat(QImage::Format_ARGB32_Premultiplied);
                // The conversion comes after the recipe, which works on the photo's own numbers,
                // not on the screen's.
                toScreen(small, profile, display, file);
            }
            return small;
        },
        [this, file](TJobResult<QImage> result) {
            // Cleared before makeNext is called below, which would otherwise return at once and
            // end the chain.
            m_making = -1;
            // Edited meanwhile: shown for now, and made again.
            const bool stale = m_stale.remove(file);
            // The row is looked up by path, because the list may have been refilled while the job
            // ran; if the photo is gone, the result is dropped.
            for (int i = 0; i < m_list->count(); ++i) {
                QListWidgetItem *item = m_list->item(i);
                if (item->data(PathRole).toString() != file)
                    continue;
                // A photo that cannot be read keeps its name alone.
                if (!result.Failed && !result.Value.isNull()) {
                    item->setData(PictureRole, result.Value);
                    showIcon(i);
                }
                // Set after a failure as well, or makeNext would choose the same unreadable photo
                // again and again. A stale picture stays unmade, so its row is chosen again with
                // the new recipe.
                item->setData(MadeRole, !stale);
            }
            makeNext();
        });
}
