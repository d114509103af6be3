#include "colourmix.h"

#include "develop/adjustments.h"
#include "engine/kernel.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

TAlphaColor ColourMix::One(const TColourMix &m, TAlphaColor c)
{
    const int N = m.N;
    const float top = float(N - 1);
    const float *P = m.Points;
    const std::size_t sg = std::size_t(N), sb = std::size_t(N) * std::size_t(N);
    float lin[3] = {m.Curves[0][(c >> 16) & 0xFF], m.Curves[1][(c >> 8) & 0xFF],
                    m.Curves[2][c & 0xFF]};
    if (m.Rolls) {
        const float brightest = std::max({lin[0], lin[1], lin[2]});
        if (brightest > m.ScaleFrom) {
            // Rolled off as a whole, then each channel toned.
            const float at = (brightest - m.ScaleFrom) / m.ScaleStep;
            const std::size_t i = std::min(std::size_t(at), m.Scale.size() - 2);
            const float scale = m.Scale[i] + (m.Scale[i + 1] - m.Scale[i]) * (at - float(i));
            const float steps = float(m.ToneLinear.size() - 2);
            for (float &v : lin) {
                const float e = m.Encode(std::min(v * scale, 1.0f)) * steps;
                const std::size_t j = std::size_t(e);
                v = m.ToneLinear[j] + (m.ToneLinear[j + 1] - m.ToneLinear[j]) * (e - float(j));
            }
        } else {
            lin[0] = m.Under[0][(c >> 16) & 0xFF];
            lin[1] = m.Under[1][(c >> 8) & 0xFF];
            lin[2] = m.Under[2][c & 0xFF];
        }
    }
    if (m.Saturates)
        Adjust::SaturateLinear(m.Vibrance, m.Saturation, lin);
    // Back to sRGB, then the look's lattice, trilinear.
    std::size_t base = 0;
    float f[3];
    const std::size_t stride[3] = {1, sg, sb};
    for (int k = 0; k < 3; ++k) {
        const float t = std::clamp(m.Encode(lin[k]), 0.0f, 1.0f) * top;
        const int q = std::min(int(t), N - 2);
        f[k] = t - float(q);
        base += std::size_t(q) * stride[k];
    }
    float out[3] = {0, 0, 0};
    for (int corner = 0; corner < 8; ++corner) {
        const int dr = corner & 1, dg = (corner >> 1) & 1, db = corner >> 2;
        const float w = (dr ? f[0] : 1 - f[0]) * (dg ? f[1] : 1 - f[1]) * (db ? f[2] : 1 - f[2]);
        const float *p = P + (base + std::size_t(dr) + dg * sg + db * sb) * TColourMix::Lanes;
        out[0] += w * p[0];
        out[1] += w * p[1];
        out[2] += w * p[2];
    }
    auto byte = [](float v) { return TAlphaColor(std::clamp(v, 0.0f, 1.0f) * 255 + 0.5f); };
    return 0xFF000000u | byte(out[0]) << 16 | byte(out[1]) << 8 | byte(out[2]);
}

#if defined(__x86_64__)
namespace
{
// Each step below is the one above on eight lanes, in its order: min and max as std::min and
// std::max pick (no value here is NaN), a choice made by both sides and a blend.
using V = __m256;
using I = __m256i;

[[gnu::target("avx2")]] inline V gather(const float *table, I at)
{
    return _mm256_i32gather_ps(table, at, 4);
}

[[gnu::target("avx2")]] inline V clamp01(V v)
{
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1));
}

// Lanes 0 1 4 5 2 3 6 7 in order.
[[gnu::target("avx2")]] inline V inOrder(V v)
{
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(v), _MM_SHUFFLE(3, 1, 2, 0)));
}

