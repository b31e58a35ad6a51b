#ifndef SARVIK_SPINS_RKF4_STEP_H
#define SARVIK_SPINS_RKF4_STEP_H

// The one source of the fourth-order Runge-Kutta-Fehlberg step, written over
// a lane type V: a plain double wrapper for one spin, a SIMD vector for
// several. V provides +, -, *, / (each one IEEE operation per lane, never
// fused) and V::splat(double). Every lane therefore computes exactly what
// the scalar step computes, in the same grouping: integer numerators and
// denominators, product first, then the division.
//
// Included by kernel sources after they select their instruction set, so
// everything here has internal linkage: no copy compiled for a wider
// instruction set can be shared with a narrower kernel at link time.

#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#if defined(_MSC_VER) && !defined(__clang__)
#define SARVIK_ALWAYS_INLINE __forceinline
#else
#define SARVIK_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

namespace {

template <class V>
struct Vector3 {
    V x;
    V y;
    V z;
};

// Field and rates of the step being taken.
template <class V>
struct StepField {
    V bx;
    V by;
    V w;
    V r1;
    V r2;
    V dt;
};

// k = dt * f(S): precession M x B, transverse decay at r2, recovery of z to 1 at r1.
template <class V>
SARVIK_ALWAYS_INLINE Vector3<V> increment(const Vector3<V>& s, const StepField<V>& f) {
    const V one = V::splat(1.0);
    return {((s.y * f.w - f.by * s.z) - f.r2 * s.x) * f.dt,
            ((f.bx * s.z - s.x * f.w) - f.r2 * s.y) * f.dt,
            ((f.by * s.x - s.y * f.bx) + (one - s.z) * f.r1) * f.dt};
}

template <class V>
SARVIK_ALWAYS_INLINE V stage2(V m, V k1) {
    return k1 * V::splat(0.25) + m;
}

template <class V>
SARVIK_ALWAYS_INLINE V stage3(V m, V k1, V k2) {
    return (V::splat(9.0) * k2 + V::splat(3.0) * k1) * V::splat(0.03125) + m;
}

template <class V>
SARVIK_ALWAYS_INLINE V stage4(V m, V k1, V k2, V k3) {
    return ((V::splat(1932.0) * k1 - V::splat(7200.0) * k2) + V::splat(7296.0) * k3) / V::splat(2197.0) + m;
}

template <class V>
SARVIK_ALWAYS_INLINE V stage5(V m, V k1, V k2, V k3, V k4) {
    return ((((V::splat(439.0) * k1) / V::splat(216.0) + m) - V::splat(8.0) * k2) +
            (V::splat(3680.0) * k3) / V::splat(513.0)) -
           (V::splat(845.0) * k4) / V::splat(4104.0);
}

// Fourth-order Fehlberg weights; k2 has weight zero.
template <class V>
SARVIK_ALWAYS_INLINE V advance(V m, V k1, V k3, V k4, V k5) {
    return ((((V::splat(1408.0) * k3) / V::splat(2565.0) + (V::splat(25.0) * k1) / V::splat(216.0)) +
             (V::splat(2197.0) * k4) / V::splat(4104.0)) -
            k5 / V::splat(5.0)) +
           m;
}

// The step in two halves: the first three stages, which divide nothing,
// and the last two with the new M, which hold all 24 divisions. A batch
// kernel runs the first half of one vector beside the second half of the
// previous one, so the divider always has work; a step is the two in turn.
template <class V>
struct FirstStages {
    Vector3<V> k1;
    Vector3<V> k2;
    Vector3<V> k3;
};

template <class V>
SARVIK_ALWAYS_INLINE FirstStages<V> rkf4FirstStages(const Vector3<V>& m, const StepField<V>& f) {
    FirstStages<V> s;
    s.k1 = increment(m, f);
    s.k2 = increment(Vector3<V>{stage2(m.x, s.k1.x), stage2(m.y, s.k1.y), stage2(m.z, s.k1.z)}, f);
    s.k3 = increment(Vector3<V>{stage3(m.x, s.k1.x, s.k2.x), stage3(m.y, s.k1.y, s.k2.y),
                                stage3(m.z, s.k1.z, s.k2.z)},
                     f);
    return s;
}

// The states of the last two stages, which a reverse pass keeps: their
// recomputation would take every division its reverse step needs.
template <class V>
struct LateStages {
    Vector3<V> s4;
    Vector3<V> s5;
};

template <class V>
SARVIK_ALWAYS_INLINE Vector3<V> rkf4LastStages(const Vector3<V>& m, const FirstStages<V>& s, const StepField<V>& f,
                                               LateStages<V>& late) {
    const Vector3<V>& k1 = s.k1;
    const Vector3<V>& k2 = s.k2;
    const Vector3<V>& k3 = s.k3;
    late.s4 = {stage4(m.x, k1.x, k2.x, k3.x), stage4(m.y, k1.y, k2.y, k3.y), stage4(m.z, k1.z, k2.z, k3.z)};
    const Vector3<V> k4 = increment(late.s4, f);
    late.s5 = {stage5(m.x, k1.x, k2.x, k3.x, k4.x), stage5(m.y, k1.y, k2.y, k3.y, k4.y),
               stage5(m.z, k1.z, k2.z, k3.z, k4.z)};
    const Vector3<V> k5 = increment(late.s5, f);
    return {advance(m.x, k1.x, k3.x, k4.x, k5.x), advance(m.y, k1.y, k3.y, k4.y, k5.y),
            advance(m.z, k1.z, k3.z, k4.z, k5.z)};
}

template <class V>
SARVIK_ALWAYS_INLINE Vector3<V> rkf4LastStages(const Vector3<V>& m, const FirstStages<V>& s, const StepField<V>& f) {
    LateStages<V> late;
    return rkf4LastStages(m, s, f, late);
}

template <class V>
SARVIK_ALWAYS_INLINE Vector3<V> rkf4Step(const Vector3<V>& m, const StepField<V>& f) {
    return rkf4LastStages(m, rkf4FirstStages(m, f), f);
}

}  // namespace

#endif
