#pragma once
// One click in the view, taken for a tool (the neutral colour's picker) instead of moving the
// picture: a cross for a pointer while it waits; Esc gives up.

#include <QWidget>

#include <functional>

class TViewPicker : public QWidget
{
public:
    explicit TViewPicker(QWidget *view);
    // Waits for the click over the whole view.
    void Start();
    std::function<void(QPointF at)> OnPick; // in the view's coordinates
    std::function<void()> OnCancel;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
