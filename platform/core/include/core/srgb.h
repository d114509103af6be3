#pragma once
// sRGB's curve: an encoded value (0…1) to linear light and back, in double precision.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace Srgb
{
inline double ToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Linear light held to 0…1, encoded.
inline double FromLinear(double l)
{
    l = std::clamp(l, 0.0, 1.0);
    return l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
}

// Linear light (held to 0…1) back to its encoded value through a table of even steps, linear
// between them (the curve is steepest just above its straight part near black: 4096 steps
// keep within 1/50 000, a fiftieth of an 8-bit level; 65536 within a 16-bit one).
template <typename Real> class TEncodeTable
{
public:
    explicit TEncodeTable(int steps) : m_steps(steps), m_table(std::size_t(steps) + 2)
    {
        for (int i = 0; i <= steps; ++i)
            m_table[std::size_t(i)] = Real(FromLinear(double(i) / steps));
        m_table[std::size_t(steps) + 1] = m_table[std::size_t(steps)];
    }
    Real operator()(Real l) const
    {
        const Real x = std::clamp(l, Real(0), Real(1)) * Real(m_steps);
        const std::size_t i = std::size_t(x);
        return m_table[i] + (m_table[i + 1] - m_table[i]) * (x - Real(i));
    }
    // The table itself (Steps() + 2 values: the last repeated), for loops that read it alike.
    int Steps() const { return m_steps; }
    const Real *Values() const { return m_table.data(); }

private:
    int m_steps;
    std::vector<Real> m_table;
};
} // namespace Srgb
