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

SARVIK_KERNEL_SET(kAvx2Kernels, Avx2Lane, &packedPulse<PairTriple<Sse2Pair>>)

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif
#endif
