#pragma once
// What the operations on the finished picture share: its colours as they are (not
// premultiplied), and each channel to linear light and back, through tables.

#include "core/srgb.h"

#include <QImage>

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace Operations::LinearLight
{
// The format a picture is worked on in: its own where its colours are straight, else the
// straight one of its depth (the alpha stays).
inline QImage::Format StraightFormat(const QImage &picture)
{
    if (picture.depth() == 64)
        return QImage::Format_RGBA64;
    return picture.format() == QImage::Format_RGB32 ? QImage::Format_RGB32 : QImage::Format_ARGB32;
}

// An 8-bit level in linear light.
inline const std::array<float, 256> &FromLevel8()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (std::size_t v = 0; v < t.size(); ++v)
            t[v] = float(Srgb::ToLinear(double(v) / 255));
        return t;
    }();
    return table;
}

// A 16-bit level in linear light.
inline const std::vector<float> &FromLevel16()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(65536);
        for (std::size_t v = 0; v < t.size(); ++v)
            t[v] = float(Srgb::ToLinear(double(v) / 65535));
        return t;
    }();
    return table;
}

// Linear light (held to 0…1) encoded, through even steps, linear between them: 4096 steps
// keep within a fiftieth of an 8-bit level, 65536 within a 16-bit one.
class TEncode
{
public:
    explicit TEncode(int steps) : m_steps(float(steps)), m_table(std::size_t(steps) + 2)
    {
        for (int i = 0; i <= steps; ++i)
            m_table[std::size_t(i)] = float(Srgb::FromLinear(double(i) / steps));
        m_table[std::size_t(steps) + 1] = m_table[std::size_t(steps)];
    }
    float operator()(float l) const
    {
        const float x = std::clamp(l, 0.0f, 1.0f) * m_steps;
        const std::size_t i = std::size_t(x);
        return m_table[i] + (m_table[i + 1] - m_table[i]) * (x - float(i));
    }
    // To a level of 8 or 16 bits.
    unsigned Level8(float l) const { return unsigned((*this)(l)*255 + 0.5f); }
    unsigned Level16(float l) const { return unsigned((*this)(l)*65535 + 0.5f); }

    static const TEncode &For8()
    {
        static const TEncode e(4096);
        return e;
    }
    static const TEncode &For16()
    {
        static const TEncode e(65536);
        return e;
    }

private:
    float m_steps;
    std::vector<float> m_table;
};
} // namespace Operations::LinearLight
