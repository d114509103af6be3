#include "ui/controls.h"

#include "ui/dialogs.h"
#include "ui/layoutwidget.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

// ---- placement -------------------------------------------------------------------------

void TPosition::SetPoint(const TPointF &p)
{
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
    for (TControl *child : m_children)
        child->m_parent = nullptr;
}

void TControl::SetParent(TControl *parent)
{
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
    if (w->parentWidget() != host)
        w->setParent(host);
    const TPointF abs = LocalToAbsolute({});
    const TPointF origin = HostOrigin();
    const double x = double(abs.X) - origin.X, y = double(abs.Y) - origin.Y;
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
    Placed();
    for (TControl *child : m_children)
        child->PlaceTree();
}

// ---- buttons ---------------------------------------------------------------------------

bool GlyphAvailable(const QString &text)
{
    static QHash<QString, bool> known;
    if (auto it = known.constFind(text); it != known.constEnd())
        return *it;
    const QList<uint> codes = text.toUcs4();
    bool all = true;
    for (uint code : codes) {
        bool found = QFontMetrics(QFont()).inFontUcs4(code);
        // Emoji and symbol fonts first: they are the likely holders, and a desktop may have
        // hundreds of others.
        QStringList families = QFontDatabase::families();
        std::stable_partition(families.begin(), families.end(), [](const QString &family) {
            return family.contains(QLatin1String("emoji"), Qt::CaseInsensitive) ||
                   family.contains(QLatin1String("symbol"), Qt::CaseInsensitive);
        });
        for (int i = 0; !found && i < families.size(); ++i)
            found = QFontMetrics(QFont(families[i])).inFontUcs4(code);
        all = all && found;
    }
    known.insert(text, all);
    return all;
}

class GlyphButton : public QPushButton
{
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const QString glyph = text();
        if (glyph.isEmpty() || GlyphAvailable(glyph)) {
            QPushButton::paintEvent(event);
            return;
        }
        // Draw the button without its text, then a simple icon in its place.
        setText(QString());
        QPushButton::paintEvent(event);
        setText(glyph);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                      QPalette::ButtonText),
                      2));
        const QRectF r = QRectF(rect()).adjusted(width() * 0.25, height() * 0.25, -width() * 0.25,
                                                 -height() * 0.25);
        if (glyph == QStringLiteral("📂")) {
            QPainterPath path;
            path.moveTo(r.left(), r.bottom());
            path.lineTo(r.left(), r.top() + r.height() * 0.15);
            path.lineTo(r.left() + r.width() * 0.4, r.top() + r.height() * 0.15);
            path.lineTo(r.left() + r.width() * 0.5, r.top() + r.height() * 0.3);
            path.lineTo(r.right(), r.top() + r.height() * 0.3);
            path.lineTo(r.right(), r.bottom());
            path.closeSubpath();
            p.drawPath(path);
        } else if (glyph == QStringLiteral("💾")) {
            p.drawRect(r);
            p.drawRect(
                QRectF(r.left() + r.width() * 0.25, r.top(), r.width() * 0.5, r.height() * 0.3));
            p.drawRect(QRectF(r.left() + r.width() * 0.2, r.top() + r.height() * 0.55,
                              r.width() * 0.6, r.height() * 0.45));
        } else {
            p.drawArc(r, 60 * 16, 300 * 16);
            const QPointF tip(r.center().x() + r.width() / 2 * std::cos(M_PI / 3),
                              r.center().y() - r.height() / 2 * std::sin(M_PI / 3));
            p.drawLine(tip, tip + QPointF(r.width() * 0.25, 0));
            p.drawLine(tip, tip + QPointF(0, -r.height() * 0.25));
        }
    }
};

TButton::TButton(TForm *form) : TControl(form, 80, 22), m_button(new GlyphButton(form->Widget()))
{
    Text.OnChanged([this] {
        if (m_button)
            m_button->setText(Text);
    });
    QObject::connect(m_button, &QPushButton::clicked, m_button, [this] { Click(); });
    Placed();
}

TButton::~TButton()
{
    delete m_button.data(); // its handlers refer to this control
}

