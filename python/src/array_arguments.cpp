#include "array_arguments.h"

#include <complex>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sarvik/machine_memory.h"

namespace sarvik_python {

namespace {

// vsnprintf cuts the text at 511 characters and ends it with a null, so a long NumPy message is
// shortened and cannot overrun the buffer.
std::string format(const char* fmt, std::va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    return text;
}

py::module_ numpy() { return py::module_::import("numpy"); }

// str(object) as text.
std::string text(py::handle object) { return py::str(object).cast<std::string>(); }

// np.asarray(value), with a conversion failure (ragged lists, objects
// without a numeric value) reported against the argument's name.
py::array asArray(py::handle value, const char* name) {
    // An existing array, subclasses included, is taken as it is with one more reference and no
    // copy.
    if (py::isinstance<py::array>(value)) {
        return py::reinterpret_borrow<py::array>(value);
    }
    try {
        return numpy().attr("asarray")(value);
    } catch (py::error_already_set& e) {
        // Only these two kinds are reworded, each keeping its type. Others, such as MemoryError,
        // go on to the caller unchanged.
        if (e.matches(PyExc_ValueError) || e.matches(PyExc_TypeError)) {
            const std::string why = text(e.value());
            if (e.matches(PyExc_TypeError)) {
                throwTypeError("%s cannot be read as an array of numbers: %s", name, why.c_str());
            }
            throwValueError("%s cannot be read as an array of numbers: %s", name, why.c_str());
        }
        throw;
    }
}

// Whether the core may read the array where it is, as `want` (float64 or
// complex128): of that dtype in this machine's byte order, aligned, every
// stride a whole number of doubles.
bool readableInPlace(const py::array& a, const py::dtype& want) {
    if (!a.dtype().equal(want)) {
        return false;
    }
    if (reinterpret_cast<std::uintptr_t>(a.data()) % alignof(double) != 0) {
        return false;
    }
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        if (a.strides(d) % static_cast<py::ssize_t>(sizeof(double)) != 0) {
            return false;
        }
    }
    return true;
}

py::dtype elementType(bool complex) {
    return complex ? py::dtype::of<std::complex<double>>() : py::dtype::of<double>();
}

// What a pending argument's view reads until it is converted: zeros, at
// zero strides.
const double kPendingZeros[2] = {0.0, 0.0};

// The array as the core reads it: its shape, its strides in doubles, its
// values where they are, or (pending) zeros until it is converted.
DoubleArgument describe(py::array a, bool complex) {
    DoubleArgument out;
    out.ndim = static_cast<int>(a.ndim());
    out.complex = complex;
    out.pending = !readableInPlace(a, elementType(complex));
    for (int d = 0; d < out.ndim; ++d) {
        out.shape[d] = static_cast<std::int64_t>(a.shape(d));
        out.strides[d] = out.pending ? 0
                                     : static_cast<std::ptrdiff_t>(a.strides(d) / static_cast<py::ssize_t>(sizeof(double)));
    }
    out.data = out.pending ? kPendingZeros : static_cast<const double*>(a.data());
    out.imag = complex ? out.data + 1 : nullptr;
    out.array = std::move(a);
    return out;
}

// A C-contiguous copy of the argument's values as float64 (complex128),
// with the same shape (ascontiguousarray would turn a 0-d scalar into shape
// (1,)).
void convert(DoubleArgument& a) {
    const bool oneColumn = a.oneColumn;
    a = describe(a.array.attr("astype")(elementType(a.complex), py::arg("order") = "C"), a.complex);
    a.oneColumn = oneColumn;
}

// Whether the core reads the argument where it is in C order.
bool cContiguous(const DoubleArgument& a) {
    if (a.pending) {
        return false;
    }
    const std::ptrdiff_t unit = a.complex ? 2 : 1;
    return a.ndim == 0 || (a.ndim == 1 && (a.shape[0] < 2 || a.strides[0] == unit)) ||
           (a.ndim == 2 && (a.shape[1] < 2 || a.strides[1] == unit) &&
            (a.shape[0] < 2 || a.strides[0] == a.shape[1] * unit));
}

}  // namespace

void throwValueError(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    std::string text = format(fmt, args);
    va_end(args);
    throw py::value_error(text);
}

void throwTypeError(const char* fmt, ...) {
    std::va_list args;
    va_start(args, fmt);
    std::string text = format(fmt, args);
    va_end(args);
    throw py::type_error(text);
}

