// The portable kernel: one spin per "vector", plain double arithmetic, for
// every CPU. Its blocks still overlap independent spins. Its single-spin
// step is the scalar step itself, the reference every packed step matches.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "spin_kernels.h"

#include "rkf4_step.h"
#include "lane_scalar.h"
#include "spin_sweep.h"
#include "rkf4_step_vjp.h"
#include "spin_sweep_vjp.h"

namespace {

void scalarPulse(std::int32_t n, double dt, const double* bx, const double* by, double w, const RelaxRates& rates,
                 const Magnetization& initial, Magnetization& result) {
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

}  // namespace

SARVIK_KERNEL_SET(kPortableKernels, ScalarLane, &scalarPulse)
