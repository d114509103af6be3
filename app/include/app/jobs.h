#pragma once
// Work on the task pool for an owner that lives on the UI thread. A job runs its work on a
// pool thread and hands the value, or the failure's message, to its continuation on the UI
// thread, unless the owner is gone by then. The owner's destructor waits for its jobs still
// running, so nothing it lent them outlives its use.

#include "core/threading.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

template <typename T> struct TJobResult {
    T Value{};
    bool Failed = false;
    QString Error; // the failure, as the user reads it
};

class TJobs
{
public:
    TJobs() = default;
    TJobs(const TJobs &) = delete;
    TJobs &operator=(const TJobs &) = delete;
    ~TJobs();

    template <typename T> void Run(std::function<T()> work, std::function<void(TJobResult<T>)> done)
    {
        std::shared_ptr<State> state = m_state;
        state->Started();
        TTask::Run([state, work = std::move(work), done = std::move(done)] {
            auto result = std::make_shared<TJobResult<T>>();
            try {
                result->Value = work();
            } catch (const std::exception &e) {
                result->Failed = true;
                result->Error = Message(e);
            }
            state->Ended();
            TThread::Queue([alive = std::weak_ptr<State>(state), done, result] {
                if (alive.lock() && done)
                    done(std::move(*result));
            });
        });
    }
    // Jobs started and not yet through their work.
    int Running() const { return m_state->Count(); }

    // What a failure says: for rows worked in parallel, their own messages, each once.
    static QString Message(const std::exception &e);

private:
    struct State {
        void Started();
        void Ended();
        int Count() const;
        void WaitForNone();
        mutable std::mutex Mutex;
        std::condition_variable Idle;
        int Running = 0;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};
