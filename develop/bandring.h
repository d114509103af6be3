#pragma once
// A photo's rows read ahead by a thread of their own into a ring of bands, each held while
// the part of the result being made still reads it.

#include "bandstages.h"

#include "core/codecs.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace PhotoExport::Bands
{
// The rows of a photo of `height` that each of `bands` bands of the result reads (`rowsRead`,
// worked out once), and the bands of a ring that holds as many of the photo's bands as one
// band of the result reads, and one more to read into.
struct TReads {
    std::vector<std::pair<int, int>> Rows;
    int RingBands = 1;
};
inline TReads ReadsOf(int height, int bands,
                      const std::function<std::pair<int, int>(int)> &rowsRead)
{
    TReads reads;
    int most = 1;
    for (int b = 0; b < bands; ++b) {
        reads.Rows.push_back(rowsRead(b));
        const auto [lo, hi] = reads.Rows.back();
        most = std::max(most, hi / BandRows - lo / BandRows + 1);
    }
    reads.RingBands = std::min(most + 1, (height + BandRows - 1) / BandRows);
    return reads;
}

// The photo's rows read in bands by a thread of their own into a ring, held while the rows
// of the result being made still read them.
class TRing
{
public:
    TRing(int height, int bands, qsizetype stride)
        : m_height(height), m_bands(bands), m_stride(stride),
          m_rows(Codecs::NewBuffer(std::size_t(stride) * BandRows * std::size_t(bands))),
          m_pointers(std::size_t(height))
    {
    }
    ~TRing() { Stop(); }
    // Reads every band in turn (`read` a band's rows into its place).
    void Start(const std::function<void(uchar *, int)> &read)
    {
        m_thread = std::thread([this, read] {
            try {
                for (int b = 0; b * BandRows < m_height; ++b) {
                    {
                        std::unique_lock lock(m_mutex);
                        m_changed.wait(lock, [&] {
                            return m_stop || (b - m_bands + 1) * BandRows <= m_released;
                        });
                        if (m_stop)
                            return;
                    }
                    const int count = std::min(BandRows, m_height - b * BandRows);
                    read(slot(b * BandRows), count);
                    {
                        std::lock_guard lock(m_mutex);
                        m_ready = b * BandRows + count;
                    }
                    m_changed.notify_all();
                }
            } catch (...) {
                std::lock_guard lock(m_mutex);
                m_error = std::current_exception();
            }
            m_changed.notify_all();
        });
    }
    // The rows [lo, hi], once read. The rows above lo are let go first: the reader may need
    // their places to reach hi (a crop far down a steep straighten begins below the ring).
    const uchar *const *Rows(int lo, int hi)
    {
        {
            std::unique_lock lock(m_mutex);
            m_released = std::max(m_released, lo);
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_error || m_ready > hi; });
            if (m_ready <= hi)
                std::rethrow_exception(m_error);
        }
        for (int y = lo; y <= hi; ++y)
            m_pointers[std::size_t(y)] = slot(y);
        return m_pointers.data();
    }
    void Stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    uchar *slot(int y) const
    {
        return m_rows.get() +
               (std::size_t(y / BandRows) % std::size_t(m_bands)) * BandRows *
                   std::size_t(m_stride) +
               std::size_t(y % BandRows) * std::size_t(m_stride);
    }
    const int m_height, m_bands;
    const qsizetype m_stride;
    const Codecs::Buffer m_rows;
    std::vector<const uchar *> m_pointers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_ready = 0, m_released = 0;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::thread m_thread;
};
} // namespace PhotoExport::Bands