namespace {

// An argument as a NumPy array, refused when None or masked (the
// conversion would drop the mask and compute the masked values as data).
py::array numericArray(py::handle value, const char* name) {
    if (value.is_none()) {
        throwTypeError("%s must be a number or an array of numbers, not None.", name);
    }
    // Must precede asArray, which would let a MaskedArray through as the ndarray subclass it is.
    if (py::isinstance<py::array>(value) && py::isinstance(value, numpy().attr("ma").attr("MaskedArray"))) {
        throwTypeError("%s must not be a masked array (its mask would be ignored): fill it (.filled()) or keep "
                       "only its unmasked values.",
                       name);
    }
    return asArray(value, name);
}

}  // namespace

namespace {

// The argument as a NumPy array whose values convert to float64 (complex128)
// without loss, of at most two dimensions; nothing converted yet.
py::array checkedArray(py::handle value, const char* name, bool complex) {
    py::array a = numericArray(value, name);
    const py::dtype type = a.dtype();
    if (!numpy().attr("can_cast")(type, elementType(complex), py::arg("casting") = "safe").cast<bool>()) {
        const std::string typeName = text(type);
        if (complex) {
            throwTypeError("%s must hold numbers that convert to complex128 without loss, not %s.", name,
                           typeName.c_str());
        }
        throwTypeError("%s must hold real numbers that convert to float64 without loss, not %s.", name,
                       typeName.c_str());
    }
    if (a.ndim() > 2) {
        throwValueError("%s must have at most 2 dimensions, it has %d.", name, static_cast<int>(a.ndim()));
    }
    return a;
}

DoubleArgument readArgument(py::handle value, const char* name, bool complex) {
    DoubleArgument a = describe(checkedArray(value, name, complex), complex);
    if (a.pending) {
        convert(a);
    }
    return a;
}

}  // namespace

DoubleArgument doubleArgument(py::handle value, const char* name) { return readArgument(value, name, false); }

DoubleArgument contiguousDoubleArgument(py::handle value, const char* name) {
    DoubleArgument a = doubleArgument(value, name);
    if (!cContiguous(a)) {
        convert(a);
    }
    return a;
}

DoubleArgument complexArgument(py::handle value, const char* name) { return readArgument(value, name, true); }

DoubleArgument callArgument(py::handle value, const sarvik::SpinInputRow& row) {
    const bool complex = row.elements == sarvik::InputElements::Complex;
    DoubleArgument a = describe(checkedArray(value, row.pythonName, complex), complex);
    a.oneColumn = a.ndim == 1 && sarvik::shapeRule(row.shape).oneColumnVector;
    return a;
}

