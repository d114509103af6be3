/*
 * Builds the edit window: sliders and ticks made from the operations' parameters, and buttons
 * around them, working on one recipe held in m_recipe. A control writes its value there, refreshes
 * its label and calls changed(), which hands the whole recipe to OnChange with a flag that tells a
 * finished step from a drag still going on. The other way, SetRecipe puts a recipe into the
 * controls with m_showing set, so that their signals do not come back as edits. Undo, cropping,
 * copying and recipe files are left to hooks that the window sets.
 */
#include "app/developpanel.h"

#include "develop/geometry.h"
#include "develop/operation.h"

#include "app/histogramview.h"
#include "core/codecs.h"
#include "core/settings.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace
{
// A scroll area that asks for room for all it holds (and its bar beside), and gives it up
// only where the screen has none.
class TSliderArea : public QScrollArea
{
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        // The bar's width is counted even while it is hidden, so there is room for it when it
        // appears.
        const QSize inside = widget() ? widget()->sizeHint() : QSize();
        return inside + QSize(verticalScrollBar()->sizeHint().width(), 0);
    }
    QSize minimumSizeHint() const override
    {
        // The whole width is asked for, because the horizontal bar is switched off and a narrower
        // area would cut the rows. The height may shrink to four lines of text, or to the
        // content's own minimum if that is less.
        const QSize inside = widget() ? widget()->minimumSizeHint() : QSize();
        return QSize(inside.width() + verticalScrollBar()->sizeHint().width(),
                     std::min(inside.height(), 4 * fontMetrics().height()));
    }
};

// What a button or key does: the hook of that name, when the window has set it (when pressed,
// not when made).
std::function<void()> reach(const std::function<void()> &hook)
{
    // Holds a reference to the hook, not a copy, so one set after the button was made is still
    // found. The std::function passed in must therefore outlive the button; a temporary would not
    // do.
    return [&hook] {
        if (hook)
            hook();
    };
}
} // namespace

