#pragma once
// The operations a recipe is made of, each one file in develop/operations/ and one line in
// its list. An operation declares its parameters once (the recipe's JSON key, range, default,
// the edit panel's caption, the batch tool's option and help), from which the recipe file,
// lutlook-batch's options and --help and the panel's sliders are all made; and its kind:
//
// - geometry: maps the places of pixels (lens correction, straighten; the turns, the mirror
//   and the crop are the recipe's own fields, kept as they are);
// - colour: per pixel, composed with the others and the look into the one colour function
//   (develop/adjustments.h, develop/colourchain.h), so a pixel costs one lookup however many
//   are set;
// - spatial: works on the finished picture (after the geometry and the colour) by the place
//   of each pixel or its neighbours. It is given a region of the picture with a margin of
//   pixels around it, so that the zoomed detail, a band of rows and the whole picture give the
//   same pixels.
//
// The one order: geometry, then colour, then spatial, each kind in the list's order.

#include "develop/recipe.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <vector>

namespace Operations
{
enum class TKind { Geometry, Colour, Spatial };

struct TParameter {
    const char *Key;     // in the recipe's JSON, and the batch tool's option (--key)
    const char *Caption; // on the edit panel's slider
    const char *Help;    // after "--key N" in the batch tool's --help
    double Min, Max, Default;
    double Steps = 1; // slider steps a unit
    const char *Unit = "";
    // The recipe's member that holds it; none: the recipe keeps it by its key (TRecipe::Values).
    double TRecipe::*Field = nullptr;
    const char *Argument = "N"; // its value's name in --help
    // Another parameter's key whose value may follow this one's after a comma in its option
    // (--sharpen 40,1.5), as well as in its own.
    const char *Then = nullptr;
    // On or off (1 or 0): true or false in the recipe, an option without a value, a tick in
    // the panel.
    bool Toggle = false;
};

// A part of a picture being made, with its margin: what a spatial operation works on.
struct TRegion {
    QImage Pixels;    // 8 bits (RGB32, ARGB32, premultiplied or not) or 16 (RGBA64 kinds)
    QPoint Origin;    // where Pixels' first pixel lies in the whole picture
    QSize Whole;      // the whole picture's size
    double Scale = 1; // the picture's pixels per pixel of the full-resolution one
};

class TOperation
{
public:
    TOperation(const char *name, TKind kind, std::vector<TParameter> parameters)
        : m_name(name), m_kind(kind), m_parameters(std::move(parameters))
    {
    }
    virtual ~TOperation() = default;
    TOperation(const TOperation &) = delete;
    TOperation &operator=(const TOperation &) = delete;
    const char *Name() const { return m_name; }
    TKind Kind() const { return m_kind; }
    const std::vector<TParameter> &Parameters() const { return m_parameters; }
    // Whether the recipe has it change anything: a parameter off its default.
    virtual bool Active(const TRecipe &recipe) const;
    // A spatial operation's: the pixels of neighbours it reads on each side, at `scale`.
    virtual int Margin(const TRecipe &recipe, double scale) const;
    // A spatial operation's work on a region: every pixel of it, reading neighbours within
    // the region only (at its edges as at the picture's: the same pixels as the whole picture
    // wherever the region reaches the picture's edge). Those within the margin of an inner edge
    // of the region may differ from the whole picture's: the caller gave that margin and cuts
    // it off.
    virtual void Process(const TRecipe &recipe, TRegion &region) const;

private:
    const char *m_name;
    TKind m_kind;
    std::vector<TParameter> m_parameters;
};

// Every operation, in the one order.
const std::vector<const TOperation *> &All();
const TOperation *Find(const QString &name);
// Every parameter of every operation, in that order.
const std::vector<const TParameter *> &Parameters();
const TParameter *FindParameter(const QString &key);

double Value(const TRecipe &recipe, const TParameter &parameter);
// Sets a parameter (a value at its default is not kept by key: recipes stay comparable).
void SetValue(TRecipe &recipe, const TParameter &parameter, double value);

// Whether any spatial operation is active, and the margin they need together.
bool AnySpatial(const TRecipe &recipe);
int SpatialMargin(const TRecipe &recipe, double scale);
// The recipe's spatial operations on a region, in order.
void ApplySpatial(const TRecipe &recipe, TRegion &region);
// The same on a whole picture made at `scale`.
void ApplySpatial(const TRecipe &recipe, QImage &picture, double scale);

// What a look made of the recipe's colour leaves out, said as "its turn, mirror,
// straightening and crop are" or "its vignette is", or nothing when it leaves nothing out.
QString LeftOutOfColour(const TRecipe &recipe);
} // namespace Operations
