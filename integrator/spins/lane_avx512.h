#ifndef SARVIK_SPINS_LANE_AVX512_H
#define SARVIK_SPINS_LANE_AVX512_H

// Eight spins per vector (AVX-512F). Only additions, subtractions,
// multiplications and divisions, with the default rounding: never an FMA.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <immintrin.h>

namespace {

struct Avx512Lane {
    static constexpr int kLanes = 8;
    static constexpr bool kOverlapStages = true;
    __m512d v;

    static Avx512Lane splat(double a) { return {_mm512_set1_pd(a)}; }
    static Avx512Lane load(const double* p) { return {_mm512_loadu_pd(p)}; }
    void store(double* p) const { _mm512_storeu_pd(p, v); }
};

inline Avx512Lane operator+(Avx512Lane a, Avx512Lane b) { return {_mm512_add_pd(a.v, b.v)}; }
inline Avx512Lane operator-(Avx512Lane a, Avx512Lane b) { return {_mm512_sub_pd(a.v, b.v)}; }
inline Avx512Lane operator*(Avx512Lane a, Avx512Lane b) { return {SARVIK_ROUNDED_PRODUCT(_mm512_mul_pd(a.v, b.v))}; }
inline Avx512Lane operator/(Avx512Lane a, Avx512Lane b) { return {_mm512_div_pd(a.v, b.v)}; }

}  // namespace

#endif
