// What the running CPU and operating system support. A vector kernel needs
// both: the CPU's instructions (CPUID) and the OS saving the wider registers
// on a context switch (XCR0, read with XGETBV).
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "spin_kernels.h"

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

bool bit(std::uint32_t word, int n) { return ((word >> n) & 1u) != 0; }

}  // namespace

CpuSimd detectCpuSimd() {
    CpuSimd s;
    const std::uint32_t maxLeaf = cpuid(0, 0).eax;
    if (maxLeaf < 7) {
        return s;
    }
    const CpuidRegs l1 = cpuid(1, 0);
    if (!bit(l1.ecx, 27) || !bit(l1.ecx, 28)) {  // OSXSAVE, AVX
        return s;
    }
    const std::uint64_t state = xcr0();
    const bool ymmSaved = (state & 0x6u) == 0x6u;     // XMM and YMM state
    const bool zmmSaved = (state & 0xe6u) == 0xe6u;   // plus opmask, ZMM0-15 upper halves, ZMM16-31
    const CpuidRegs l7 = cpuid(7, 0);
    s.avx2 = ymmSaved && bit(l7.ebx, 5);
    s.avx512 = s.avx2 && zmmSaved && bit(l7.ebx, 16);  // AVX512F
    return s;
}
#elif SARVIK_HAS_NEON_KERNEL
CpuSimd detectCpuSimd() {
    CpuSimd s;
    s.neon = true;  // Advanced SIMD with doubles is part of every ARMv8-A CPU
    return s;
}
#else
CpuSimd detectCpuSimd() { return CpuSimd(); }
#endif

}  // namespace detail
}  // namespace sarvik