// The table's value at each lane's place `at` (whole step i, already within the table), linear
// towards the next, from its values beside their steps (as the value and the next's difference
// give it): a 64-bit load a lane.
[[gnu::target("avx2")]] inline V between(const float *steps, I i, V at)
{
    const auto *pairs = reinterpret_cast<const long long *>(steps);
    const V low = _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_castsi256_si128(i), 8));
    const V high =
        _mm256_castsi256_ps(_mm256_i32gather_epi64(pairs, _mm256_extracti128_si256(i, 1), 8));
    // Lanes 0 1 4 5 | 2 3 6 7 of the values and of the steps, then in order.
    const V t0 = inOrder(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(2, 0, 2, 0)));
    const V step = inOrder(_mm256_shuffle_ps(low, high, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm256_add_ps(t0, _mm256_mul_ps(step, _mm256_sub_ps(at, _mm256_cvtepi32_ps(i))));
}

// The encoding table's value between its even steps, as TEncodeTable gives it.
[[gnu::target("avx2")]] inline V encode(const TColourMix &m, V l)
{
    const V x = _mm256_mul_ps(clamp01(l), _mm256_set1_ps(float(m.Encode.Steps())));
    return between(m.EncodeSteps.data(), _mm256_cvttps_epi32(x), x);
}

[[gnu::target("avx2")]] void rollOff(const TColourMix &m, const I *level, V *lin)
{
    const V brightest = _mm256_max_ps(_mm256_max_ps(lin[0], lin[1]), lin[2]);
    const V rolls = _mm256_cmp_ps(brightest, _mm256_set1_ps(m.ScaleFrom), _CMP_GT_OQ);
    V under[3];
    for (int k = 0; k < 3; ++k)
        under[k] = gather(m.Under[std::size_t(k)].data(), level[k]);
    if (_mm256_movemask_ps(rolls) == 0) {
        for (int k = 0; k < 3; ++k)
            lin[k] = under[k];
        return;
    }
    // Lanes under the knee take their place 0 here, whatever they give is not used.
    const V at =
        _mm256_and_ps(rolls, _mm256_div_ps(_mm256_sub_ps(brightest, _mm256_set1_ps(m.ScaleFrom)),
                                           _mm256_set1_ps(m.ScaleStep)));
    const I i =
        _mm256_min_epi32(_mm256_cvttps_epi32(at), _mm256_set1_epi32(int(m.Scale.size() - 2)));
    const V scale = between(m.ScaleSteps.data(), i, at);
    const V steps = _mm256_set1_ps(float(m.ToneLinear.size() - 2));
    for (int k = 0; k < 3; ++k) {
        const V e = _mm256_mul_ps(
            encode(m, _mm256_min_ps(_mm256_mul_ps(lin[k], scale), _mm256_set1_ps(1))), steps);
        const V toned = between(m.ToneSteps.data(), _mm256_cvttps_epi32(e), e);
        lin[k] = _mm256_blendv_ps(under[k], toned, rolls);
    }
}

[[gnu::target("avx2")]] void saturate(const TColourMix &m, V *lin)
{
    const V one = _mm256_set1_ps(1), zero = _mm256_setzero_ps();
    const V L = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(0.2126f), lin[0]),
                                            _mm256_mul_ps(_mm256_set1_ps(0.7152f), lin[1])),
                              _mm256_mul_ps(_mm256_set1_ps(0.0722f), lin[2]));
    const V hi = _mm256_max_ps(_mm256_max_ps(lin[0], lin[1]), lin[2]);
    const V lo = _mm256_min_ps(_mm256_min_ps(lin[0], lin[1]), lin[2]);
    const V chroma = _mm256_and_ps(_mm256_cmp_ps(hi, zero, _CMP_GT_OQ),
                                   _mm256_div_ps(_mm256_sub_ps(hi, lo), hi));
    V s = _mm256_mul_ps(_mm256_add_ps(one, _mm256_mul_ps(_mm256_set1_ps(m.Vibrance - 1),
                                                         _mm256_sub_ps(one, chroma))),
                        _mm256_set1_ps(m.Saturation));
    const V more = _mm256_cmp_ps(s, one, _CMP_GT_OQ);
    if (_mm256_movemask_ps(more)) {
        // std::min(s, a) is a where a < s, which _mm256_min_ps(s, a) picks alike.
        V held = _mm256_blendv_ps(
            s, _mm256_min_ps(s, _mm256_div_ps(_mm256_sub_ps(one, L), _mm256_sub_ps(hi, L))),
            _mm256_cmp_ps(hi, L, _CMP_GT_OQ));
        held = _mm256_blendv_ps(held, _mm256_min_ps(held, _mm256_div_ps(L, _mm256_sub_ps(L, lo))),
                                _mm256_cmp_ps(lo, L, _CMP_LT_OQ));
        held = _mm256_max_ps(held, one);
        s = _mm256_blendv_ps(s, held, more);
    }
    for (int k = 0; k < 3; ++k)
        lin[k] = clamp01(_mm256_add_ps(L, _mm256_mul_ps(_mm256_sub_ps(lin[k], L), s)));
}

