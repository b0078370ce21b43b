#include "plateforme/io/Threads.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace plateforme {

namespace {

std::atomic<int> gFailFrom{0};
std::atomic<int> gCreated{0};

struct Detached {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

// Never destroyed: a detached thread may still end after the program's static objects are gone.
Detached& DetachedThreads() {
    static auto* threads = new Detached;
    return *threads;
}

void EndDetached() {
    Detached& threads = DetachedThreads();
    {
        const std::lock_guard lock(threads.mutex);
        --threads.running;
    }
    threads.ended.notify_all();
}

} // namespace

void CheckThreadCreation() {
    const int from = gFailFrom;
    if (from > 0 && ++gCreated >= from)
        throw std::system_error(EAGAIN, std::generic_category(), "thread creation refused");
}

void StartDetached(std::function<void()> work) {
    {
        // Counted before it exists, so that no wait can miss it.
        const std::lock_guard lock(DetachedThreads().mutex);
        ++DetachedThreads().running;
    }
    try {
        NewThread([work = std::move(work)]() mutable {
            work();
            // What it holds goes before the count lets the program end.
            work = nullptr;
            EndDetached();
        }).detach();
    } catch (...) {
        EndDetached();
        throw;
    }
}

bool WaitForDetachedThreads(std::chrono::milliseconds timeout) {
    Detached& threads = DetachedThreads();
    std::unique_lock lock(threads.mutex);
    return threads.ended.wait_for(lock, timeout, [&] { return threads.running == 0; });
}

void SetFailingThreadsFrom(int first) {
    gCreated = 0;
    gFailFrom = first;
}

} // namespace plateforme