QWidget *TButton::Widget() const
{
    return m_button;
}

void TButton::SetFontSize(double points)
{
    if (!m_button)
        return;
    QFont font = m_button->font();
    font.setPointSizeF(points);
    m_button->setFont(font);
}

void TButton::Click()
{
    if (OnClick && Enabled && IsShown())
        Guarded([this] { OnClick(this); });
}

TRadioButton::TRadioButton(TForm *form)
    : TControl(form, 120, 19), m_button(new QRadioButton(form->Widget()))
{
    m_button->setAutoExclusive(false);
    Text.OnChanged([this] {
        if (m_button)
            m_button->setText(Text);
    });
    GroupName.OnChanged([this] {
        if (m_button && m_form)
            m_form->Group(GroupName)->addButton(m_button);
    });
    // In a group only the newly checked button notifies: the button losing its check would
    // only repeat the same change (both see the new selection).
    QObject::connect(m_button, &QRadioButton::toggled, m_button, [this](bool checked) {
        if (!OnChange || (!checked && !GroupName.Value().isEmpty()))
            return;
        try {
            OnChange(this);
        } catch (...) {
            // A change made by SetIsChecked reports its failure to that caller; a click's
            // failure gets the default handling.
            if (m_setting > 0 && !m_failure)
                m_failure = std::current_exception();
            else if (m_setting == 0)
                HandleCurrentException();
        }
    });
    Placed();
}

TTrackBar::TTrackBar(TForm *form) : TControl(form, 200, 30)
{
    auto *slider = new QSlider(Qt::Horizontal, form->Widget());
    m_slider = slider;
    slider->setRange(Min, Max);
    auto range = [this] {
        if (auto *s = static_cast<QSlider *>(m_slider.data()))
            s->setRange(Min, Max);
    };
    Min.OnChanged(range);
    Max.OnChanged(range);
    Value.Filter([this](int v) { return std::clamp(v, Min.Value(), Max.Value()); });
    Value.OnChanged([this] {
        auto *s = static_cast<QSlider *>(m_slider.data());
        if (s && s->value() != Value.Value())
            s->setValue(Value);
        if (OnChange)
            Guarded([this] { OnChange(this); });
    });
    PageSize.OnChanged([this] {
        if (auto *s = static_cast<QSlider *>(m_slider.data()))
            s->setPageStep(PageSize);
    });
    slider->setPageStep(PageSize);
    QObject::connect(slider, &QSlider::valueChanged, slider, [this](int v) {
        if (v != Value.Value())
            Value = v;
    });
    Placed();
}

TTrackBar::~TTrackBar()
{
    delete m_slider.data(); // its handlers refer to this control
}

QWidget *TTrackBar::Widget() const
{
    return m_slider;
}

TLabel::TLabel(TForm *form) : TControl(form, 120, 19)
{
    auto *label = new QLabel(form->Widget());
    m_label = label;
    Text.OnChanged([this] {
        if (auto *l = static_cast<QLabel *>(m_label.data()))
            l->setText(Text);
    });
    Placed();
}

TLabel::~TLabel()
{
    delete m_label.data();
}

QWidget *TLabel::Widget() const
{
    return m_label;
}

TRadioButton::~TRadioButton()
{
    delete m_button.data(); // its handlers refer to this control
}

QWidget *TRadioButton::Widget() const
{
    return m_button;
}

bool TRadioButton::IsChecked() const
{
    return m_button && m_button->isChecked();
}

