// sarvik.spins: many spins through one pulse on the batch core. Every
// argument is checked before any work starts; the output is allocated here
// and written by the core through its strides, with the GIL released.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "array_arguments.h"
#include "calls.h"
#include "sarvik/integrate_spins.h"
#include "sarvik/spin_arguments.h"

namespace sarvik_python {

namespace {

// A per-spin value: a scalar or a 1-D array with one value per spin.
DoubleArgument perSpinValue(py::handle value, const char* name) {
    DoubleArgument a = doubleArgument(value, name);
    if (a.ndim > 1) {
        char shape[64];
        throwValueError("%s must be a scalar or a 1-D array of one value per spin, not shape %s.", name,
                        shapeText(a, shape));
    }
    return a;
}

std::int64_t spinCount(const DoubleArgument& a) { return a.ndim == 1 ? a.shape[0] : 1; }

int threadCount(py::handle value) {
    if (value.is_none()) {
        return sarvik::defaultThreadCount();
    }
    if (PyBool_Check(value.ptr())) {
        throwTypeError("threads must be an integer or None, not bool.");
    }
    PyObject* index = PyNumber_Index(value.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        const std::string typeName = py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
        throwTypeError("threads must be an integer or None, not %s.", typeName.c_str());
    }
    int overflow = 0;
    const long long whole = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    // Beyond long long the count is out of range either way.
    const double asDouble = overflow != 0 ? overflow * 1e300 : static_cast<double>(whole);
    int threads = 1;
    sarvik::ArgumentError error;
    if (!sarvik::checkThreadCount(asDouble, "threads", threads, error)) {
        throw py::value_error(error.text);
    }
    return threads;
}

}  // namespace

py::array_t<double> spins(py::handle b1x, py::handle b1y, py::handle tp, py::handle offset, py::handle t1,
                          py::handle t2, py::handle m0, py::handle b1Scale, py::handle gradient,
                          py::handle position, py::handle timeResolved, py::handle threads) {
    char shape[64];
    const DoubleArgument bx = contiguousDoubleArgument(b1x, "b1x");
    if (bx.ndim != 1 || bx.shape[0] < 1) {
        throwValueError("b1x must be a 1-D array of N >= 1 samples, not shape %s.", shapeText(bx, shape));
    }
    const std::int64_t samples = bx.shape[0];
    const DoubleArgument by = contiguousDoubleArgument(b1y, "b1y");
    if (by.ndim != 1 || by.shape[0] != samples) {
        throwValueError("b1y must be a 1-D array of the same length as b1x (%lld), not shape %s.",
                        static_cast<long long>(samples), shapeText(by, shape));
    }
    const double duration = scalarArgument(tp, "tp");
    const DoubleArgument w = perSpinValue(offset, "offset");
    const DoubleArgument relax1 = perSpinValue(t1, "t1");
    const DoubleArgument relax2 = perSpinValue(t2, "t2");
    const DoubleArgument start = doubleArgument(m0, "m0");
    const bool startPerSpin = start.ndim == 2;
    if ((start.ndim == 1 && start.shape[0] != 3) || (startPerSpin && start.shape[1] != 3) || start.ndim == 0) {
        throwValueError("m0 must have shape (3,) or (K, 3), not %s.", shapeText(start, shape));
    }

    const bool hasScale = !b1Scale.is_none();
    DoubleArgument scale;
    if (hasScale) {
        scale = perSpinValue(b1Scale, "b1_scale");
    }
    const bool hasGradient = !gradient.is_none();
    const bool hasPosition = !position.is_none();
    if (hasGradient != hasPosition) {
        throwValueError("gradient and position must be given together.");
    }
    DoubleArgument g;
    DoubleArgument p;
    if (hasGradient) {
        g = doubleArgument(gradient, "gradient");
        if (g.ndim != 2) {
            throwValueError("gradient must be a 2-D array of shape (N, D), not %s.", shapeText(g, shape));
        }
        p = doubleArgument(position, "position");
        if (p.ndim != 2) {
            throwValueError("position must be a 2-D array of shape (K, D), not %s.", shapeText(p, shape));
        }
        sarvik::ArgumentError error;
        if (!sarvik::checkGradientShape(samples, g.shape[0], g.shape[1], p.shape[1], "gradient", "position",
                                        error)) {
            throw py::value_error(error.text);
        }
    }
    const bool resolved = boolArgument(timeResolved, "time_resolved");
    const int threadLimit = threadCount(threads);

    sarvik::SpinCountSource sources[6] = {{"offset", spinCount(w)},
                                          {"t1", spinCount(relax1)},
                                          {"t2", spinCount(relax2)},
                                          {"m0", startPerSpin ? start.shape[0] : 1}};
    std::size_t sourceCount = 4;
    if (hasScale) {
        sources[sourceCount++] = {"b1_scale", spinCount(scale)};
    }
    if (hasGradient) {
        sources[sourceCount++] = {"position", p.shape[0]};
    }
    sarvik::ArgumentError error;
    std::int64_t count = 0;
    if (!sarvik::resolveSpinCount(sources, sourceCount, count, error)) {
        throw py::value_error(error.text);
    }
    std::uint64_t elements = 0;
    const auto maxElements = static_cast<std::uint64_t>(PY_SSIZE_T_MAX) / sizeof(double);
    if (!sarvik::outputElementCount(samples, count, resolved, maxElements, elements, error)) {
        throw py::value_error(error.text);
    }

    py::array_t<double> out = resolved ? py::array_t<double>({static_cast<py::ssize_t>(count),
                                                              static_cast<py::ssize_t>(samples), py::ssize_t{3}})
                                       : py::array_t<double>({static_cast<py::ssize_t>(count), py::ssize_t{3}});
    const auto doubles = [](py::ssize_t bytes) {
        return static_cast<std::ptrdiff_t>(bytes / static_cast<py::ssize_t>(sizeof(double)));
    };
    sarvik::SpinOutput output;
    output.data = out.mutable_data();
    output.timeResolved = resolved;
    output.spinStride = doubles(out.strides(0));
    output.sampleStride = resolved ? doubles(out.strides(1)) : 0;
    output.componentStride = doubles(out.strides(resolved ? 2 : 1));

    sarvik::SpinPulse pulse;
    pulse.samples = samples;
    pulse.duration = duration;
    pulse.bx = bx.data;
    pulse.by = by.data;
    if (hasGradient) {
        pulse.gradientDims = static_cast<int>(g.shape[1]);
        pulse.gradient = sarvik::DoubleTable{g.data, g.strides[0], g.strides[1]};
    }
    sarvik::SpinSet set;
    set.count = count;
    set.offset = perSpinColumn(w);
    set.t1 = perSpinColumn(relax1);
    set.t2 = perSpinColumn(relax2);
    set.initial = perSpinRows(start);
    if (hasScale) {
        set.b1Scale = perSpinColumn(scale);
    }
    if (hasGradient) {
        set.position = perSpinRows(p);
    }
    sarvik::SpinRunOptions options;
    options.threads = threadLimit;
    {
        py::gil_scoped_release release;
        sarvik::integrateSpins(pulse, set, output, options);
    }
    return out;
}

}  // namespace sarvik_python
