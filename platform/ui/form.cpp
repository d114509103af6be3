// The form: its window (keys, shortcuts, dropped files), size, tab order and creation.

#include "ui/controls.h"

#include "ui/dialogs.h"
#include "ui/layoutwidget.h"
#include "ui/placement.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QShortcut>
#include <QSlider>
#include <QTextEdit>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>

// ---- form ------------------------------------------------------------------------------

namespace
{
// Keys reach the form by two routes: the application-wide filter hands it the WindowKeys ahead of
// the focused control, and the window's own handlers hand it what the focused control left unused.
class FormWindow : public QWidget
{
public:
    explicit FormWindow(TForm *form) : m_form(form)
    {
        setAcceptDrops(true);
        // Installed on the application because a filter on this window would not see events sent
        // to its child widgets. Events of unrelated objects therefore pass through eventFilter
        // too, which must let them go untouched.
        qApp->installEventFilter(this);
    }

protected:
    // The window's own keys, before the control with the focus sees them.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
            type != QEvent::ShortcutOverride)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        const auto *key = static_cast<QKeyEvent *>(event);
        // The window itself is left out because keyPressEvent calls OnKeyDown for it; handling it
        // here too would report one unused press twice. Keys with a modifier and keys for text
        // fields also keep their normal route.
        if (!widget || widget == this || widget->window() != this ||
            !m_form->WindowKeys.contains(key->key()) || key->modifiers() != Qt::NoModifier ||
            takesText(widget))
            return false;
        if (type == QEvent::ShortcutOverride)
            return false;
        bool used = false;
        if (type == QEvent::KeyPress) {
            if (m_form->OnKeyDown)
                Guarded([&] { used = m_form->OnKeyDown(key->key(), key->modifiers()); });
            if (used)
                m_taken.insert(key->key());
            return used;
        }
        // A held key can send repeated releases. They skip OnKeyUp but are swallowed while the key
        // is in m_taken; the final release removes it and is swallowed too, even if OnKeyUp
        // returned false.
        if (m_form->OnKeyUp && !key->isAutoRepeat())
            Guarded([&] { used = m_form->OnKeyUp(key->key(), key->modifiers()); });
        // A press the window used is not the control's, nor is its release.
        if (!key->isAutoRepeat() && m_taken.remove(key->key()))
            return true;
        return used || m_taken.contains(key->key());
    }
    static bool takesText(const QWidget *widget)
    {
        if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QTextEdit *>(widget) ||
            qobject_cast<const QPlainTextEdit *>(widget) ||
            qobject_cast<const QAbstractSpinBox *>(widget))
            return true;
        const auto *combo = qobject_cast<const QComboBox *>(widget);
        // A list-only combo box gives up the window keys; an editable one keeps them for typing.
        return combo && combo->isEditable();
    }

    void keyPressEvent(QKeyEvent *event) override
    {
        bool used = false;
        if (m_form->OnKeyDown)
            Guarded([&] { used = m_form->OnKeyDown(event->key(), event->modifiers()); });
        if (used)
            return;
        QWidget::keyPressEvent(event);
    }
    void keyReleaseEvent(QKeyEvent *event) override
    {
        bool used = false;
        if (m_form->OnKeyUp && !event->isAutoRepeat())
            Guarded([&] { used = m_form->OnKeyUp(event->key(), event->modifiers()); });
        if (used)
            return;
        QWidget::keyReleaseEvent(event);
    }
    void dragEnterEvent(QDragEnterEvent *event) override
    {
        // Without this acceptance Qt delivers no drop, so a drag of web links alone is refused
        // here.
        if (m_form->OnDropFiles && !fileNames(event->mimeData()).isEmpty())
            event->acceptProposedAction();
    }
    void dropEvent(QDropEvent *event) override
    {
        const QStringList names = fileNames(event->mimeData());
        if (m_form->OnDropFiles && !names.isEmpty()) {
            event->acceptProposedAction();
            // Holds the drop point only while OnDropFiles runs and goes back to (-1, -1) after it,
            // so a handler that defers its work must keep its own copy.
            m_form->DropPosition =
                TPointF(float(event->position().x()), float(event->position().y()));
            Guarded([&] { m_form->OnDropFiles(names); });
            m_form->DropPosition = TPointF(-1, -1);
        }
    }

