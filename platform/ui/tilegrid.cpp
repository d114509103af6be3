/*
 * Lays out captioned pictures in rows under group headings, paints those in view, and turns mouse
 * and keys into a highlight, a filter and callbacks. relayout() is the one place that computes
 * positions: it puts the items that pass the filter in m_placed, in content coordinates, and
 * painting, hit tests and key moves read that list. Two kinds of index are in use: an item's place
 * in m_items, which callbacks receive, and its place in m_placed, which moveTo() takes. Changes to
 * the highlight or the hovered tile end in shownChanged(), which calls OnShown only when the
 * result differs from the last one reported.
 */
#include "ui/tilegrid.h"

#include <QEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace
{
constexpr int Margin = 10, Gap = 10, CaptionHeight = 22, HeadingHeight = 28;
} // namespace

TTileGrid::TTileGrid(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events come only while a button is held, and hovering would not be
    // noticed.
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    verticalScrollBar()->setSingleStep(40);
}

void TTileGrid::SetTileSize(QSize box)
{
    m_box = box;
    relayout();
}

void TTileGrid::SetItems(QList<TTileItem> items, int current)
{
    m_items = std::move(items);
    // An index outside the new list becomes -1, so m_current can be used on m_items once it is
    // known to be non-negative.
    m_current = current >= 0 && current < m_items.size() ? current : -1;
    m_hover = -1; // the tiles moved: the pointer is over another, or none, until it moves
    relayout();
    // Shown() never returns -2, so the comparison in shownChanged() is sure to fail and OnShown is
    // called. It comes after relayout() because Shown() looks the highlight up in m_placed.
    m_shown = -2; // said again: the same place may now hold another look
    shownChanged();
}

void TTileGrid::SetPicture(int item, const QImage &picture)
{
    if (item < 0 || item >= m_items.size())
        return;
    // The picture's size does not affect the cells, so no relayout is needed; a tile that is
    // filtered out keeps its picture for later.
    m_items[item].Picture = picture;
    if (const QRect r = TileRect(item); !r.isEmpty())
        viewport()->update(r);
}

void TTileGrid::SetItem(int item, const TTileItem &value)
{
    if (item < 0 || item >= m_items.size())
        return;
    m_items[item] = value;
    viewport()->update();
}

void TTileGrid::SetPlaceholder(const QString &text)
{
    m_placeholder = text;
    viewport()->update();
}

void TTileGrid::SetFilter(const QString &text)
{
    // Stops a repeat of the same text, such as Backspace on an empty filter, from laying out again
    // and calling back.
    if (text == m_filter)
        return;
    m_filter = text;
    m_hover = -1; // the tiles moved under the pointer
    relayout();
    // The first match is highlighted, and so shown, where the highlighted one is gone.
    if (placedIndex(m_current) < 0 && !m_placed.isEmpty())
        moveTo(0);
    // If nothing matches, m_current is kept though Shown() gives -1, so widening the filter can
    // bring the same highlight back.
    if (OnFilterChanged)
        OnFilterChanged(m_filter);
    shownChanged();
}

void TTileGrid::SetCurrent(int item)
{
    // An item that is filtered out is treated like -1: the highlight is cleared.
    if (const int p = placedIndex(item); p >= 0) {
        moveTo(p);
        return;
    }
    m_current = -1;
    viewport()->update();
    shownChanged();
}

int TTileGrid::Shown() const
{
    // The hovered tile wins, so moving the highlight by keys while the pointer is on a tile
    // changes nothing that is reported.
    if (m_hover >= 0)
        return m_hover;
    return placedIndex(m_current) >= 0 ? m_current : -1;
}

void TTileGrid::shownChanged()
{
    const int shown = Shown();
    if (shown == m_shown)
        return;
    // Stored before the call, so a callback that leads back here with the same result is not
    // called again.
    m_shown = shown;
    if (OnShown)
        OnShown(shown);
}

