#ifndef SARVIK_SPINS_CPU_FEATURES_H
#define SARVIK_SPINS_CPU_FEATURES_H

// What the running CPU and operating system report, as read. Which of these
// a level needs is said by its row in the table of levels (simd_levels.cpp),
// so a new level that tests other bits of these words changes nothing here.

#include <cstdint>

namespace sarvik {
namespace detail {

struct CpuFeatures {
    // x86-64: CPUID leaf 1's ECX and EDX, leaf 7 (subleaf 0)'s EBX, ECX and
    // EDX, and XCR0 (the register state the operating system saves on a
    // context switch). Zero where the CPU lacks the leaf (XCR0: where the OS
    // does not enable XSAVE) and on other targets.
    std::uint32_t leaf1Ecx = 0;
    std::uint32_t leaf1Edx = 0;
    std::uint32_t leaf7Ebx = 0;
    std::uint32_t leaf7Ecx = 0;
    std::uint32_t leaf7Edx = 0;
    std::uint64_t xcr0 = 0;
    // ARM64: Advanced SIMD with doubles.
    bool neon = false;
};
CpuFeatures detectCpuFeatures();

}  // namespace detail
}  // namespace sarvik

#endif
