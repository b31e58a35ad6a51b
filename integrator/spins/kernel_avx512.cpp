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
#include "sample_deposit_avx512.h"
#include "spin_sweep.h"
#include "rkf4_step_vjp.h"
#include "spin_sweep_vjp.h"

// The single-spin step stays two lanes wide: this level runs the AVX2 one.
SARVIK_KERNEL_SET(kAvx512Kernels, Avx512Lane, nullptr)

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif
#endif
