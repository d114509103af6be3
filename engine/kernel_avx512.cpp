#include "kernel_pixel_sse.h"

// GCC 12's AVX-512 headers start vectors from deliberately undefined values, which its own
// warnings then report (a known false positive).
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace
{
inline __m512i quad(__m128i p0, __m128i p1, __m128i p2, __m128i p3)
{
    __m512i v = _mm512_castsi128_si512(p0);
    v = _mm512_inserti32x4(v, p1, 1);
    v = _mm512_inserti32x4(v, p2, 2);
    return _mm512_inserti32x4(v, p3, 3);
}

inline __m512i blend512(__m512i lo, __m512i hi, __m512i w)
{
    const __m512i k1 = _mm512_set1_epi16(1), k127 = _mm512_set1_epi16(127),
                  k255 = _mm512_set1_epi16(255);
    const __m512i x =
        _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(lo, _mm512_sub_epi16(k255, w)),
                                          _mm512_mullo_epi16(hi, w)),
                         k127);
    return _mm512_srli_epi16(_mm512_add_epi16(_mm512_add_epi16(x, k1), _mm512_srli_epi16(x, 8)), 8);
}
} // namespace

// Four pixels at a time, one in each 128-bit quarter; every shuffle stays within its quarter.
void HaldKernel::RowsAVX512(const Lattice &lat, const TBitmapData &pic, int y0, int y1)
{
    const PixelSetup s;
    const __m512i lowerOfPairs = _mm512_broadcast_i32x4(s.lowerOfPairs);
    const __m512i upperOfPairs = _mm512_broadcast_i32x4(s.upperOfPairs);
    const __m512i gather = _mm512_setr_epi32(0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const TAlphaColor *L = lat.points.data();
    for (int y = y0; y < y1; ++y) {
        TAlphaColor *line = pic.Line(y);
        int x = 0;
        for (; x + 4 <= pic.Width; x += 4) {
            Corners k[4];
            __m128i a[4], b[4];
            for (int i = 0; i < 4; ++i) {
                k[i] = locate(lat, line[x + i]);
                loadCorners(L, k[i], a[i], b[i]);
            }
            const __m512i va = quad(a[0], a[1], a[2], a[3]);
            const __m512i vb = quad(b[0], b[1], b[2], b[3]);
            const __m512i wr = quad(weights(lat.red, k[0].R), weights(lat.red, k[1].R),
                                    weights(lat.red, k[2].R), weights(lat.red, k[3].R));
            const __m512i wg = quad(weights(lat.green, k[0].G), weights(lat.green, k[1].G),
                                    weights(lat.green, k[2].G), weights(lat.green, k[3].G));
            const __m512i wb = quad(weights(lat.blue, k[0].B), weights(lat.blue, k[1].B),
                                    weights(lat.blue, k[2].B), weights(lat.blue, k[3].B));
            const __m512i e01 = blend512(_mm512_shuffle_epi8(va, lowerOfPairs),
                                         _mm512_shuffle_epi8(va, upperOfPairs), wr);
            const __m512i e23 = blend512(_mm512_shuffle_epi8(vb, lowerOfPairs),
                                         _mm512_shuffle_epi8(vb, upperOfPairs), wr);
            const __m512i f01 =
                blend512(_mm512_unpacklo_epi64(e01, e23), _mm512_unpackhi_epi64(e01, e23), wg);
            const __m512i r = blend512(f01, _mm512_unpackhi_epi64(f01, f01), wb);
            const __m512i packed = _mm512_permutexvar_epi32(gather, _mm512_packus_epi16(r, r));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(line + x), _mm512_castsi512_si128(packed));
        }
        for (; x < pic.Width; ++x)
            line[x] = pixel128(s, lat, line[x]);
    }
}
