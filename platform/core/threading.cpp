#include "core/threading.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <deque>

namespace
{
// Work and steps travel through queues of our own, guarded by std::mutex; Qt's pool and event
// queue only carry a wake-up without data. The order they give (handed over before run) is
// then visible to ThreadSanitizer too, which does not see inside Qt.
struct Queues {
    std::mutex mutex;
    std::condition_variable idle;
    std::deque<std::function<void()>> work;
    std::deque<std::function<void()>> steps;
    int unfinished = 0; // work handed to the pool and not yet ended
};

// Made before main() and so before any pool thread; never destroyed, since pool threads
// may still be finishing while the program exits.
Queues *const g_queues = new Queues;

Queues &queues()
{
    return *g_queues;
}

void startOnPool(std::function<void()> fn)
{
    Queues &q = queues();
    {
        std::lock_guard lock(q.mutex);
        q.work.push_back(std::move(fn));
        ++q.unfinished;
    }
    TThreadPool::Default()->start([&q] {
        std::function<void()> work;
        {
            std::lock_guard lock(q.mutex);
            work = std::move(q.work.front());
            q.work.pop_front();
        }
        work();
        work = nullptr; // what it holds goes before the work counts as ended
        std::lock_guard lock(q.mutex);
        if (--q.unfinished == 0)
            q.idle.notify_all();
    });
}

void runNextStep()
{
    Queues &q = queues();
    std::function<void()> step;
    {
        std::lock_guard lock(q.mutex);
        step = std::move(q.steps.front());
        q.steps.pop_front();
    }
    Guarded(step);
}

void postStep(std::function<void()> step, Qt::ConnectionType type)
{
    Queues &q = queues();
    std::unique_lock lock(q.mutex);
    q.steps.push_back(std::move(step));
    if (type == Qt::BlockingQueuedConnection)
        lock.unlock(); // the UI thread takes the lock to run it
    // Otherwise posted under the lock: the event Qt allocates here is freed on the UI thread
    // after runNextStep has taken the lock, so the allocation is seen to come first even by
    // ThreadSanitizer, which cannot see Qt's own hand-over of events.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { runNextStep(); }, type);
}
} // namespace

EAggregateException::EAggregateException(QStringList messages)
    : Exception(QStringLiteral("One or more errors occurred")), InnerMessages(std::move(messages))
{
}

QThreadPool *TThreadPool::Default()
{
    return QThreadPool::globalInstance();
}

void TThreadPool::WaitForDone()
{
    Queues &q = queues();
    std::unique_lock lock(q.mutex);
    q.idle.wait(lock, [&q] { return q.unfinished == 0; });
}

void TTask::Run(TProc proc)
{
    startOnPool(std::move(proc));
}

int TParallel::Concurrency()
{
    // The caller works too; more threads than cores would only take turns.
    return qMax(1, qMin(TThreadPool::Default()->maxThreadCount() + 1, QThread::idealThreadCount()));
}

namespace
{
struct LoopState {
    std::atomic<qint64> next{0};
    int low = 0, high = 0, grain = 1;
    const std::function<void(int, int)> *body = nullptr;

    std::mutex mutex;
    std::condition_variable idle;
    bool closed = false; // set by the caller once it has run out of blocks
    int running = 0;     // helpers inside the body
    QStringList errors;

    void work()
    {
        for (;;) {
            const qint64 start = low + next.fetch_add(grain, std::memory_order_relaxed);
            if (start > high)
                return;
            const int first = int(start);
            const int last = int(qMin<qint64>(high, start + grain - 1));
            try {
                (*body)(first, last);
            } catch (const std::exception &e) {
                std::lock_guard lock(mutex);
                errors << ExceptionMessage(e);
            } catch (...) {
                std::lock_guard lock(mutex);
                errors << QStringLiteral("Unknown error");
            }
        }
    }
};
} // namespace

void TParallel::ForBlocks(int low, int high, int grain, const std::function<void(int, int)> &body)
{
    if (high < low)
        return;
    auto state = std::make_shared<LoopState>();
    {
        // Set under the lock every helper takes first: the loop, and everything this thread
        // did before it, is then seen by the helpers even through a pool whose own hand-over
        // ThreadSanitizer cannot see (Qt's).
        std::lock_guard lock(state->mutex);
        state->low = low;
        state->high = high;
        state->grain = qMax(1, grain);
        state->body = &body;
    }

    const qint64 blocks = (qint64(high) - low) / state->grain + 1;
    const int helpers = int(qMin<qint64>(blocks - 1, Concurrency() - 1));
    for (int i = 0; i < helpers; ++i) {
        startOnPool([state] {
            {
                std::lock_guard lock(state->mutex);
                if (state->closed)
                    return; // started too late: the caller has finished without us
                ++state->running;
            }
            state->work();
            std::lock_guard lock(state->mutex);
            if (--state->running == 0)
                state->idle.notify_all();
        });
    }
    state->work();
    std::unique_lock lock(state->mutex);
    state->closed = true;
    state->idle.wait(lock, [&] { return state->running == 0; });
    if (!state->errors.isEmpty())
        throw EAggregateException(state->errors);
}

void TParallel::For(int low, int high, const std::function<void(int)> &body, int grain)
{
    ForBlocks(low, high, grain, [&body](int first, int last) {
        for (int i = first; i <= last; ++i)
            body(i);
    });
}

bool TThread::IsMainThread()
{
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void TThread::Queue(TProc proc)
{
    postStep(std::move(proc), Qt::QueuedConnection);
}

void TThread::Synchronize(TProc proc)
{
    if (IsMainThread()) {
        proc();
        return;
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    postStep(
        [&] {
            proc();
            std::lock_guard lock(mutex);
            done = true;
            cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
}
