#ifndef SARVIK_INTEGRATE_PULSE_LEVELS_H
#define SARVIK_INTEGRATE_PULSE_LEVELS_H

#include <cstdint>

#include "sarvik/bloch_types.h"
#include "sarvik/simd_level.h"

// integratePulse at a chosen instruction-set level, for tests and
// benchmarks: every level gives the same bits. integratePulse itself picks
// the best level of the machine once. Returns false, doing nothing, for
// Auto or a level this build or machine does not have.

namespace sarvik {

bool integratePulseAtLevel(SimdLevel level, std::int32_t n, double dt, const double* bx, const double* by,
                           double w, const RelaxRates& rates, const Magnetization& initial, Magnetization& result);

}  // namespace sarvik

#endif
