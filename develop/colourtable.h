#pragma once
// Every 8-bit colour's result of one colour function, worked out the first time a picture
// holds it and then read back: a pixel costs one lookup however much the function does. The
// colours are held in blocks of 4 × 4 × 8 neighbours (512 bytes), each made when a colour of it
// is first met: a photo's colours fill a few tens of thousands of the 131072. Rows from several
// threads fill it at once: a colour worked out twice gives the same result twice. Until the
// function has been asked for a million pixels (a view, a preview: fewer colours than the table
// costs to make and let go) each thread remembers the colours it met by a hash of them.

#include "core/bitmap.h"
#include "core/codecs.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TColourTable
{
public:
    // work: the results of a run of opaque colours, in place (each stays opaque).
    using TWork = std::function<void(TAlphaColor *colours, std::size_t count)>;

    explicit TColourTable(TWork work);
    ~TColourTable();
    TColourTable(const TColourTable &) = delete;
    TColourTable &operator=(const TColourTable &) = delete;

    // Rows [y0, y1) of a picture of opaque pixels, in place.
    void Rows(const TBitmapData &picture, int y0, int y1) const;
    // Rows of this many pixels in all are to come (a photo in bands): with enough of them the
    // table is made from the first.
    void Expect(std::size_t pixels) const { m_asked.fetch_add(pixels); }

private:
    void makeShared() const;
    std::uint32_t blockFor(std::uint32_t place) const;

    TWork m_work;
    std::uint64_t m_serial = 0;                  // this table among all made
    mutable std::atomic<std::size_t> m_asked{0}; // pixels asked for so far
    // Where each block starts in m_results; 0 for a block not yet made, whose results read as
    // those of the first block, which (as the second) is never written: 0, not yet known (a
    // result is never 0: it is opaque).
    mutable std::once_flag m_sharing;
    mutable std::unique_ptr<std::uint32_t[]> m_starts;
    // The blocks as they are made. The space for all of them is taken at once, but memory is
    // given only as the blocks reach it.
    mutable Codecs::Buffer m_memory;
    mutable std::uint32_t *m_results = nullptr;
    mutable std::atomic<std::uint32_t> m_made{2}; // blocks so far
};
