// sarvik.spins: many spins through one pulse on the batch core. Every
// argument is checked before any work starts; the output is allocated here
// and written by the core through its strides, with the GIL released.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "array_arguments.h"
#include "calls.h"
#include "interruptible_run.h"
#include "sarvik/integrate_spins.h"
#include "sarvik/spin_call.h"

namespace sarvik_python {

namespace {

// threads as a number for the shared range check; None leaves it to the core.
bool threadValue(py::handle value, double& threads) {
    if (value.is_none()) {
        return false;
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
    threads = overflow != 0 ? overflow * 1e300 : static_cast<double>(whole);
    return true;
}

}  // namespace

py::array_t<double> spins(py::handle b1x, py::handle b1y, py::handle tp, py::handle offset, py::handle t1,
                          py::handle t2, py::handle m0, py::handle b1Scale, py::handle gradient,
                          py::handle position, py::handle timeResolved, py::handle threads, py::handle progress) {
    // Every argument as float64 first (TypeError when one cannot be), then
    // the checks every front end shares, in their order (ValueError).
    const DoubleArgument bx = contiguousDoubleArgument(b1x, "b1x");
    const DoubleArgument by = contiguousDoubleArgument(b1y, "b1y");
    const DoubleArgument duration = doubleArgument(tp, "tp");
    const DoubleArgument w = doubleArgument(offset, "offset");
    const DoubleArgument relax1 = doubleArgument(t1, "t1");
    const DoubleArgument relax2 = doubleArgument(t2, "t2");
    const DoubleArgument start = doubleArgument(m0, "m0");
    DoubleArgument scale, g, p;
    sarvik::SpinCallInputs in;
    if (!b1Scale.is_none()) {
        scale = doubleArgument(b1Scale, "b1_scale");
        in.b1Scale = viewOf(scale);
    }
    if (!gradient.is_none()) {
        g = doubleArgument(gradient, "gradient");
        in.gradient = viewOf(g);
    }
    if (!position.is_none()) {
        p = doubleArgument(position, "position");
        in.position = viewOf(p);
    }
    in.timeResolved = boolArgument(timeResolved, "time_resolved");
    in.threadsGiven = threadValue(threads, in.threads);
    in.b1x = viewOf(bx);
    in.b1y = viewOf(by);
    in.tp = viewOf(duration);
    in.offset = viewOf(w);
    in.t1 = viewOf(relax1);
    in.t2 = viewOf(relax2);
    in.m0 = viewOf(start);

    sarvik::SpinCallConventions conventions;
    conventions.dialect = sarvik::ShapeDialect::NumPy;
    conventions.names = &sarvik::kPythonSpinCallNames;
    conventions.maxOutputElements = static_cast<std::uint64_t>(PY_SSIZE_T_MAX) / sizeof(double);
    conventions.describe = &describeArgument;
    sarvik::SpinsCall call;
    sarvik::CallError error;
    if (!sarvik::assembleSpinsCall(in, conventions, call, error)) {
        throw py::value_error(error.message.text);
    }
    const std::int64_t count = call.spins.count;
    const std::int64_t samples = call.pulse.samples;
    const bool resolved = call.timeResolved;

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

    const sarvik::SpinPulse& pulse = call.pulse;
    const sarvik::SpinSet& set = call.spins;
    const int threadLimit = call.threads;
    sarvik::SpinRunOptions options;
    options.threads = threadLimit;
    runSpinsInterruptibly(pulse, set, output, options, progress);
    return out;
}

}  // namespace sarvik_python
