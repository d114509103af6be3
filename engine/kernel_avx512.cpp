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

// round((lo·(255−w) + hi·w)/255) in 16-bit lanes; x/255 is exactly (x·0x8081) >> 23 for every
// 16-bit x.
inline __m512i blend512(__m512i lo, __m512i hi, __m512i w)
{
    const __m512i k127 = _mm512_set1_epi16(127), k255 = _mm512_set1_epi16(255),
                  magic = _mm512_set1_epi16(short(0x8081));
    const __m512i x =
        _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(lo, _mm512_sub_epi16(k255, w)),
                                          _mm512_mullo_epi16(hi, w)),
                         k127);
    return _mm512_srli_epi16(_mm512_mulhi_epu16(x, magic), 7);
}

// Four pixels, one in each 128-bit quarter; every shuffle stays within its quarter. For the
// end of a row and for lattices too large for the sixteen-pixel arithmetic.
inline void four(const PixelSetup &s, const HaldKernel::Lattice &lat, TAlphaColor *px)
{
    const __m512i lowerOfPairs = _mm512_broadcast_i32x4(s.lowerOfPairs);
    const __m512i upperOfPairs = _mm512_broadcast_i32x4(s.upperOfPairs);
    const __m512i gather = _mm512_setr_epi32(0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    Corners k[4];
    __m128i a[4], b[4];
    for (int i = 0; i < 4; ++i) {
        k[i] = locate(lat, px[i]);
        loadCorners(lat.points.data(), k[i], a[i], b[i]);
    }
    const __m512i va = quad(a[0], a[1], a[2], a[3]);
    const __m512i vb = quad(b[0], b[1], b[2], b[3]);
    const __m512i wr = quad(weights(lat.red, k[0].R), weights(lat.red, k[1].R),
                            weights(lat.red, k[2].R), weights(lat.red, k[3].R));
    const __m512i wg = quad(weights(lat.green, k[0].G), weights(lat.green, k[1].G),
                            weights(lat.green, k[2].G), weights(lat.green, k[3].G));
    const __m512i wb = quad(weights(lat.blue, k[0].B), weights(lat.blue, k[1].B),
                            weights(lat.blue, k[2].B), weights(lat.blue, k[3].B));
    const __m512i e01 =
        blend512(_mm512_shuffle_epi8(va, lowerOfPairs), _mm512_shuffle_epi8(va, upperOfPairs), wr);
    const __m512i e23 =
        blend512(_mm512_shuffle_epi8(vb, lowerOfPairs), _mm512_shuffle_epi8(vb, upperOfPairs), wr);
    const __m512i f01 =
        blend512(_mm512_unpacklo_epi64(e01, e23), _mm512_unpackhi_epi64(e01, e23), wg);
    const __m512i r = blend512(f01, _mm512_unpackhi_epi64(f01, f01), wb);
    const __m512i packed = _mm512_permutexvar_epi32(gather, _mm512_packus_epi16(r, r));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(px), _mm512_castsi512_si128(packed));
}

// Where sixteen pixels fall in an N-point lattice (N ≤ 256), for the two sixteen-pixel ways
// below. The lattice index and weight are computed, not looked up: c·(N−1) ≤ 65025, and its
// quotient by 255 is (c·(N−1)·0x8081) >> 23.
struct Place {
    __m512i base;       // the lower corner's lattice index
    __m512i qg, qb;     // the lower lattice index of green and of blue
    __m512i jr, jg, jb; // the weights, each in the lower 16 bits of its pixel's 32

    struct Lattice16 {
        __m512i n1, vN, vNN;
        explicit Lattice16(std::int32_t N)
            : n1(_mm512_set1_epi32(N - 1)), vN(_mm512_set1_epi32(N)), vNN(_mm512_set1_epi32(N * N))
        {
        }
    };

    Place(const Lattice16 &l, const TAlphaColor *px)
    {
        const __m512i v = _mm512_loadu_si512(px);
        const __m512i m8 = _mm512_set1_epi32(0xFF);
        __m512i qr;
        split(l, _mm512_and_si512(_mm512_srli_epi32(v, 16), m8), qr, jr);
        split(l, _mm512_and_si512(_mm512_srli_epi32(v, 8), m8), qg, jg);
        split(l, _mm512_and_si512(v, m8), qb, jb);
        base = _mm512_add_epi32(
            qr, _mm512_add_epi32(_mm512_mullo_epi32(qg, l.vN), _mm512_mullo_epi32(qb, l.vNN)));
    }

    static void split(const Lattice16 &l, __m512i c, __m512i &q, __m512i &j)
    {
        const __m512i p = _mm512_mullo_epi32(c, l.n1);
        q = _mm512_srli_epi32(_mm512_mullo_epi32(p, _mm512_set1_epi32(0x8081)), 23);
        j = _mm512_sub_epi32(p, _mm512_sub_epi32(_mm512_slli_epi32(q, 8), q));
    }
};

