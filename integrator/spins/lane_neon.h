#ifndef SARVIK_SPINS_LANE_NEON_H
#define SARVIK_SPINS_LANE_NEON_H

// Two spins per vector (Advanced SIMD, every ARM64). Only separate
// additions, subtractions, multiplications and divisions: never vfmaq_f64.
// GCC writes these intrinsics as plain operators, so the no-contraction
// rule of the build is what keeps a multiply and an add from fusing here.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <arm_neon.h>

namespace {

struct NeonLane {
    static constexpr int kLanes = 2;
    static constexpr bool kOverlapStages = true;
    float64x2_t v;

    static NeonLane splat(double a) { return {vdupq_n_f64(a)}; }
    static NeonLane load(const double* p) { return {vld1q_f64(p)}; }
    void store(double* p) const { vst1q_f64(p, v); }
};

inline NeonLane operator+(NeonLane a, NeonLane b) { return {vaddq_f64(a.v, b.v)}; }
inline NeonLane operator-(NeonLane a, NeonLane b) { return {vsubq_f64(a.v, b.v)}; }
inline NeonLane operator*(NeonLane a, NeonLane b) { return {SARVIK_ROUNDED_PRODUCT(vmulq_f64(a.v, b.v))}; }
inline NeonLane operator/(NeonLane a, NeonLane b) { return {vdivq_f64(a.v, b.v)}; }

}  // namespace

#endif
