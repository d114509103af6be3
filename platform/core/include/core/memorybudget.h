#pragma once
// A limit on the pixel memory that several photos processed side by side hold at once: each
// takes its share before decoding and gives it back when written, so more threads never
// multiply what a run needs.

#include <QtGlobal>

#include <condition_variable>
#include <mutex>

class TMemoryBudget
{
public:
    explicit TMemoryBudget(qint64 bytes) : m_total(bytes) {}

    // Waits until bytes are free. A share larger than the whole budget waits until nothing
    // else is held and then runs alone.
    class Share
    {
    public:
        Share() = default;
        Share(TMemoryBudget *budget, qint64 bytes) : m_budget(budget), m_bytes(bytes) {}
        Share(Share &&o) noexcept : m_budget(o.m_budget), m_bytes(o.m_bytes) { o.m_budget = {}; }
        Share &operator=(Share &&o) noexcept;
        Share(const Share &) = delete;
        Share &operator=(const Share &) = delete;
        ~Share() { release(); }
        void release();

    private:
        TMemoryBudget *m_budget = nullptr;
        qint64 m_bytes = 0;
    };
    Share Take(qint64 bytes);

    qint64 Total() const { return m_total; }
    qint64 Held() const;
    // The most ever held at once (for tests and benchmarks).
    qint64 Peak() const;

    // Half the machine's memory, at most 8 GiB.
    static qint64 DefaultBytes();

private:
    void give(qint64 bytes);
    qint64 m_total;
    qint64 m_held = 0;
    qint64 m_peak = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
};
