#pragma once
// The edit of a photo as one value: how it is turned, flipped, straightened and cropped, the
// colour adjustments made before the look, the look and its strength. Comparable and copyable
// (undo keeps recipes, never pixels), and saved as a small readable JSON file.

#include "core/filewriter.h"
#include "engine/lookfile.h"

#include <QByteArray>
#include <QRect>
#include <QString>

#include <array>
#include <map>
#include <memory>
#include <optional>

struct TRecipe {
    // Geometry, in this order: straightened (degrees, −45 to 45, the content of the photo as
    // it is, unmirrored, turned clockwise about its centre), then cropped, then turned by
    // quarter turns clockwise (0 to 3), then mirrored left to right. So a turn or a mirror
    // carries the crop along and keeps a level horizon level.
    int Turns = 0;
    bool Flip = false;
    double Straighten = 0;
    // The crop: none keeps the whole picture (or, straightened, the largest part of its
    // proportions with no empty corners). It is a rectangle of pixels of the picture as it
    // was shown when it was chosen: the straightened photo turned by CropTurns and mirrored
    // by CropFlip, which was CropFrame large (empty: of whatever size the photo is; a photo
    // of another size gets the same part, scaled).
    std::optional<QRect> Crop;
    int CropTurns = 0;
    bool CropFlip = false;
    QSize CropFrame;

    // Colour, before the look.
    double Exposure = 0;    // EV, −5 to 5
    double Temperature = 0; // −100 (cooler) to 100 (warmer); 0 as shot
    double Tint = 0;        // −100 (greener) to 100 (more magenta)
    // An sRGB colour (0 to 255 a channel) that is made grey, its luminance kept.
    std::optional<std::array<double, 3>> Neutral;
    double Contrast = 0, Highlights = 0, Shadows = 0; // −100 to 100
    double Saturation = 0, Vibrance = 0;              // −100 to 100

    // The parameters of operations that have no member here, by their key (develop/operation.h):
    // only those off their defaults.
    std::map<QString, double> Values;
    // The lens corrected (where "lens" is on) when the photo's EXIF does not name it.
    QString LensModel;
    // Whether the lens is corrected.
    bool CorrectsLens() const;

    // The look: a built-in one by its name ("original", "chrome", ...), a look file, or a look
    // held in memory only (one learned and not kept as a file: Look is then its name); and
    // how much of it, 0 to 100 %. A held look lasts the session: it is not written to JSON.
    QString Look = QStringLiteral("original");
    QString LookFile;
    std::shared_ptr<const TLookData> HeldLook;
    int Strength = 100;

    bool operator==(const TRecipe &) const = default;

    // Whether the recipe gives the photo a look (a built-in one other than original, a file's
    // or one held).
    bool HasLook() const;
    // Whether any colour adjustment differs from as shot (the look and strength aside).
    bool AdjustsColour() const;
    // Whether the picture's shape or pixels' places change.
    bool ChangesGeometry() const;
    // Whether an operation on the finished picture (a vignette, ...) is set.
    bool HasSpatial() const;
    // Whether anything of the photo is edited: its colour, geometry or an operation on the
    // finished picture (the look and strength aside).
    bool Edits() const { return AdjustsColour() || ChangesGeometry() || HasSpatial(); }
    // The recipe with only the parts of `other` chosen: its look and strength, its colour
    // adjustments, its geometry.
    struct Parts {
        bool Look = true, Colour = true, Geometry = true;
    };
    TRecipe With(const TRecipe &other, Parts parts) const;
};

namespace Recipes
{
constexpr double MaxExposure = 5, MaxAmount = 100, MaxStraighten = 45;
// The farthest a crop's edges may lie (in pixels): no picture is larger, and the arithmetic of
// a rectangle stays within an int.
constexpr qint64 MaxCropEdge = 1 << 30;

// The recipe as JSON (fields at their defaults included, so that the file names them all). A
// look held in memory is not in it: "look" is then "original".
QByteArray ToJson(const TRecipe &recipe);
// The recipe a JSON text holds; fields left out keep their defaults. Throws Exception
// "<name>: <what is wrong>" (a field out of range, of the wrong kind, unknown, ...).
TRecipe FromJson(const QByteArray &json, const QString &name);
// Read from and written to a file (whole or not at all). Throw Exception naming the file.
TRecipe Read(const QString &fileName);
void Write(const QString &fileName, const TRecipe &recipe,
           FileWriter::Existing existing = FileWriter::Existing::Replace);
} // namespace Recipes
