#pragma once
// Colour profiles and the conversion between them (through lcms2): a photo's colours for the
// screen it is shown on, or for sRGB when a file is made for the web. Relative colorimetric
// intent with black-point compensation, as photo programs convert by default.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <memory>

namespace ColourProfiles
{
// An sRGB profile (lcms2's own), to tag a file converted to sRGB.
QByteArray Srgb();
// Whether a profile can be used to convert an RGB picture; why not in *problem.
bool IsUsableRgb(const QByteArray &icc, QString *problem = nullptr);
// Whether a profile gives the colours sRGB gives (within a tenth of a just noticeable
// difference), as the sRGB profiles cameras embed do.
bool ActsAsSrgb(const QByteArray &icc);
// An RGB profile of sRGB's primaries and white whose values are linear light to the power
// 1 / gamma (gamma 2.2: a value v means v^2.2 of full light): the colours of a grey picture
// stored with that curve, given as RGB.
QByteArray RgbWithGamma(double gamma);
} // namespace ColourProfiles

class TPhotoMetadata;

// For sharing on the web, where many viewers ignore profiles: the picture's colours converted
// from its profile to sRGB, and sRGB's profile put in its place. A picture without a profile
// is sRGB already: only the profile is set. False, with the reason, when its profile cannot
// be used; nothing is changed then.
bool ConvertToSrgb(QImage &image, TPhotoMetadata &metadata, QString *problem);

class TColourTransform
{
public:
    ~TColourTransform();
    TColourTransform(const TColourTransform &) = delete;
    TColourTransform &operator=(const TColourTransform &) = delete;

    // From one profile to another (an empty one is sRGB). Null when there is nothing to do
    // (both sRGB, or the same profile), and when a profile cannot be used: then *problem
    // says why.
    static std::shared_ptr<const TColourTransform>
    Make(const QByteArray &from, const QByteArray &to, QString *problem = nullptr);

    // Converts a 32-bit picture in place (premultiplied, straight or opaque), or an RGBA64
    // one at 16 bits, keeping alpha; rows spread over the task pool.
    void Apply(QImage &image) const;

private:
    TColourTransform() = default;
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};
