#ifndef SARVIK_TESTS_AVAILABLE_LEVELS_H
#define SARVIK_TESTS_AVAILABLE_LEVELS_H

#include <vector>

#include "sarvik/integrate_spins.h"

// Every instruction-set level this build has and this machine runs, the
// portable one first.
inline std::vector<sarvik::SimdLevel> availableLevels() {
    using sarvik::SimdLevel;
    std::vector<SimdLevel> levels;
    for (SimdLevel level : {SimdLevel::Portable, SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512, SimdLevel::Neon}) {
        if (sarvik::simdLevelAvailable(level)) {
            levels.push_back(level);
        }
    }
    return levels;
}

#endif