// Each lane's two colours of the lattice from `at` + its first (in colours): the first's r, g,
// b across the lanes in corner[0], the next's in corner[1] (an 8 × 8 transpose of the eight
// loads, but for the zeros).
[[gnu::target("avx2")]] inline void pairs(const float *at, const int *first, V (&corner)[2][3])
{
    V row[8];
    for (int j = 0; j < 8; ++j)
        row[j] = _mm256_loadu_ps(at + std::size_t(first[j]) * TColourMix::Lanes);
    const V t0 = _mm256_unpacklo_ps(row[0], row[1]), t1 = _mm256_unpackhi_ps(row[0], row[1]);
    const V t2 = _mm256_unpacklo_ps(row[2], row[3]), t3 = _mm256_unpackhi_ps(row[2], row[3]);
    const V t4 = _mm256_unpacklo_ps(row[4], row[5]), t5 = _mm256_unpackhi_ps(row[4], row[5]);
    const V t6 = _mm256_unpacklo_ps(row[6], row[7]), t7 = _mm256_unpackhi_ps(row[6], row[7]);
    // Lanes 0-3 (and 4-7) of each channel: the first colour's in the low half, the next's in
    // the high half.
    const V lowR = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const V lowG = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const V lowB = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const V highR = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const V highG = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const V highB = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    corner[0][0] = _mm256_permute2f128_ps(lowR, highR, 0x20);
    corner[0][1] = _mm256_permute2f128_ps(lowG, highG, 0x20);
    corner[0][2] = _mm256_permute2f128_ps(lowB, highB, 0x20);
    corner[1][0] = _mm256_permute2f128_ps(lowR, highR, 0x31);
    corner[1][1] = _mm256_permute2f128_ps(lowG, highG, 0x31);
    corner[1][2] = _mm256_permute2f128_ps(lowB, highB, 0x31);
}

