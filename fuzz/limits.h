#pragma once

#include "platform/Graphics.h"

// Fuzzed headers claim any size; a lower bound keeps each run quick while the code paths stay
// those of the real bound.
inline void FuzzLimits() {
    plateforme::SetPixelLimit(4'000'000);
}
