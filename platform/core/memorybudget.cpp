/*
 * Lends out bytes of a fixed total and makes callers wait when too many are out. Take blocks, then
 * returns a Share; releasing it calls give, which lowers the count and wakes the waiters to test
 * again.
 */
#include "core/memorybudget.h"

#include <algorithm>
#include <unistd.h>

TMemoryBudget::Share &TMemoryBudget::Share::operator=(Share &&o) noexcept
{
    if (this != &o) {
        release();
        m_budget = o.m_budget;
        m_bytes = o.m_bytes;
        o.m_budget = nullptr;
    }
    return *this;
}

void TMemoryBudget::Share::release()
{
    if (m_budget)
        m_budget->give(m_bytes);
    m_budget = nullptr;
}

TMemoryBudget::Share TMemoryBudget::Take(qint64 bytes)
{
    std::unique_lock lock(m_mutex);
    // A request above the whole total passes once nothing is held; otherwise it would wait
    // forever.
    m_freed.wait(lock, [&] { return m_held == 0 || m_held + bytes <= m_total; });
    m_held += bytes;
    m_peak = std::max(m_peak, m_held);
    return Share(this, bytes);
}

void TMemoryBudget::give(qint64 bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_held -= bytes;
    }
    m_freed.notify_all();
}

qint64 TMemoryBudget::Held() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

qint64 TMemoryBudget::Peak() const
{
    std::lock_guard lock(m_mutex);
    return m_peak;
}

qint64 TMemoryBudget::DefaultBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGE_SIZE);
    const qint64 physical = pages > 0 && size > 0 ? qint64(pages) * size : qint64(4) << 30;
    // 6 GiB of memory gives 3 GiB; unknown memory counts as 4 and gives 2.
    return std::min(physical / 2, qint64(8) << 30);
}
