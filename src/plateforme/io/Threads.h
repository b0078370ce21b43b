#pragma once

#include <thread>
#include <utility>

// Threads the program starts. The system may refuse one (too many processes, too little address
// space): std::system_error then, as from std::thread, which every caller copes with.
namespace plateforme {

// Throws std::system_error when the tests ask for this creation to fail.
void CheckThreadCreation();

// A new thread running `work`.
template <class Work> std::thread NewThread(Work&& work) {
    CheckThreadCreation();
    return std::thread(std::forward<Work>(work));
}

// For the tests: counting from now, the `first`-th thread creation and all later ones fail as
// a refusing system fails them; 0 lets them all succeed again.
void SetFailingThreadsFrom(int first);

} // namespace plateforme
