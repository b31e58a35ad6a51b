#ifndef SARVIK_SPINS_SPIN_KERNELS_H
#define SARVIK_SPINS_SPIN_KERNELS_H

#include <cstdint>

#include "sarvik/integrate_spins.h"
#include "simd_targets.h"

// One entry per instruction set, each compiled in its own source. A kernel
// runs spins [first, first + count) of the set through the whole pulse and
// writes their output; dt is the pulse's step.

namespace sarvik {
namespace detail {

// Vectors a kernel takes through the pulse together (its working set stays
// in L1). integrateSpins hands a kernel one such block at a time, so that
// it can look at its cancel flag and report progress between blocks.
constexpr int kSweepBlockVectors = 16;

using SpinKernel = void (*)(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output, double dt,
                            std::int64_t first, std::int64_t count);

void runSpinsPortable(const SpinPulse&, const SpinSet&, const SpinOutput&, double, std::int64_t, std::int64_t);
#if SARVIK_HAS_X86_KERNELS
void runSpinsSse2(const SpinPulse&, const SpinSet&, const SpinOutput&, double, std::int64_t, std::int64_t);
void runSpinsAvx2(const SpinPulse&, const SpinSet&, const SpinOutput&, double, std::int64_t, std::int64_t);
void runSpinsAvx512(const SpinPulse&, const SpinSet&, const SpinOutput&, double, std::int64_t, std::int64_t);
#endif
#if SARVIK_HAS_NEON_KERNEL
void runSpinsNeon(const SpinPulse&, const SpinSet&, const SpinOutput&, double, std::int64_t, std::int64_t);
#endif

// The kernel of a level (simd_levels.cpp); the portable one for a level
// this build does not have.
SpinKernel kernelFor(SimdLevel level);

// What this CPU and operating system can run.
struct CpuSimd {
    bool avx2 = false;
    bool avx512 = false;
    bool neon = false;
};
CpuSimd detectCpuSimd();

}  // namespace detail
}  // namespace sarvik

#endif
