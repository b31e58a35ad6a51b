// The NEON kernel: two spins per vector, on every ARM64 CPU.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "spin_kernels.h"

#if SARVIK_HAS_NEON_KERNEL
#include "rkf4_step.h"
#include "lane_neon.h"
#include "spin_sweep.h"
#include "rkf4_step_vjp.h"
#include "spin_sweep_vjp.h"

void sarvik::detail::runSpinsNeon(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output,
                                  double dt, std::int64_t first, std::int64_t count) {
    sweepSpins<NeonLane>(pulse, spins, output, dt, first, count);
}

void sarvik::detail::reverseSpinsNeon(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first,
                                    std::int64_t count) {
    reverseSpins<NeonLane>(job, scratch, first, count);
}
#endif
