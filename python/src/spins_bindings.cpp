// sarvik.spins: many spins through one pulse on the batch core. Every
// argument is checked before any work starts; the output is allocated here
// and written by the core through its strides, with the GIL released.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "array_arguments.h"
#include "calls.h"
#include "interruptible_run.h"
#include "spins_arguments.h"
#include "sarvik/integrate_spins.h"
#include "sarvik/integrate_spins_vjp.h"
#include "sarvik/window_sum.h"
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

// substeps as a number for the shared range check: an int (not a bool).
double substepsValue(py::handle value) {
    if (PyBool_Check(value.ptr())) {
        throwTypeError("substeps must be an integer, not bool.");
    }
    PyObject* index = PyNumber_Index(value.ptr());
    if (index == nullptr) {
        PyErr_Clear();
        const std::string typeName = py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
        throwTypeError("substeps must be an integer, not %s.", typeName.c_str());
    }
    int overflow = 0;
    const long long whole = PyLong_AsLongLongAndOverflow(index, &overflow);
    Py_DECREF(index);
    return overflow != 0 ? overflow * 1e300 : static_cast<double>(whole);
}

// level as text for the shared check; None leaves it to the core.
const char* levelValue(py::handle value, std::string& text) {
    if (value.is_none()) {
        return nullptr;
    }
    if (!PyUnicode_Check(value.ptr())) {
        const std::string typeName = py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
        throwTypeError("level must be a str or None, not %s.", typeName.c_str());
    }
    text = value.cast<std::string>();
    // A NUL would end the name for the core, which would then run the level
    // named before it: shown as Python writes it, it names no level.
    for (std::size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at)) {
        text.replace(at, 1, "\\x00");
    }
    return text.c_str();
}

std::string typeNameOf(py::handle value) {
    return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}

// One name of wrt (a str) added to the gradients asked for.
void addWantedName(py::handle name, sarvik::SpinCallInputs& in) {
    // Shown up to this many characters, then "…"; a NUL as Python writes it.
    constexpr std::size_t kShownCharacters = 40;
    Py_ssize_t size = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(name.ptr(), &size);
    std::string text;
    if (utf8 != nullptr) {
        text.assign(utf8, static_cast<std::size_t>(size));
    } else {  // lone surrogates: no input's name; shown as ascii() shows them
        PyErr_Clear();
        const std::string ascii = py::str(py::reinterpret_steal<py::object>(PyObject_ASCII(name.ptr())));
        text = ascii.size() >= 2 ? ascii.substr(1, ascii.size() - 2) : ascii;
    }
    std::string shown;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool starts = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;  // a character's first byte
        if (starts && characters++ == kShownCharacters) {
            shown += "\xE2\x80\xA6";  // an ellipsis
            break;
        }
        shown += text[i] == '\0' ? std::string("\\x00") : std::string(1, text[i]);
    }
    sarvik::CallError error;
    const std::size_t length = utf8 != nullptr ? text.size() : 0;
    if (!sarvik::addWantedGradient(sarvik::kPythonSpinCallNames, text.data(), length, shown.c_str(), in.wanted,
                                   error)) {
        throw py::value_error(error.message.text);
    }
}

// wrt: None (every gradient), a str (one input's name), or an iterable of
// names.
void readWanted(py::handle wrt, sarvik::SpinCallInputs& in) {
    if (wrt.is_none()) {
        return;
    }
    in.wrtGiven = true;
    in.wanted = 0;
    if (PyUnicode_Check(wrt.ptr())) {
        addWantedName(wrt, in);
        return;
    }
    PyObject* iterator = PyBytes_Check(wrt.ptr()) || PyByteArray_Check(wrt.ptr()) ? nullptr : PyObject_GetIter(wrt.ptr());
    if (iterator == nullptr) {
        PyErr_Clear();
        throwTypeError("wrt must be a sequence of input names (str), one name, or None, not %s.",
                       typeNameOf(wrt).c_str());
    }
    const py::object names = py::reinterpret_steal<py::object>(iterator);
    long long index = 0;
    for (PyObject* item = PyIter_Next(iterator); item != nullptr; item = PyIter_Next(iterator), ++index) {
        const py::object name = py::reinterpret_steal<py::object>(item);
        if (!PyUnicode_Check(item)) {
            throwTypeError("wrt[%lld] must be a str (an input's name), not %s.", index, typeNameOf(name).c_str());
        }
        addWantedName(name, in);
    }
    if (PyErr_Occurred() != nullptr) {
        throw py::error_already_set();
    }
}

