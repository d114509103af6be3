#pragma once
// One pixel of the kernel in 128-bit registers (16-bit lanes), shared by the SIMD variants.
// Included only by files compiled for SSE4.1 or better; everything here has internal
// linkage so each file keeps the code generated for its own instruction set.

#include "engine/kernel.h"

#include <immintrin.h>

namespace
{

struct PixelSetup {
    __m128i k1 = _mm_set1_epi16(1);
    __m128i k127 = _mm_set1_epi16(127);
    __m128i k255 = _mm_set1_epi16(255);
    // Pairs of corners [c0 c1 c2 c3] to 16-bit lanes: lower [c0 | c2], upper [c1 | c3].
    __m128i lowerOfPairs = _mm_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1);
    __m128i upperOfPairs =
        _mm_setr_epi8(4, -1, 5, -1, 6, -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1);
};

// Where pixel c's eight corners lie and how they are weighted.
struct Corners {
    std::uint32_t base, sg, sb;
    unsigned R, G, B;
};

inline Corners locate(const HaldKernel::Lattice &lat, TAlphaColor c)
{
    Corners k;
    k.R = (c >> 16) & 0xFF;
    k.G = (c >> 8) & 0xFF;
    k.B = c & 0xFF;
    k.base = lat.red.off[k.R] + lat.green.off[k.G] + lat.blue.off[k.B];
    k.sg = lat.green.step[k.G];
    k.sb = lat.blue.step[k.B];
    return k;
}

// [c0 c1 c2 c3] and [c4 c5 c6 c7] as bytes; red neighbours are adjacent in the lattice.
inline void loadCorners(const TAlphaColor *L, const Corners &k, __m128i &lowerGreen,
                        __m128i &upperBlue)
{
    const TAlphaColor *p = L + k.base;
    const __m128i q01 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
    const __m128i q23 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + k.sg));
    const __m128i q45 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + k.sb));
    const __m128i q67 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + k.sb + k.sg));
    lowerGreen = _mm_unpacklo_epi64(q01, q23);
    upperBlue = _mm_unpacklo_epi64(q45, q67);
}

inline __m128i weights(const HaldKernel::ChannelTable &t, unsigned c)
{
    return _mm_load_si128(reinterpret_cast<const __m128i *>(t.weight[c]));
}

inline __m128i blend128(const PixelSetup &s, __m128i lo, __m128i hi, __m128i w)
{
    const __m128i x = _mm_add_epi16(
        _mm_add_epi16(_mm_mullo_epi16(lo, _mm_sub_epi16(s.k255, w)), _mm_mullo_epi16(hi, w)),
        s.k127);
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, s.k1), _mm_srli_epi16(x, 8)), 8);
}

inline TAlphaColor pixel128(const PixelSetup &s, const HaldKernel::Lattice &lat, TAlphaColor c)
{
    const Corners k = locate(lat, c);
    __m128i a, b;
    loadCorners(lat.points.data(), k, a, b);
    const __m128i wr = weights(lat.red, k.R);
    const __m128i e01 =
        blend128(s, _mm_shuffle_epi8(a, s.lowerOfPairs), _mm_shuffle_epi8(a, s.upperOfPairs), wr);
    const __m128i e23 =
        blend128(s, _mm_shuffle_epi8(b, s.lowerOfPairs), _mm_shuffle_epi8(b, s.upperOfPairs), wr);
    const __m128i f01 = blend128(s, _mm_unpacklo_epi64(e01, e23), _mm_unpackhi_epi64(e01, e23),
                                 weights(lat.green, k.G));
    const __m128i r = blend128(s, f01, _mm_unpackhi_epi64(f01, f01), weights(lat.blue, k.B));
    return TAlphaColor(_mm_cvtsi128_si32(_mm_packus_epi16(r, r)));
}

} // namespace
