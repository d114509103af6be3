/*
 * Maps rows of pixels through the lattice in place, two pixels at a time. The 128-bit helpers
 * locate each pixel and load its eight corners; pairs of their results are joined into 256-bit
 * registers and blended along red, then green, then blue. The last pixel of an odd width takes the
 * 128-bit path.
 */
#include "kernel_pixel_sse.h"

namespace
{
inline __m256i pair(__m128i low, __m128i high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Expects values and weights of 0 to 255: the sum then peaks at 65025 + 127 = 65152 and fits an
// unsigned 16-bit lane.
inline __m256i blend256(__m256i lo, __m256i hi, __m256i w)
{
    const __m256i k1 = _mm256_set1_epi16(1), k127 = _mm256_set1_epi16(127),
                  k255 = _mm256_set1_epi16(255);
    const __m256i x =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(lo, _mm256_sub_epi16(k255, w)),
                                          _mm256_mullo_epi16(hi, w)),
                         k127);
    // Divides by 255 with shifts: lo 10, hi 20, w 128 give x = 3957, and (3957 + 1 + 15) >> 8 =
    // 15.
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(x, k1), _mm256_srli_epi16(x, 8)), 8);
}
} // namespace

// Two pixels at a time, one in each 128-bit half; every shuffle stays within its half.
void HaldKernel::RowsAVX2(const Lattice &lat, const TBitmapData &pic, int y0, int y1)
{
    const PixelSetup s;
    const __m256i lowerOfPairs = pair(s.lowerOfPairs, s.lowerOfPairs);
    const __m256i upperOfPairs = pair(s.upperOfPairs, s.upperOfPairs);
    const __m256i gather = _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0);
    const TAlphaColor *L = lat.points.data();
    for (int y = y0; y < y1; ++y) {
        TAlphaColor *line = pic.Line(y);
        int x = 0;
        for (; x + 2 <= pic.Width; x += 2) {
            const Corners k0 = locate(lat, line[x]), k1 = locate(lat, line[x + 1]);
            __m128i a0, b0, a1, b1;
            loadCorners(L, k0, a0, b0);
            loadCorners(L, k1, a1, b1);
            const __m256i a = pair(a0, a1), b = pair(b0, b1);
            const __m256i wr = pair(weights(lat.red, k0.R), weights(lat.red, k1.R));
            const __m256i wg = pair(weights(lat.green, k0.G), weights(lat.green, k1.G));
            const __m256i wb = pair(weights(lat.blue, k0.B), weights(lat.blue, k1.B));
            const __m256i e01 = blend256(_mm256_shuffle_epi8(a, lowerOfPairs),
                                         _mm256_shuffle_epi8(a, upperOfPairs), wr);
            const __m256i e23 = blend256(_mm256_shuffle_epi8(b, lowerOfPairs),
                                         _mm256_shuffle_epi8(b, upperOfPairs), wr);
            const __m256i f01 =
                blend256(_mm256_unpacklo_epi64(e01, e23), _mm256_unpackhi_epi64(e01, e23), wg);
            const __m256i r = blend256(f01, _mm256_unpackhi_epi64(f01, f01), wb);
            // The pack works within each half and leaves the pixels in 32-bit lanes 0 and 4, so
            // they are brought together for the 8-byte store.
            const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(r, r), gather);
            _mm_storel_epi64(reinterpret_cast<__m128i *>(line + x), _mm256_castsi256_si128(packed));
        }
        for (; x < pic.Width; ++x)
            line[x] = pixel128(s, lat, line[x]);
    }
}
