#ifndef SARVIK_SPINS_PAIR_SSE2_H
#define SARVIK_SPINS_PAIR_SSE2_H

// The two-lane pair of pair_triple.h in SSE2 intrinsics. Compiled by each
// x86 kernel source under its own instruction set, so the AVX kernels get
// the VEX encodings of the same operations (128-bit only: no upper state
// is dirtied, so no vzeroupper is owed).
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <emmintrin.h>

namespace {

struct Sse2Pair {
    using V = __m128d;

    static V splat(double a) { return _mm_set1_pd(a); }
    static V make(double lo, double hi) { return _mm_setr_pd(lo, hi); }
    static void storeLow(double* p, V v) { _mm_storel_pd(p, v); }
    static void storeHigh(double* p, V v) { _mm_storeh_pd(p, v); }

    static V add(V a, V b) { return _mm_add_pd(a, b); }
    static V sub(V a, V b) { return _mm_sub_pd(a, b); }
    static V mul(V a, V b) { return SARVIK_ROUNDED_PRODUCT(_mm_mul_pd(a, b)); }
    static V div(V a, V b) { return _mm_div_pd(a, b); }

    static V highLow(V a, V b) { return _mm_shuffle_pd(a, b, 1); }
    static V lowLow(V a, V b) { return _mm_unpacklo_pd(a, b); }
    static V lows(V p) { return _mm_unpacklo_pd(p, p); }
    static V highs(V p) { return _mm_unpackhi_pd(p, p); }
};

}  // namespace

#endif