namespace {

// Whether the core can read both waveforms where they are through b1x's
// strides (it reads b1y through them too).
bool sameLayout(const DoubleArgument& x, const DoubleArgument& y) {
    if (x.pending || y.pending) {
        return false;
    }
    const bool samples = x.shape[0] < 2 || x.strides[0] == y.strides[0];
    const bool channels = x.ndim < 2 || x.shape[1] < 2 || (y.ndim == 2 && x.strides[1] == y.strides[1]);
    return samples && channels;
}

// Below this the copies are not weighed against the machine (as the call
// assembly does not weigh small calls).
constexpr std::uint64_t kSmallCopyBytes = std::uint64_t{16} << 20;

// "24.0 GB", "512.0 MB", "12.5 kB" (decimal units, as the call's own
// memory check writes them).
std::string bytesText(double bytes) {
    char text[32];
    if (bytes >= 1e9) {
        std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    } else if (bytes >= 1e6) {
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
    }
    return text;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

bool convertCallArguments(DoubleArgument (&arrays)[sarvik::kSpinInputCount], sarvik::SpinCallInputs& in,
                          const sarvik::SpinsCall& call) {
    bool copy[sarvik::kSpinInputCount] = {};
    for (int i = 0; i < sarvik::kSpinInputCount; ++i) {
        copy[i] = in.views[i].given && arrays[i].pending;
    }
    const int x = sarvik::indexOf(sarvik::SpinInput::B1X);
    const int y = sarvik::indexOf(sarvik::SpinInput::B1Y);
    if (!sameLayout(arrays[x], arrays[y])) {
        copy[x] = !cContiguous(arrays[x]);
        copy[y] = !cContiguous(arrays[y]);
    }
    std::uint64_t sizes[sarvik::kSpinInputCount] = {};
    std::uint64_t bytes = 0;
    bool any = false;
    for (int i = 0; i < sarvik::kSpinInputCount; ++i) {
        if (copy[i]) {
            const std::uint64_t size = arrays[i].complex ? 16 : 8;
            const auto elements = static_cast<std::uint64_t>(in.views[i].elements);
            sizes[i] = elements > UINT64_MAX / size ? UINT64_MAX : elements * size;
            bytes = saturatingAdd(bytes, sizes[i]);
            any = true;
        }
    }
    if (!any) {
        return false;
    }
    if (bytes > kSmallCopyBytes) {
        std::string names;  // those whose copies weigh
        for (int i = 0; i < sarvik::kSpinInputCount; ++i) {
            if (copy[i] && sizes[i] >= bytes / 16) {
                names += (names.empty() ? "" : ", ") + std::string(sarvik::kSpinInputs[i].pythonName);
            }
        }
        const std::uint64_t need = saturatingAdd(bytes, sarvik::spinsCallBytes(in, call));
        const std::uint64_t limit = sarvik::machineMemoryBytes();
        if (limit != 0 && need > limit) {
            const std::string message = "This call needs " + bytesText(static_cast<double>(need)) +
                                        " (a C-contiguous float64 or complex128 copy of " + names +
                                        ", which the call cannot read where they are, and its outputs) but this "
                                        "machine can give " + bytesText(static_cast<double>(limit)) + ".";
            PyErr_SetString(PyExc_MemoryError, message.c_str());
            throw py::error_already_set();
        }
    }
    for (int i = 0; i < sarvik::kSpinInputCount; ++i) {
        if (copy[i]) {
            convert(arrays[i]);
            in.views[i] = viewOf(arrays[i]);
        }
    }
    return true;
}

double scalarArgument(py::handle value, const char* name) {
    const DoubleArgument a = doubleArgument(value, name);
    // Shape (1,) is refused too, although it holds one value. Past this test there is exactly one
    // element to read.
    if (a.ndim != 0) {
        char shape[64];
        throwValueError("%s must be a scalar, not an array of shape %s.", name, shapeText(a, shape));
    }
    return *a.data;
}

// The returned pointer is the caller's buffer, valid only as long as that is. Two 64-bit extents
// with their punctuation fit in 64 characters.
const char* shapeText(const DoubleArgument& a, char (&buffer)[64]) {
    if (a.ndim == 0) {
        std::snprintf(buffer, sizeof buffer, "()");
    } else if (a.ndim == 1) {
        std::snprintf(buffer, sizeof buffer, "(%lld,)", static_cast<long long>(a.shape[0]));
    } else {
        std::snprintf(buffer, sizeof buffer, "(%lld, %lld)", static_cast<long long>(a.shape[0]),
                      static_cast<long long>(a.shape[1]));
    }
    return buffer;
}

sarvik::ArrayView viewOf(const DoubleArgument& a) {
    sarvik::ArrayView v;
    v.given = true;
    v.data = a.data;
    v.realDouble = a.imag == nullptr;
    v.complexDouble = a.imag != nullptr;
    v.imag = a.imag;
    v.ndim = a.ndim;
    v.elements = 1;
    for (int d = 0; d < a.ndim; ++d) {
        v.shape[d] = a.shape[d];
        v.strides[d] = a.strides[d];
        v.elements *= a.shape[d];
    }
    if (a.oneColumn) {  // (n,) as (n, 1); its one column's stride is never used
        v.ndim = 2;
        v.shape[1] = 1;
        v.strides[1] = 0;
    }
    v.source = &a;
    return v;
}

// The source must be the pointer viewOf stored, as the cast from void cannot be checked.
void describeArgument(const void* source, char* buffer, std::size_t size) {
    const auto& a = *static_cast<const DoubleArgument*>(source);
    if (a.ndim == 0) {
        std::snprintf(buffer, size, "a scalar");
        return;
    }
    char shape[64];
    std::snprintf(buffer, size, "an array of shape %s", shapeText(a, shape));
}

bool boolArgument(py::handle value, const char* name) {
    if (PyBool_Check(value.ptr())) {
        return value.ptr() == Py_True;
    }
    // NumPy's boolean is not a subclass of Python's bool and needs its own test. The integers 0
    // and 1 match neither and are refused.
    if (py::isinstance(value, numpy().attr("bool_"))) {
        return value.cast<bool>();
    }
    const std::string typeName = text(py::type::handle_of(value).attr("__name__"));
    throwTypeError("%s must be True or False, not %s.", name, typeName.c_str());
}

}  // namespace sarvik_python
