#ifndef SARVIK_SPINS_SIMD_TARGETS_H
#define SARVIK_SPINS_SIMD_TARGETS_H

// Which kernels a build carries: the x86-64 vector kernels on x86-64, NEON on
// ARM64, the portable kernel everywhere.
#if defined(__x86_64__) || defined(_M_X64)
#define SARVIK_HAS_X86_KERNELS 1
#else
#define SARVIK_HAS_X86_KERNELS 0
#endif

#if defined(__aarch64__) || defined(_M_ARM64)
#define SARVIK_HAS_NEON_KERNEL 1
#else
#define SARVIK_HAS_NEON_KERNEL 0
#endif

#endif
