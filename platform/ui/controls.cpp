// Controls: where a control and its widget stand, its parent and children, focus.

#include "ui/controls.h"
#include "ui/layoutwidget.h"

#include <algorithm>
#include <cmath>

// ---- placement -------------------------------------------------------------------------

void TPosition::SetPoint(const TPointF &p)
{
    // X and Y notify separately, so handlers run in between see the new X with the old Y.
    X = p.X;
    Y = p.Y;
}

TControl::TControl(TForm *form, float width, float height)
    : Width(width), Height(height), m_form(form)
{
    auto nonNegative = [](float v) { return v < 0 ? 0.0f : v; };
    Width.Filter(nonNegative);
    Height.Filter(nonNegative);
    Position.X.OnChanged([this] { PlaceTree(); });
    Position.Y.OnChanged([this] { PlaceTree(); });
    Width.OnChanged([this] { PlaceTree(); });
    // Left-aligned children take over the new height before the tree is placed.
    Height.OnChanged([this] {
        Realign();
        PlaceTree();
    });
    Visible.OnChanged([this] { PlaceTree(); });
    Enabled.OnChanged([this] { Placed(); });
    Hint.OnChanged([this] { Placed(); });
    Align.OnChanged([this] {
        if (m_parent)
            m_parent->Realign();
    });
}

TControl::~TControl()
{
    if (m_parent) {
        auto &siblings = m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    // Children are not owned: they outlive this control and are left without a parent.
    for (TControl *child : m_children)
        child->m_parent = nullptr;
}

void TControl::SetParent(TControl *parent)
{
    // The parent must not be this control or one of its descendants, since the walks up and down
    // the tree would then never end.
    if (m_parent == parent)
        return;
    if (m_parent) {
        auto &siblings = m_parent->m_children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    m_parent = parent;
    if (parent) {
        parent->m_children.push_back(this);
        parent->Realign();
    }
    PlaceTree();
}

void TControl::SetBounds(double x, double y, double width, double height)
{
    Position.SetPoint(TPointF(x, y));
    Width = float(width);
    Height = float(height);
}

TPointF TControl::LocalToAbsolute(const TPointF &p) const
{
    double x = p.X, y = p.Y;
    // The form's own position is left out, so the result is relative to the form: a control at (5,
    // 3) in a layout at (10, 20) gives (15, 23).
    for (const TControl *c = this; c && c != m_form; c = c->m_parent) {
        x += c->Position.X;
        y += c->Position.Y;
    }
    return TPointF(x, y);
}

bool TControl::IsShown() const
{
    for (const TControl *c = this; c; c = c->m_parent)
        if (!c->Visible)
            return false;
    return true;
}

void TControl::Realign()
{
    for (TControl *child : m_children) {
        // Left is the one alignment acted on: the child goes to the top left corner, takes this
        // control's height and keeps its width.
        if (child->Align != TAlignLayout::Left)
            continue;
        child->Position.SetPoint(TPointF(0, 0));
        child->Height = Height.Value();
    }
}

TLayoutWidget *TControl::HostLayout() const
{
    for (TControl *c = m_parent; c; c = c->m_parent)
        if (auto *layout = dynamic_cast<TLayout *>(c); layout && layout->LayoutWidget())
            return layout->LayoutWidget();
    return nullptr;
}

QWidget *TControl::HostWidget() const
{
    if (TLayoutWidget *layout = HostLayout())
        return layout;
    return m_form && m_form != this ? m_form->Widget() : nullptr;
}

TPointF TControl::HostOrigin() const
{
    // This must pick the same layout as HostLayout, or Placed would subtract the origin of a
    // widget that is not the host.
    for (TControl *c = m_parent; c; c = c->m_parent)
        if (auto *layout = dynamic_cast<TLayout *>(c); layout && layout->LayoutWidget())
            return c->LocalToAbsolute({});
    return {};
}

void TControl::Placed()
{
    QWidget *w = Widget();
    if (w)
        w->setToolTip(Hint);
    QWidget *host = HostWidget();
    if (!w || !host || w == host)
        return;
    // QWidget::setParent hides the widget; the setVisible at the end shows it again.
    if (w->parentWidget() != host)
        w->setParent(host);
    const TPointF abs = LocalToAbsolute({});
    const TPointF origin = HostOrigin();
    const double x = double(abs.X) - origin.X, y = double(abs.Y) - origin.Y;
    // Edges are rounded, not sizes, so neighbours meet without a gap. With x 10.4 and width 20.4
    // the edges are 10 and 31, which gives 21 pixels, and a control that starts at 30.8 also
    // begins at 31.
    const int left = int(std::lround(x)), top = int(std::lround(y));
    w->setGeometry(left, top, int(std::lround(x + Width)) - left,
                   int(std::lround(y + Height)) - top);
    w->setEnabled(Enabled);
    w->setVisible(IsShown());
}

void TControl::SetTabStop(bool stop)
{
    if (QWidget *w = Widget())
        w->setFocusPolicy(stop ? Qt::WheelFocus : Qt::NoFocus);
}

void TControl::SetFocus()
{
    if (QWidget *w = Widget())
        w->setFocus(Qt::OtherFocusReason);
}

bool TControl::IsFocused() const
{
    const QWidget *w = Widget();
    return w && w->hasFocus();
}

void TControl::PlaceTree()
{
    // Descendants follow because their place and visibility are worked out from their ancestors.
    Placed();
    for (TControl *child : m_children)
        child->PlaceTree();
}
