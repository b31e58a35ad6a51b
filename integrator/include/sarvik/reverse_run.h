#ifndef SARVIK_REVERSE_RUN_H
#define SARVIK_REVERSE_RUN_H

#include "sarvik/simd_level.h"

// What a reverse pass reports (integrateSpinsVjp, integrateSpinsReverse),
// beside the passes' own entries (batch_passes.h) on the floor below them.

namespace sarvik {

struct SpinVjpRun {
    SimdLevel level = SimdLevel::Portable;
    // False when a thread's working memory could not be had: the results
    // are incomplete and must be discarded.
    bool ran = false;
};

}  // namespace sarvik

#endif
