#ifndef SARVIK_SPINS_PAIR_NEON_H
#define SARVIK_SPINS_PAIR_NEON_H

// The two-lane pair of pair_triple.h in Advanced SIMD. Never vfmaq_f64;
// the build's no-contraction rule keeps products unfused.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <arm_neon.h>

namespace {

struct NeonPair {
    using V = float64x2_t;

    static V splat(double a) { return vdupq_n_f64(a); }
    static V make(double lo, double hi) { return vsetq_lane_f64(hi, vdupq_n_f64(lo), 1); }
    static void storeLow(double* p, V v) { vst1q_lane_f64(p, v, 0); }
    static void storeHigh(double* p, V v) { vst1q_lane_f64(p, v, 1); }

    static V add(V a, V b) { return vaddq_f64(a, b); }
    static V sub(V a, V b) { return vsubq_f64(a, b); }
    static V mul(V a, V b) { return SARVIK_ROUNDED_PRODUCT(vmulq_f64(a, b)); }
    static V div(V a, V b) { return vdivq_f64(a, b); }

    static V highLow(V a, V b) { return vextq_f64(a, b, 1); }
    static V lowLow(V a, V b) { return vzip1q_f64(a, b); }
    static V lows(V p) { return vdupq_laneq_f64(p, 0); }
    static V highs(V p) { return vdupq_laneq_f64(p, 1); }
};

}  // namespace

#endif
