#ifndef SARVIK_SPINS_LANE_SSE2_H
#define SARVIK_SPINS_LANE_SSE2_H

// Two spins per vector (SSE2, every x86-64).
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <emmintrin.h>

namespace {

struct Sse2Lane {
    static constexpr int kLanes = 2;
    static constexpr bool kOverlapStages = false;
    __m128d v;

    static Sse2Lane splat(double a) { return {_mm_set1_pd(a)}; }
    static Sse2Lane load(const double* p) { return {_mm_loadu_pd(p)}; }
    void store(double* p) const { _mm_storeu_pd(p, v); }
};

inline Sse2Lane operator+(Sse2Lane a, Sse2Lane b) { return {_mm_add_pd(a.v, b.v)}; }
inline Sse2Lane operator-(Sse2Lane a, Sse2Lane b) { return {_mm_sub_pd(a.v, b.v)}; }
inline Sse2Lane operator*(Sse2Lane a, Sse2Lane b) { return {SARVIK_ROUNDED_PRODUCT(_mm_mul_pd(a.v, b.v))}; }
inline Sse2Lane operator/(Sse2Lane a, Sse2Lane b) { return {_mm_div_pd(a.v, b.v)}; }

}  // namespace

#endif