[[gnu::target("avx2")]] std::size_t runAvx2(const TColourMix &m, TAlphaColor *colours,
                                            std::size_t count)
{
    const int N = m.N;
    const I byte = _mm256_set1_epi32(0xFF);
    const V top = _mm256_set1_ps(float(N - 1));
    const int stride[3] = {1, N, N * N};
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const I c = _mm256_loadu_si256(reinterpret_cast<const I *>(colours + i));
        const I level[3] = {_mm256_and_si256(_mm256_srli_epi32(c, 16), byte),
                            _mm256_and_si256(_mm256_srli_epi32(c, 8), byte),
                            _mm256_and_si256(c, byte)};
        V lin[3];
        for (int k = 0; k < 3; ++k)
            lin[k] = gather(m.Curves[std::size_t(k)].data(), level[k]);
        if (m.Rolls)
            rollOff(m, level, lin);
        if (m.Saturates)
            saturate(m, lin);
        I base = _mm256_setzero_si256();
        V f[3];
        for (int k = 0; k < 3; ++k) {
            const V t = _mm256_mul_ps(clamp01(encode(m, lin[k])), top);
            const I q = _mm256_min_epi32(_mm256_cvttps_epi32(t), _mm256_set1_epi32(N - 2));
            f[k] = _mm256_sub_ps(t, _mm256_cvtepi32_ps(q));
            base = _mm256_add_epi32(base, _mm256_mullo_epi32(q, _mm256_set1_epi32(stride[k])));
        }
        const V one = _mm256_set1_ps(1);
        const V g[3][2] = {{_mm256_sub_ps(one, f[0]), f[0]},
                           {_mm256_sub_ps(one, f[1]), f[1]},
                           {_mm256_sub_ps(one, f[2]), f[2]}};
        alignas(32) int first[8];
        _mm256_store_si256(reinterpret_cast<I *>(first), base);
        V out[3] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
        // The corners two at a time, a colour and the next in red: each lane's pair in one load
        // (r, g, b, 0, r, g, b, 0), the eight lanes' turned into each corner's r, g and b.
        for (int pair = 0; pair < 4; ++pair) {
            const int dg = pair & 1, db = pair >> 1;
            const float *at =
                m.Points + std::size_t(dg * stride[1] + db * stride[2]) * TColourMix::Lanes;
            V corner[2][3];
            pairs(at, first, corner);
            for (int dr = 0; dr < 2; ++dr) {
                const V w = _mm256_mul_ps(_mm256_mul_ps(g[0][dr], g[1][dg]), g[2][db]);
                for (int k = 0; k < 3; ++k)
                    out[k] = _mm256_add_ps(out[k], _mm256_mul_ps(w, corner[dr][k]));
            }
        }
        I result = _mm256_set1_epi32(int(0xFF000000u));
        for (int k = 0; k < 3; ++k) {
            const I v = _mm256_cvttps_epi32(_mm256_add_ps(
                _mm256_mul_ps(clamp01(out[k]), _mm256_set1_ps(255)), _mm256_set1_ps(0.5f)));
            result = _mm256_or_si256(result, _mm256_slli_epi32(v, 16 - 8 * k));
        }
        _mm256_storeu_si256(reinterpret_cast<I *>(colours + i), result);
    }
    return i;
}
} // namespace
#endif

void ColourMix::Prepare(TColourMix &m)
{
    auto steps = [](const float *values, std::size_t count) {
        std::vector<float> out(2 * (count - 1));
        for (std::size_t i = 0; i + 1 < count; ++i) {
            out[2 * i] = values[i];
            out[2 * i + 1] = values[i + 1] - values[i];
        }
        return out;
    };
    m.EncodeSteps = steps(m.Encode.Values(), std::size_t(m.Encode.Steps()) + 2);
    if (m.Rolls) {
        m.ScaleSteps = steps(m.Scale.data(), m.Scale.size());
        m.ToneSteps = steps(m.ToneLinear.data(), m.ToneLinear.size());
    }
}

void ColourMix::Run(const TColourMix &m, TAlphaColor *colours, std::size_t count)
{
    std::size_t i = 0;
#if defined(__x86_64__)
    // The engine's choice of processor path (tests choose each in turn).
    if (HaldKernel::Current() >= HaldKernel::Variant::AVX2) {
        i = runAvx2(m, colours, count);
        // The last few as eight, the last repeated (the lanes give One()'s results).
        if (i < count) {
            TAlphaColor rest[8];
            for (std::size_t k = 0; k < 8; ++k)
                rest[k] = colours[std::min(i + k, count - 1)];
            runAvx2(m, rest, 8);
            std::copy(rest, rest + (count - i), colours + i);
            i = count;
        }
    }
#endif
    for (; i < count; ++i)
        colours[i] = One(m, colours[i]);
}
