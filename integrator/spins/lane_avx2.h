#ifndef SARVIK_SPINS_LANE_AVX2_H
#define SARVIK_SPINS_LANE_AVX2_H

// Four spins per vector (256-bit AVX registers). Only additions,
// subtractions, multiplications and divisions: never an FMA instruction.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <immintrin.h>

namespace {

struct Avx2Lane {
    static constexpr int kLanes = 4;
    static constexpr bool kOverlapStages = false;
    __m256d v;

    static Avx2Lane splat(double a) { return {_mm256_set1_pd(a)}; }
    static Avx2Lane load(const double* p) { return {_mm256_loadu_pd(p)}; }
    void store(double* p) const { _mm256_storeu_pd(p, v); }
};

inline Avx2Lane operator+(Avx2Lane a, Avx2Lane b) { return {_mm256_add_pd(a.v, b.v)}; }
inline Avx2Lane operator-(Avx2Lane a, Avx2Lane b) { return {_mm256_sub_pd(a.v, b.v)}; }
inline Avx2Lane operator*(Avx2Lane a, Avx2Lane b) { return {SARVIK_ROUNDED_PRODUCT(_mm256_mul_pd(a.v, b.v))}; }
inline Avx2Lane operator/(Avx2Lane a, Avx2Lane b) { return {_mm256_div_pd(a.v, b.v)}; }

}  // namespace

#endif
