#include "plateforme/io/Threads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

#include <sched.h>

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

int Cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
    return std::max(1, int(std::thread::hardware_concurrency()));
}

void ForRanges(int count, int step, int threads, const std::function<void(int, int)>& work) {
    if (count <= 0)
        return;
    step = std::max(step, 1);
    const int ranges = (count + step - 1) / step;
    threads = std::clamp(threads, 1, ranges);
    if (threads == 1) {
        work(0, count);
        return;
    }
    std::atomic<int> next{0};
    std::mutex mutex;
    std::exception_ptr failure;
    const auto run = [&] {
        for (int range; (range = next++) < ranges;) {
            try {
                work(range * step, std::min(count, (range + 1) * step));
            } catch (...) {
                const std::lock_guard lock(mutex);
                if (!failure)
                    failure = std::current_exception();
                // The other ranges are not worth doing any more.
                next = ranges;
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(threads - 1));
    try {
        while (int(helpers.size()) < threads - 1)
            helpers.push_back(NewThread(run));
    } catch (const std::system_error&) {
        // Fewer threads than asked: the ranges are shared among those there are.
    }
    run();
    for (std::thread& helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
}

void SetFailingThreadsFrom(int first) {
    gCreated = 0;
    gFailFrom = first;
}

} // namespace plateforme
