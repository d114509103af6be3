/*
 * Counts an owner's jobs under a mutex, so that its destructor can block until the last one's work
 * is done, and words failures for the user.
 */
#include "app/jobs.h"

TJobs::~TJobs()
{
    m_state->WaitForNone();
}

QString TJobs::Message(const std::exception &e)
{
    if (const auto *bundle = dynamic_cast<const EAggregateException *>(&e)) {
        // The rows' own failures say what went wrong; the bundle's text does not.
        QStringList inner = bundle->InnerMessages;
        inner.removeDuplicates();
        return inner.isEmpty() ? bundle->Message : inner.join(QStringLiteral("; "));
    }
    return ExceptionMessage(e);
}

void TJobs::State::Started()
{
    std::lock_guard lock(Mutex);
    ++Running;
}

// Run calls this before it queues the continuation, so a destructor waiting on the UI thread never
// waits for itself.
void TJobs::State::Ended()
{
    std::lock_guard lock(Mutex);
    if (--Running == 0)
        Idle.notify_all();
}

int TJobs::State::Count() const
{
    std::lock_guard lock(Mutex);
    return Running;
}

void TJobs::State::WaitForNone()
{
    std::unique_lock lock(Mutex);
    Idle.wait(lock, [this] { return Running == 0; });
}
