#ifndef SARVIK_SPINS_PAIR_TRIPLE_H
#define SARVIK_SPINS_PAIR_TRIPLE_H

// One spin's vector for the packed step (packed_step.h): x and y side by
// side in a two-lane register, z in both lanes of a second one (so no lane
// ever holds a value the scalar step would not compute). Each lane computes
// exactly the scalar step's operations for its component. The rate pairs
// its products so that every lane multiplies the operands the scalar rate
// multiplies (IEEE products commute exactly: sz*by is by*sz):
//   x: (sy*w - by*sz) - r2*sx         [sy, sz] * [w, bx]  -  [sz, sx] * [by, w]
//   y: (bx*sz - sx*w) - r2*sy
//   z: (by*sx - sy*bx) + (1-sz)*r1    p = [sx, sy] * [by, bx], then [p0, p0] - [p1, p1]
// and only moves that round nothing put the lanes in place. A step of the
// three components then takes 16 divisions instead of 24, and one increment
// is one shuffle longer than the scalar one's chain of four operations.
//
// P is the pair of one instruction set: V (two doubles), the lanewise
// add/sub/mul/div, splat, make(lo, hi), storeLow/storeHigh, and the moves
//   highLow(a, b) = [a1, b0], lowLow(a, b) = [a0, b0],
//   lows(p) = [p0, p0], highs(p) = [p1, p1].
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "sarvik/bloch_types.h"

namespace {

template <class P>
struct PairTriple {
    using V = typename P::V;
    V xy;
    V z;  // [z, z]

    static PairTriple splat(double a) { return {P::splat(a), P::splat(a)}; }
    static PairTriple make(double x, double y, double z) { return {P::make(x, y), P::splat(z)}; }
    void store3(Magnetization& m) const {
        P::storeLow(&m.x, xy);
        P::storeHigh(&m.y, xy);
        P::storeLow(&m.z, z);
    }

    // What every sample shares, and one sample's field laid out for the rate.
    struct Constants {
        V r2;
        V r1;
        V dt;
        V one;
        double w;
    };
    struct Field {
        V wBx;
        V byW;
        V byBx;
        const Constants* c;
    };
    static Constants constants(double w, const RelaxRates& rates, double dt) {
        return {P::splat(rates.r2), P::splat(rates.r1), P::splat(dt), P::splat(1.0), w};
    }
    static Field field(const Constants& c, double bx, double by) {
        return {P::make(c.w, bx), P::make(by, c.w), P::make(by, bx), &c};
    }

    // dt * f(s), in the scalar rate's grouping.
    static PairTriple increment(const PairTriple& s, const Field& f) {
        const Constants& c = *f.c;
        const V yz = P::highLow(s.xy, s.z);
        const V zx = P::lowLow(s.z, s.xy);
        const V xy = P::mul(P::sub(P::sub(P::mul(yz, f.wBx), P::mul(zx, f.byW)), P::mul(c.r2, s.xy)), c.dt);
        const V p = P::mul(s.xy, f.byBx);
        const V z = P::mul(P::add(P::sub(P::lows(p), P::highs(p)), P::mul(P::sub(c.one, s.z), c.r1)), c.dt);
        return {xy, z};
    }
};

template <class P>
inline PairTriple<P> operator+(const PairTriple<P>& a, const PairTriple<P>& b) {
    return {P::add(a.xy, b.xy), P::add(a.z, b.z)};
}
template <class P>
inline PairTriple<P> operator-(const PairTriple<P>& a, const PairTriple<P>& b) {
    return {P::sub(a.xy, b.xy), P::sub(a.z, b.z)};
}
template <class P>
inline PairTriple<P> operator*(const PairTriple<P>& a, const PairTriple<P>& b) {
    return {P::mul(a.xy, b.xy), P::mul(a.z, b.z)};
}
template <class P>
inline PairTriple<P> operator/(const PairTriple<P>& a, const PairTriple<P>& b) {
    return {P::div(a.xy, b.xy), P::div(a.z, b.z)};
}

}  // namespace

#endif
