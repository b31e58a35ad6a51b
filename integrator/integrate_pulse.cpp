#include "sarvik/integrate_pulse.h"

// Every operation below is rounded on its own, in the order written: the
// build turns off FMA contraction and fast-math for this target, and the
// coefficients stay as integer ratios (product first, then the division) so
// that every compiler and target produces the same bits.

#if defined(__FAST_MATH__)
#error "the pulse integrator must not be compiled with -ffast-math"
#endif

#if defined(_MSC_VER)
#define SARVIK_ALWAYS_INLINE __forceinline
#else
#define SARVIK_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

namespace {

struct Vec {
    double x;
    double y;
    double z;
};

// Field and rates of the step being taken.
struct StepField {
    double bx;
    double by;
    double w;
    double r1;
    double r2;
    double dt;
};

// k = dt * f(S): precession M x B, transverse decay at r2, recovery of z to 1 at r1.
SARVIK_ALWAYS_INLINE Vec increment(const Vec& s, const StepField& f) {
    Vec k;
    k.x = ((s.y * f.w - f.by * s.z) - f.r2 * s.x) * f.dt;
    k.y = ((f.bx * s.z - s.x * f.w) - f.r2 * s.y) * f.dt;
    k.z = ((f.by * s.x - s.y * f.bx) + (1.0 - s.z) * f.r1) * f.dt;
    return k;
}

SARVIK_ALWAYS_INLINE double stage2(double m, double k1) { return k1 * 0.25 + m; }

SARVIK_ALWAYS_INLINE double stage3(double m, double k1, double k2) {
    return (9.0 * k2 + 3.0 * k1) * 0.03125 + m;
}

SARVIK_ALWAYS_INLINE double stage4(double m, double k1, double k2, double k3) {
    return ((1932.0 * k1 - 7200.0 * k2) + 7296.0 * k3) / 2197.0 + m;
}

SARVIK_ALWAYS_INLINE double stage5(double m, double k1, double k2, double k3, double k4) {
    return ((((439.0 * k1) / 216.0 + m) - 8.0 * k2) + (3680.0 * k3) / 513.0) - (845.0 * k4) / 4104.0;
}

// Fourth-order Fehlberg weights; k2 has weight zero.
SARVIK_ALWAYS_INLINE double advance(double m, double k1, double k3, double k4, double k5) {
    return ((((1408.0 * k3) / 2565.0 + (25.0 * k1) / 216.0) + (2197.0 * k4) / 4104.0) - k5 / 5.0) + m;
}

SARVIK_ALWAYS_INLINE Vec rkf4Step(const Vec& m, const StepField& f) {
    const Vec k1 = increment(m, f);
    const Vec k2 = increment({stage2(m.x, k1.x), stage2(m.y, k1.y), stage2(m.z, k1.z)}, f);
    const Vec k3 = increment({stage3(m.x, k1.x, k2.x), stage3(m.y, k1.y, k2.y),
                              stage3(m.z, k1.z, k2.z)},
                             f);
    const Vec k4 = increment({stage4(m.x, k1.x, k2.x, k3.x), stage4(m.y, k1.y, k2.y, k3.y),
                              stage4(m.z, k1.z, k2.z, k3.z)},
                             f);
    const Vec k5 = increment({stage5(m.x, k1.x, k2.x, k3.x, k4.x),
                              stage5(m.y, k1.y, k2.y, k3.y, k4.y),
                              stage5(m.z, k1.z, k2.z, k3.z, k4.z)},
                             f);
    return {advance(m.x, k1.x, k3.x, k4.x, k5.x), advance(m.y, k1.y, k3.y, k4.y, k5.y),
            advance(m.z, k1.z, k3.z, k4.z, k5.z)};
}

}  // namespace

void integratePulse(std::int32_t n, double dt, const double* bx, const double* by, double w,
                    const RelaxRates& rates, const Magnetization& initial, Magnetization& result) {
    // Read initial before the first write: result may be the same record.
    Vec m{initial.x, initial.y, initial.z};
    result.x = m.x;
    result.y = m.y;
    result.z = m.z;
    if (n <= 0) {
        return;
    }
    StepField f{0.0, 0.0, w, rates.r1, rates.r2, dt};
    for (std::int32_t i = 0; i < n; ++i) {
        f.bx = bx[i];
        f.by = by[i];
        m = rkf4Step(m, f);
        result.x = m.x;
        result.y = m.y;
        result.z = m.z;
    }
}