// The table's inputs in the order Python takes them: the required ones,
// the cotangent (positional in spins_vjp), then the options; each is
// converted in this order, so the first that cannot be names the TypeError.
constexpr int kInputsInPythonOrder = sarvik::kSpinInputCount;
int pythonOrder(int k) {
    using sarvik::SpinInput;
    const int cotangent = sarvik::indexOf(SpinInput::Cotangent);
    if (k < sarvik::kRequiredInputCount) {
        return k;
    }
    if (k == sarvik::kRequiredInputCount) {
        return cotangent;
    }
    const int option = k - 1;
    return option >= cotangent ? option + 1 : option;
}

}  // namespace

void readSpinArguments(SpinArguments& a, const SpinInputHandles& given, py::handle timeResolved, py::handle threads,
                       py::handle level, py::handle substeps, py::handle wrt, bool keepForward) {
    sarvik::SpinCallInputs& in = a.in;
    in.keepForward = keepForward;
    for (int k = 0; k < kInputsInPythonOrder; ++k) {
        const int i = pythonOrder(k);
        const sarvik::SpinInputRow& row = sarvik::kSpinInputs[i];
        if (!row.required && given.handle[i].is_none()) {
            continue;
        }
        a.arrays[i] = callArgument(given.handle[i], row);  // nothing copied before the checks
        in.views[i] = viewOf(a.arrays[i]);
    }
    in.timeResolved = boolArgument(timeResolved, "time_resolved");
    in.threadsGiven = threadValue(threads, in.threads);
    in.level = levelValue(level, a.level);
    in.substepsGiven = true;
    in.substeps = substepsValue(substeps);
    readWanted(wrt, in);

    sarvik::SpinCallConventions conventions;
    conventions.dialect = sarvik::ShapeDialect::NumPy;
    conventions.names = &sarvik::kPythonSpinCallNames;
    conventions.maxOutputElements = static_cast<std::uint64_t>(PY_SSIZE_T_MAX) / sizeof(double);
    conventions.describe = &describeArgument;
    sarvik::CallError error;
    bool checked = sarvik::assembleSpinsCall(in, conventions, a.call, error);
    // Checked on the arguments as given; only then copied where the core
    // cannot read them, and assembled again over the copies.
    if (checked && convertCallArguments(a.arrays, in, a.call)) {
        checked = sarvik::assembleSpinsCall(in, conventions, a.call, error);
    }
    if (!checked) {
        // More than this process can hold is MemoryError, as NumPy's own
        // allocations say; every other fault is in the arguments.
        if (error.kind == sarvik::CallErrorKind::TooLarge) {
            PyErr_SetString(PyExc_MemoryError, error.message.text);
            throw py::error_already_set();
        }
        throw py::value_error(error.message.text);
    }
}

namespace {

// The arguments of a reverse call, checked as readSpinArguments does;
// returns keep_sums.
bool readVjpArguments(SpinArguments& a, const SpinInputHandles& inputs, py::handle wrt, py::handle threads,
                      py::handle level, py::handle substeps, py::handle keepSums) {
    const int cotangent = sarvik::indexOf(sarvik::SpinInput::Cotangent);
    if (inputs.handle[cotangent].is_none()) {
        throwTypeError("%s must be an array of shape (3,) or (K, 3), not None.",
                       sarvik::kSpinInputs[cotangent].pythonName);
    }
    const bool keep = boolArgument(keepSums, "keep_sums");
    readSpinArguments(a, inputs, py::bool_(false), threads, level, substeps, wrt, false);
    return keep;
}

std::ptrdiff_t doubles(py::ssize_t bytes) {
    return static_cast<std::ptrdiff_t>(bytes / static_cast<py::ssize_t>(sizeof(double)));
}

sarvik::SpinOutput finalVectorsOutput(py::array_t<double>& out) {
    sarvik::SpinOutput output;
    output.data = out.mutable_data();
    output.spinStride = doubles(out.strides(0));
    output.componentStride = doubles(out.strides(1));
    return output;
}

}  // namespace

