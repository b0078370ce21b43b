#pragma once

#include "plateforme/Graphics.h"

// Included once by each fuzz target, which is a program of its own.

// Fuzzed headers claim any size; a lower bound keeps each run quick while the code paths stay
// those of the real bound.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    plateforme::SetPixelLimit(4'000'000);
    return 0;
}