private:
    QSet<int> m_taken; // keys whose press the window took: their release is its too
    static QStringList fileNames(const QMimeData *data)
    {
        QStringList names;
        if (data)
            for (const QUrl &url : data->urls())
                if (url.isLocalFile())
                    names << url.toLocalFile();
        return names;
    }
    TForm *m_form;
};
} // namespace

TForm::TForm() : TControl(this, 640, 480), m_window(new FormWindow(this))
{
    // Closing only hides the window; the form's destructor deletes it. m_window is a QPointer, so
    // the methods below can test whether the window still exists.
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    Caption.OnChanged([this] {
        if (m_window)
            m_window->setWindowTitle(Caption);
    });
}

TForm::~TForm()
{
    delete m_window.data();
}

int TForm::ClientWidth() const
{
    return m_window ? m_window->width() : 0;
}

int TForm::ClientHeight() const
{
    return m_window ? m_window->height() : 0;
}

void TForm::SetClientSize(int width, int height)
{
    if (m_window)
        m_window->resize(width, height);
}

void TForm::SetDesignedClientSize(int width, int height)
{
    if (!m_window)
        return;
    const QSize size = Placement::Fit(QSize(width, height), Placement::AvailableFor(m_window),
                                      Placement::FrameOf(m_window));
    SetClientSize(size.width(), size.height());
}

void TForm::RepaintNow()
{
    if (m_window && m_window->isVisible())
        m_window->repaint();
}

QWidget *TForm::Widget() const
{
    return m_window;
}

void TForm::SetTabOrder(const std::vector<TControl *> &order)
{
    // Written as i + 1 < size() because size() - 1 would wrap round for an empty list. Three
    // controls give two links, first to second and second to third. The entries themselves must
    // not be null.
    for (std::size_t i = 0; i + 1 < order.size(); ++i)
        if (order[i]->Widget() && order[i + 1]->Widget())
            QWidget::setTabOrder(order[i]->Widget(), order[i + 1]->Widget());
}

void TForm::ParkFocus()
{
    if (m_window)
        m_window->setFocus(Qt::OtherFocusReason);
}

void TForm::Show()
{
    if (m_window)
        m_window->show();
}

void TForm::DoCreate()
{
    // Called without Guarded, so an exception from OnCreate passes to the caller.
    if (OnCreate)
        OnCreate(this);
}

void TForm::DoDestroy()
{
    if (OnDestroy)
        OnDestroy(this);
}

void TForm::AddShortcut(int standardKey, std::function<void()> action)
{
    addShortcut(QKeySequence(QKeySequence::StandardKey(standardKey)), std::move(action));
}

void TForm::AddShortcut(const QString &keys, std::function<void()> action)
{
    addShortcut(QKeySequence(keys, QKeySequence::PortableText), std::move(action));
}

void TForm::addShortcut(const QKeySequence &keys, std::function<void()> action)
{
    // The window owns the shortcut, and the shortcut is the connection's context, so key and
    // action go away together with the window.
    auto *shortcut = new QShortcut(keys, m_window);
    QObject::connect(shortcut, &QShortcut::activated, shortcut,
                     [action = std::move(action)] { Guarded(action); });
}

// Finds the group by exact name and makes it on first use, so buttons naming the same group share
// one object. The window owns the groups: the pointers in m_groups last only as long as it does.
QButtonGroup *TForm::Group(const QString &name)
{
    for (auto &[groupName, group] : m_groups)
        if (groupName == name)
            return group;
    auto *group = new QButtonGroup(m_window);
    group->setExclusive(true);
    m_groups.emplace_back(name, group);
    return group;
}