// Sixteen pixels at a time with their corners gathered: each pixel's red neighbours are
// adjacent in the lattice, so four 64-bit gathers of eight pixels fetch all eight corners of
// eight pixels.
struct Sixteen {
    Place::Lattice16 lattice;
    // Words of a weight per pixel: index vectors picking pixel i's word 2i.
    __m512i pickLo[2], pickHi[2], pickPair[2];

    explicit Sixteen(std::int32_t N) : lattice(N)
    {
        for (int g = 0; g < 2; ++g) {
            alignas(64) std::int16_t lo[32], hi[32], pair[32];
            for (int lane = 0; lane < 4; ++lane)
                for (int w = 0; w < 8; ++w) {
                    const int pixel = 8 * g + 2 * lane;
                    lo[8 * lane + w] = std::int16_t(2 * pixel);
                    hi[8 * lane + w] = std::int16_t(2 * (pixel + 1));
                    pair[8 * lane + w] = std::int16_t(2 * (pixel + w / 4));
                }
            pickLo[g] = _mm512_load_si512(lo);
            pickHi[g] = _mm512_load_si512(hi);
            pickPair[g] = _mm512_load_si512(pair);
        }
    }

    // Eight pixels' result from their four gathered pairs of red neighbours.
    static __m512i group(__m512i a, __m512i c, __m512i b, __m512i d, __m512i wrLo, __m512i wrHi,
                         __m512i wgLo, __m512i wgHi, __m512i wb)
    {
        const __m512i z = _mm512_setzero_si512();
        // Lanes of "lo" hold pixels 0, 2, 4, 6 of the eight; of "hi" pixels 1, 3, 5, 7; each
        // as [corner | its red neighbour] in 16-bit lanes.
        const auto red = [&](__m512i p, __m512i q, __m512i w) {
            return blend512(_mm512_unpacklo_epi64(p, q), _mm512_unpackhi_epi64(p, q), w);
        };
        const __m512i alo = _mm512_unpacklo_epi8(a, z), ahi = _mm512_unpackhi_epi8(a, z);
        const __m512i clo = _mm512_unpacklo_epi8(c, z), chi = _mm512_unpackhi_epi8(c, z);
        const __m512i blo = _mm512_unpacklo_epi8(b, z), bhi = _mm512_unpackhi_epi8(b, z);
        const __m512i dlo = _mm512_unpacklo_epi8(d, z), dhi = _mm512_unpackhi_epi8(d, z);
        const __m512i e01lo = red(alo, clo, wrLo), e23lo = red(blo, dlo, wrLo);
        const __m512i e01hi = red(ahi, chi, wrHi), e23hi = red(bhi, dhi, wrHi);
        const __m512i flo = red(e01lo, e23lo, wgLo), fhi = red(e01hi, e23hi, wgHi);
        return red(flo, fhi, wb);
    }

    void run(const HaldKernel::Lattice &lat, TAlphaColor *px) const
    {
        const Place p(lattice, px);
        const __m512i base = p.base, jr = p.jr, jg = p.jg, jb = p.jb;
        const __m512i sg =
            _mm512_maskz_mov_epi32(_mm512_cmplt_epu32_mask(p.qg, lattice.n1), lattice.vN);
        const __m512i sb =
            _mm512_maskz_mov_epi32(_mm512_cmplt_epu32_mask(p.qb, lattice.n1), lattice.vNN);
        const __m512i i1 = _mm512_add_epi32(base, sg), i2 = _mm512_add_epi32(base, sb);
        const __m512i i3 = _mm512_add_epi32(i2, sg);
        const void *L = lat.points.data();
        __m512i out[2];
        for (int g = 0; g < 2; ++g) {
            const auto half = [g](__m512i x) {
                return g == 0 ? _mm512_castsi512_si256(x) : _mm512_extracti64x4_epi64(x, 1);
            };
            const __m512i a = _mm512_i32gather_epi64(half(base), L, 4);
            const __m512i c = _mm512_i32gather_epi64(half(i1), L, 4);
            const __m512i b = _mm512_i32gather_epi64(half(i2), L, 4);
            const __m512i d = _mm512_i32gather_epi64(half(i3), L, 4);
            out[g] = group(
                a, c, b, d, _mm512_permutexvar_epi16(pickLo[g], jr),
                _mm512_permutexvar_epi16(pickHi[g], jr), _mm512_permutexvar_epi16(pickLo[g], jg),
                _mm512_permutexvar_epi16(pickHi[g], jg), _mm512_permutexvar_epi16(pickPair[g], jb));
        }
        // Each quarter holds two pixels of each eight; put them back in order.
        const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
        _mm512_storeu_si512(px,
                            _mm512_permutexvar_epi64(order, _mm512_packus_epi16(out[0], out[1])));
    }
};