py::array arrayShapedLike(const DoubleArgument& a, bool complex, sarvik::GradientArray& where) {
    std::vector<py::ssize_t> shape;
    for (int d = 0; d < a.ndim; ++d) {
        shape.push_back(static_cast<py::ssize_t>(a.shape[d]));
    }
    py::array out = complex ? py::array(py::array_t<std::complex<double>>(shape)) : py::array(py::array_t<double>(shape));
    where.data = static_cast<double*>(out.mutable_data());
    where.imag = complex ? where.data + 1 : nullptr;
    for (int d = 0; d < a.ndim; ++d) {
        where.strides[d] = doubles(out.strides(d));
    }
    return out;
}

py::dict gradientArrays(const SpinArguments& a, sarvik::SpinGradientArrays& arrays) {
    py::dict grads;  // keyed by the table's Python names, in its order: those the call computes
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        if (sarvik::hasGradient(a.call, i)) {
            const sarvik::SpinInputRow& row = sarvik::kSpinInputs[i];
            grads[row.pythonName] =
                arrayShapedLike(a.arrays[i], row.elements == sarvik::InputElements::Complex, arrays.arrays[i]);
        }
    }
    return grads;
}

namespace {

// The unrounded sums a part of a batch hands on, keyed like the gradients:
// int64 arrays of the gradient's shape plus a last axis of four words.
py::array rawSums(const sarvik::WindowSum* first, std::vector<py::ssize_t> shape) {
    shape.push_back(4);
    py::array_t<std::int64_t> out(shape);
    std::int64_t* words = out.mutable_data();
    for (py::ssize_t j = 0; j < out.size() / 4; ++j) {
        sarvik::windowSumToWords(first[j], words + 4 * j);
    }
    return out;
}

}  // namespace

py::array_t<double> spins(const SpinInputHandles& inputs, py::handle timeResolved, py::handle threads,
                          py::handle level, py::handle substeps, py::handle progress) {
    SpinArguments a;
    readSpinArguments(a, inputs, timeResolved, threads, level, substeps, py::none(), false);
    const sarvik::SpinsCall& call = a.call;
    const std::int64_t count = call.spins.count;
    const std::int64_t samples = call.pulse.samples;
    const bool resolved = call.timeResolved;

    py::array_t<double> out = resolved ? py::array_t<double>({static_cast<py::ssize_t>(count),
                                                              static_cast<py::ssize_t>(samples), py::ssize_t{3}})
                                       : py::array_t<double>({static_cast<py::ssize_t>(count), py::ssize_t{3}});
    sarvik::SpinOutput output;
    output.data = out.mutable_data();
    output.timeResolved = resolved;
    output.spinStride = doubles(out.strides(0));
    output.sampleStride = resolved ? doubles(out.strides(1)) : 0;
    output.componentStride = doubles(out.strides(resolved ? 2 : 1));

    sarvik::SpinRunOptions options;
    options.threads = call.threads;
    options.level = call.level;
    runSpinsInterruptibly(call.pulse, call.spins, output, options, progress);
    return out;
}

std::int64_t checkSpins(const SpinInputHandles& inputs, py::handle timeResolved, py::handle threads,
                        py::handle level, py::handle substeps) {
    SpinArguments a;
    readSpinArguments(a, inputs, timeResolved, threads, level, substeps, py::none(), false);
    return a.call.spins.count;
}

std::int64_t checkSpinsVjp(const SpinInputHandles& inputs, py::handle wrt, py::handle threads, py::handle level,
                           py::handle substeps) {
    SpinArguments a;
    readVjpArguments(a, inputs, wrt, threads, level, substeps, py::bool_(false));
    return a.call.spins.count;
}

