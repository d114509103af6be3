/*
 * Paints a test picture of one of five scenes at the asked size, then adds grain to the finished
 * pixels. Positions and sizes are fractions of the width and height, so a scene keeps its layout
 * at other sizes. Two helpers, a top-to-bottom fill and an ellipse lit from the upper left, do
 * much of the drawing. One generator, started from the seed, feeds the scattered shapes and then
 * the grain, so an added or moved draw changes whatever is drawn from it afterwards.
 */
#pragma once
// Photo-like pictures of different kinds of scene (their own colours, smooth shading, texture,
// sharp edges), made from a seed, for tests that need more than one photo.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace Scenes
{
enum class Kind { Landscape, Portrait, Market, Night, Flowers };

inline QImage Make(Kind kind, int w, int h, quint32 seed = 7)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(seed);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    auto gradient = [&](QRectF r, QColor top, QColor bottom) {
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        p.fillRect(r, g);
    };
    // The gradient's centre sits a third of the radii up and left, so the ellipse looks round and
    // lit from there. With both radii 10, the plain colour falls 7.8 from that centre and the
    // darkest shade at 13, just inside the lower right edge.
    auto shaded = [&](QPointF c, double rx, double ry, QColor colour) {
        QRadialGradient g(c - QPointF(rx / 3, ry / 3), std::max(rx, ry) * 1.3);
        g.setColorAt(0, colour.lighter(150));
        g.setColorAt(0.6, colour);
        g.setColorAt(1, colour.darker(260));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(c, rx, ry);
    };
    // Doubles, as the braced rectangles below do not accept int variables, and W * x / 16 would
    // otherwise drop its fraction.
    const double W = w, H = h;
    switch (kind) {
    case Kind::Landscape:
        gradient({0, 0, W, H * 0.55}, QColor(40, 90, 170), QColor(190, 210, 230));
        shaded({W * 0.75, H * 0.2}, W * 0.05, W * 0.05, QColor(255, 230, 160));
        // Painted from the farthest hill to the nearest: the base goes down from 0.5 to 0.8 of the
        // height, and each hill covers part of the one before.
        for (int i = 0; i < 4; ++i) {
            QPainterPath hill;
            hill.moveTo(0, H);
            const double base = H * (0.5 + 0.1 * i);
            for (int x = 0; x <= 16; ++x)
                hill.lineTo(W * x / 16, base - H * 0.08 * std::sin(x * 0.7 + i * 2.1));
            hill.lineTo(W, H);
            QLinearGradient g(0, base - H * 0.1, 0, H);
            g.setColorAt(0, QColor::fromHsv(70 + 15 * i, 150 + 20 * i, 200 - 35 * i));
            g.setColorAt(1, QColor::fromHsv(95 + 10 * i, 200, 60));
            p.fillPath(hill, g);
        }
        p.fillRect(QRectF(W * 0.2, H * 0.55, W * 0.12, H * 0.1), QColor(230, 225, 210));
        p.fillRect(QRectF(W * 0.19, H * 0.5, W * 0.14, H * 0.05), QColor(160, 50, 35));
        break;
    case Kind::Portrait:
        gradient({0, 0, W, H}, QColor(120, 80, 50), QColor(40, 25, 20));
        shaded({W * 0.5, H * 1.05}, W * 0.4, H * 0.35, QColor(40, 70, 140));
        shaded({W * 0.5, H * 0.42}, W * 0.2, H * 0.3, QColor(40, 30, 25));
        // Goes over the larger dark ellipse, which stays visible as a rim; the small features must
        // follow, or this would hide them.
        shaded({W * 0.5, H * 0.47}, W * 0.15, H * 0.22, QColor(225, 170, 135));
        shaded({W * 0.45, H * 0.44}, W * 0.015, H * 0.012, QColor(70, 110, 90));
        shaded({W * 0.55, H * 0.44}, W * 0.015, H * 0.012, QColor(70, 110, 90));
        shaded({W * 0.5, H * 0.58}, W * 0.04, H * 0.015, QColor(190, 80, 85));
        break;
    case Kind::Market:
        gradient({0, 0, W, H}, QColor(90, 60, 35), QColor(50, 30, 20));
        for (int i = 0; i < 220; ++i) {
            const QColor c =
                QColor::fromHsv(rng.bounded(360), 120 + rng.bounded(136), 140 + rng.bounded(116));
            const double r = W * (0.02 + 0.05 * rng.generateDouble());
            shaded({W * rng.generateDouble(), H * rng.generateDouble()}, r, r * 0.9, c);
        }
        break;
    case Kind::Night:
        gradient({0, 0, W, H}, QColor(5, 10, 35), QColor(25, 20, 40));
        for (int i = 0; i < 60; ++i) {
            const QRectF window(W * rng.generateDouble(), H * (0.3 + 0.6 * rng.generateDouble()),
                                W * 0.03, H * 0.04);
            p.fillRect(window, QColor::fromHsv(35 + rng.bounded(20), 150, 200 + rng.bounded(55)));
        }
        for (int i = 0; i < 12; ++i)
            shaded({W * rng.generateDouble(), H * 0.3 * rng.generateDouble()}, W * 0.04, H * 0.01,
                   QColor::fromHsv(rng.bounded(2) ? 300 : 185, 230, 255));
        break;
    case Kind::Flowers:
        gradient({0, 0, W, H}, QColor(60, 110, 40), QColor(20, 50, 20));
        for (int i = 0; i < 90; ++i) {
            const QPointF c(W * rng.generateDouble(), H * rng.generateDouble());
            const QColor petal = QColor::fromHsv(
                std::array{0, 20, 45, 280, 320, 200}[rng.bounded(6)], 160 + rng.bounded(96), 230);
            // Petal centres lie 72 degrees apart and about 0.029 W from each other, less than two
            // radii (0.04 W), so neighbours overlap.
            for (int k = 0; k < 5; ++k) {
                const double a = k * 2 * M_PI / 5;
                shaded(c + QPointF(std::cos(a), std::sin(a)) * W * 0.025, W * 0.02, W * 0.02,
                       petal);
            }
            shaded(c, W * 0.012, W * 0.012, QColor(240, 200, 40));
        }
        break;
    }
    // Painting ends before the loop below writes to the pixels directly.
    p.end();
    // Texture: a little grain, as a sensor leaves.
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // From -3 to 3, one value for the three channels, so the grain changes brightness and
            // hardly the hue.
            const int n = int(rng.bounded(7)) - 3;
            const QRgb v = line[x];
            // Without the clamp a channel would wrap round: qRgb keeps the low eight bits, so 255
            // + 3 would become 2.
            line[x] = qRgb(std::clamp(qRed(v) + n, 0, 255), std::clamp(qGreen(v) + n, 0, 255),
                           std::clamp(qBlue(v) + n, 0, 255));
        }
    }
    return image;
}
} // namespace Scenes
