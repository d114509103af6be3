/*
 * Runs work on Qt's global thread pool and hands procedures to the thread of a QObject. A parallel
 * loop shares one state object between the caller and its pool helpers: both claim blocks from an
 * atomic counter until the range is used up, and the caller then waits for helpers still inside
 * the body. Exceptions from the body are collected as texts and thrown together in the calling
 * thread.
 */
#include "threading.h"

#include "dialogs.h"

#include <QCoreApplication>
#include <QMutex>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>

#include <atomic>
#include <memory>

EAggregateException::EAggregateException(QStringList messages)
    : Exception(QStringLiteral("One or more errors occurred")), InnerMessages(std::move(messages))
{
}

QThreadPool *TThreadPool::Default()
{
    return QThreadPool::globalInstance();
}

void TTask::Run(TProc proc)
{
    TThreadPool::Default()->start(std::move(proc));
}

int TParallel::Concurrency()
{
    // The caller works too; more threads than cores would only take turns.
    return qMax(1, qMin(TThreadPool::Default()->maxThreadCount() + 1, QThread::idealThreadCount()));
}

namespace {
struct LoopState {
    std::atomic<qint64> next{0};
    int low = 0, high = 0, grain = 1;
    // Borrowed from the caller and valid until ForBlocks returns, so a helper must pass the closed
    // test before work() uses it.
    const std::function<void(int, int)> *body = nullptr;

    QMutex mutex;
    QWaitCondition idle;
    bool closed = false; // set by the caller once it has run out of blocks
    int running = 0;     // helpers inside the body
    QStringList errors;

    void work()
    {
        for (;;) {
            // With low 0, high 9 and grain 4 the claims start at 0, 4, 8 and then 12, which ends
            // the loop. The sum is 64-bit because claims run past high, which may be near the
            // largest int.
            const qint64 start = low + next.fetch_add(grain, std::memory_order_relaxed);
            if (start > high)
                return;
            const int first = int(start);
            const int last = int(qMin<qint64>(high, start + grain - 1));
            try {
                (*body)(first, last);
            } catch (const std::exception &e) {
                // A throw ends its own block and the loop goes on with the next: in block 4 to 7,
                // a failure at 5 skips 6 and 7.
                QMutexLocker lock(&mutex);
                errors << ExceptionMessage(e);
            } catch (...) {
                QMutexLocker lock(&mutex);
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
    // Shared, since a helper may first run after this call has returned and still locks the mutex.
    auto state = std::make_shared<LoopState>();
    state->low = low;
    state->high = high;
    state->grain = qMax(1, grain);
    state->body = &body;

    const qint64 blocks = (qint64(high) - low) / state->grain + 1;
    const int helpers = int(qMin<qint64>(blocks - 1, Concurrency() - 1));
    for (int i = 0; i < helpers; ++i) {
        TThreadPool::Default()->start([state] {
            {
                QMutexLocker lock(&state->mutex);
                if (state->closed)
                    return; // started too late: the caller has finished without us
                ++state->running;
            }
            state->work();
            QMutexLocker lock(&state->mutex);
            if (--state->running == 0)
                state->idle.wakeAll();
        });
    }
    state->work();
    QMutexLocker lock(&state->mutex);
    // Under the same mutex a helper has either counted itself and is waited for, or will see
    // closed and leave. Helpers still queued are not waited for, so a loop nested in a pool thread
    // cannot hang on a full pool.
    state->closed = true;
    while (state->running > 0)
        state->idle.wait(&state->mutex);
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

void TThread::Queue(QObject *context, TProc proc)
{
    if (!context)
        context = QCoreApplication::instance();
    QMetaObject::invokeMethod(context, [proc = std::move(proc)] { Guarded(proc); },
                              Qt::QueuedConnection);
}

void TThread::Synchronize(QObject *context, TProc proc)
{
    // A blocking queued call to one's own thread would never return, so the main thread runs the
    // procedure directly.
    if (IsMainThread()) {
        proc();
        return;
    }
    if (!context)
        context = QCoreApplication::instance();
    QMetaObject::invokeMethod(context, std::move(proc), Qt::BlockingQueuedConnection);
}
