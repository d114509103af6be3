#include "colourtable.h"

#include <algorithm>
#include <atomic>
#include <bit>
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
// block, blue fastest. Each channel gives its own bits.
constexpr std::uint32_t channelPlace(std::uint32_t v, int bits, int blockShift, int innerShift)
{
    return (v >> bits) << (BlockBits + blockShift) | (v & ((1u << bits) - 1)) << innerShift;
}
struct TPlaceBits {
    std::uint32_t Red[256], Green[256], Blue[256];
    TPlaceBits()
    {
        for (std::uint32_t v = 0; v < 256; ++v) {
            Red[v] = channelPlace(v, RedBits, 16 - GreenBits - BlueBits, GreenBits + BlueBits);
            Green[v] = channelPlace(v, GreenBits, 8 - BlueBits, BlueBits);
            Blue[v] = channelPlace(v, BlueBits, 0, 0);
        }
    }
    std::uint32_t operator()(TAlphaColor c) const
    {
        return Red[(c >> 16) & 0xFF] | Green[(c >> 8) & 0xFF] | Blue[c & 0xFF];
    }
};
const TPlaceBits placeOf;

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
        // a small page at a time.
        m_memory = Codecs::NewBuffer((Blocks + 2) * BlockSize * sizeof(std::uint32_t));
        m_results = reinterpret_cast<std::uint32_t *>(m_memory.get());
        std::fill_n(m_results, 2 * BlockSize, 0u);
    });
}

// Where the block of a place starts, made where it is not yet. The thread that makes it marks
// it Making first (whose results read as not yet known, as those of an unmade block); another
// that wants it meanwhile waits the moment it takes to clear it.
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
    while ((made = load(start, std::memory_order_acquire)) == Making)
        std::this_thread::yield();
    return made;
}

namespace
{
// Each pixel of line[from, to) given its known result; the others' places listed in missing.
void lookUp(std::uint32_t *starts, std::uint32_t *results, TAlphaColor *line, int from, int to,
            std::vector<int> &missing)
{
    for (int x = from; x < to; ++x) {
        const std::uint32_t place = placeOf(line[x]);
        const std::uint32_t known =
            load(results[load(starts[place >> BlockBits], std::memory_order_acquire) +
                         (place & (BlockSize - 1))]);
        if (known)
            line[x] = known;
        else
            missing.push_back(x);
    }
}

#if defined(__x86_64__)
// The same eight pixels at a time: two gathers, the block's start and the result. Returns where
// it stopped (the rest, fewer than eight, for the other). A block is made and its results
// written before they can be read, and each is read whole: never half written. No branch on
// what is known: the pixels not known are left as they are and listed once the row is done,
// from a mask of each eight, so that the loop's gathers run ahead of one another.
[[gnu::target("avx2")]] int lookUpAvx2(const std::uint32_t *starts, const std::uint32_t *results,
                                       TAlphaColor *line, int width, std::vector<int> &missing,
                                       std::vector<std::uint8_t> &unknowns)
{
    const __m256i byte = _mm256_set1_epi32(0xFF), zero = _mm256_setzero_si256();
    const __m256i redLow = _mm256_set1_epi32((1 << RedBits) - 1),
                  greenLow = _mm256_set1_epi32((1 << GreenBits) - 1),
                  blueLow = _mm256_set1_epi32((1 << BlueBits) - 1);
    const int groups = width / 8;
    unknowns.resize(std::size_t(groups));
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
        const __m256i inner = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(r, redLow), GreenBits + BlueBits),
                            _mm256_slli_epi32(_mm256_and_si256(g, greenLow), BlueBits)),
            _mm256_and_si256(b, blueLow));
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
        for (int i = 0; i < groups; ++i)
            for (unsigned mask = unknowns[std::size_t(i)]; mask; mask &= mask - 1)
                missing.push_back(8 * i + std::countr_zero(mask));
    return 8 * groups;
}
#endif
} // namespace

void TColourTable::Rows(const TBitmapData &picture, int y0, int y1) const
{
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
#endif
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
    std::vector<int> missing;
    std::vector<std::uint8_t> unknowns;
    // Each colour missing from a row worked out once: its place among those to work out, found
    // by a hash of it (a colour that meets another's place is worked out again).
    std::vector<TAlphaColor> colours, asked;
    std::vector<std::uint32_t> which;
    struct TPending {
        TAlphaColor Colour = 0;
        std::uint32_t Index = 0, Row = 0;
    };
    std::vector<TPending> pending(std::size_t(1) << 12);
    for (int y = y0; y < y1; ++y) {
        TAlphaColor *line = picture.Line(y);
        missing.clear();
        if (table) {
            int x = 0;
#if defined(__x86_64__)
            if (avx2)
                x = lookUpAvx2(m_starts.get(), m_results, line, picture.Width, missing, unknowns);
#endif
            lookUp(m_starts.get(), m_results, line, x, picture.Width, missing);
        } else {
            for (int x = 0; x < picture.Width; ++x) {
                const TPlace &p = placeIn(line[x]);
                if (p.Colour == line[x])
                    line[x] = p.Result;
                else
                    missing.push_back(x);
            }
        }
        if (missing.empty())
            continue;
        colours.clear();
        which.resize(missing.size());
        const std::uint32_t row = std::uint32_t(y - y0 + 1);
        for (std::size_t i = 0; i < missing.size(); ++i) {
            const TAlphaColor c = line[missing[i]];
            TPending &p = pending[(c * 2654435761u) >> 20];
            if (p.Row != row || p.Colour != c) {
                p = {c, std::uint32_t(colours.size()), row};
                colours.push_back(c);
            }
            which[i] = p.Index;
        }
        asked = colours;
        m_work(colours.data(), colours.size());
        for (std::size_t i = 0; i < asked.size(); ++i) {
            if (table) {
                const std::uint32_t place = placeOf(asked[i]);
                store(m_results[blockFor(place) + (place & (BlockSize - 1))], colours[i]);
            } else {
                placeIn(asked[i]) = {asked[i], colours[i]};
            }
        }
        for (std::size_t i = 0; i < missing.size(); ++i)
            line[missing[i]] = colours[which[i]];
    }
}
