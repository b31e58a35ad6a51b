#include "strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "sarvik/integrate_pulse.h"

// The step itself lives in the kernel sources, one per instruction set, all
// with the same bits: the scalar step (spins/kernel_portable.cpp), and x, y
// and z of the spin side by side in two-lane vectors where the CPU has them
// (spins/packed_step.h). Here the best one of the machine is picked once.

#include "sarvik/integrate_pulse_levels.h"
#include "sarvik/integrate_spins.h"
#include "spins/spin_kernels.h"

bool sarvik::integratePulseAtLevel(SimdLevel level, std::int32_t n, double dt, const double* bx, const double* by,
                                   double w, const RelaxRates& rates, const Magnetization& initial,
                                   Magnetization& result) {
    if (level == SimdLevel::Auto || !simdLevelAvailable(level)) {
        return false;
    }
    detail::pulseKernelFor(level)(n, dt, bx, by, w, rates, initial, result);
    return true;
}

void integratePulse(std::int32_t n, double dt, const double* bx, const double* by, double w,
                    const RelaxRates& rates, const Magnetization& initial, Magnetization& result) {
    static const sarvik::detail::PulseKernel kernel = sarvik::detail::pulseKernelFor(sarvik::bestSimdLevel());
    kernel(n, dt, bx, by, w, rates, initial, result);
}
