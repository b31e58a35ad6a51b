// Code laid out like a core source (strict_floating_point.h first, then the
// standard library and the intrinsics) in the shapes that any contraction
// fuses: a multiply feeding an add within one expression, in plain doubles,
// in a standard library algorithm, and in vectors of a function that selects
// AVX-512 (which brings FMA) the way the kernels do. The hand-built core test
// compiles it beside the core, where the core's own code may happen to fuse
// under no contraction mode, and requires it to hold no fused multiply-add.
#include "strict_floating_point.h"

#include <numeric>
#include <vector>

double probeMultiplyAdd(double a, double b, double c) { return a * b + c; }

double probeInnerProduct(const std::vector<double>& a, const std::vector<double>& b) {
    return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

#if defined(__x86_64__)
#include <immintrin.h>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f"))), apply_to = function)
#elif defined(__GNUC__)
#pragma GCC push_options
#pragma GCC target("avx512f")
#endif

__m512d probeVectorMultiplyAdd(__m512d a, __m512d b, __m512d c) { return a * b + c; }
__m512d probeIntrinsicMultiplyAdd(__m512d a, __m512d b, __m512d c) { return _mm512_add_pd(_mm512_mul_pd(a, b), c); }
double probeSelectedMultiplyAdd(double a, double b, double c) { return a * b + c; }

#if defined(__clang__)
#pragma clang attribute pop
#elif defined(__GNUC__)
#pragma GCC pop_options
#endif

#elif defined(__aarch64__)
#include <arm_neon.h>

float64x2_t probeVectorMultiplyAdd(float64x2_t a, float64x2_t b, float64x2_t c) { return a * b + c; }
float64x2_t probeIntrinsicMultiplyAdd(float64x2_t a, float64x2_t b, float64x2_t c) {
    return vaddq_f64(vmulq_f64(a, b), c);
}
#endif

// After the instruction set selection ends: the rules still hold.
double probeMultiplySubtract(double a, double b, double c) { return c - a * b; }
