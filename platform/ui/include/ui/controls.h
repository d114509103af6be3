#pragma once
// The controls of the main window. Positions and sizes are 32-bit floats that read back
// exactly as set; widgets are placed from them (rounded) on the window, or inside the
// nearest layout that clips its children. A picture control (TImage) is not a widget: the
// clipping layout that holds it paints it, at its float position and size.

#include "core/bitmap.h"
#include "core/types.h"
#include "gestures.h"
#include "layoutwidget.h"

#include <QObject>
#include <QPointer>

#include <exception>
#include <functional>
#include <vector>

#include <QPushButton>
#include <QRadioButton>

class QButtonGroup;
class QKeySequence;
class TControl;
class TForm;
class TLayoutWidget;

// A value that calls back when assigned.
template <typename T> class TProperty
{
public:
    explicit TProperty(T value) : m_value(value) {}
    TProperty(const TProperty &) = delete;
    // Assigning one property to another copies the value only (and notifies).
    TProperty &operator=(const TProperty &other) { return *this = other.Value(); }
    operator T() const { return m_value; }
    T Value() const { return m_value; }
    TProperty &operator=(const T &value)
    {
        m_value = m_filter ? m_filter(value) : value;
        if (m_changed)
            m_changed();
        return *this;
    }
    void OnChanged(std::function<void()> changed) { m_changed = std::move(changed); }
    void Filter(std::function<T(T)> filter) { m_filter = std::move(filter); }

private:
    T m_value;
    std::function<void()> m_changed;
    std::function<T(T)> m_filter;
};

using TFloatProperty = TProperty<float>;

struct TPosition {
    TFloatProperty X{0};
    TFloatProperty Y{0};
    TPointF Point() const { return {X.Value(), Y.Value()}; }
    // Both coordinates in one assignment.
    void SetPoint(const TPointF &p);
};

enum class TAlignLayout { None, Left };

using TNotifyEvent = std::function<void(TObject *)>;

class TControl : public TObject
{
public:
    explicit TControl(TForm *form, float width = 50, float height = 50);
    ~TControl() override;

    TPosition Position;
    TFloatProperty Width;
    TFloatProperty Height;
    TProperty<bool> Visible{true};
    TProperty<bool> Enabled{true};
    // Kept for the form's settings: every Qt widget takes clicks, so it changes nothing here.
    TProperty<bool> HitTest{false};
    TProperty<bool> ClipChildren{false};
    TProperty<TAlignLayout> Align{TAlignLayout::None};
    TProperty<QString> Hint{QString()}; // the tooltip: what the control does, its keys
    QString Name;

    TControl *Parent() const { return m_parent; }
    void SetParent(TControl *parent);
    void SetBounds(double x, double y, double width, double height);
    TPointF LocalToAbsolute(const TPointF &p) const;
    float AbsoluteWidth() const { return Width; }
    const std::vector<TControl *> &Children() const { return m_children; }
    TForm *Form() const { return m_form; }
    // Visible here and in every parent.
    bool IsShown() const;
    // Keyboard focus; a layout takes it only when made a tab stop.
    void SetTabStop(bool stop);
    void SetFocus();
    bool IsFocused() const;

    virtual QWidget *Widget() const { return nullptr; }

protected:
    // Places this control's widget (if any) and its children's after a change.
    virtual void Placed();
    void PlaceTree();
    void Realign();
    TLayoutWidget *HostLayout() const;
    QWidget *HostWidget() const;
    TPointF HostOrigin() const;

    TForm *m_form;

private:
    TControl *m_parent = nullptr;
    std::vector<TControl *> m_children;
};

class TShape
{
public:
    struct {
        TAlphaColor Color = 0xFF1E90FF;
    } Fill;
};

class TButton : public TControl
{
public:
    explicit TButton(TForm *form);
    ~TButton() override;
    TProperty<QString> Text{QString()};
    TNotifyEvent OnClick;
    QWidget *Widget() const override;
    QPushButton *Button() const { return m_button; }
    void SetFontSize(double points);
    void Click();

private:
    QPointer<QPushButton> m_button;
};

class TRadioButton : public TControl
{
public:
    explicit TRadioButton(TForm *form);
    ~TRadioButton() override;
    TProperty<QString> Text{QString()};
    TProperty<QString> GroupName{QString()};
    bool IsChecked() const;
    // Checking one button unchecks the checked button of its group; the newly checked button
    // notifies its OnChange before this returns (a button in a group notifies only when it
    // becomes checked, so one change gives one notification).
    void SetIsChecked(bool checked);
    TNotifyEvent OnChange;
    QWidget *Widget() const override;
    QRadioButton *Button() const { return m_button; }

protected:
    void Placed() override;

private:
    void ShowText();
    QPointer<QRadioButton> m_button;
    int m_setting = 0;            // inside SetIsChecked
    std::exception_ptr m_failure; // raised by OnChange during SetIsChecked
};

// A horizontal slider over whole numbers.
class TTrackBar : public TControl
{
public:
    explicit TTrackBar(TForm *form);
    ~TTrackBar() override;
    TProperty<int> Min{0};
    TProperty<int> Max{100};
    TProperty<int> Value{0};
    TProperty<int> PageSize{10}; // the step of Page Up / Page Down and of a click beside the knob
    // After every change of Value, by the user or by the program.
    TNotifyEvent OnChange;
    QWidget *Widget() const override;

private:
    QPointer<QWidget> m_slider;
};

