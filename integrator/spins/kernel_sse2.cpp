// The SSE2 kernel: two spins per vector, on every x86-64 CPU.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "spin_kernels.h"

#if SARVIK_HAS_X86_KERNELS
#include "rkf4_step.h"
#include "lane_sse2.h"
#include "spin_sweep.h"
#include "rkf4_step_vjp.h"
#include "spin_sweep_vjp.h"

void sarvik::detail::runSpinsSse2(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output,
                                  double dt, std::int64_t first, std::int64_t count) {
    sweepSpins<Sse2Lane>(pulse, spins, output, dt, first, count);
}

void sarvik::detail::reverseSpinsSse2(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first,
                                    std::int64_t count) {
    reverseSpins<Sse2Lane>(job, scratch, first, count);
}
#endif