// Fills m_rows first, then makes the widgets from it, and shows an empty recipe last, because
// SetRecipe touches the controls of all rows and the neutral's label and button.
TDevelopPanel::TDevelopPanel(QWidget *parent) : QWidget(parent, Qt::Tool)
{
    setWindowTitle(QStringLiteral("Edit"));
    setObjectName(QStringLiteral("developPanel"));
    // A slider for each operation's parameter: the colour first, then the geometry, then the
    // operations on the finished picture.
    for (const Operations::TKind kind :
         {Operations::TKind::Colour, Operations::TKind::Geometry, Operations::TKind::Spatial})
        for (const Operations::TOperation *op : Operations::All())
            if (op->Kind() == kind)
                for (const Operations::TParameter &p : op->Parameters())
                    m_rows.push_back({QString::fromUtf8(p.Caption), &p});
    auto *layout = new QVBoxLayout(this);
    m_histogram = new THistogramView(this);
    layout->addWidget(m_histogram);
    // The sliders scroll where the screen has no room for them all (the rest stays in view).
    auto *sliders = new QWidget;
    auto *grid = new QGridLayout(sliders);
    grid->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new TSliderArea(this);
    scroll->setObjectName(QStringLiteral("developSliders"));
    scroll->setWidget(sliders);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll, 1);
    int line = 0;
    // From here on m_rows must not grow or be reordered: the connections below keep the address of
    // their row.
    for (Row &row : m_rows) {
        const Operations::TParameter &p = *row.Parameter;
        if (p.Toggle) {
            // A tick, and beside it what it acts on (the lens found, or why none is).
            row.Check = new QCheckBox(row.Caption, sliders);
            row.Check->setObjectName(row.Caption);
            row.Check->setToolTip(QString::fromUtf8(p.Help));
            row.Value = new QLabel(sliders);
            row.Value->setObjectName(QString::fromLatin1(p.Key) + QStringLiteral("Found"));
            row.Value->setWordWrap(true);
            // A toggle takes two grid lines, the tick above and its wrapped text below across all
            // three columns, hence the step of 2.
            grid->addWidget(row.Check, line, 0, 1, 2);
            grid->addWidget(row.Value, line + 1, 0, 1, 3);
            line += 2;
            const Row *at = &row;
            connect(row.Check, &QCheckBox::toggled, this, [this, at](bool on) {
                // Set while SetRecipe ticks the box; that is showing, not editing.
                if (m_showing)
                    return;
                Operations::SetValue(m_recipe, *at->Parameter, on ? 1 : 0);
                showValue(*at);
                changed(true);
            });
            continue;
        }
        auto *caption = new QLabel(row.Caption, sliders);
        row.Slider = new QSlider(Qt::Horizontal, sliders);
        row.Slider->setObjectName(row.Caption);
        // The slider counts whole ticks, Steps of them to one unit: a range of -1 to 1 with Steps
        // 100 runs from -100 to 100. Rounding matters, since 0.29 * 100 comes out just under 29
        // and a plain cast would give 28.
        row.Slider->setRange(int(std::lround(p.Min * p.Steps)), int(std::lround(p.Max * p.Steps)));
        // In ticks: Steps 1 gives 10, a page of 10 units; Steps 10 gives 100 / 4 = 25, a page of
        // 2.5 units.
        row.Slider->setPageStep(int(10 * p.Steps) / (p.Steps > 1 ? 4 : 1));
        row.Slider->setMinimumWidth(160);
        row.Slider->setToolTip(QStringLiteral("Double-click to put it back"));
        // The double-click promised in the tip is caught in eventFilter.
        row.Slider->installEventFilter(this);
        row.Value = new QLabel(sliders);
        row.Value->setMinimumWidth(64);
        row.Value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        caption->setBuddy(row.Slider);
        grid->addWidget(caption, line, 0);
        grid->addWidget(row.Slider, line, 1);
        grid->addWidget(row.Value, line, 2);
        ++line;
        QSlider *slider = row.Slider;
        const Row *at = &row;
        connect(slider, &QSlider::valueChanged, this, [this, at](int value) {
            if (m_showing)
                return;
            // Back from ticks to the parameter's unit: tick 25 with Steps 100 is 0.25.
            Operations::SetValue(m_recipe, *at->Parameter, value / at->Parameter->Steps);
            showValue(*at);
            // Keys and clicks on the groove are steps of their own; a drag is one when let go.
            changed(!at->Slider->isSliderDown());
        });
        // Ends a drag: the moves before it were reported with false, so this call makes them one
        // step, with the recipe as it now stands.
        connect(slider, &QSlider::sliderReleased, this, [this] { changed(true); });
    }
    // Makes a button and keeps it in m_buttons, where Button() finds it by its text; two with the
    // same text could not be told apart there.
    auto button = [this](const QString &text, const QString &tip, std::function<void()> action) {
        auto *b = new QPushButton(text, this);
        b->setToolTip(tip);
        connect(b, &QPushButton::clicked, this, std::move(action));
        m_buttons.push_back(b);
        return b;
    };
    auto *neutral = new QHBoxLayout;
    neutral->addWidget(button(QStringLiteral("Pick neutral"),
                              QStringLiteral("Click a colour in the view that should be grey: the "
                                             "white balance makes it so"),
                              reach(OnPickNeutral)));
    // The colour picked, kept beside the sliders (which fine-tune from it) until forgotten.
    m_neutral = new QLabel(this);
    m_neutral->setObjectName(QStringLiteral("neutralPicked"));
    neutral->addWidget(m_neutral, 1);
    m_forgetNeutral =
        button(QStringLiteral("×"), QStringLiteral("Forget the picked neutral"), [this] {
            // Only the picked colour goes; the values of the sliders stay as they are.
            m_recipe.Neutral.reset();
            showNeutral();
            changed(true);
        });
    m_forgetNeutral->setMaximumWidth(32);
    neutral->addWidget(m_forgetNeutral);
    layout->addLayout(neutral);
    auto *geometry = new QHBoxLayout;
    geometry->addWidget(button(QStringLiteral("↺"), QStringLiteral("Turn the photo to the left"),
                               [this] { turn(-1); }));
    geometry->addWidget(button(QStringLiteral("↻"), QStringLiteral("Turn the photo to the right"),
                               [this] { turn(1); }));
    geometry->addWidget(button(QStringLiteral("Flip"), QStringLiteral("Mirror the photo"), [this] {
        m_recipe = Geometry::Mirrored(m_recipe);
        changed(true);
    }));
    layout->addLayout(geometry);
    auto *crop = new QHBoxLayout;
    crop->addWidget(button(QStringLiteral("Crop"),
                           QStringLiteral("Choose the part kept, in the view (C); Enter applies, "
                                          "Esc leaves it as it was"),
                           reach(OnCrop)));
    m_ratio = new QComboBox(this);
    m_ratio->setObjectName(QStringLiteral("cropRatio"));
    // CropRatio and relabel go by position in this list, so its order has to match Sides below,
    // with "Free" at 0 and "As shot" at 1.
    m_ratio->addItems({QStringLiteral("Free"), QStringLiteral("As shot"), QStringLiteral("1:1"),
                       QStringLiteral("5:4"), QStringLiteral("3:2"), QStringLiteral("16:9")});
    m_ratio->setToolTip(QStringLiteral("The crop's proportions"));
    connect(m_ratio, &QComboBox::currentIndexChanged, this, [this] {
        if (OnCropRatio)
            OnCropRatio(CropRatio());
    });
    crop->addWidget(m_ratio);
    crop->addWidget(button(QStringLiteral("⇄"),
                           QStringLiteral("Portrait for landscape, or landscape for portrait"),
                           [this] {
                               // The labels change but the chosen entry does not, so the combo box
                               // sends no signal and the hook has to be called here.
                               m_swapped = !m_swapped;
                               relabel();
                               if (OnCropRatio)
                                   OnCropRatio(CropRatio());
                           }));
    layout->addLayout(crop);
    auto *history = new QHBoxLayout;
    m_undo = button(QStringLiteral("Undo"), QStringLiteral("Undo (Ctrl+Z)"), reach(OnUndo));
    m_redo = button(QStringLiteral("Redo"), QStringLiteral("Redo (Ctrl+Shift+Z or Ctrl+Y)"),
                    reach(OnRedo));
    history->addWidget(m_undo);
    history->addWidget(m_redo);
    history->addWidget(
        button(QStringLiteral("Reset"), QStringLiteral("The photo as shot"), reach(OnReset)));
    layout->addLayout(history);
    auto *files = new QHBoxLayout;
    files->addWidget(button(QStringLiteral("Save recipe…"),
                            QStringLiteral("Save this edit and look as a recipe (JSON), for "
                                           "other photos and lutlook-batch --recipe"),
                            reach(OnSaveRecipe)));
    files->addWidget(button(QStringLiteral("Apply recipe…"),
                            QStringLiteral("Give this photo the edit and look of a recipe"),
                            reach(OnApplyRecipe)));
    layout->addLayout(files);
    // A camera RAW's clipped highlights: how every RAW is developed (the photo is read again).
    auto *raw = new QHBoxLayout;
    auto *rawCaption = new QLabel(QStringLiteral("RAW &highlights"), this);
    m_rawHighlights = new QComboBox(this);
    m_rawHighlights->setObjectName(QStringLiteral("rawHighlights"));
    // The mode travels as the entry's data, so the order of the list need not follow the values of
    // the enum.
    m_rawHighlights->addItem(QStringLiteral("Blend (no magenta)"),
                             int(Codecs::TRawHighlights::Blend));
    m_rawHighlights->addItem(QStringLiteral("Rebuild"), int(Codecs::TRawHighlights::Rebuild));
    m_rawHighlights->addItem(QStringLiteral("Clip to white"), int(Codecs::TRawHighlights::Clip));
    m_rawHighlights->setToolTip(QStringLiteral("Where a camera RAW's sensor clipped in a channel: "
                                               "blended from the others, rebuilt from around "
                                               "them, or cut to white"));
    // findData gives -1 for a mode not in the list; the first entry is then shown. This is done
    // before connecting, so the starting choice is not reported as a change.
    m_rawHighlights->setCurrentIndex(
        std::max(0, m_rawHighlights->findData(int(Codecs::RawHighlights()))));
    rawCaption->setBuddy(m_rawHighlights);
    raw->addWidget(rawCaption);
    raw->addWidget(m_rawHighlights, 1);
    layout->addLayout(raw);
    connect(m_rawHighlights, &QComboBox::currentIndexChanged, this, [this] {
        if (OnRawHighlights)
            OnRawHighlights(Codecs::TRawHighlights(m_rawHighlights->currentData().toInt()));
    });
    m_keepCrop = new QCheckBox(QStringLiteral("Apply the recipe's crop too"), this);
    m_keepCrop->setToolTip(QStringLiteral("A crop is made for one photo: left out unless ticked"));
    layout->addWidget(m_keepCrop);
    // Carrying the edit to another photo: which parts go.
    auto *carry = new QHBoxLayout;
    carry->addWidget(button(QStringLiteral("Copy edit"),
                            QStringLiteral("Copy this photo's edit and look (Ctrl+Shift+C)"),
                            reach(OnCopy)));
    carry->addWidget(button(QStringLiteral("Paste edit"),
                            QStringLiteral("Give this photo the parts ticked below of the edit "
                                           "copied (Ctrl+Shift+V)"),
                            reach(OnPaste)));
    layout->addLayout(carry);
    auto *parts = new QHBoxLayout;
    // The ticks of last time, as the names of the parts joined by commas, such as "look,colour".
    const QString kept = Settings::Value(QStringLiteral("pasteParts"));
    auto part = [&](const QString &text, const QString &key, bool byDefault) {
        auto *box = new QCheckBox(text, this);
        box->setObjectName(key);
        // An empty setting means no choice was kept, so the defaults apply. The box is set before
        // it is connected: the handler reads all three boxes, and they are not all made yet.
        box->setChecked(kept.isEmpty() ? byDefault : kept.contains(key));
        connect(box, &QCheckBox::toggled, this, [this] {
            QStringList on;
            for (QCheckBox *b : {m_pasteLook, m_pasteColour, m_pasteGeometry})
                if (b->isChecked())
                    on << b->objectName();
            // With no box ticked "none" is written, which holds none of the three keys; an empty
            // text would bring the defaults back next time.
            Settings::SetValue(QStringLiteral("pasteParts"),
                               on.isEmpty() ? QStringLiteral("none") : on.join(QLatin1Char(',')));
        });
        parts->addWidget(box);
        return box;
    };
    m_pasteLook = part(QStringLiteral("look"), QStringLiteral("look"), true);
    m_pasteColour = part(QStringLiteral("colour"), QStringLiteral("colour"), true);
    m_pasteGeometry = part(QStringLiteral("crop, straighten"), QStringLiteral("geometry"), false);
    layout->addLayout(parts);
    layout->addStretch();
    // The window's keys (undo, redo, copy and paste) work here too: Qt keeps a window's keys
    // working while one of its tool windows is active; keys of the panel's own would make
    // them ambiguous, and then neither would work.
    SetRecipe(TRecipe());
    // Nothing to undo or redo until the window says so through this same method.
    SetUndoable(false, false);
}

