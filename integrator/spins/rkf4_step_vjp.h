#ifndef SARVIK_SPINS_RKF4_STEP_VJP_H
#define SARVIK_SPINS_RKF4_STEP_VJP_H

// The reverse of one RKF4 step, written over the same lane types as the
// step: for a cotangent a of the new vector, the cotangent of the vector the
// step started from and the step's gradients with respect to its field and
// rates, through the transposed Jacobian of the five stages. The stages are
// recomputed from the start vector exactly as rkf4_step.h computes them.
//
// Every operation is one IEEE operation per lane in the order written, the
// order of the reference model (oracle/bloch_rkf4_vjp.py): divisions by the
// scheme's constants are multiplications by their rounded reciprocals, and
// a negation is a subtraction from zero. Every lane type therefore computes
// the same bits.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "rkf4_step.h"

namespace {

template <class V>
struct StepVjp {
    Vector3<V> start;    // cotangent of the start vector
    StepField<V> field;  // gradients with respect to the field and rates, member by member
};

// The rate before its multiplication by dt, in increment()'s grouping.
template <class V>
SARVIK_ALWAYS_INLINE Vector3<V> rateBeforeStep(const Vector3<V>& s, const StepField<V>& f) {
    const V one = V::splat(1.0);
    return {(s.y * f.w - f.by * s.z) - f.r2 * s.x, (f.bx * s.z - s.x * f.w) - f.r2 * s.y,
            (f.by * s.x - s.y * f.bx) + (one - s.z) * f.r1};
}

template <class V>
SARVIK_ALWAYS_INLINE Vector3<V> times(const Vector3<V>& u, V c) {
    return {u.x * c, u.y * c, u.z * c};
}

template <class V>
SARVIK_ALWAYS_INLINE Vector3<V> plus(const Vector3<V>& a, const Vector3<V>& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}

// a + b * c, component by component, rounded after the product.
template <class V>
SARVIK_ALWAYS_INLINE Vector3<V> plusTimes(const Vector3<V>& a, const Vector3<V>& b, V c) {
    return {a.x + b.x * c, a.y + b.y * c, a.z + b.z * c};
}

template <class V>
SARVIK_ALWAYS_INLINE StepField<V> plus(const StepField<V>& a, const StepField<V>& b) {
    return {a.bx + b.bx, a.by + b.by, a.w + b.w, a.r1 + b.r1, a.r2 + b.r2, a.dt + b.dt};
}

// Transposed Jacobian of k = dt * f(s) at the stage state s (u: its rate
// before dt) for the cotangent gk of k: returns the cotangent of s and sets
// the stage's gradients with respect to the field and rates.
template <class V>
SARVIK_ALWAYS_INLINE Vector3<V> rateVjp(const Vector3<V>& s, const Vector3<V>& u, const Vector3<V>& gk,
                                        const StepField<V>& f, StepField<V>& field) {
    field.dt = (gk.x * u.x + gk.y * u.y) + gk.z * u.z;
    const Vector3<V> gu = times(gk, f.dt);
    field.bx = s.z * gu.y - s.y * gu.z;
    field.by = s.x * gu.z - s.z * gu.x;
    field.w = s.y * gu.x - s.x * gu.y;
    field.r1 = (V::splat(1.0) - s.z) * gu.z;
    field.r2 = (V::splat(0.0) - s.x * gu.x) - s.y * gu.y;
    return {(f.by * gu.z - f.r2 * gu.x) - f.w * gu.y, (f.w * gu.x - f.r2 * gu.y) - f.bx * gu.z,
            (f.bx * gu.y - f.by * gu.x) - f.r1 * gu.z};
}

// rkf4Step, bit for bit, keeping the states of stages 4 and 5 (LateStages,
// rkf4_step.h).
template <class V>
SARVIK_ALWAYS_INLINE Vector3<V> rkf4StepKeeping(const Vector3<V>& m, const StepField<V>& f, LateStages<V>& late) {
    return rkf4LastStages(m, rkf4FirstStages(m, f), f, late);
}

// The reverse step from the start vector m and the states of stages 4 and 5
// (as the step computed them): stages 2 and 3 and every rate are recomputed,
// which takes no division.
template <class V>
SARVIK_ALWAYS_INLINE StepVjp<V> rkf4StepVjpFrom(const Vector3<V>& m, const LateStages<V>& late, const Vector3<V>& a,
                                                const StepField<V>& f) {
    const Vector3<V> u1 = rateBeforeStep(m, f);
    const Vector3<V> k1 = times(u1, f.dt);
    const Vector3<V> s2{stage2(m.x, k1.x), stage2(m.y, k1.y), stage2(m.z, k1.z)};
    const Vector3<V> u2 = rateBeforeStep(s2, f);
    const Vector3<V> k2 = times(u2, f.dt);
    const Vector3<V> s3{stage3(m.x, k1.x, k2.x), stage3(m.y, k1.y, k2.y), stage3(m.z, k1.z, k2.z)};
    const Vector3<V> u3 = rateBeforeStep(s3, f);
    const Vector3<V>& s4 = late.s4;
    const Vector3<V> u4 = rateBeforeStep(s4, f);
    const Vector3<V>& s5 = late.s5;
    const Vector3<V> u5 = rateBeforeStep(s5, f);

    // Backwards through the new vector, then stages 5 to 1.
    Vector3<V> gm = a;
    Vector3<V> gk1 = times(a, V::splat(25.0 / 216.0));
    Vector3<V> gk3 = times(a, V::splat(1408.0 / 2565.0));
    Vector3<V> gk4 = times(a, V::splat(2197.0 / 4104.0));
    const Vector3<V> gk5 = times(a, V::splat(-0.2));

    StepVjp<V> out;
    StepField<V> stage;
    const Vector3<V> gs5 = rateVjp(s5, u5, gk5, f, out.field);
    Vector3<V> gk2 = times(gs5, V::splat(-8.0));
    gm = plus(gm, gs5);
    gk1 = plusTimes(gk1, gs5, V::splat(439.0 / 216.0));
    gk3 = plusTimes(gk3, gs5, V::splat(3680.0 / 513.0));
    gk4 = plusTimes(gk4, gs5, V::splat(-845.0 / 4104.0));

    const Vector3<V> gs4 = rateVjp(s4, u4, gk4, f, stage);
    out.field = plus(out.field, stage);
    gm = plus(gm, gs4);
    gk1 = plusTimes(gk1, gs4, V::splat(1932.0 / 2197.0));
    gk2 = plusTimes(gk2, gs4, V::splat(-7200.0 / 2197.0));
    gk3 = plusTimes(gk3, gs4, V::splat(7296.0 / 2197.0));

    const Vector3<V> gs3 = rateVjp(s3, u3, gk3, f, stage);
    out.field = plus(out.field, stage);
    gm = plus(gm, gs3);
    gk1 = plusTimes(gk1, gs3, V::splat(0.09375));
    gk2 = plusTimes(gk2, gs3, V::splat(0.28125));

    const Vector3<V> gs2 = rateVjp(s2, u2, gk2, f, stage);
    out.field = plus(out.field, stage);
    gm = plus(gm, gs2);
    gk1 = plusTimes(gk1, gs2, V::splat(0.25));

    const Vector3<V> gs1 = rateVjp(m, u1, gk1, f, stage);
    out.field = plus(out.field, stage);
    out.start = plus(gm, gs1);
    return out;
}

// The reverse step from the start vector alone: the forward stages are
// recomputed exactly as the step computes them.
template <class V>
SARVIK_ALWAYS_INLINE StepVjp<V> rkf4StepVjp(const Vector3<V>& m, const Vector3<V>& a, const StepField<V>& f) {
    LateStages<V> late;
    rkf4StepKeeping(m, f, late);
    return rkf4StepVjpFrom(m, late, a, f);
}

}  // namespace

#endif
