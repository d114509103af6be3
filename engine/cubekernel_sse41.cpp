/*
 * Runs 8-bit pixels through a 3D lattice with SSE4.1, giving the same rounding as RowsScalar. Four
 * loads fetch the eight corners around a colour, and three blends reduce them along red, green and
 * blue. It needs a lattice filled by Build for a 3D table, with its spare last point, and a
 * processor that has SSE4.1; ProcessRows checks for both the processor and the table type.
 */
#include "engine/cubekernel.h"

#include <immintrin.h>

// One pixel per 128-bit register: a pair of red neighbours per load, four lanes each.
void CubeKernel::RowsSSE41(const Lattice &lat, const TBitmapData &pic, int y0, int y1)
{
    const std::int16_t *P = lat.points.data();
    const __m128i k16 = _mm_set1_epi16(16);
    auto load = [P](std::uint32_t i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(P + std::size_t(i) * 4));
    };
    auto blend = [](__m128i lo, __m128i hi, __m128i w) {
        return _mm_add_epi16(lo, _mm_mulhrs_epi16(_mm_sub_epi16(hi, lo), w));
    };
    for (int y = y0; y < y1; ++y) {
        TAlphaColor *line = pic.Line(y);
        for (int x = 0; x < pic.Width; ++x) {
            const TAlphaColor c = line[x];
            const unsigned R = (c >> 16) & 0xFF, G = (c >> 8) & 0xFF, B = c & 0xFF;
            const std::uint32_t base = lat.red.off[R] + lat.green.off[G] + lat.blue.off[B];
            const std::uint32_t sg = lat.green.step[G], sb = lat.blue.step[B];
            // [c000 | c100], [c010 | c110], [c001 | c101], [c011 | c111]; where red is at its
            // top the upper half is the next point, weighted 0.
            const __m128i a = load(base), b = load(base + sg), d = load(base + sb),
                          e = load(base + sb + sg);
            // An aligned load: the weight rows must lie on 16-byte boundaries.
            const __m128i wr = _mm_load_si128(reinterpret_cast<const __m128i *>(lat.red.weight[R]));
            const __m128i wg =
                _mm_load_si128(reinterpret_cast<const __m128i *>(lat.green.weight[G]));
            const __m128i wb =
                _mm_load_si128(reinterpret_cast<const __m128i *>(lat.blue.weight[B]));
            // The unpacks regroup the pairs into lower red [c000 | c010] and upper red [c100 |
            // c110], so one blend handles two green neighbours at once.
            const __m128i e0 = blend(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b), wr);
            const __m128i e1 = blend(_mm_unpacklo_epi64(d, e), _mm_unpackhi_epi64(d, e), wr);
            const __m128i f = blend(_mm_unpacklo_epi64(e0, e1), _mm_unpackhi_epi64(e0, e1), wg);
            // The lower half of f is the lower blue side and its upper half the upper one; just
            // the low four lanes of v matter from here on.
            const __m128i v = blend(f, _mm_unpackhi_epi64(f, f), wb);
            // The pack saturates to 0…255, which replaces the scalar clamp, and the low 32 bits
            // are the finished pixel.
            const __m128i bytes = _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(v, k16), 5), v);
            line[x] = TAlphaColor(_mm_cvtsi128_si32(bytes));
        }
    }
}