void TRadioButton::SetIsChecked(bool checked)
{
    if (!m_button)
        return;
    ++m_setting;
    m_button->setChecked(checked);
    --m_setting;
    if (m_setting == 0 && m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
}

// ---- picture and layout ----------------------------------------------------------------

TImage::TImage(TForm *form) : TControl(form, 100, 100) {}

QRectF TImage::FittedRect() const
{
    const double w = Width, h = Height;
    const double bw = Bitmap.Width(), bh = Bitmap.Height();
    if (bw <= 0 || bh <= 0 || w <= 0 || h <= 0)
        return {};
    const double scale = std::min(w / bw, h / bh);
    const double dw = bw * scale, dh = bh * scale;
    return {(w - dw) / 2, (h - dh) / 2, dw, dh};
}

void TImage::SetDetail(QImage pixels, QRectF part)
{
    m_detail = std::move(pixels);
    m_detailPart = part;
    Repaint();
}

void TImage::ClearDetail()
{
    if (m_detail.isNull())
        return;
    m_detail = QImage();
    Repaint();
}

TTimer::TTimer() : m_timer(std::make_unique<QTimer>())
{
    auto *timer = static_cast<QTimer *>(m_timer.get());
    timer->setInterval(Interval);
    Interval.OnChanged([this, timer] { timer->setInterval(Interval); });
    Enabled.OnChanged([this, timer] {
        if (Enabled)
            timer->start();
        else
            timer->stop();
    });
    QObject::connect(timer, &QTimer::timeout, timer, [this] {
        if (OnTimer)
            Guarded([this] { OnTimer(this); });
    });
}

TTimer::~TTimer() = default;

void TTimer::Restart()
{
    Enabled = false;
    Enabled = true;
}

void TImage::Repaint()
{
    if (TLayoutWidget *host = HostLayout())
        host->update();
}

void TImage::Placed()
{
    Repaint();
}

TLayout::TLayout(TForm *form) : TControl(form, 50, 50)
{
    ClipChildren.OnChanged([this] {
        if (ClipChildren)
            EnsureWidget();
        PlaceTree();
    });
}

TLayout::~TLayout()
{
    delete m_widget.data(); // its handlers refer to this control
}

QWidget *TLayout::Widget() const
{
    return m_widget;
}

void TLayout::EnsureWidget()
{
    if (m_widget || !m_form || !m_form->Widget())
        return;
    m_widget = new TLayoutWidget(this, m_form->Widget());
    m_widget->show();
}

TLayoutWidget::TLayoutWidget(TLayout *layout, QWidget *parent)
    : QWidget(parent), m_layout(layout),
      m_gestures([this](const TGestureEventInfo &info) { dispatch(info); })
{
    m_gestures.SetHoldSink([this](bool holding) {
        for (TControl *child : m_layout->Children())
            if (auto *image = dynamic_cast<TImage *>(child); image && image->OnHold) {
                Guarded([&] { image->OnHold(holding); });
                return;
            }
    });
    setAttribute(Qt::WA_AcceptTouchEvents);
}

void TLayoutWidget::dispatch(const TGestureEventInfo &info)
{
    for (TControl *child : m_layout->Children()) {
        auto *image = dynamic_cast<TImage *>(child);
        if (!image || !image->IsShown() || !image->OnGesture)
            continue;
        bool handled = false;
        Guarded([&] { image->OnGesture(image, info, handled); });
        return;
    }
}

bool TLayoutWidget::event(QEvent *event)
{
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)
        update(); // its focus frame
    const TPointF origin = m_layout->LocalToAbsolute({});
    m_gestures.SetOrigin(QPointF(origin.X, origin.Y));
    if (m_gestures.HandleEvent(event)) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void TLayoutWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (TControl *child : m_layout->Children()) {
        auto *image = dynamic_cast<TImage *>(child);
        if (!image || !image->IsShown() || image->Bitmap.IsEmpty())
            continue;
        const QRectF fitted =
            image->FittedRect().translated(image->Position.X.Value(), image->Position.Y.Value());
        painter.drawImage(fitted, image->Bitmap.Image());
        if (image->HasDetail()) {
            // Its pixels are the screen's: placed on whole device pixels, drawn one to one.
            const QRectF p = image->DetailPart();
            const double dpr = devicePixelRatioF();
            const QPointF at(std::round((fitted.x() + p.x() * fitted.width()) * dpr) / dpr,
                             std::round((fitted.y() + p.y() * fitted.height()) * dpr) / dpr);
            painter.drawImage(QRectF(at, QSizeF(image->Detail().size()) / dpr), image->Detail());
        }
    }
    if (hasFocus() && focusPolicy() != Qt::NoFocus) {
        // Reached by Tab: a frame in the desktop's highlight colour says that keys go here.
        QPen pen(palette().color(QPalette::Highlight), 2);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}
