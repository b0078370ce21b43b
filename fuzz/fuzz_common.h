#pragma once

#include "plateforme/pixels/Graphics.h"

// Included once by each fuzz target, which is a program of its own.

#include <cstdlib>

// Fuzzed headers claim any size; a lower bound keeps each run quick while the code paths stay
// those of the real bound. KELMO_FUZZ_PIXELS sets another bound (the real one, to find inputs
// that are slow only there).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* pixels = std::getenv("KELMO_FUZZ_PIXELS");
    plateforme::SetPixelLimit(pixels != nullptr ? std::atoll(pixels) : 4'000'000);
    return 0;
}
