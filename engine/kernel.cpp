/*
 * Turns a lookup image into integer tables and blends every pixel of a range of rows through them,
 * in place. A lattice must be built before any rows are processed: BuildLattice fills the points
 * and the three channel tables, and BuildCells may then lay out the corners from those points.
 * ProcessRows takes the rows through ProcessStraight, which hands opaque pixels to the row routine
 * of the chosen variant. The variant in use is one value shared by the whole process, starting as
 * the best the CPU supports.
 */
#include "engine/kernel.h"

#include <cstring>

namespace HaldKernel
{

namespace
{
// With N = 64, channel value 200 gives 200·63 = 12600 = 255·49 + 105, so off is 49 strides and the
// weight 105. Value 255 gives index 63 with weight 0; its step of 0 keeps the upper corner inside
// the lattice.
void fillTable(ChannelTable &t, std::int32_t N, std::uint32_t stride)
{
    for (int c = 0; c < 256; ++c) {
        std::uint32_t q, j;
        Split(c, N, q, j);
        t.off[c] = q * stride;
        t.step[c] = std::int32_t(q) < N - 1 ? stride : 0;
        for (auto &w : t.weight[c])
            w = std::uint16_t(j);
    }
}

Variant g_current = Best();
} // namespace

void BuildLattice(const TBitmapData &clut, std::int32_t N, Lattice &out)
{
    out.N = N;
    // Counted in 64 bits, since N³ passes 2^31 from N = 1291 on.
    const std::int64_t count = std::int64_t(N) * N * N;
    out.points.resize(std::size_t(count + 1));
    const std::int64_t W = clut.Width, H = clut.Height;
    // The lookup image's colours, taken straight whatever its alpha.
    const auto opaque = [straight = clut.Straight](TAlphaColor c) {
        return straight ? c | 0xFF000000u : Straight(c);
    };
    // A straight copy needs rows without padding and an image that holds every lattice point;
    // otherwise each point is fetched by its own row and column.
    if (count <= W * H && clut.Pitch == W * 4) {
        std::memcpy(out.points.data(), clut.Data, std::size_t(count) * 4);
        for (std::int64_t i = 0; i < count; ++i)
            out.points[std::size_t(i)] = opaque(out.points[std::size_t(i)]);
    } else {
        // Lattice points past the image's last row read its last row (the row is clamped,
        // the column is not), as the reference does.
        for (std::int64_t i = 0; i < count; ++i) {
            // A 10 × 10 image with N = 5 needs 125 points but has 100 pixels: point 112 would be
            // in row 11, so it reads column 2 of row 9.
            const std::int64_t y = std::min(i / W, H - 1);
            out.points[std::size_t(i)] = opaque(clut.GetPixel(int(i % W), int(y)));
        }
    }
    // With N = 0 this leaves a single zero point, so the list is never empty.
    out.points[std::size_t(count)] = count > 0 ? out.points[std::size_t(count - 1)] : 0;
    fillTable(out.red, N, 1);
    fillTable(out.green, N, std::uint32_t(N));
    fillTable(out.blue, N, std::uint32_t(N) * std::uint32_t(N));
}

void BuildCells(Lattice &lat)
{
    const std::int64_t N = lat.N, count = N * N * N;
    if (N < 2 || N > 256)
        return;
    lat.cells = Codecs::NewBuffer(std::size_t(count) * 8 * sizeof(TAlphaColor));
    const TAlphaColor *P = lat.points.data();
    auto *out = reinterpret_cast<TAlphaColor *>(lat.cells.get());
    for (std::int64_t b = 0; b < N; ++b)
        for (std::int64_t g = 0; g < N; ++g) {
            // The four rows of red that this row's cells take their corners from.
            const std::int64_t i = N * (g + N * b);
            // On the last green or blue plane the offset is 0, so the cell repeats its own points
            // instead of reading past the lattice.
            const std::int64_t sg = g < N - 1 ? N : 0, sb = b < N - 1 ? N * N : 0;
            const TAlphaColor *rows[4] = {P + i, P + i + sg, P + i + sb, P + i + sb + sg};
            for (std::int64_t r = 0; r < N; ++r, out += 8) {
                const std::int64_t up = r < N - 1 ? r + 1 : r;
                // In a corner's index bit 0 is red, bit 1 green and bit 2 blue: k counts the green
                // and blue pairs, and each pair holds the lower and upper red.
                for (int k = 0; k < 4; ++k) {
                    out[2 * k] = rows[k][r];
                    out[2 * k + 1] = rows[k][up];
                }
            }
        }
}

namespace
{
// The four channels of a colour in the 16-bit fields of a 64-bit word, and back.
inline std::uint64_t spread(TAlphaColor c)
{
    // 0xAARRGGBB becomes 0x00AA00RR00GG00BB, leaving eight spare bits above each channel for the
    // products.
    std::uint64_t x = c;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    return (x | (x << 8)) & 0x00FF00FF00FF00FFull;
}

inline TAlphaColor compact(std::uint64_t x)
{
    x = (x | (x >> 8)) & 0x0000FFFF0000FFFFull;
    return TAlphaColor((x | (x >> 16)) & 0xFFFFFFFFull);
}

// Blend of four channels at once; no field exceeds 16 bits at any step.
inline std::uint64_t blend4(std::uint64_t a, std::uint64_t b, std::uint64_t j)
{
    constexpr std::uint64_t ones = 0x0001000100010001ull;
    constexpr std::uint64_t low8 = 0x00FF00FF00FF00FFull;
    // A field reaches at most 255·255 + 127 = 65152, and 65407 after the next line's additions, so
    // nothing carries into its neighbour. For a = 10, b = 20, j = 105 it holds 3727, and (3727 + 1
    // + 14) >> 8 gives 14, the rounded 3600/255. The mask on x >> 8 drops the bits shifted in from
    // the field above.
    const std::uint64_t x = a * (255 - j) + b * j + 127 * ones;
    return ((x + ones + ((x >> 8) & low8)) >> 8) & low8;
}
} // namespace

void RowsScalar(const Lattice &lat, const TBitmapData &pic, int y0, int y1)
{
    const TAlphaColor *L = lat.points.data();
    for (int y = y0; y < y1; ++y) {
        TAlphaColor *line = pic.Line(y);
        for (int x = 0; x < pic.Width; ++x) {
            const TAlphaColor c = line[x];
            const unsigned R = (c >> 16) & 0xFF, G = (c >> 8) & 0xFF, B = c & 0xFF;
            const std::uint32_t base = lat.red.off[R] + lat.green.off[G] + lat.blue.off[B];
            const std::uint32_t sr = lat.red.step[R], sg = lat.green.step[G], sb = lat.blue.step[B];
            const std::uint64_t jr = lat.red.weight[R][0], jg = lat.green.weight[G][0],
                                jb = lat.blue.weight[B][0];
            const TAlphaColor *p0 = L + base, *p1 = L + base + sb;
            // Red is blended first, then green, then blue. Each stage rounds, so another order
            // could give different bytes. The lattice points are opaque, so the result's alpha is
            // 255 whatever the pixel had; translucent pixels therefore have to come through
            // ProcessStraight.
            const std::uint64_t e0 = blend4(spread(p0[0]), spread(p0[sr]), jr);
            const std::uint64_t e1 = blend4(spread(p0[sg]), spread(p0[sg + sr]), jr);
            const std::uint64_t e2 = blend4(spread(p1[0]), spread(p1[sr]), jr);
            const std::uint64_t e3 = blend4(spread(p1[sg]), spread(p1[sg + sr]), jr);
            const std::uint64_t f0 = blend4(e0, e1, jg);
            const std::uint64_t f1 = blend4(e2, e3, jg);
            line[x] = compact(blend4(f0, f1, jb));
        }
    }
}

const char *Name(Variant v)
{
    switch (v) {
    case Variant::Scalar:
        return "scalar";
    case Variant::SSE41:
        return "sse4.1";
    case Variant::AVX2:
        return "avx2";
    case Variant::AVX512:
        return "avx512bw";
    }
    return "?";
}

bool Supported(Variant v)
{
#if defined(__x86_64__) || defined(__i386__)
    switch (v) {
    case Variant::Scalar:
        return true;
    case Variant::SSE41:
        return __builtin_cpu_supports("sse4.1");
    case Variant::AVX2:
        return __builtin_cpu_supports("avx2");
    case Variant::AVX512:
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512f");
    }
    return false;
#else
    return v == Variant::Scalar;
#endif
}

std::vector<Variant> SupportedVariants()
{
    std::vector<Variant> out;
    // Listed from plainest to widest, because Best takes the last one; Scalar is always supported,
    // so the list has an entry to take.
    for (Variant v : {Variant::Scalar, Variant::SSE41, Variant::AVX2, Variant::AVX512})
        if (Supported(v))
            out.push_back(v);
    return out;
}

Variant Best()
{
    static const Variant best = SupportedVariants().back();
    return best;
}

Variant Use(Variant v)
{
    const Variant previous = g_current;
    // A variant this CPU lacks falls back to Scalar, so Current may differ from what was asked
    // for.
    g_current = Supported(v) ? v : Variant::Scalar;
    return previous;
}

Variant Current()
{
    return g_current;
}

namespace
{
// Does not check that the CPU supports v; the caller must pass a supported one.
void opaqueRows(Variant v, const Lattice &lattice, const TBitmapData &picture, int y0, int y1)
{
    switch (v) {
#if defined(__x86_64__) || defined(__i386__)
    case Variant::SSE41:
        return RowsSSE41(lattice, picture, y0, y1);
    case Variant::AVX2:
        return RowsAVX2(lattice, picture, y0, y1);
    case Variant::AVX512:
        return RowsAVX512(lattice, picture, y0, y1);
#endif
    default:
        return RowsScalar(lattice, picture, y0, y1);
    }
}

bool rowOpaque(const TAlphaColor *line, int width)
{
    // The AND of all pixels keeps an alpha of 255 only if every pixel has it; an empty row counts
    // as opaque.
    TAlphaColor all = 0xFF000000u;
    for (int x = 0; x < width; ++x)
        all &= line[x];
    return (all >> 24) == 0xFF;
}
} // namespace

void ProcessStraight(const TBitmapData &picture, int y0, int y1,
                     const std::function<void(const TBitmapData &, int, int)> &opaqueRows)
{
    std::vector<TAlphaColor> scratch;
    // First row of the opaque block not yet processed. For rows 0 to 9 with only row 4
    // translucent, the calls are rows 0 to 3, the scratch row, then rows 5 to 9.
    int run = y0;
    for (int y = y0; y < y1; ++y) {
        TAlphaColor *line = picture.Line(y);
        if (rowOpaque(line, picture.Width))
            continue;
        if (run < y)
            opaqueRows(picture, run, y);
        run = y + 1;
        scratch.resize(std::size_t(picture.Width));
        for (int x = 0; x < picture.Width; ++x)
            scratch[std::size_t(x)] = picture.Straight ? line[x] | 0xFF000000u : Straight(line[x]);
        // The copy keeps the picture's width and flags but points at the scratch row, which is row
        // 0 of a one-row picture.
        TBitmapData row = picture;
        row.Data = reinterpret_cast<uchar *>(scratch.data());
        row.Pitch = picture.Width * 4;
        row.Height = 1;
        opaqueRows(row, 0, 1);
        for (int x = 0; x < picture.Width; ++x) {
            // The picture's own row still holds the original pixels here, so alpha is read from it
            // before the pixel is overwritten. A premultiplied red of 64 at alpha 128 was looked
            // up as 128; a result of 200 is stored as 100.
            const std::uint32_t a = line[x] >> 24;
            if (a == 255)
                line[x] = scratch[std::size_t(x)];
            else if (a != 0)
                line[x] = picture.Straight ? (scratch[std::size_t(x)] & 0x00FFFFFFu) | a << 24
                                           : Premultiplied(scratch[std::size_t(x)], a);
        }
    }
    if (run < y1)
        opaqueRows(picture, run, y1);
}

void ProcessRows(Variant v, const Lattice &lattice, const TBitmapData &picture, int y0, int y1)
{
    if (lattice.N <= 0 || y1 <= y0 || picture.Width <= 0)
        return;
    // Opaque rows (every row of a JPEG) go through the kernel as they are.
    ProcessStraight(picture, y0, y1, [&](const TBitmapData &rows, int first, int last) {
        opaqueRows(v, lattice, rows, first, last);
    });
}

} // namespace HaldKernel