// A line of text.
class TLabel : public TControl
{
public:
    explicit TLabel(TForm *form);
    ~TLabel() override;
    TProperty<QString> Text{QString()};
    QWidget *Widget() const override;

private:
    QPointer<QWidget> m_label;
};

struct TTouchManager {
    TGestureManager *GestureManager = nullptr;
    // Kept for the form's settings: the recogniser gives the view zoom, pan and double tap,
    // which is all the form asks for.
    TInteractiveGestures InteractiveGestures;
};

using TGestureEvent = std::function<void(TObject *, const TGestureEventInfo &, bool &)>;

// A picture drawn fitted into its bounds (aspect kept, centred, filtered).
class TImage : public TControl
{
public:
    explicit TImage(TForm *form);
    TBitmap Bitmap;
    TTouchManager Touch;
    TGestureEvent OnGesture;
    // The view pressed and held still (mouse or finger): true when the hold begins, false
    // when it ends.
    std::function<void(bool holding)> OnHold;
    // The picture's rectangle inside the control's bounds (local coordinates).
    QRectF FittedRect() const;
    // Finer pixels for a part of the picture (part: a rectangle of the fitted picture, in
    // fractions of its width and height), painted over it; cleared by ClearDetail.
    void SetDetail(QImage pixels, QRectF part);
    void ClearDetail();
    bool HasDetail() const { return !m_detail.isNull(); }
    const QImage &Detail() const { return m_detail; }
    QRectF DetailPart() const { return m_detailPart; }
    void Repaint();

protected:
    void Placed() override;

private:
    QImage m_detail;
    QRectF m_detailPart;
};

// Calls OnTimer once Interval milliseconds after it is enabled (again each interval while it
// stays enabled).
class TTimer : public TObject
{
public:
    TTimer();
    ~TTimer() override;
    TProperty<int> Interval{1000};
    TProperty<bool> Enabled{false};
    TNotifyEvent OnTimer;
    // Starts the interval anew.
    void Restart();

private:
    std::unique_ptr<QObject> m_timer;
};

class TLayout : public TControl
{
public:
    explicit TLayout(TForm *form);
    ~TLayout() override;
    QWidget *Widget() const override;
    TLayoutWidget *LayoutWidget() const { return m_widget; }

private:
    void EnsureWidget();
    QPointer<TLayoutWidget> m_widget;
};

class TAniIndicator : public TControl
{
public:
    explicit TAniIndicator(TForm *form);
    ~TAniIndicator() override;
    QWidget *Widget() const override;
    // The named element of the indicator's look, or null.
    TShape *FindStyleResource(const QString &name);
    bool IsAnimating() const;

private:
    TShape m_indicator;
    QPointer<QWidget> m_widget;
};

class TNotificationCenter : public TObject
{
public:
    explicit TNotificationCenter(TObject *owner = nullptr) { Q_UNUSED(owner); }
};

class TForm : public QObject, public TControl
{
public:
    TForm();
    ~TForm() override;

    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientSize(int width, int height);
    // The designed client size, scaled down (proportions kept) until the window fits the
    // screen's available area with its frame; unchanged where it fits.
    void SetDesignedClientSize(int width, int height);
    // Paints the window now, before work that holds this thread (a closed dialog's place and
    // the busy indicator are shown, not left as they were).
    void RepaintNow();
    TProperty<QString> Caption{QString()};
    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    // Keys the focused control left unused; return true when used.
    std::function<bool(int key, Qt::KeyboardModifiers modifiers)> OnKeyDown;
    // Keys released (repeats of a held key are not reported).
    std::function<bool(int key, Qt::KeyboardModifiers modifiers)> OnKeyUp;
    // Keys (without modifiers) that go to OnKeyDown and OnKeyUp whatever control of the window
    // has the focus, a text field's aside: a button or a radio button does not take them.
    QList<int> WindowKeys;
    // Files dropped on the window; DropPosition says where (in the window's coordinates),
    // (-1, -1) when not known.
    std::function<void(const QStringList &fileNames)> OnDropFiles;
    TPointF DropPosition{-1, -1};
    // A shortcut of the platform's standard keys (QKeySequence::StandardKey).
    void AddShortcut(int standardKey, std::function<void()> action);
    // A shortcut of its own, written as on a menu ("Ctrl+L").
    void AddShortcut(const QString &keys, std::function<void()> action);

    QWidget *Widget() const override;
    QWidget *Window() const { return Widget(); }
    void Show();
    void DoCreate();
    // Runs OnDestroy; a form calls it from its destructor, while its fields still exist.
    void DoDestroy();

    // Radio groups by name.
    QButtonGroup *Group(const QString &name);
    // Tab moves through these controls in this order.
    void SetTabOrder(const std::vector<TControl *> &order);
    // Keeps the keyboard focus on the window itself (no control), for a moment when the
    // focused control is about to be disabled and must not pass its focus on.
    void ParkFocus();

private:
    void addShortcut(const QKeySequence &keys, std::function<void()> action);
    QPointer<QWidget> m_window;
    std::vector<std::pair<QString, QButtonGroup *>> m_groups;
};
