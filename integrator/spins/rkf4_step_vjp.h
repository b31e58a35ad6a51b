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

// The cotangent of a stage state s for the cotangent gu of its rate before
// dt: the transposed field matrix, which does not depend on s (the step is
// linear in M).
template <class V>
SARVIK_ALWAYS_INLINE Vector3<V> stateCotangent(const Vector3<V>& gu, const StepField<V>& f) {
    return {(f.by * gu.z - f.r2 * gu.x) - f.w * gu.y, (f.w * gu.x - f.r2 * gu.y) - f.bx * gu.z,
            (f.bx * gu.y - f.by * gu.x) - f.r1 * gu.z};
}

// The stage's gradients with respect to the field and rates, from its state
// s, its rate before dt u, the cotangent gk of k = dt * f(s) and gu = gk * dt.
template <class V>
SARVIK_ALWAYS_INLINE StepField<V> stageField(const Vector3<V>& s, const Vector3<V>& u, const Vector3<V>& gk,
                                             const Vector3<V>& gu) {
    StepField<V> field;
    field.dt = (gk.x * u.x + gk.y * u.y) + gk.z * u.z;
    field.bx = s.z * gu.y - s.y * gu.z;
    field.by = s.x * gu.z - s.z * gu.x;
    field.w = s.y * gu.x - s.x * gu.y;
    field.r1 = (V::splat(1.0) - s.z) * gu.z;
    field.r2 = (V::splat(0.0) - s.x * gu.x) - s.y * gu.y;
    return field;
}

// rkf4Step, bit for bit, keeping the states of stages 4 and 5 (LateStages,
// rkf4_step.h).
template <class V>
SARVIK_ALWAYS_INLINE Vector3<V> rkf4StepKeeping(const Vector3<V>& m, const StepField<V>& f, LateStages<V>& late) {
    return rkf4LastStages(m, rkf4FirstStages(m, f), f, late);
}

// The reverse step from the start vector m and the states of stages 4 and 5
// (as the step computed them): stages 2 and 3 and every rate are recomputed,
// which takes no division. The cotangents through the stages depend on the
// field alone, so their chain of dependent operations comes first and the
// field's gradients, which hang off it, follow: fewer values stay live
// across the step than when each stage's gradients are formed beside its
// cotangent.
template <class V>
SARVIK_ALWAYS_INLINE StepVjp<V> rkf4StepVjpFrom(const Vector3<V>& m, const LateStages<V>& late, const Vector3<V>& a,
                                                const StepField<V>& f) {
    // Backwards through the new vector, then stages 5 to 1.
    Vector3<V> gk1 = times(a, V::splat(25.0 / 216.0));
    Vector3<V> gk3 = times(a, V::splat(1408.0 / 2565.0));
    Vector3<V> gk4 = times(a, V::splat(2197.0 / 4104.0));
    const Vector3<V> gk5 = times(a, V::splat(-0.2));

    const Vector3<V> gs5 = stateCotangent(times(gk5, f.dt), f);
    Vector3<V> gk2 = times(gs5, V::splat(-8.0));
    Vector3<V> gm = plus(a, gs5);
    gk1 = plusTimes(gk1, gs5, V::splat(439.0 / 216.0));
    gk3 = plusTimes(gk3, gs5, V::splat(3680.0 / 513.0));
    gk4 = plusTimes(gk4, gs5, V::splat(-845.0 / 4104.0));

    const Vector3<V> gs4 = stateCotangent(times(gk4, f.dt), f);
    gm = plus(gm, gs4);
    gk1 = plusTimes(gk1, gs4, V::splat(1932.0 / 2197.0));
    gk2 = plusTimes(gk2, gs4, V::splat(-7200.0 / 2197.0));
    gk3 = plusTimes(gk3, gs4, V::splat(7296.0 / 2197.0));

    const Vector3<V> gs3 = stateCotangent(times(gk3, f.dt), f);
    gm = plus(gm, gs3);
    gk1 = plusTimes(gk1, gs3, V::splat(0.09375));
    gk2 = plusTimes(gk2, gs3, V::splat(0.28125));

    const Vector3<V> gs2 = stateCotangent(times(gk2, f.dt), f);
    gm = plus(gm, gs2);
    gk1 = plusTimes(gk1, gs2, V::splat(0.25));

    StepVjp<V> out;
    out.start = plus(gm, stateCotangent(times(gk1, f.dt), f));

    // Each stage's gradients, stage 5 first, from the recomputed states.
    const Vector3<V> u1 = rateBeforeStep(m, f);
    const Vector3<V> k1 = times(u1, f.dt);
    const Vector3<V> s2{stage2(m.x, k1.x), stage2(m.y, k1.y), stage2(m.z, k1.z)};
    const Vector3<V> u2 = rateBeforeStep(s2, f);
    const Vector3<V> k2 = times(u2, f.dt);
    const Vector3<V> s3{stage3(m.x, k1.x, k2.x), stage3(m.y, k1.y, k2.y), stage3(m.z, k1.z, k2.z)};
    out.field = stageField(late.s5, rateBeforeStep(late.s5, f), gk5, times(gk5, f.dt));
    out.field = plus(out.field, stageField(late.s4, rateBeforeStep(late.s4, f), gk4, times(gk4, f.dt)));
    out.field = plus(out.field, stageField(s3, rateBeforeStep(s3, f), gk3, times(gk3, f.dt)));
    out.field = plus(out.field, stageField(s2, u2, gk2, times(gk2, f.dt)));
    out.field = plus(out.field, stageField(m, u1, gk1, times(gk1, f.dt)));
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
