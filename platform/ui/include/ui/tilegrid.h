#pragma once
// A scrolling grid of picture tiles under group headings, for choosing one of many: the
// pointer over a tile, the arrow keys, Page Up/Down, Home/End, Enter, Esc, and typing to
// filter by name, as in a file dialog. The tile under the pointer, else the highlighted one,
// is the one shown (OnShown). A star on each tile marks it. Only what is on screen
// is painted: scrolling never waits for a picture (a tile without one shows a placeholder).

#include <QAbstractScrollArea>
#include <QImage>
#include <QList>

#include <functional>

struct TTileItem {
    QString Caption;
    QString Group; // a heading is shown where the group changes
    QString Tip;   // the tooltip
    bool Greyed = false;
    bool Starred = false;
    QImage Picture; // null until made
};

class TTileGrid : public QAbstractScrollArea
{
public:
    explicit TTileGrid(QWidget *parent = nullptr);

    // The pictures' box, in the widget's units (pictures may carry a device pixel ratio).
    void SetTileSize(QSize box);
    // New items, `current` highlighted (-1: none).
    void SetItems(QList<TTileItem> items, int current = -1);
    const QList<TTileItem> &Items() const { return m_items; }
    void SetPicture(int item, const QImage &picture);
    void SetItem(int item, const TTileItem &value);

    // What an empty grid says instead of "No looks here yet" (empty: that).
    void SetPlaceholder(const QString &text);
    // Typed letters narrow the tiles to those whose caption contains them.
    void SetFilter(const QString &text);
    QString Filter() const { return m_filter; }
    int Current() const { return m_current; }
    void SetCurrent(int item); // scrolled into view; -1: none highlighted
    // The tile under the pointer, else the highlighted one (if not filtered out), else -1.
    int Shown() const;
    // The items on screen now, the current one first.
    QList<int> Visible() const;
    // Where an item's tile is, in the viewport; empty when filtered out. Its star's place.
    QRect TileRect(int item) const;
    QRect StarRect(int item) const;

    std::function<void(int item)> OnShown;    // Shown() changed
    std::function<void()> OnPointerLeft;      // the pointer left the grid
    std::function<void(int item)> OnActivate; // Enter, or a click
    std::function<void()> OnCancel;           // Esc
    std::function<void(int item)> OnStar;     // its star clicked
    std::function<void()> OnVisibleChanged;   // scrolled, resized or filtered
    std::function<void(const QString &)> OnFilterChanged;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    struct Placed {
        int Item;
        QRect Rect; // the whole cell, in content coordinates
    };
    struct Heading {
        QString Text;
        int Y;
    };
    void relayout();
    int itemAt(QPoint viewportPoint) const;
    QRect pictureRect(const QRect &cell) const;
    // Where a tile's picture is drawn in its cell (centred in its box), and its star.
    QRectF drawnRect(const QRect &cell, const TTileItem &item) const;
    QRect starRect(const QRect &cell, const TTileItem &item) const;
    int placedIndex(int item) const;
    void moveTo(int placed);
    void setHover(int item);
    void visibleChanged();
    void shownChanged();

    QList<TTileItem> m_items;
    QList<Placed> m_placed;
    QList<Heading> m_headings;
    QSize m_box{160, 107};
    QString m_filter;
    QString m_placeholder;
    int m_current = -1;
    int m_hover = -1;
    int m_shown = -1; // as last reported
    int m_contentHeight = 0;
    int m_columns = 1;
};
