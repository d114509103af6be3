#include "colourtable.h"

#include "engine/kernel.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace
{
// A block: 4 reds × 4 greens × 8 blues (512 bytes), the shape a photo's colours fill best.
constexpr int RedBits = 2, GreenBits = 2, BlueBits = 3, BlockBits = RedBits + GreenBits + BlueBits;
// A picture of fewer pixels (a view, a preview) makes fewer colours than the table costs to
// make and let go.
constexpr std::size_t SharedFrom = std::size_t(1) << 20;
constexpr std::size_t BlockSize = std::size_t(1) << BlockBits, Blocks = (1u << 24) >> BlockBits;
// A block's start while it is being made: the second block, never written, as the first.
constexpr std::uint32_t Making = BlockSize;

// A colour's place: its block (red, green, blue by their high bits), then its place in the
// block. The block's eight cache lines each hold 2 reds × 2 greens × 4 blues (a photo's colours
// from one pixel to the next differ a little in every channel, and so fall in fewer lines than
// in rows of blues): the place's bits in the block, from the highest, r1 g1 b2 | r0 g0 b1 b0.
constexpr std::uint32_t blockPlace(std::uint32_t v, int bits, int shift)
{
    return (v >> bits) << (BlockBits + shift);
}
constexpr std::uint32_t innerRed(std::uint32_t v)
{
    return (v & 1) << 3 | (v & 2) << 5;
}
constexpr std::uint32_t innerGreen(std::uint32_t v)
{
    return (v & 1) << 2 | (v & 2) << 4;
}
constexpr std::uint32_t innerBlue(std::uint32_t v)
{
    return (v & 3) | (v & 4) << 2;
}
static_assert((innerRed(3) | innerGreen(3) | innerBlue(7)) == BlockSize - 1 &&
              (innerRed(3) & innerGreen(3)) == 0 &&
              ((innerRed(3) | innerGreen(3)) & innerBlue(7)) == 0);
struct TPlaceBits {
    std::uint32_t Red[256], Green[256], Blue[256];
    TPlaceBits()
    {
        for (std::uint32_t v = 0; v < 256; ++v) {
            Red[v] = blockPlace(v, RedBits, 16 - GreenBits - BlueBits) | innerRed(v);
            Green[v] = blockPlace(v, GreenBits, 8 - BlueBits) | innerGreen(v);
            Blue[v] = blockPlace(v, BlueBits, 0) | innerBlue(v);
        }
    }
    std::uint32_t operator()(TAlphaColor c) const
    {
        return Red[(c >> 16) & 0xFF] | Green[(c >> 8) & 0xFF] | Blue[c & 0xFF];
    }
};
const TPlaceBits placeOf;

inline void spinPause()
{
#if defined(__x86_64__)
    _mm_pause();
#endif
}

template <typename T> T load(T &place, std::memory_order order = std::memory_order_relaxed)
{
    return std::atomic_ref<T>(place).load(order);
}
template <typename T>
void store(T &place, T value, std::memory_order order = std::memory_order_relaxed)
{
    std::atomic_ref<T>(place).store(value, order);
}
} // namespace

TColourTable::TColourTable(TWork work) : m_work(std::move(work))
{
    static std::atomic<std::uint64_t> made{0};
    m_serial = ++made;
}

TColourTable::~TColourTable() = default;

// The table is made once its colour function has been asked for enough pixels to pay for it.
void TColourTable::makeShared() const
{
    std::call_once(m_sharing, [this] {
        m_starts = std::make_unique<std::uint32_t[]>(Blocks);
        // In large pages, handed out in order: the few the blocks fill are given at once, not
        // a small page at a time. (Not cleared: each block is as it is made.)
        m_memory = Codecs::NewBuffer((Blocks + 2) * BlockSize * sizeof(std::uint32_t));
        m_results = reinterpret_cast<std::uint32_t *>(m_memory.get());
        std::fill_n(m_results, 2 * BlockSize, 0u);
    });
}

