// What the running CPU and operating system report: the CPU's instructions
// (CPUID) and the registers the OS saves on a context switch (XCR0, read with
// XGETBV). The table of levels decides from these which levels run.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "cpu_features.h"
#include "simd_targets.h"

#if SARVIK_HAS_X86_KERNELS
#if defined(_MSC_VER) && !defined(__clang__)
#include <immintrin.h>
#include <intrin.h>
#else
#include <cpuid.h>
#endif
#endif

#include <cstdint>

namespace sarvik {
namespace detail {

#if SARVIK_HAS_X86_KERNELS
namespace {

struct CpuidRegs {
    std::uint32_t eax, ebx, ecx, edx;
};

CpuidRegs cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
#if defined(_MSC_VER) && !defined(__clang__)
    int r[4];
    __cpuidex(r, static_cast<int>(leaf), static_cast<int>(subleaf));
    return {static_cast<std::uint32_t>(r[0]), static_cast<std::uint32_t>(r[1]), static_cast<std::uint32_t>(r[2]),
            static_cast<std::uint32_t>(r[3])};
#else
    CpuidRegs r{0, 0, 0, 0};
    __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
#endif
}

std::uint64_t xcr0() {
#if defined(_MSC_VER) && !defined(__clang__)
    return _xgetbv(0);
#else
    std::uint32_t lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    return (static_cast<std::uint64_t>(hi) << 32) | lo;
#endif
}

}  // namespace

CpuFeatures detectCpuFeatures() {
    CpuFeatures f;
    const std::uint32_t maxLeaf = cpuid(0, 0).eax;
    if (maxLeaf < 1) {
        return f;
    }
    const CpuidRegs l1 = cpuid(1, 0);
    f.leaf1Ecx = l1.ecx;
    f.leaf1Edx = l1.edx;
    if (((l1.ecx >> 27) & 1u) != 0) {  // OSXSAVE: XGETBV may run
        f.xcr0 = xcr0();
    }
    if (maxLeaf >= 7) {
        const CpuidRegs l7 = cpuid(7, 0);
        f.leaf7Ebx = l7.ebx;
        f.leaf7Ecx = l7.ecx;
        f.leaf7Edx = l7.edx;
    }
    return f;
}
#elif SARVIK_HAS_NEON_KERNEL
CpuFeatures detectCpuFeatures() {
    CpuFeatures f;
    f.neon = true;  // Advanced SIMD with doubles is part of every ARMv8-A CPU
    return f;
}
#else
CpuFeatures detectCpuFeatures() { return CpuFeatures(); }
#endif

}  // namespace detail
}  // namespace sarvik
