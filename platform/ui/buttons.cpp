// Push buttons and radio buttons.

#include "ui/controls.h"
#include "ui/dialogs.h"

#include <QButtonGroup>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>

#include <cmath>

// ---- buttons ---------------------------------------------------------------------------

bool GlyphAvailable(const QString &text)
{
    // Kept for the life of the program, as a miss below may try each installed family. There is no
    // lock, so calls belong on the GUI thread.
    static QHash<QString, bool> known;
    if (auto it = known.constFind(text); it != known.constEnd())
        return *it;
    // Whole code points are tested, not QChars: "📂" is two QChars but one code. An empty text has
    // no codes and counts as available.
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
        // Different codes may be found in different families; the text passes when each code has
        // some font that holds it.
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
        // A quarter is left free on each side, so an 80 by 22 button gets a 40 by 11 icon in its
        // middle.
        const QRectF r = QRectF(rect()).adjusted(width() * 0.25, height() * 0.25, -width() * 0.25,
                                                 -height() * 0.25);
        if (glyph == QStringLiteral("📂")) {
            // A folder outline: up the left side, along a tab that ends at 40% of the width, down
            // a short slope and around the body.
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
            // A disk: the outer frame, a shutter at the top edge and a label that covers the
            // lowest 45%.
            p.drawRect(r);
            p.drawRect(
                QRectF(r.left() + r.width() * 0.25, r.top(), r.width() * 0.5, r.height() * 0.3));
            p.drawRect(QRectF(r.left() + r.width() * 0.2, r.top() + r.height() * 0.55,
                              r.width() * 0.6, r.height() * 0.45));
        } else {
            // Any other glyph becomes a circular arrow. Qt counts arc angles in sixteenths of a
            // degree, counter-clockwise from three o'clock, so this arc starts at 60 degrees,
            // sweeps 300 and leaves the gap between 0 and 60. The tip is the point at 60 degrees;
            // its sine is subtracted because y grows downwards.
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
    // Placed here and not in TControl's constructor, where Widget() could not yet reach this
    // class's button.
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
    // Direct calls arrive here as well as mouse clicks, so the state is tested again: Qt blocks
    // clicks on a disabled button, but not a call from code.
    if (OnClick && Enabled && IsShown())
        Guarded([this] { OnClick(this); });
}

TRadioButton::TRadioButton(TForm *form)
    : TControl(form, 120, 19), m_button(new QRadioButton(form->Widget()))
{
    // Qt makes radio buttons with the same parent widget exclude one another by default. Here that
    // is left to the group named by GroupName, so several groups can share one form or layout.
    m_button->setAutoExclusive(false);
    Text.OnChanged([this] { ShowText(); });
    GroupName.OnChanged([this] {
        if (m_button && m_form)
            m_form->Group(GroupName)->addButton(m_button);
    });
    // In a group only the newly checked button notifies: the button losing its check would
    // only repeat the same change (both see the new selection).
    QObject::connect(m_button, &QRadioButton::toggled, m_button, [this](bool checked) {
        // A button with an empty GroupName also reports losing its check, as no other button would
        // tell of it.
        if (!OnChange || (!checked && !GroupName.Value().isEmpty()))
            return;
        // Exceptions must not travel through Qt's signal code, so they are caught inside the slot.
        // While SetIsChecked runs, the first one is stored in m_failure and later ones are
        // dropped.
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

void TRadioButton::Placed()
{
    // The order matters: the base class sets the tooltip to the bare Hint, and ShowText then
    // replaces it where the name is cut. A change of Width comes through here too, so the name is
    // fitted anew.
    TControl::Placed();
    ShowText();
}

void TRadioButton::ShowText()
{
    if (!m_button)
        return;
    // A name longer than the button ends in "…"; the whole name is then in its tooltip.
    const QStyle *style = m_button->style();
    // The space left for the name: at width 120, with an indicator of 16 and a spacing of 6
    // pixels, it is 120 - 16 - 6 - 4 = 94.
    const int room = int(std::lround(double(Width))) -
                     style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, m_button) -
                     style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, m_button) - 4;
    const QString shown = m_button->fontMetrics().elidedText(Text, Qt::ElideRight, room);
    m_button->setText(shown);
    const QString hint = Hint;
    m_button->setToolTip(shown == Text.Value() ? hint
                         : hint.isEmpty()      ? Text.Value()
                                               : Text.Value() + QLatin1Char('\n') + hint);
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
    // A depth and not a flag, because setChecked runs OnChange before it returns and that handler
    // may call SetIsChecked again. The outermost call rethrows the failure, and the exchange
    // empties m_failure first so that the next call starts without it.
    ++m_setting;
    m_button->setChecked(checked);
    --m_setting;
    if (m_setting == 0 && m_failure)
        std::rethrow_exception(std::exchange(m_failure, nullptr));
}