// Sixteen pixels at a time from the lattice's cells: each pixel's eight corners in one 32-byte
// load. Register k holds pixels 2k and 2k + 1, a cell in each half; the three blends then
// pair registers so that every lane does work, and a last permute puts the pixels in order.
struct Cells16 {
    Place::Lattice16 lattice;
    __m512i pickR[8], pickG[4], pickB[2], order;

    static __m512i words(const std::int16_t (&w)[32]) { return _mm512_loadu_si512(w); }

    explicit Cells16(std::int32_t N) : lattice(N)
    {
        // Pixel whose weight each 16-bit lane takes, as the index of its word (2 per pixel).
        std::int16_t w[32];
        for (int k = 0; k < 8; ++k) {
            for (int i = 0; i < 32; ++i)
                w[i] = std::int16_t(2 * (2 * k + (i >= 16 ? 1 : 0)));
            pickR[k] = words(w);
        }
        for (int m = 0; m < 4; ++m) {
            for (int i = 0; i < 32; ++i)
                w[i] = std::int16_t(2 * (4 * m + (i >= 16 ? 1 : 0) + ((i % 8) >= 4 ? 2 : 0)));
            pickG[m] = words(w);
        }
        static const int blueLane[4] = {0, 1, 4, 5};
        for (int n = 0; n < 2; ++n) {
            for (int i = 0; i < 32; ++i)
                w[i] = std::int16_t(2 * (8 * n + blueLane[i / 8] + ((i % 8) >= 4 ? 2 : 0)));
            pickB[n] = words(w);
        }
        // Where each pixel's result lies after the last blend and the pack.
        alignas(64) std::int32_t at[16];
        for (int n = 0; n < 2; ++n)
            for (int lane = 0; lane < 4; ++lane)
                for (int half = 0; half < 2; ++half) {
                    const int pixel = 8 * n + blueLane[lane] + 2 * half;
                    at[pixel] = lane * 4 + n * 2 + half;
                }
        order = _mm512_load_si512(at);
    }

    void run(const HaldKernel::Lattice &lat, TAlphaColor *px) const
    {
        const Place p(lattice, px);
        const __m512i jr = p.jr, jg = p.jg, jb = p.jb;
        alignas(64) std::uint32_t at[16];
        _mm512_store_si512(at, _mm512_slli_epi32(p.base, 3));
        const auto *C = reinterpret_cast<const TAlphaColor *>(lat.cells.get());
        const __m512i z = _mm512_setzero_si512();
        __m512i e[8];
        for (int k = 0; k < 8; ++k) {
            const __m512i cell = _mm512_inserti64x4(
                _mm512_castsi256_si512(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(C + at[2 * k]))),
                _mm256_loadu_si256(reinterpret_cast<const __m256i *>(C + at[2 * k + 1])), 1);
            const __m512i lo = _mm512_unpacklo_epi8(cell, z), hi = _mm512_unpackhi_epi8(cell, z);
            e[k] = blend512(_mm512_unpacklo_epi64(lo, hi), _mm512_unpackhi_epi64(lo, hi),
                            _mm512_permutexvar_epi16(pickR[k], jr));
        }
        __m512i f[4];
        for (int m = 0; m < 4; ++m)
            f[m] = blend512(_mm512_unpacklo_epi64(e[2 * m], e[2 * m + 1]),
                            _mm512_unpackhi_epi64(e[2 * m], e[2 * m + 1]),
                            _mm512_permutexvar_epi16(pickG[m], jg));
        __m512i r[2];
        for (int n = 0; n < 2; ++n)
            r[n] = blend512(_mm512_shuffle_i64x2(f[2 * n], f[2 * n + 1], _MM_SHUFFLE(2, 0, 2, 0)),
                            _mm512_shuffle_i64x2(f[2 * n], f[2 * n + 1], _MM_SHUFFLE(3, 1, 3, 1)),
                            _mm512_permutexvar_epi16(pickB[n], jb));
        _mm512_storeu_si512(px, _mm512_permutexvar_epi32(order, _mm512_packus_epi16(r[0], r[1])));
    }
};
} // namespace

void HaldKernel::RowsAVX512(const Lattice &lat, const TBitmapData &pic, int y0, int y1)
{
    const PixelSetup s;
    const bool gathered = lat.N >= 2 && lat.N <= 256;
    const Sixteen sixteen(gathered ? lat.N : 2);
    const bool fromCells = gathered && lat.cells;
    const Cells16 cells(gathered ? lat.N : 2);
    for (int y = y0; y < y1; ++y) {
        TAlphaColor *line = pic.Line(y);
        int x = 0;
        if (fromCells)
            for (; x + 16 <= pic.Width; x += 16)
                cells.run(lat, line + x);
        if (gathered)
            for (; x + 16 <= pic.Width; x += 16)
                sixteen.run(lat, line + x);
        for (; x + 4 <= pic.Width; x += 4)
            four(s, lat, line + x);
        for (; x < pic.Width; ++x)
            line[x] = pixel128(s, lat, line[x]);
    }
}
