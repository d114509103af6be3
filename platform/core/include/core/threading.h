#pragma once
// The task pool, parallel loops and steps handed back to the UI thread.

#include "types.h"

#include <QStringList>

class QThreadPool;

// Raised by TParallel::For when iterations failed; carries each failure's message.
class EAggregateException : public Exception
{
public:
    explicit EAggregateException(QStringList messages);
    QStringList InnerMessages;
};

namespace TThreadPool
{
QThreadPool *Default();
// Returns when all work started on the pool has ended.
void WaitForDone();
} // namespace TThreadPool

namespace TTask
{
// Runs proc once on a thread of the default pool; nobody waits for it.
void Run(TProc proc);
} // namespace TTask

namespace TParallel
{
// Calls body(i) exactly once for each i in [low, high] (inclusive) on the pool's threads and
// the calling thread, in blocks of `grain` indices, and returns when all calls have ended.
// Failures are gathered into one EAggregateException. Safe to call from a pool thread: the
// caller works through the blocks itself, so it never waits for helpers that did not start.
void For(int low, int high, const std::function<void(int)> &body, int grain = 1);
// The same over blocks: body(first, last) with last inclusive.
void ForBlocks(int low, int high, int grain, const std::function<void(int, int)> &body);
// Threads that take part in a loop: the caller and pool threads, no more than the cores.
int Concurrency();
} // namespace TParallel

namespace TThread
{
bool IsMainThread();
// Runs proc later on the UI thread, in the order queued. A step that must not reach an object
// destroyed meanwhile checks a QPointer to it when it runs.
void Queue(TProc proc);
// Runs proc on the UI thread and waits for it; on the UI thread it runs at once.
void Synchronize(TProc proc);
} // namespace TThread