// Refreshes the texts beside the ticks by asking the Found hook again. The recipe is not changed
// and OnChange is not called.
void TDevelopPanel::ShowFound()
{
    for (const Row &row : m_rows)
        if (row.Check)
            showValue(row);
}

// Shows a recipe without reporting it. m_recipe is set first, since showValue and showNeutral read
// from it. With m_showing set, a value finer than a slider's tick also stays exact in m_recipe:
// 0.254 with Steps 100 puts the slider at 25, and 0.25 is not written back.
void TDevelopPanel::SetRecipe(const TRecipe &recipe)
{
    m_recipe = recipe;
    m_showing = true;
    for (const Row &row : m_rows) {
        if (row.Check)
            row.Check->setChecked(Operations::Value(recipe, *row.Parameter) != 0);
        else
            row.Slider->setValue(
                int(std::lround(Operations::Value(recipe, *row.Parameter) * row.Parameter->Steps)));
        showValue(row);
    }
    showNeutral();
    m_showing = false;
}

void TDevelopPanel::showNeutral()
{
    if (!m_recipe.Neutral) {
        m_neutral->setText(QStringLiteral("none picked"));
        m_forgetNeutral->setEnabled(false);
        return;
    }
    // Channels run from 0 to 255, as QColor takes them. Swatch and numbers are both rounded:
    // 127.6, 130.2, 124.9 shows as 128, 130, 125 on #80827d.
    const auto &c = *m_recipe.Neutral;
    // A swatch of the colour and its numbers.
    m_neutral->setText(
        QStringLiteral("<span style=\"background:%1\">&nbsp;&nbsp;&nbsp;&nbsp;"
                       "</span> %2, %3, %4")
            .arg(QColor(int(std::lround(c[0])), int(std::lround(c[1])), int(std::lround(c[2])))
                     .name())
            .arg(c[0], 0, 'f', 0)
            .arg(c[1], 0, 'f', 0)
            .arg(c[2], 0, 'f', 0));
    m_forgetNeutral->setEnabled(true);
}

