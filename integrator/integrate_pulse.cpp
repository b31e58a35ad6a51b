#include "strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "sarvik/integrate_pulse.h"

// Every operation below is rounded on its own, in the order written: the
// sources' own rules (and the build's flags) turn off FMA contraction and
// fast-math, and the
// coefficients stay as integer ratios (product first, then the division) so
// that every compiler and target produces the same bits.

#include "spins/lane_scalar.h"
#include "spins/rkf4_step.h"

void integratePulse(std::int32_t n, double dt, const double* bx, const double* by, double w,
                    const RelaxRates& rates, const Magnetization& initial, Magnetization& result) {
    // Read initial before the first write: result may be the same record.
    Vector3<ScalarLane> m{{initial.x}, {initial.y}, {initial.z}};
    result.x = m.x.v;
    result.y = m.y.v;
    result.z = m.z.v;
    if (n <= 0) {
        return;
    }
    StepField<ScalarLane> f{{0.0}, {0.0}, {w}, {rates.r1}, {rates.r2}, {dt}};
    for (std::int32_t i = 0; i < n; ++i) {
        f.bx.v = bx[i];
        f.by.v = by[i];
        m = rkf4Step(m, f);
        result.x = m.x.v;
        result.y = m.y.v;
        result.z = m.z.v;
    }
}