QList<int> TTileGrid::Visible() const
{
    QList<int> out;
    const QRect shown(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
    for (const Placed &p : m_placed)
        if (p.Rect.intersects(shown))
            out << p.Item;
    // Position 0 is already first and -1 means not on screen, so only a later place is moved: 4,
    // 5, 6, 7 with 6 current becomes 6, 4, 5, 7.
    if (const auto at = out.indexOf(m_current); at > 0)
        out.move(at, 0);
    return out;
}

QRect TTileGrid::TileRect(int item) const
{
    const int p = placedIndex(item);
    if (p < 0)
        return {};
    return m_placed[p].Rect.translated(0, -verticalScrollBar()->value());
}

QRect TTileGrid::StarRect(int item) const
{
    const int p = placedIndex(item);
    if (p < 0)
        return {};
    return starRect(m_placed[p].Rect, m_items[item]).translated(0, -verticalScrollBar()->value());
}

int TTileGrid::placedIndex(int item) const
{
    // A linear search, as the filter makes the two indexes differ; -1 is never stored in m_placed,
    // so looking it up also gives -1.
    for (int i = 0; i < m_placed.size(); ++i)
        if (m_placed[i].Item == item)
            return i;
    return -1;
}

// Must run after any change to the items, the filter, the box or the viewport's size that can move
// tiles. With the default box a cell is 170 by 139: the first heading is at 10 and its tiles at
// 38. With four columns a fifth tile goes to 177, and the next group's heading to 316.
void TTileGrid::relayout()
{
    m_placed.clear();
    m_headings.clear();
    const QSize cell(m_box.width() + Gap, m_box.height() + CaptionHeight + Gap);
    // One Gap is added back because the last column needs none after it: at a width of 700, (700 -
    // 20 + 10) / 170 gives 4 columns. A viewport narrower than a cell still gets one, which also
    // keeps the wrap test below working.
    m_columns = std::max(1, (viewport()->width() - 2 * Margin + Gap) / cell.width());
    int y = Margin, column = 0;
    QString group;
    bool first = true;
    for (int i = 0; i < m_items.size(); ++i) {
        const TTileItem &item = m_items[i];
        if (!m_filter.isEmpty() && !item.Caption.contains(m_filter, Qt::CaseInsensitive))
            continue;
        // `first` is needed because the first item's group may be empty, equal to the initial
        // `group`; it still gets its heading row.
        if (first || item.Group != group) {
            // Only a part-filled row has to be closed here; a full one has already moved y on.
            if (!first && column > 0)
                y += cell.height();
            m_headings.append({item.Group, y});
            y += HeadingHeight;
            column = 0;
            group = item.Group;
            first = false;
        }
        m_placed.append({i, QRect(Margin + column * cell.width(), y, m_box.width(),
                                  m_box.height() + CaptionHeight)});
        if (++column == m_columns) {
            column = 0;
            y += cell.height();
        }
    }
    if (column > 0)
        y += cell.height();
    m_contentHeight = y + Margin;
    verticalScrollBar()->setPageStep(viewport()->height());
    // A changed range can move the scroll value and so call scrollContentsBy() and
    // OnVisibleChanged from in here, which is why the placed list is complete before this point.
    verticalScrollBar()->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
    viewport()->update();
    visibleChanged();
}

QRect TTileGrid::pictureRect(const QRect &cell) const
{
    return QRect(cell.topLeft(), m_box);
}

QRectF TTileGrid::drawnRect(const QRect &cell, const TTileItem &item) const
{
    const QRect box = pictureRect(cell);
    if (item.Picture.isNull())
        return box;
    // Pixels are turned into widget units: 320 pixels at a ratio of 2 take 160.
    const QSizeF size = QSizeF(item.Picture.size()) / item.Picture.devicePixelRatio();
    return QRectF(box.x() + (box.width() - size.width()) / 2,
                  box.y() + (box.height() - size.height()) / 2, size.width(), size.height());
}

QRect TTileGrid::starRect(const QRect &cell, const TTileItem &item) const
{
    // In the picture's own top right corner: a standing picture is narrower than its box.
    const QRect drawn = drawnRect(cell, item).toAlignedRect();
    // QRect::right() is the last column inside, so a picture spanning 10 to 169 has its star from
    // 146 to 167, two units clear of the edge. Painting and clicking both use this rectangle.
    return QRect(drawn.right() - 23, drawn.top() + 2, 22, 22);
}

void TTileGrid::paintEvent(QPaintEvent *)
{
    QPainter p(viewport());
    const int top = verticalScrollBar()->value();
    // From here everything is drawn in content coordinates, as m_placed and m_headings store them;
    // `shown` is the visible part in the same terms.
    p.translate(0, -top);
    const QRect shown(0, top, viewport()->width(), viewport()->height());
    QFont bold = font();
    bold.setBold(true);
    for (const Heading &h : m_headings) {
        if (h.Y + HeadingHeight < shown.top() || h.Y > shown.bottom())
            continue;
        p.setFont(bold);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(Margin, h.Y, viewport()->width() - 2 * Margin, HeadingHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, h.Text);
    }
    p.setFont(font());
    for (const Placed &placed : m_placed) {
        if (!placed.Rect.intersects(shown))
            continue;
        const TTileItem &item = m_items[placed.Item];
        const QRect picture = pictureRect(placed.Rect);
        if (item.Picture.isNull()) {
            p.fillRect(picture, palette().color(QPalette::Midlight));
        } else {
            p.drawImage(drawnRect(placed.Rect, item), item.Picture);
        }
        if (item.Greyed)
            p.fillRect(picture, QColor(128, 128, 128, 120));
        if (placed.Item == m_current || placed.Item == m_hover) {
            p.setPen(QPen(palette().color(QPalette::Highlight), placed.Item == m_current ? 3 : 1));
            p.setBrush(Qt::NoBrush);
            // An outline's right and bottom lines fall one past the rectangle, so the uneven
            // adjustment puts it two units out on each side: 8 and 171 for a picture from 10 to
            // 169.
            p.drawRect(picture.adjusted(-2, -2, 1, 1));
        }
        // The star: filled when marked; outlined while the pointer is over a look that can be
        // read (one that cannot gets none).
        if (item.Starred || (placed.Item == m_hover && !item.Greyed)) {
            p.setPen(item.Starred ? QColor(255, 190, 0) : QColor(255, 255, 255));
            QFont star = font();
            star.setPixelSize(18);
            p.setFont(star);
            p.drawText(starRect(placed.Rect, item), Qt::AlignCenter,
                       item.Starred ? QStringLiteral("★") : QStringLiteral("☆"));
            // The caption below is drawn with the painter's current font, so the star's must be
            // put back.
            p.setFont(font());
        }
        p.setPen(item.Greyed ? palette().color(QPalette::Disabled, QPalette::Text)
                             : palette().color(QPalette::Text));
        const QRect caption(placed.Rect.left(), picture.bottom() + 2, m_box.width(),
                            CaptionHeight - 2);
        p.drawText(caption, Qt::AlignHCenter | Qt::AlignTop,
                   fontMetrics().elidedText(item.Caption, Qt::ElideRight, m_box.width()));
    }
    if (m_placed.isEmpty()) {
        p.setPen(palette().color(QPalette::Disabled, QPalette::Text));
        // A placeholder that was set comes before both built-in texts, even while a filter is on.
        p.drawText(shown, Qt::AlignCenter,
                   !m_placeholder.isEmpty() ? m_placeholder
                   : m_filter.isEmpty()     ? QStringLiteral("No looks here yet: add a folder")
                                        : QStringLiteral("No look's name has “%1”").arg(m_filter));
    }
}

void TTileGrid::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The column count and the scroll range both depend on the viewport's size.
    relayout();
}

