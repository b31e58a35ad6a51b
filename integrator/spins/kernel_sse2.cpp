// The SSE2 kernels: two spins per vector, and one spin with x and y side by
// side, on every x86-64 CPU.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "spin_kernels.h"

#if SARVIK_HAS_X86_KERNELS
#include "rkf4_step.h"
#include "lane_sse2.h"
#include "spin_sweep.h"
#include "rkf4_step_vjp.h"
#include "spin_sweep_vjp.h"
#include "packed_step.h"
#include "pair_triple.h"
#include "pair_sse2.h"

SARVIK_KERNEL_SET(kSse2Kernels, Sse2Lane, &packedPulse<PairTriple<Sse2Pair>>)
#endif
