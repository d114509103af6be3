/*
 * Turns ICC profile bytes into lcms2 transforms, converts pictures with them in place, and makes
 * or judges profiles of its own. Empty bytes stand for sRGB throughout. Profile bytes pass through
 * open() and check() before a transform is built from them, and the profiles are closed once the
 * transforms exist. Make() prepares one transform for each pixel layout, and Apply() picks among
 * them by image format and runs it over blocks of rows in parallel. ConvertToSrgb() joins the two
 * and then records the new profile in the metadata.
 */
#include "core/colourtransform.h"

#include "core/metadata.h"
#include "core/threading.h"

#include <lcms2.h>

#include <algorithm>
#include <cstring>

namespace
{
struct ProfileCloser {
    void operator()(void *profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// Null when lcms2 cannot parse the bytes, so callers test the result, mostly through check().
Profile open(const QByteArray &icc)
{
    if (icc.isEmpty())
        return Profile(cmsCreate_sRGBProfile());
    return Profile(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
}

// A profile lcms2 made, as a file holds it: the same bytes from every run, a fixed creation
// date (lcms2 stamps the moment it made the profile) and no profile ID (zero: "not computed",
// which the date would change anyway). Empty where it cannot be written.
QByteArray bytesOf(const Profile &profile)
{
    cmsUInt32Number size = 0;
    // The first save, with no buffer, only reports the size; the second fills the buffer.
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size))
        return {};
    QByteArray bytes(qsizetype(size), '\0');
    // An ICC header is 128 bytes, so this test also keeps the two fixed-offset writes below inside
    // the buffer.
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size) || bytes.size() < 128)
        return {};
    static const unsigned char date[12] = {0x07, 0xEA, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    // In the ICC header the creation date takes bytes 24 to 35 and the profile ID bytes 84 to 99.
    std::memcpy(bytes.data() + 24, date, sizeof date);
    std::memset(bytes.data() + 84, 0, 16);
    return bytes;
}

// Empty means usable. The null test must come first, as the later ones read from the profile.
QString check(cmsHPROFILE profile)
{
    if (!profile)
        return QStringLiteral("its colour profile cannot be read");
    if (cmsGetColorSpace(profile) != cmsSigRgbData)
        return QStringLiteral("its colour profile is not for RGB pictures");
    const cmsProfileClassSignature kind = cmsGetDeviceClass(profile);
    if (kind == cmsSigLinkClass || kind == cmsSigAbstractClass || kind == cmsSigNamedColorClass)
        return QStringLiteral("its colour profile is not one a picture can have");
    return {};
}
} // namespace

// Owns the transforms. Each is tested on its own because Make() may drop this with only some of
// them created.
struct TColourTransform::Handles {
    cmsHTRANSFORM premultiplied = nullptr;
    cmsHTRANSFORM straight = nullptr;
    cmsHTRANSFORM deep = nullptr; // RGBA64, straight
    ~Handles()
    {
        if (deep)
            cmsDeleteTransform(deep);
        if (premultiplied)
            cmsDeleteTransform(premultiplied);
        if (straight)
            cmsDeleteTransform(straight);
    }
};

TColourTransform::~TColourTransform() = default;

// Compares by result, not by bytes: both profiles are taken to Lab, and they match if no sampled
// colour differs visibly. A profile that fails check() does not match.
bool ColourProfiles::ActsAsSrgb(const QByteArray &icc)
{
    if (icc.isEmpty())
        return true;
    const Profile source = open(icc), srgb = open({});
    const Profile lab(cmsCreateLab4Profile(nullptr));
    if (!check(source.get()).isEmpty() || !srgb || !lab)
        return false;
    // Lab comes out as doubles, so rounding does not hide or add to a small difference.
    cmsHTRANSFORM ours = cmsCreateTransform(source.get(), TYPE_RGB_8, lab.get(), TYPE_Lab_DBL,
                                            INTENT_RELATIVE_COLORIMETRIC, 0);
    cmsHTRANSFORM theirs = cmsCreateTransform(srgb.get(), TYPE_RGB_8, lab.get(), TYPE_Lab_DBL,
                                              INTENT_RELATIVE_COLORIMETRIC, 0);
    bool same = ours && theirs;
    // Every corner and the middle of the cube in steps of 51, greys and colours.
    for (int r = 0; same && r <= 255; r += 51)
        for (int g = 0; same && g <= 255; g += 51)
            for (int b = 0; same && b <= 255; b += 51) {
                // Six levels a channel (0, 51, 102, 153, 204, 255) give 216 colours; `same` in the
                // loop conditions ends all three loops at the first mismatch.
                const quint8 rgb[3] = {quint8(r), quint8(g), quint8(b)};
                cmsCIELab a, c;
                cmsDoTransform(ours, rgb, &a, 1);
                cmsDoTransform(theirs, rgb, &c, 1);
                same = cmsDeltaE(&a, &c) < 0.25;
            }
    if (ours)
        cmsDeleteTransform(ours);
    if (theirs)
        cmsDeleteTransform(theirs);
    return same;
}

// sRGB's primaries and white with a plain power curve: at gamma 2.2, an input of 0.5 gives about
// 0.218 of full light. Empty if any step fails.
QByteArray ColourProfiles::RgbWithGamma(double gamma)
{
    const cmsCIExyY white{0.3127, 0.3290, 1.0}; // D65
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve *curve = cmsBuildGamma(nullptr, gamma);
    // One curve serves all three channels, so it is freed once, after the profile is made.
    cmsToneCurve *curves[3] = {curve, curve, curve};
    const Profile profile(curve ? cmsCreateRGBProfile(&white, &primaries, curves) : nullptr);
    if (curve)
        cmsFreeToneCurve(curve);
    return bytesOf(profile);
}

