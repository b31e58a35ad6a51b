// The Avx2 kernels: four spins per vector, and the single-spin step of the
// SSE2 kernel in VEX encoding, for CPUs with AVX2. Only this source is compiled for that
// instruction set (selected below rather than by a compiler flag, so every
// build compiles all sources alike), and it runs only after the CPU and the
// operating system were seen to support it. It selects no FMA extension.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "spin_kernels.h"

#if SARVIK_HAS_X86_KERNELS
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#include "rkf4_step.h"
#include "lane_avx2.h"
#include "spin_sweep.h"
#include "rkf4_step_vjp.h"
#include "spin_sweep_vjp.h"
#include "packed_step.h"
#include "pair_triple.h"
#include "pair_sse2.h"

bool sarvik::detail::runSpinsAvx2(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output,
                                  double dt, std::int64_t first, std::int64_t count, SweepWatch& watch) {
    return sweepSpins<Avx2Lane>(pulse, spins, output, dt, first, count, watch);
}

bool sarvik::detail::reverseSpinsAvx2(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first,
                                    std::int64_t count, SweepWatch& watch) {
    return reverseSpins<Avx2Lane>(job, scratch, first, count, watch);
}

void sarvik::detail::integratePulseAvx2(std::int32_t n, double dt, const double* bx, const double* by, double w,
                                        const RelaxRates& rates, const Magnetization& initial, Magnetization& result) {
    packedPulse<PairTriple<Sse2Pair>>(n, dt, bx, by, w, rates, initial, result);
}

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif
#endif