// Where the block of a place starts, made where it is not yet. The thread that makes it marks
// it Making first (whose results read as not yet known, as those of an unmade block); another
// that wants it meanwhile waits the moment it takes to clear it, and gives its processor up
// only if that takes longer.
std::uint32_t TColourTable::blockFor(std::uint32_t place) const
{
    std::uint32_t &start = m_starts[place >> BlockBits];
    std::uint32_t made = load(start, std::memory_order_acquire);
    if (made > Making)
        return made;
    if (made == 0 && std::atomic_ref<std::uint32_t>(start).compare_exchange_strong(
                         made, Making, std::memory_order_relaxed)) {
        made = m_made.fetch_add(1, std::memory_order_relaxed) * std::uint32_t(BlockSize);
        std::fill_n(m_results + made, BlockSize, 0u);
        store(start, made, std::memory_order_release);
        return made;
    }
    for (int spins = 0; (made = load(start, std::memory_order_acquire)) == Making; ++spins) {
        if (spins < 1000)
            spinPause();
        else
            std::this_thread::yield();
    }
    return made;
}

namespace
{
// A row's pixels as they are looked up: the results of those known put in place, the places of
// the others listed (in a list of room for the row's width and sixteen more).
struct TMissing {
    int *Places;
    int Count = 0;
};

// Each pixel of line[from, to) given its known result; the others listed.
void lookUp(std::uint32_t *starts, std::uint32_t *results, TAlphaColor *line, int from, int to,
            TMissing &missing)
{
    for (int x = from; x < to; ++x) {
        const std::uint32_t place = placeOf(line[x]);
        const std::uint32_t known =
            load(results[load(starts[place >> BlockBits], std::memory_order_acquire) +
                         (place & (BlockSize - 1))]);
        if (known)
            line[x] = known;
        else
            missing.Places[missing.Count++] = x;
    }
}

#if defined(__x86_64__)
// The same eight pixels at a time: two gathers, the block's start and the result. Returns where
// it stopped (the rest, fewer than eight, for the other). A block is made and its results
// written before they can be read, and each is read whole: never half written. No branch on
// what is known: the pixels not known are left as they are and listed once the row is done,
// from a mask of each eight, so that the loop's gathers run ahead of one another.
[[gnu::target("avx2")]] int lookUpAvx2(const std::uint32_t *starts, const std::uint32_t *results,
                                       TAlphaColor *line, int width, TMissing &missing,
                                       std::vector<std::uint8_t> &unknowns)
{
    const __m256i byte = _mm256_set1_epi32(0xFF), zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1), two = _mm256_set1_epi32(2),
                  three = _mm256_set1_epi32(3), four = _mm256_set1_epi32(4);
    const int groups = width / 8;
    // Eight masks more, never set: the list is read eight at a time.
    unknowns.assign(std::size_t(groups) + 8, 0);
    __m256i anyUnknown = zero;
    for (int i = 0; i < groups; ++i) {
        auto *at = reinterpret_cast<__m256i *>(line + 8 * i);
        const __m256i c = _mm256_loadu_si256(at);
        const __m256i r = _mm256_and_si256(_mm256_srli_epi32(c, 16), byte),
                      g = _mm256_and_si256(_mm256_srli_epi32(c, 8), byte),
                      b = _mm256_and_si256(c, byte);
        const __m256i block = _mm256_or_si256(
            _mm256_or_si256(
                _mm256_slli_epi32(_mm256_srli_epi32(r, RedBits), 16 - GreenBits - BlueBits),
                _mm256_slli_epi32(_mm256_srli_epi32(g, GreenBits), 8 - BlueBits)),
            _mm256_srli_epi32(b, BlueBits));
        // innerRed, innerGreen and innerBlue.
        const __m256i inner = _mm256_or_si256(
            _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(r, one), 3),
                                            _mm256_slli_epi32(_mm256_and_si256(r, two), 5)),
                            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(g, one), 2),
                                            _mm256_slli_epi32(_mm256_and_si256(g, two), 4))),
            _mm256_or_si256(_mm256_and_si256(b, three),
                            _mm256_slli_epi32(_mm256_and_si256(b, four), 2)));
        const __m256i start =
            _mm256_i32gather_epi32(reinterpret_cast<const int *>(starts), block, 4);
        const __m256i known = _mm256_i32gather_epi32(reinterpret_cast<const int *>(results),
                                                     _mm256_add_epi32(start, inner), 4);
        const __m256i unknown = _mm256_cmpeq_epi32(known, zero);
        _mm256_storeu_si256(at, _mm256_blendv_epi8(known, c, unknown));
        unknowns[std::size_t(i)] = std::uint8_t(_mm256_movemask_ps(_mm256_castsi256_ps(unknown)));
        anyUnknown = _mm256_or_si256(anyUnknown, unknown);
    }
    if (!_mm256_testz_si256(anyUnknown, anyUnknown))
        // Eight masks at a time: most are clear.
        for (int i = 0; i < groups; i += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, unknowns.data() + i, sizeof eight);
            for (; eight; eight &= eight - 1) {
                const int bit = std::countr_zero(eight);
                missing.Places[missing.Count++] = 8 * i + bit;
            }
        }
    return 8 * groups;
}

