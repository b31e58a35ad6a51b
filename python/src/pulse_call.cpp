// sarvik.pulse: one spin, the same numbers and the same arithmetic as the
// MEX function sarvik (dt = tp / N, r1 = 1 / t1, r2 = 1 / t2).
#include <cstdint>
#include <limits>

#include "array_arguments.h"
#include "calls.h"
#include "sarvik/integrate_pulse.h"

namespace sarvik_python {

// Checks the arguments in signature order, so the first bad one names the error, then integrates a
// single spin and returns its final vector as a new array of three doubles.
py::array_t<double> pulse(py::handle b1x, py::handle b1y, py::handle tp, py::handle offset, py::handle t1,
                          py::handle t2, py::handle m0) {
    // Both waveforms must be contiguous because the core gets bare pointers to them, without
    // strides.
    const DoubleArgument bx = contiguousDoubleArgument(b1x, "b1x");
    char shape[64];
    if (bx.ndim != 1) {
        throwValueError("b1x must be a 1-D array of N samples, not shape %s.", shapeText(bx, shape));
    }
    // The single-spin core counts samples in 32 bits, as MATLAB's compatible
    // array dimensions do.
    if (bx.shape[0] > std::numeric_limits<std::int32_t>::max()) {
        throwValueError("b1x has %lld samples, more than the %d a pulse may have.", static_cast<long long>(bx.shape[0]),
                        std::numeric_limits<std::int32_t>::max());
    }
    const DoubleArgument by = contiguousDoubleArgument(b1y, "b1y");
    // The dimension test comes first, so shape[0] is compared only for a 1-D array.
    if (by.ndim != 1 || by.shape[0] != bx.shape[0]) {
        throwValueError("b1y must be a 1-D array of the same length as b1x (%lld), not shape %s.",
                        static_cast<long long>(bx.shape[0]), shapeText(by, shape));
    }
    const double duration = scalarArgument(tp, "tp");
    const double w = scalarArgument(offset, "offset");
    const double relax1 = scalarArgument(t1, "t1");
    const double relax2 = scalarArgument(t2, "t2");
    const DoubleArgument start = doubleArgument(m0, "m0");
    if (start.ndim != 1 || start.shape[0] != 3) {
        throwValueError("m0 must be a vector of 3 values (x, y, z), not shape %s.", shapeText(start, shape));
    }

    const auto n = static_cast<std::int32_t>(bx.shape[0]);
    // m0 may be strided, with steps counted in doubles: a stride of 3 reads elements 0, 3 and 6.
    const Magnetization initial{start.data[0], start.data[start.strides[0]], start.data[2 * start.strides[0]]};
    // Allocated before the GIL is released, since creating a Python object needs it.
    py::array_t<double> out(3);
    Magnetization result{};
    {
        // Until this block ends, only plain numbers and raw pointers may be used, no Python
        // objects.
        py::gil_scoped_release release;
        // An infinite t1 or t2 gives a rate of 0, so no relaxation.
        const RelaxRates rates{1.0 / relax1, 1.0 / relax2};
        const double dt = duration / static_cast<double>(n);
        integratePulse(n, dt, bx.data, by.data, w, rates, initial, result);
    }
    double* m = out.mutable_data();
    m[0] = result.x;
    m[1] = result.y;
    m[2] = result.z;
    return out;
}

}  // namespace sarvik_python
