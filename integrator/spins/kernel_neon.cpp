// The NEON kernels: two spins per vector, and one spin with x and y side by
// side, on every ARM64 CPU.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "spin_kernels.h"

#if SARVIK_HAS_NEON_KERNEL
#include "rkf4_step.h"
#include "lane_neon.h"
#include "spin_sweep.h"
#include "rkf4_step_vjp.h"
#include "spin_sweep_vjp.h"
#include "packed_step.h"
#include "pair_triple.h"
#include "pair_neon.h"

bool sarvik::detail::runSpinsNeon(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output,
                                  double dt, std::int64_t first, std::int64_t count, SweepWatch& watch) {
    return sweepSpins<NeonLane>(pulse, spins, output, dt, first, count, watch);
}

bool sarvik::detail::reverseSpinsNeon(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first,
                                    std::int64_t count, SweepWatch& watch) {
    return reverseSpins<NeonLane>(job, scratch, first, count, watch);
}

void sarvik::detail::integratePulseNeon(std::int32_t n, double dt, const double* bx, const double* by, double w,
                                        const RelaxRates& rates, const Magnetization& initial, Magnetization& result) {
    packedPulse<PairTriple<NeonPair>>(n, dt, bx, by, w, rates, initial, result);
}
#endif
