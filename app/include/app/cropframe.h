#pragma once
// The crop frame over the view: the whole picture shown, the part kept inside a frame with
// handles (corners and edges), the rest dimmed, a rule-of-thirds grid while it is dragged.
// The frame keeps a ratio when one is set and never leaves the straightened picture (no empty
// corners). With Ctrl held, a drag draws a line along what should be level instead. Enter (or
// C) applies, Esc leaves everything as it was.

#include <QRectF>
#include <QSize>
#include <QWidget>

#include <functional>

class TCropFrame : public QWidget
{
public:
    explicit TCropFrame(QWidget *view);

    // Where the whole picture (of `canvas` pixels, straightened by `degrees`) is shown, in
    // the view's coordinates.
    void SetPicture(const QRectF &shown, QSize canvas, double degrees);
    // The part kept, in the picture's pixels.
    void SetRect(const QRectF &rect);
    QRect Rect() const;
    // Width over height kept while resizing (0: free); the frame takes it at once, as large
    // as it can within itself.
    void SetRatio(double ratio);
    double Ratio() const { return m_ratio; }
    bool Dragging() const { return m_drag != Drag::None; }

    std::function<void()> OnApply, OnCancel;
    // A line drawn along what should be level (or upright): the straightening it asks for,
    // in degrees (content turned clockwise).
    std::function<void(double degrees)> OnStraighten;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    enum class Drag {
        None,
        Move,
        Left,
        Right,
        Top,
        Bottom,
        TopLeft,
        TopRight,
        BottomLeft,
        BottomRight,
        Line
    };
    QPointF toPicture(const QPointF &p) const;
    QPointF toView(const QPointF &p) const;
    QRectF viewRect() const;
    Drag hit(const QPointF &p) const;
    // Takes the rect if it lies within the picture; false (nothing changed) otherwise.
    bool accept(const QRectF &rect);

    QRectF m_shown;
    QSize m_canvas;
    double m_degrees = 0;
    QRectF m_rect; // in the picture's pixels
    double m_ratio = 0;
    Drag m_drag = Drag::None;
    QPointF m_from;    // where the drag began (picture pixels)
    QRectF m_fromRect; // the frame then
    QPointF m_lineEnd; // the line being drawn (view coordinates)
    QPointF m_lineStart;
};