TRecipe::Parts TDevelopPanel::PasteParts() const
{
    // Filled by position, so the order here has to follow the fields of TRecipe::Parts: look,
    // colour, geometry.
    return {m_pasteLook->isChecked(), m_pasteColour->isChecked(), m_pasteGeometry->isChecked()};
}

bool TDevelopPanel::KeepRecipeCrop() const
{
    return m_keepCrop->isChecked();
}

namespace
{
// The proportions of the list's entries past "Free" and "As shot", the long side first.
constexpr int Sides[][2] = {{0, 0}, {0, 0}, {1, 1}, {5, 4}, {3, 2}, {16, 9}};
} // namespace

// The ratio is width to height, so below 1 the photo stands upright. It must not be 0, as
// CropRatio may divide by it. A swap made earlier stays in force, and OnCropRatio is not called.
void TDevelopPanel::SetShotRatio(double ratio)
{
    m_shot = ratio;
    relabel();
}

void TDevelopPanel::relabel()
{
    // Width to height as the frame stands: 16:9 lying, 9:16 standing.
    const bool portrait = (m_shot < 1) != m_swapped;
    // Starts at 3, because "Free", "As shot" and "1:1" read the same either way up.
    for (int i = 3; i < m_ratio->count() && i < int(std::size(Sides)); ++i)
        m_ratio->setItemText(i, portrait
                                    ? QStringLiteral("%2:%1").arg(Sides[i][0]).arg(Sides[i][1])
                                    : QStringLiteral("%1:%2").arg(Sides[i][0]).arg(Sides[i][1]));
}