void TTileGrid::scrollContentsBy(int, int)
{
    // Tiles are painted at an offset taken from the scroll bar, so the whole viewport is repainted
    // instead of its pixels being shifted.
    viewport()->update();
    visibleChanged();
}

void TTileGrid::visibleChanged()
{
    if (OnVisibleChanged)
        OnVisibleChanged();
}

int TTileGrid::itemAt(QPoint point) const
{
    // Cells are stored in content coordinates, so the scroll offset is added to the point. The
    // gaps between cells belong to no tile and give -1.
    const QPoint at = point + QPoint(0, verticalScrollBar()->value());
    for (const Placed &p : m_placed)
        if (p.Rect.contains(at))
            return p.Item;
    return -1;
}

void TTileGrid::setHover(int item)
{
    if (item == m_hover)
        return;
    m_hover = item;
    viewport()->update();
    shownChanged();
}

void TTileGrid::mouseMoveEvent(QMouseEvent *event)
{
    setHover(itemAt(event->position().toPoint()));
}

void TTileGrid::leaveEvent(QEvent *event)
{
    // Cleared first, so OnShown has already gone back to the highlighted tile when OnPointerLeft
    // is called.
    setHover(-1);
    if (OnPointerLeft)
        OnPointerLeft();
    QAbstractScrollArea::leaveEvent(event);
}

void TTileGrid::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const int item = itemAt(event->position().toPoint());
    if (item < 0)
        return;
    const QPoint at = event->position().toPoint() + QPoint(0, verticalScrollBar()->value());
    const TTileItem &tile = m_items[item];
    // The star takes clicks wherever it can be drawn, so a greyed tile that is starred can still
    // be clicked there; on a greyed one without a star the click chooses the tile. A click on the
    // star leaves the highlight alone.
    if ((tile.Starred || !tile.Greyed) &&
        starRect(m_placed[placedIndex(item)].Rect, tile).contains(at)) {
        if (OnStar)
            OnStar(item);
        return;
    }
    m_current = item;
    viewport()->update();
    shownChanged();
    if (OnActivate)
        OnActivate(item);
}