py::tuple spinsVjp(const SpinInputHandles& inputs, py::handle wrt, py::handle threads, py::handle level,
                   py::handle substeps, py::handle progress, py::handle keepSums) {
    SpinArguments a;
    const bool keep = readVjpArguments(a, inputs, wrt, threads, level, substeps, keepSums);
    a.call.keepSums = keep;  // the sums are handed on below
    const sarvik::SpinsCall& call = a.call;

    py::array_t<double> m({static_cast<py::ssize_t>(call.spins.count), py::ssize_t{3}});
    const sarvik::SpinOutput output = finalVectorsOutput(m);
    sarvik::SpinGradientArrays arrays;
    const py::dict grads = gradientArrays(a, arrays);
    // Reserved here, where a failure is a MemoryError: the run's thread
    // then only grows them within this capacity.
    std::vector<sarvik::WindowSum> sums;
    sums.reserve(sarvik::reverseSumCount(call));
    sarvik::SpinRunOptions options;
    options.threads = call.threads;
    options.level = call.level;
    bool ran = true;
    // A forward sweep and a backward one; the sums are set up and rounded
    // into grads within the run too, between looks at its cancel flag.
    // A forward sweep and a backward one (the forward alone without gradients).
    runInterruptibly("sarvik.spins_vjp", call, options, progress,
                     [&](const sarvik::SpinRunOptions& o) {
                         ran = sarvik::runReverseCall(a.in, call, arrays, output, o, sums);
                     });
    if (!ran) {
        throw std::bad_alloc();
    }
    // With keep_sums, the sums are also handed on unrounded, for merging
    // with other parts' (sarvik.dask): those of the pulse's inputs, and of
    // each per-spin input given once for every spin.
    if (!keep) {
        return py::make_tuple(m, grads);
    }
    const sarvik::ReverseSumLayout l = sarvik::reverseSumLayout(call);
    py::dict raw;
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        const sarvik::SpinInputRow& row = sarvik::kSpinInputs[i];
        const sarvik::ArrayView& v = a.in.views[i];
        const bool summed = row.gradient == sarvik::GradientKind::Pulse || sarvik::givenOncePerCall(row, v);
        if (!sarvik::hasGradient(call, i) || !summed) {
            continue;
        }
        std::int64_t sizes[2] = {0, 0};
        const int rank = sarvik::shapeRule(row.shape).sumShape(v, call.pulse.samples, call.pulse.gradientDims,
                                                               call.pulse.channels, sizes);
        const std::vector<py::ssize_t> shape(sizes, sizes + rank);
        raw[row.pythonName] = rawSums(&sums[l.at[i]], shape);
    }
    return py::make_tuple(m, grads, raw);
}

namespace {

std::vector<sarvik::WindowSum> sumsOf(const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& a,
                                      const char* name) {
    if (a.ndim() < 1 || a.shape(a.ndim() - 1) != 4) {
        throwValueError("%s must be an int64 array whose last axis holds the four words of each sum.", name);
    }
    std::vector<sarvik::WindowSum> sums(static_cast<std::size_t>(a.size() / 4));
    for (std::size_t j = 0; j < sums.size(); ++j) {
        if (!sarvik::windowSumFromWords(a.data() + 4 * j, sums[j])) {
            throwValueError("%s holds words that are no sum's (not from spins_vjp(..., keep_sums=True)).", name);
        }
    }
    return sums;
}

}  // namespace

py::array mergeWindowSums(const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& a,
                          const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& b) {
    std::vector<sarvik::WindowSum> sums = sumsOf(a, "a");
    const std::vector<sarvik::WindowSum> more = sumsOf(b, "b");
    if (a.ndim() != b.ndim() || !std::equal(a.shape(), a.shape() + a.ndim(), b.shape())) {
        throwValueError("the two arrays of sums must have the same shape.");
    }
    for (std::size_t j = 0; j < sums.size(); ++j) {
        if (!sarvik::windowSumMerge(sums[j], more[j])) {
            throwValueError("a and b cannot be merged: sum %zu of them would hold more than a sum can (a digit "
                            "beyond 2**62; sums of fewer than 2**30 values each always merge).", j);
        }
    }
    std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim() - 1);
    return rawSums(sums.data(), shape);
}

py::array_t<double> windowSumValues(const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& a) {
    const std::vector<sarvik::WindowSum> sums = sumsOf(a, "sums");
    std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim() - 1);
    py::array_t<double> out(shape);
    double* values = out.mutable_data();
    for (std::size_t j = 0; j < sums.size(); ++j) {
        values[j] = sarvik::windowSumValue(sums[j]);
    }
    return out;
}

}  // namespace sarvik_python