// Width to height of the crop, or 0 for a free one (also when nothing is selected). For 16:9, a
// photo with m_shot 1.5 gives 1.78 and one with 0.67 gives 9 / 16 = 0.56; the swap button
// exchanges the two.
double TDevelopPanel::CropRatio() const
{
    const int i = m_ratio->currentIndex();
    if (i <= 0)
        return 0;
    // Standing as the photo stands, unless swapped.
    const bool portrait = (m_shot < 1) != m_swapped;
    // The two sides are equal just when nothing is swapped; swapped, a shot of 1.5 becomes 0.67.
    if (i == 1)
        return portrait == (m_shot < 1) ? m_shot : 1 / m_shot;
    const double r = double(Sides[i][0]) / Sides[i][1];
    return portrait ? 1 / r : r;
}

void TDevelopPanel::SetUndoable(bool undo, bool redo)
{
    m_undo->setEnabled(undo);
    m_redo->setEnabled(redo);
}

// Finds a slider by its row's caption. Null for an unknown caption, and a toggle's row has no
// slider to give either, so check the result.
QSlider *TDevelopPanel::Slider(const QString &caption) const
{
    for (const Row &row : m_rows)
        if (row.Caption == caption)
            return row.Slider;
    return nullptr;
}

QPushButton *TDevelopPanel::Button(const QString &text) const
{
    for (QPushButton *b : m_buttons)
        if (b->text() == text)
            return b;
    return nullptr;
}

// Puts a slider back to its parameter's default on a double-click. The constructor installs this
// filter on each slider; other events go on to the base class.
bool TDevelopPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonDblClick)
        for (const Row &row : m_rows)
            if (row.Slider == watched) {
                const Operations::TParameter &p = *row.Parameter;
                Operations::SetValue(m_recipe, p, p.Default);
                // Silences valueChanged, so that the reset is reported once, by the call to
                // changed() below, and as a finished step.
                m_showing = true;
                row.Slider->setValue(int(std::lround(p.Default * p.Steps)));
                m_showing = false;
                showValue(row);
                changed(true);
                // Keeps the double-click from the slider, which would otherwise treat it as a
                // press and could move off the default.
                return true;
            }
    return QWidget::eventFilter(watched, event);
}

// Writes the text beside a row from m_recipe, not from the control, so m_recipe has to be up to
// date before the call.
void TDevelopPanel::showValue(const Row &row)
{
    const Operations::TParameter &p = *row.Parameter;
    if (row.Check) {
        // Lens correction: the lens it corrects, or why it has none.
        bool found = true;
        row.Value->setText(Found ? Found(m_recipe, &found) : QString());
        // A ticked box stays usable even when nothing is found, so that it can still be unticked.
        row.Check->setEnabled(found || row.Check->isChecked());
        return;
    }
    const double v = Operations::Value(m_recipe, p);
    // As many decimals as the steps can show: Steps 100 gives two, 10 gives one, 1 gives none.
    const int decimals = p.Steps >= 100 ? 2 : p.Steps >= 10 ? 1 : 0;
    QString text = QString::number(v, 'f', decimals);
    if (v > 0 && p.Min < 0) // a sign where the value goes both ways
        text.prepend(QLatin1Char('+'));
    // A true minus sign in place of the hyphen, to go with the plus: -0.25 reads −0.25.
    text.replace(QLatin1Char('-'), QChar(0x2212));
    row.Value->setText(text + QString::fromUtf8(p.Unit));
}

// The one way edits made in this panel leave it. Step is false only while a slider is being
// dragged.
void TDevelopPanel::changed(bool step)
{
    if (OnChange)
        OnChange(m_recipe, step);
}

// Turns by quarters, -1 to the left and 1 to the right, each click a step of its own.
void TDevelopPanel::turn(int quarter)
{
    m_recipe = Geometry::TurnedBy(m_recipe, quarter);
    changed(true);
}
