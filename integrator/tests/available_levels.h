#ifndef SARVIK_TESTS_AVAILABLE_LEVELS_H
#define SARVIK_TESTS_AVAILABLE_LEVELS_H

#include <vector>

#include "sarvik/simd_level.h"

// Every instruction-set level this build has and this machine runs, the
// portable one first.
inline std::vector<sarvik::SimdLevel> availableLevels() {
    using sarvik::SimdLevel;
    std::vector<SimdLevel> levels;
    const sarvik::SimdLevelList all = sarvik::allSimdLevels();  // widest first
    for (const SimdLevel* level = all.end(); level != all.begin();) {
        --level;
        if (sarvik::simdLevelAvailable(*level)) {
            levels.push_back(*level);
        }
    }
    return levels;
}

#endif