void TTileGrid::moveTo(int placed)
{
    if (m_placed.isEmpty())
        return;
    // Callers may pass a place just outside the list: Left on the first tile stays there, and
    // Right on the last does too.
    placed = std::clamp(placed, 0, int(m_placed.size()) - 1);
    m_current = m_placed[placed].Item;
    const QRect r = m_placed[placed].Rect;
    QScrollBar *bar = verticalScrollBar();
    // Scrolls only when the tile is not wholly in view, and by the least needed. The room kept
    // above is a heading's height, so the heading over a group's first row comes into view with
    // it.
    if (!viewport()->isVisible()) {
        // Not laid out at its real size yet: scrolled when shown, if need be.
    } else if (r.top() - HeadingHeight < bar->value())
        bar->setValue(r.top() - HeadingHeight);
    else if (r.bottom() + Gap > bar->value() + viewport()->height())
        bar->setValue(r.bottom() + Gap - viewport()->height());
    viewport()->update();
    shownChanged();
}

void TTileGrid::keyPressEvent(QKeyEvent *event)
{
    // Falls back to 0 so that it can index m_placed whenever that is not empty; `none` tells that
    // case from a real highlight on the first tile.
    const int here = std::max(0, placedIndex(m_current));
    // With nothing highlighted, a moving key highlights the first tile.
    const bool none = placedIndex(m_current) < 0;
    // The tile above or below: the nearest in the row that many rows away (or the last).
    auto vertical = [&](int rows) {
        if (m_placed.isEmpty())
            return 0;
        // The distinct row tops, in order. Tiles of a row are neighbours in m_placed, so comparing
        // with the last top is enough.
        QList<int> tops;
        for (const Placed &p : m_placed)
            if (tops.isEmpty() || tops.last() != p.Rect.top())
                tops << p.Rect.top();
        const int row = int(tops.indexOf(m_placed[here].Rect.top()));
        // Clamped, so paging past either end lands on the first or last row.
        const int target = std::clamp(row + rows, 0, int(tops.size()) - 1);
        int best = here, bestDistance = INT_MAX;
        for (int i = 0; i < m_placed.size(); ++i)
            if (m_placed[i].Rect.top() == tops[target]) {
                // The row may be shorter than this one: from a tile at 520 to a row with tiles at
                // 10 and 180, the distances are 510 and 340, so the second is taken.
                const int d = std::abs(m_placed[i].Rect.left() - m_placed[here].Rect.left());
                if (d < bestDistance) {
                    best = i;
                    bestDistance = d;
                }
            }
        return best;
    };
    // Whole rows that fit, headings not counted: a height of 600 with rows of 139 gives 4. At
    // least 1, so the page keys still move in a low window.
    const int pageRows = std::max(1, viewport()->height() / (m_box.height() + CaptionHeight + Gap));
    switch (event->key()) {
    case Qt::Key_Left:
        moveTo(none ? 0 : here - 1);
        return;
    case Qt::Key_Right:
        moveTo(none ? 0 : here + 1);
        return;
    case Qt::Key_Up:
        moveTo(none ? 0 : vertical(-1));
        return;
    case Qt::Key_Down:
        moveTo(none ? 0 : vertical(1));
        return;
    case Qt::Key_PageUp:
        moveTo(none ? 0 : vertical(-pageRows));
        return;
    case Qt::Key_PageDown:
        moveTo(none ? 0 : vertical(pageRows));
        return;
    case Qt::Key_Home:
        moveTo(0);
        return;
    case Qt::Key_End:
        moveTo(int(m_placed.size()) - 1);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter acts on the highlighted tile, not the hovered one, and does nothing while the
        // filter hides it.
        if (m_current >= 0 && placedIndex(m_current) >= 0 && OnActivate)
            OnActivate(m_current);
        return;
    case Qt::Key_Escape:
        if (OnCancel)
            OnCancel();
        return;
    case Qt::Key_Backspace:
        SetFilter(m_filter.left(m_filter.size() - 1));
        return;
    default:
        break;
    }
    const QString text = event->text();
    // Ctrl, Alt and Meta combinations are not taken as typing; they and unprintable keys go on to
    // the base class.
    if (!text.isEmpty() && text.at(0).isPrint() &&
        !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
        SetFilter(m_filter + text);
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}

bool TTileGrid::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int item = itemAt(help->pos());
        if (item >= 0 && !m_items[item].Tip.isEmpty())
            QToolTip::showText(help->globalPos(), m_items[item].Tip, viewport());
        else
            QToolTip::hideText();
        // Reported as handled in both cases, so the base class does not process the tooltip event
        // as well.
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}