// The same sixteen pixels at a time, the places not known packed into the list as they are
// met. (GCC 12's AVX-512 headers start vectors from deliberately undefined values, which its
// own warnings then report.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
[[gnu::target("avx512f,avx512bw")]] int lookUpAvx512(const std::uint32_t *starts,
                                                     const std::uint32_t *results,
                                                     TAlphaColor *line, int width,
                                                     TMissing &missing)
{
    const __m512i byte = _mm512_set1_epi32(0xFF);
    const __m512i one = _mm512_set1_epi32(1), two = _mm512_set1_epi32(2),
                  three = _mm512_set1_epi32(3), four = _mm512_set1_epi32(4);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const int groups = width / 16;
    int *list = missing.Places;
    int count = missing.Count;
    for (int i = 0; i < groups; ++i) {
        TAlphaColor *at = line + 16 * i;
        const __m512i c = _mm512_loadu_si512(at);
        const __m512i r = _mm512_and_si512(_mm512_srli_epi32(c, 16), byte),
                      g = _mm512_and_si512(_mm512_srli_epi32(c, 8), byte),
                      b = _mm512_and_si512(c, byte);
        const __m512i block = _mm512_or_si512(
            _mm512_or_si512(
                _mm512_slli_epi32(_mm512_srli_epi32(r, RedBits), 16 - GreenBits - BlueBits),
                _mm512_slli_epi32(_mm512_srli_epi32(g, GreenBits), 8 - BlueBits)),
            _mm512_srli_epi32(b, BlueBits));
        // innerRed, innerGreen and innerBlue.
        const __m512i inner = _mm512_or_si512(
            _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(r, one), 3),
                                            _mm512_slli_epi32(_mm512_and_si512(r, two), 5)),
                            _mm512_or_si512(_mm512_slli_epi32(_mm512_and_si512(g, one), 2),
                                            _mm512_slli_epi32(_mm512_and_si512(g, two), 4))),
            _mm512_or_si512(_mm512_and_si512(b, three),
                            _mm512_slli_epi32(_mm512_and_si512(b, four), 2)));
        const __m512i start = _mm512_i32gather_epi32(block, starts, 4);
        const __m512i known = _mm512_i32gather_epi32(_mm512_add_epi32(start, inner), results, 4);
        const __mmask16 unknown = _mm512_cmpeq_epi32_mask(known, _mm512_setzero_si512());
        _mm512_storeu_si512(at, _mm512_mask_blend_epi32(unknown, known, c));
        // All sixteen stored, the first of them the places not known (the list has room).
        _mm512_storeu_si512(list + count,
                            _mm512_maskz_compress_epi32(
                                unknown, _mm512_add_epi32(lanes, _mm512_set1_epi32(16 * i))));
        count += std::popcount(unsigned(unknown));
    }
    missing.Count = count;
    return 16 * groups;
}
#pragma GCC diagnostic pop
#endif
} // namespace

