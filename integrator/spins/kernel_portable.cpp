// The portable kernel: one spin per "vector", plain double arithmetic, for
// every CPU. Its blocks still overlap independent spins.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "spin_kernels.h"

#include "rkf4_step.h"
#include "lane_scalar.h"
#include "spin_sweep.h"
#include "rkf4_step_vjp.h"
#include "spin_sweep_vjp.h"

void sarvik::detail::runSpinsPortable(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output,
                                      double dt, std::int64_t first, std::int64_t count) {
    sweepSpins<ScalarLane>(pulse, spins, output, dt, first, count);
}

void sarvik::detail::reverseSpinsPortable(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first,
                                    std::int64_t count) {
    reverseSpins<ScalarLane>(job, scratch, first, count);
}
