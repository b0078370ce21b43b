#include "plateforme/io/Threads.h"

#include <atomic>
#include <cerrno>
#include <system_error>

namespace plateforme {

namespace {

std::atomic<int> gFailFrom{0};
std::atomic<int> gCreated{0};

} // namespace

void CheckThreadCreation() {
    const int from = gFailFrom;
    if (from > 0 && ++gCreated >= from)
        throw std::system_error(EAGAIN, std::generic_category(), "thread creation refused");
}

void SetFailingThreadsFrom(int first) {
    gCreated = 0;
    gFailFrom = first;
}

} // namespace plateforme
