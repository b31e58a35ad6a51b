#ifndef SARVIK_SPINS_PACKED_STEP_H
#define SARVIK_SPINS_PACKED_STEP_H

// One spin's step with x, y and z side by side in vector lanes (a "triple"
// type T, such as pair_triple.h's): the stage combinations and the final
// advance are the lanewise templates of rkf4_step.h, so each lane computes
// exactly the scalar step's operations for its component, and the step's
// divisions are shared by the components in one lane each.
//
// T provides the lanewise operators, T::splat, T::make(x, y, z), store3,
// the Constants every sample shares, a Field of one sample, and
// T::increment(s, field) = dt * f(s).
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstdint>

#include "rkf4_step.h"
#include "sarvik/bloch_types.h"

namespace {

template <class T>
SARVIK_ALWAYS_INLINE T packedStep(const T& m, const typename T::Field& f) {
    const T k1 = T::increment(m, f);
    const T k2 = T::increment(stage2(m, k1), f);
    const T k3 = T::increment(stage3(m, k1, k2), f);
    const T k4 = T::increment(stage4(m, k1, k2, k3), f);
    const T k5 = T::increment(stage5(m, k1, k2, k3, k4), f);
    return advance(m, k1, k3, k4, k5);
}

// integratePulse over a triple type: the same contract, the same bits.
template <class T>
void packedPulse(std::int32_t n, double dt, const double* bx, const double* by, double w, const RelaxRates& rates,
                 const Magnetization& initial, Magnetization& result) {
    T m = T::make(initial.x, initial.y, initial.z);  // read before the first write: result may be initial
    m.store3(result);
    if (n <= 0) {
        return;
    }
    const typename T::Constants c = T::constants(w, rates, dt);
    for (std::int32_t i = 0; i < n; ++i) {
        m = packedStep(m, T::field(c, bx[i], by[i]));
        m.store3(result);
    }
}

}  // namespace

#endif
