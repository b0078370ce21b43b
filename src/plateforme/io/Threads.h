#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

// Threads the program starts, every one of them through here: those their starter joins
// (NewThread) and those left to end on their own (StartDetached). The system may refuse one (too
// many processes, too little address space): std::system_error then, as from std::thread, which
// every caller copes with.
namespace plateforme {

// Throws std::system_error when the tests ask for this creation to fail.
void CheckThreadCreation();

// A new thread running `work`, for the caller to join.
template <class Work> std::thread NewThread(Work&& work) {
    CheckThreadCreation();
    return std::thread(std::forward<Work>(work));
}

// Starts a thread running `work` that nobody joins, so that whoever started it never waits for
// it (a reading that a library may not let us stop). It is counted until `work` has returned and
// is destroyed, so that the program can let such threads end before it does.
void StartDetached(std::function<void()> work);

// Waits up to `timeout` for the threads StartDetached started; false when some still run.
bool WaitForDetachedThreads(std::chrono::milliseconds timeout);

// The cores this process may run on (its affinity, as taskset sets it), at least 1.
int Cores();

// Runs work(from, to) over [0, count) cut into ranges of `step` (the last one shorter), on up to
// `threads` threads, the caller's among them, each taking the next range as it is free. A thread
// the system refuses leaves its ranges to the others; the first exception a range raises is raised
// once all have ended. The ranges' results must not depend on which thread runs them.
void ForRanges(int count, int step, int threads, const std::function<void(int, int)>& work);

// For the tests: counting from now, the `first`-th thread creation and all later ones fail as
// a refusing system fails them; 0 lets them all succeed again.
void SetFailingThreadsFrom(int first);

} // namespace plateforme
