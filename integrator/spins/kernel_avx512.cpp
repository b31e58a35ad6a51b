// The Avx512 kernel: eight spins per vector, for CPUs with AVX-512F. Only this source is compiled for that
// instruction set (selected below rather than by a compiler flag, so every
// build compiles all sources alike), and it runs only after the CPU and the
// operating system were seen to support it. It selects no FMA extension.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "spin_kernels.h"

#if SARVIK_HAS_X86_KERNELS
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

#include "rkf4_step.h"
#include "lane_avx512.h"
#include "spin_sweep.h"
#include "rkf4_step_vjp.h"
#include "spin_sweep_vjp.h"

bool sarvik::detail::runSpinsAvx512(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output,
                                  double dt, std::int64_t first, std::int64_t count, SweepWatch& watch) {
    return sweepSpins<Avx512Lane>(pulse, spins, output, dt, first, count, watch);
}

bool sarvik::detail::reverseSpinsAvx512(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first,
                                    std::int64_t count, SweepWatch& watch) {
    return reverseSpins<Avx512Lane>(job, scratch, first, count, watch);
}

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif
#endif
