#pragma once
// The panel where a photo is finished: a slider for each operation's parameter (exposure,
// white balance, contrast, highlights, shadows, vibrance, saturation, straightening, the
// vignette...) with its value
// (a double-click puts one back), turning and mirroring the photo itself, undo, redo, reset,
// and recipes saved and applied. It shows a recipe and reports the one the user makes; the
// window does the rest.

#include "core/codecs.h"
#include "develop/operation.h"
#include "develop/recipe.h"

#include <QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class THistogramView;
class QLabel;
class QPushButton;
class QSlider;

class TDevelopPanel : public QWidget
{
public:
    explicit TDevelopPanel(QWidget *parent);

    // Shows the recipe's values (nothing is reported).
    void SetRecipe(const TRecipe &recipe);
    const TRecipe &Recipe() const { return m_recipe; }
    void SetUndoable(bool undo, bool redo);
    // The proportions of the whole photo as turned (width over height), for "As shot" and
    // for which way the others stand.
    void SetShotRatio(double ratio);
    // The crop's proportions chosen (0: free).
    double CropRatio() const;

    // A new recipe: `step` when it is one step of the history (a slider let go, a button),
    // else one of a drag in progress.
    std::function<void(const TRecipe &, bool step)> OnChange;
    std::function<void()> OnUndo, OnRedo, OnReset, OnSaveRecipe, OnApplyRecipe;
    // The crop: chosen in the view (C); its proportions changed.
    std::function<void()> OnCrop;
    std::function<void(double ratio)> OnCropRatio;
    // The next click in the view picks a colour that should be grey.
    std::function<void()> OnPickNeutral;
    THistogramView *HistogramView() const { return m_histogram; }
    // Whether a recipe applied brings its crop (made on another photo) too.
    bool KeepRecipeCrop() const;
    // The parts an edit pasted brings (ticked in the panel, remembered).
    TRecipe::Parts PasteParts() const;
    std::function<void()> OnCopy, OnPaste;

    // How a camera RAW's clipped highlights are made, chosen.
    std::function<void(Codecs::TRawHighlights)> OnRawHighlights;
    // What an on-or-off operation acts on, shown beside its tick (the lens found for the
    // photo, or "not in the lens database"); *found false where it has nothing to act on.
    std::function<QString(const TRecipe &, bool *found)> Found;
    // Shows again what Found says (a new photo).
    void ShowFound();
    // The slider of an adjustment by its caption ("Exposure", ...), for tests.
    QSlider *Slider(const QString &caption) const;
    QPushButton *Button(const QString &text) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row {
        QString Caption;
        const Operations::TParameter *Parameter;
        QSlider *Slider = nullptr;
        QCheckBox *Check = nullptr; // an on-or-off operation's, instead of a slider
        QLabel *Value = nullptr;
    };
    void showValue(const Row &row);
    void changed(bool step);
    void turn(int quarter);

    TRecipe m_recipe;
    std::vector<Row> m_rows;
    std::vector<QPushButton *> m_buttons;
    QPushButton *m_undo = nullptr, *m_redo = nullptr;
    QComboBox *m_ratio = nullptr;
    QComboBox *m_rawHighlights = nullptr;
    THistogramView *m_histogram = nullptr;
    QCheckBox *m_keepCrop = nullptr;
    QLabel *m_neutral = nullptr;            // the neutral colour picked, or none
    QPushButton *m_forgetNeutral = nullptr; // and the button that forgets it
    void showNeutral();
    QCheckBox *m_pasteLook = nullptr, *m_pasteColour = nullptr, *m_pasteGeometry = nullptr;
    // The crop proportions' names as the frame stands.
    void relabel();
    double m_shot = 1.5;
    bool m_swapped = false; // portrait for landscape, or the other way
    bool m_showing = false; // values being shown, not changed by the user
};