QByteArray ColourProfiles::Srgb()
{
    // Built on the first call and shared afterwards; C++ makes this initialisation safe between
    // threads.
    static const QByteArray profile = bytesOf(Profile(cmsCreate_sRGBProfile()));
    return profile;
}

bool ColourProfiles::IsUsableRgb(const QByteArray &icc, QString *problem)
{
    const Profile profile = open(icc);
    const QString why = check(profile.get());
    if (problem)
        *problem = why;
    return why.isEmpty();
}

// Null has two meanings, told apart by `problem`: left empty, no conversion is needed; filled, the
// conversion is impossible.
std::shared_ptr<const TColourTransform>
TColourTransform::Make(const QByteArray &from, const QByteArray &to, QString *problem)
{
    if (problem)
        problem->clear();
    // A comparison of bytes: sRGB given as a real profile against an empty one still gets a
    // transform.
    if (from == to)
        return nullptr; // both sRGB, or one profile: the numbers are already right
    const Profile source = open(from), target = open(to);
    QString why = check(source.get());
    if (why.isEmpty() && !target)
        why = QStringLiteral("the screen's colour profile cannot be read");
    if (why.isEmpty()) {
        if (cmsGetColorSpace(target.get()) != cmsSigRgbData)
            why = QStringLiteral("the screen's colour profile is not for RGB");
    }
    if (!why.isEmpty()) {
        if (problem)
            *problem = why;
        return nullptr;
    }
    // No one-pixel cache: then one transform may run on many threads at once.
    const cmsUInt32Number flags =
        cmsFLAGS_BLACKPOINTCOMPENSATION | cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA;
    std::shared_ptr<TColourTransform> t(new TColourTransform);
    t->m_handles = std::make_unique<Handles>();
    t->m_handles->premultiplied =
        cmsCreateTransform(source.get(), TYPE_BGRA_8_PREMUL, target.get(), TYPE_BGRA_8_PREMUL,
                           INTENT_RELATIVE_COLORIMETRIC, flags);
    t->m_handles->straight = cmsCreateTransform(source.get(), TYPE_BGRA_8, target.get(),
                                                TYPE_BGRA_8, INTENT_RELATIVE_COLORIMETRIC, flags);
    t->m_handles->deep = cmsCreateTransform(source.get(), TYPE_RGBA_16, target.get(), TYPE_RGBA_16,
                                            INTENT_RELATIVE_COLORIMETRIC, flags);
    // All three must exist, since Apply() chooses by format without testing for null.
    if (!t->m_handles->premultiplied || !t->m_handles->straight || !t->m_handles->deep) {
        if (problem)
            *problem = QStringLiteral("its colour profile cannot be converted from");
        return nullptr;
    }
    return t;
}

// On failure neither the pixels nor the metadata have been changed. A picture without a profile is
// taken as sRGB and only gains the tag.
bool ConvertToSrgb(QImage &image, TPhotoMetadata &metadata, QString *problem)
{
    const QByteArray own = metadata.IccProfile();
    QString why;
    if (!own.isEmpty()) {
        const auto transform = TColourTransform::Make(own, QByteArray(), &why);
        // Tests the text, not the pointer, because a null transform may just mean the pixels are
        // already right.
        if (!why.isEmpty()) {
            if (problem)
                *problem = why;
            return false;
        }
        if (transform)
            transform->Apply(image);
    }
    metadata.SetIccProfile(ColourProfiles::Srgb());
    return true;
}

namespace
{
// Needs 32-bit pixels with alpha in the top byte.
bool opaque(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        QRgb all = 0xFF000000u;
        // ANDing keeps alpha at 255 only if every pixel has it: one of 0x80 leaves 0x80, and the
        // row fails.
        for (int x = 0; x < image.width(); ++x)
            all &= line[x];
        if (qAlpha(all) != 255)
            return false;
    }
    return true;
}
} // namespace

void TColourTransform::Apply(QImage &image) const
{
    if (image.isNull())
        return;
    const bool deep = image.format() == QImage::Format_RGBA64;
    // Formats outside these four, deeper ones included, become 8-bit premultiplied, so the
    // caller's image may change format.
    if (!deep && image.format() != QImage::Format_ARGB32 &&
        image.format() != QImage::Format_RGB32 &&
        image.format() != QImage::Format_ARGB32_Premultiplied)
        image.convertTo(QImage::Format_ARGB32_Premultiplied);
    // Premultiplied pixels need lcms2's slower premultiplied path only where some are
    // translucent: opaque ones are their own straight colours.
    const cmsHTRANSFORM t =
        deep ? m_handles->deep
        : image.format() == QImage::Format_ARGB32_Premultiplied && !opaque(image)
            ? m_handles->premultiplied
            : m_handles->straight;
    // bits() may detach the image from shared data, so it is called once here, before the threads
    // start.
    uchar *bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    const int w = image.width(), h = image.height();
    // With 4000 rows and a concurrency of 8 this passes 4000 / 32 = 125; with 100 rows, 3 is
    // raised to 8.
    TParallel::ForBlocks(
        0, h - 1, std::max(8, h / (TParallel::Concurrency() * 4)), [&](int first, int last) {
            uchar *rows = bits + qsizetype(first) * stride;
            // Source and destination are the same rows, which works because both layouts have
            // equal pixel sizes. `last` is inclusive, hence the + 1.
            cmsDoTransformLineStride(t, rows, rows, cmsUInt32Number(w),
                                     cmsUInt32Number(last - first + 1), cmsUInt32Number(stride),
                                     cmsUInt32Number(stride), 0, 0);
        });
}
