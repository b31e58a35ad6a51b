#ifndef SARVIK_SPINS_LANE_SCALAR_H
#define SARVIK_SPINS_LANE_SCALAR_H

// One spin per "vector": plain double arithmetic, for the single-spin
// integrator and the portable batch kernel.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

namespace {

struct ScalarLane {
    static constexpr int kLanes = 1;
    // Whether the sweep overlaps the stages of neighbouring vectors (it pays
    // where its carried stages fit in the registers).
    static constexpr bool kOverlapStages = true;
    double v;

    static ScalarLane splat(double a) { return {a}; }
    static ScalarLane load(const double* p) { return {*p}; }
    void store(double* p) const { *p = v; }
};

inline ScalarLane operator+(ScalarLane a, ScalarLane b) { return {a.v + b.v}; }
inline ScalarLane operator-(ScalarLane a, ScalarLane b) { return {a.v - b.v}; }
inline ScalarLane operator*(ScalarLane a, ScalarLane b) { return {SARVIK_ROUNDED_PRODUCT(a.v * b.v)}; }
inline ScalarLane operator/(ScalarLane a, ScalarLane b) { return {a.v / b.v}; }

}  // namespace

#endif