void TColourTable::Rows(const TBitmapData &picture, int y0, int y1) const
{
    const std::size_t pixels = std::size_t(picture.Width) * std::size_t(std::max(0, y1 - y0));
    const bool table = m_asked.fetch_add(pixels) + pixels > SharedFrom;
    if (table)
        makeShared();
    // Until then, each thread's colours remembered by a hash of them, the last in each place
    // (kept from one call to the next while they are this table's).
    struct TPlace {
        TAlphaColor Colour = 0, Result = 0; // never an opaque colour
    };
    struct TRemembered {
        std::uint64_t Table = 0;
        std::vector<TPlace> Places;
    };
    static thread_local TRemembered remembered;
    if (!table && remembered.Table != m_serial) {
        remembered.Places.assign(std::size_t(1) << 16, TPlace());
        remembered.Table = m_serial;
    }
    std::vector<TPlace> &places = remembered.Places;
    auto placeIn = [&places](TAlphaColor c) -> TPlace & { return places[(c * 2654435761u) >> 16]; };
    // What a row's missing pixels need, kept by each thread from one call to the next (a
    // photo's bands make a thousand calls of a few rows each).
    struct TScratch {
        std::vector<int> Missing;
        std::vector<std::uint8_t> Unknowns;
        std::vector<TAlphaColor> Colours, Asked;
        std::vector<std::uint32_t> Which;
        // Each colour missing from a row worked out once: where it is among those to work
        // out, found by a hash of it. A place read is that colour's only where the colour
        // there is it (else it is another's, or of a row before): a colour that meets another's
        // place is worked out again. Never cleared.
        std::vector<std::uint32_t> Pending = std::vector<std::uint32_t>(std::size_t(1) << 12);
    };
    static thread_local TScratch kept;
    TScratch &scratch = kept;
    // Never made smaller: a place of a wider picture's row still falls in the list.
    const std::size_t room = std::size_t(picture.Width) + 16;
    if (scratch.Missing.size() < room) {
        scratch.Missing.resize(room);
        scratch.Colours.resize(room);
        scratch.Asked.resize(room);
        scratch.Which.resize(room);
    }
    std::uint32_t *pending = scratch.Pending.data();
    TAlphaColor *colours = scratch.Colours.data(), *asked = scratch.Asked.data();
    std::uint32_t *which = scratch.Which.data();
    // The engine's choice of processor path (tests choose each in turn).
    const HaldKernel::Variant variant = HaldKernel::Current();
    for (int y = y0; y < y1; ++y) {
        TAlphaColor *line = picture.Line(y);
        TMissing missing{scratch.Missing.data()};
        if (table) {
            int x = 0;
#if defined(__x86_64__)
            if (variant == HaldKernel::Variant::AVX512)
                x = lookUpAvx512(m_starts.get(), m_results, line, picture.Width, missing);
            else if (variant >= HaldKernel::Variant::AVX2)
                x = lookUpAvx2(m_starts.get(), m_results, line, picture.Width, missing,
                               scratch.Unknowns);
#endif
            lookUp(m_starts.get(), m_results, line, x, picture.Width, missing);
        } else {
            for (int x = 0; x < picture.Width; ++x) {
                const TPlace &p = placeIn(line[x]);
                if (p.Colour == line[x])
                    line[x] = p.Result;
                else
                    missing.Places[missing.Count++] = x;
            }
        }
        if (missing.Count == 0)
            continue;
        // Without a branch on whether a colour is new: it is written at the list's end either
        // way, and the end moves on past it where it is. (A place read is always within the
        // list's room, of this row or one before.)
        std::uint32_t count = 0;
        for (int i = 0; i < missing.Count; ++i) {
            const TAlphaColor c = line[missing.Places[i]];
            std::uint32_t &p = pending[(c * 2654435761u) >> 20];
            const std::uint32_t at = p;
            const bool listed = (colours[at] == c) & (at < count);
            colours[count] = c;
            const std::uint32_t index = listed ? at : count;
            count += listed ? 0 : 1;
            p = index;
            which[i] = index;
        }
        std::copy_n(colours, count, asked);
        m_work(colours, count);
        if (table) {
            // A row's colours one after another are often of one block: its start kept.
            std::uint32_t block = ~0u, start = 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                const std::uint32_t place = placeOf(asked[i]);
                if (place >> BlockBits != block) {
                    block = place >> BlockBits;
                    start = blockFor(place);
                }
                store(m_results[start + (place & (BlockSize - 1))], colours[i]);
            }
        } else {
            for (std::uint32_t i = 0; i < count; ++i)
                placeIn(asked[i]) = {asked[i], colours[i]};
        }
        for (int i = 0; i < missing.Count; ++i)
            line[missing.Places[i]] = colours[which[i]];
    }
}
