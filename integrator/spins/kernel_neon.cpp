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

SARVIK_KERNEL_SET(kNeonKernels, NeonLane, &packedPulse<PairTriple<NeonPair>>)
#endif
