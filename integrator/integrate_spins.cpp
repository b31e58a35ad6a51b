// Interim single-threaded implementation; the vector kernels replace it.
#include "sarvik/integrate_spins.h"
#include "sarvik/integrate_pulse.h"

namespace sarvik {
namespace {
double at(const DoubleTable& t, std::int64_t row, int col) { return t.data[row * t.rowStride + col * t.colStride]; }
}  // namespace

SimdLevel bestSimdLevel() { return SimdLevel::Portable; }
bool simdLevelAvailable(SimdLevel level) { return level == SimdLevel::Portable; }
const char* simdLevelName(SimdLevel) { return "portable"; }
int simdLanes(SimdLevel) { return 1; }

SimdLevel integrateSpins(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output,
                         const SpinRunOptions&) {
    const std::int64_t n = pulse.samples;
    const double dt = pulse.duration / static_cast<double>(n);
    for (std::int64_t k = 0; k < spins.count; ++k) {
        const RelaxRates rates{1.0 / at(spins.t1, k, 0), 1.0 / at(spins.t2, k, 0)};
        Magnetization m{at(spins.initial, k, 0), at(spins.initial, k, 1), at(spins.initial, k, 2)};
        double* out = output.data + k * output.spinStride;
        for (std::int64_t i = 0; i < (n > 0 ? n : 0); ++i) {
            double bx = pulse.bx[i], by = pulse.by[i], w = at(spins.offset, k, 0);
            if (spins.b1Scale.data) { bx = bx * at(spins.b1Scale, k, 0); by = by * at(spins.b1Scale, k, 0); }
            if (pulse.gradientDims > 0) {
                double g = at(pulse.gradient, i, 0) * at(spins.position, k, 0);
                for (int d = 1; d < pulse.gradientDims; ++d) g = g + at(pulse.gradient, i, d) * at(spins.position, k, d);
                w = w + g;
            }
            integratePulse(1, dt, &bx, &by, w, rates, m, m);
            if (output.timeResolved) {
                out[i * output.sampleStride] = m.x;
                out[i * output.sampleStride + output.componentStride] = m.y;
                out[i * output.sampleStride + 2 * output.componentStride] = m.z;
            }
        }
        if (!output.timeResolved) {
            out[0] = m.x; out[output.componentStride] = m.y; out[2 * output.componentStride] = m.z;
        }
    }
    return SimdLevel::Portable;
}
}  // namespace sarvik
