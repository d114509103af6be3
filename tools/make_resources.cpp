// Makes the pictures the program carries: the sample colour chart and the four looks as
// level-8 Hald lookup images (512 × 512, 64 lattice points per channel). Every look is a
// smooth function of the input colour, computed from the identity lattice; the output is
// the same on every run.
//
//   make_resources OUTPUT_DIR

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace
{

struct RGB {
    double r, g, b;
};

double luma(const RGB &c)
{
    return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
}

// Gentle S-curve (amount > 0) or its inverse (amount < 0); monotonic for |amount| < 1.
double contrast(double x, double amount)
{
    const double s = x * x * (3 - 2 * x);
    return (1 - amount) * x + amount * s;
}

// Keeps values in 0…1. Clamping is continuous, so a colour pushed past the range meets
// its neighbours without a jump.
double clip(double x)
{
    return std::clamp(x, 0.0, 1.0);
}

RGB saturate(const RGB &c, double amount)
{
    const double y = luma(c);
    return {y + (c.r - y) * amount, y + (c.g - y) * amount, y + (c.b - y) * amount};
}

// Hue in degrees (0 red, 120 green, 240 blue) and chroma of a colour.
void hueChroma(const RGB &c, double &hue, double &chroma)
{
    const double mx = std::max({c.r, c.g, c.b}), mn = std::min({c.r, c.g, c.b});
    chroma = mx - mn;
    if (chroma <= 0) {
        hue = 0;
        return;
    }
    if (mx == c.r)
        hue = 60 * std::fmod((c.g - c.b) / chroma + 6, 6.0);
    else if (mx == c.g)
        hue = 60 * ((c.b - c.r) / chroma + 2);
    else
        hue = 60 * ((c.r - c.g) / chroma + 4);
}

double hueWeight(double hue, double centre, double width)
{
    double d = std::fabs(hue - centre);
    d = std::min(d, 360 - d);
    return std::exp(-(d / width) * (d / width));
}

RGB applyCurve(const RGB &c, const std::function<double(double)> &f)
{
    return {f(c.r), f(c.g), f(c.b)};
}

RGB clipAll(const RGB &c)
{
    return applyCurve(c, clip);
}

// Chrome: muted colour, firm contrast, slightly cool shadows.
RGB chrome(RGB c)
{
    c = saturate(c, 0.72);
    c = applyCurve(c, [](double x) { return contrast(x, 0.38); });
    const double shadow = std::pow(1 - luma(c), 2);
    c = {c.r - 0.012 * shadow, c.g + 0.002 * shadow, c.b + 0.03 * shadow};
    return clipAll(c);
}

// Warm: golden mid-tones, soft contrast, lifted shadows. Black and white stay where they
// are and every channel rises faster than the input in the highlights, so bright skies and
// white dresses keep their detail (no channel clips).
RGB warm(RGB c)
{
    // Peaks a third of the way up, flat at black and white.
    auto bend = [](double x, double k) { return x + k * 2.25 * x * (1 - x) * (1 - x); };
    c = {bend(c.r, 0.10), bend(c.g, 0.03), bend(c.b, -0.12)};
    c = applyCurve(c, [](double x) { return contrast(x, -0.18); });
    c = applyCurve(c, [](double x) { return 0.055 + 0.945 * x; });
    c = saturate(c, 0.95);
    return clipAll(c);
}

// Cool: clean and slightly cool, a gentle everyday look.
RGB cool(RGB c)
{
    c = {c.r * 0.97, c.g * 0.995 + 0.003, c.b * 1.03 + 0.01};
    c = applyCurve(c, [](double x) { return contrast(x, 0.12); });
    c = saturate(c, 1.06);
    return clipAll(c);
}

// Landscape: richer greens and blues, deeper skies, firm contrast; orange hues such as skin
// lose some colour (more than the contrast gives them back).
RGB landscape(RGB c)
{
    double hue, chroma;
    hueChroma(c, hue, chroma);
    const double greens = hueWeight(hue, 110, 45);
    const double blues = hueWeight(hue, 215, 40);
    const double skin = hueWeight(hue, 25, 22);
    c = saturate(c, 1.12 + 0.28 * greens + 0.22 * blues - 0.5 * skin);
    // Deeper skies: blue colours lose some light, more the more colourful they are.
    const double deepen = 1 - 0.16 * blues * std::min(1.0, chroma * 2.5);
    c = {c.r * deepen, c.g * deepen, c.b * (0.5 + 0.5 * deepen)};
    c = applyCurve(c, [](double x) { return contrast(x, 0.32); });
    return clipAll(c);
}

int to8(double v)
{
    return int(std::lround(std::clamp(v, 0.0, 1.0) * 255));
}

QImage hald(const std::function<RGB(RGB)> &look, QImage::Format format)
{
    constexpr int N = 64;
    QImage image(512, 512, format);
    for (int b = 0; b < N; ++b)
        for (int g = 0; g < N; ++g)
            for (int r = 0; r < N; ++r) {
                const RGB in{r / double(N - 1), g / double(N - 1), b / double(N - 1)};
                const RGB out = look(in);
                const int i = r + N * (g + N * b);
                image.setPixel(i % 512, i / 512, qRgba(to8(out.r), to8(out.g), to8(out.b), 255));
            }
    return image;
}

QImage chart()
{
    static const int patches[24][3] = {
        {115, 82, 68},   {194, 150, 130}, {98, 122, 157}, {87, 108, 67},   {133, 128, 177},
        {103, 189, 170}, {214, 126, 44},  {80, 91, 166},  {193, 90, 99},   {94, 60, 108},
        {157, 188, 64},  {224, 163, 46},  {56, 61, 150},  {70, 148, 73},   {175, 54, 60},
        {231, 199, 31},  {187, 86, 149},  {8, 133, 161},  {243, 243, 242}, {200, 200, 200},
        {160, 160, 160}, {122, 122, 121}, {85, 85, 85},   {52, 52, 52}};
    constexpr int side = 190, gap = 34, left = 98, top = 40;
    QImage image(1507, 943, QImage::Format_ARGB32);
    image.fill(qRgba(0, 0, 0, 255));
    for (int i = 0; i < 24; ++i) {
        const int x0 = left + (i % 6) * (side + gap), y0 = top + (i / 6) * (side + gap);
        const QRgb colour = qRgba(patches[i][0], patches[i][1], patches[i][2], 255);
        for (int y = y0; y < y0 + side; ++y)
            for (int x = x0; x < x0 + side; ++x)
                image.setPixel(x, y, colour);
    }
    return image;
}

bool write(const QImage &image, const QDir &dir, const QString &name)
{
    QImageWriter writer(dir.filePath(name), "png");
    if (!writer.write(image)) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(writer.errorString()));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_resources OUTPUT_DIR\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const bool ok =
        write(chart(), dir, QStringLiteral("color_checker.png")) &&
        write(hald(chrome, QImage::Format_ARGB32), dir, QStringLiteral("lut_chrome.png")) &&
        write(hald(cool, QImage::Format_RGB32), dir, QStringLiteral("lut_everyday.png")) &&
        write(hald(landscape, QImage::Format_ARGB32), dir, QStringLiteral("lut_landscape.png")) &&
        write(hald(warm, QImage::Format_ARGB32), dir, QStringLiteral("lut_warm.png"));
    return ok ? 0 : 1;
}
