/*
 * Converts Python arguments into strided doubles for the core. A value is first turned into a
 * NumPy array, then checked for type and number of dimensions, and copied only if its memory
 * cannot be read as it lies; describe then records pointer, shape and strides. The DoubleArgument
 * holds the reference that keeps the data alive, and the views made from it point back to it, so
 * it must outlive them. Refusals are raised as TypeError or ValueError with the argument's name.
 */
#include "array_arguments.h"

#include <complex>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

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

// Whether the core may read the array where it is: float64 in this
// machine's byte order, aligned, every stride a whole number of doubles.
bool readableInPlace(const py::array& a) {
    // A float64 array in the other byte order has a different dtype, so it fails here and gets
    // copied.
    if (!a.dtype().equal(py::dtype::of<double>())) {
        return false;
    }
    if (reinterpret_cast<std::uintptr_t>(a.data()) % alignof(double) != 0) {
        return false;
    }
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        // NumPy strides are in bytes. A stride of 24 is 3 doubles and -8 is -1, but 12, possible
        // for a field of a packed record, cannot be counted in doubles.
        if (a.strides(d) % static_cast<py::ssize_t>(sizeof(double)) != 0) {
            return false;
        }
    }
    return true;
}

// A C-contiguous float64 copy with the same shape (ascontiguousarray would
// turn a 0-d scalar into shape (1,)).
py::array toContiguousDouble(const py::array& a) {
    return a.attr("astype")(py::dtype::of<double>(), py::arg("order") = "C");
}

// Needs at most two dimensions, as shape and strides have room for two; callers check this first.
// For a scalar the defaults remain: extents 1 and strides 0.
DoubleArgument describe(py::array a) {
    DoubleArgument out;
    out.ndim = static_cast<int>(a.ndim());
    for (int d = 0; d < out.ndim; ++d) {
        out.shape[d] = static_cast<std::int64_t>(a.shape(d));
        // The size is made signed before dividing: -8 / 8 gives -1 for a reversed array, where
        // unsigned arithmetic would give a huge positive stride.
        out.strides[d] = static_cast<std::ptrdiff_t>(a.strides(d) / static_cast<py::ssize_t>(sizeof(double)));
    }
    // Taken before the move below empties a. The address stays valid, since moving a py::array
    // hands over the reference and leaves the data in place.
    out.data = static_cast<const double*>(a.data());
    out.array = std::move(a);
    return out;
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

DoubleArgument doubleArgument(py::handle value, const char* name) {
    py::array a = numericArray(value, name);
    const py::dtype type = a.dtype();
    // The "safe" rule judges the type, not the values: float32 and the integers up to 64 bits
    // pass, complex128 and object do not.
    if (!numpy().attr("can_cast")(type, py::dtype::of<double>(), py::arg("casting") = "safe").cast<bool>()) {
        const std::string typeName = text(type);
        throwTypeError("%s must hold real numbers that convert to float64 without loss, not %s.", name,
                       typeName.c_str());
    }
    if (a.ndim() > 2) {
        throwValueError("%s must have at most 2 dimensions, it has %d.", name, static_cast<int>(a.ndim()));
    }
    if (!readableInPlace(a)) {
        a = toContiguousDouble(a);
    }
    return describe(std::move(a));
}

DoubleArgument contiguousDoubleArgument(py::handle value, const char* name) {
    DoubleArgument a = doubleArgument(value, name);
    // Tests for row-major order. Shape (4, 2) needs strides (2, 1), so a column-major array with
    // strides (1, 4) is copied. A dimension shorter than 2 is never stepped along, so its stride
    // does not matter.
    const bool contiguous = a.ndim == 0 || (a.ndim == 1 && (a.shape[0] < 2 || a.strides[0] == 1)) ||
                            (a.ndim == 2 && (a.shape[1] < 2 || a.strides[1] == 1) &&
                             (a.shape[0] < 2 || a.strides[0] == a.shape[1]));
    return contiguous ? a : describe(toContiguousDouble(a.array));
}

DoubleArgument complexArgument(py::handle value, const char* name) {
    py::array a = numericArray(value, name);
    const py::dtype complex128 = py::dtype::of<std::complex<double>>();
    if (!numpy().attr("can_cast")(a.dtype(), complex128, py::arg("casting") = "safe").cast<bool>()) {
        const std::string typeName = text(a.dtype());
        throwTypeError("%s must hold numbers that convert to complex128 without loss, not %s.", name,
                       typeName.c_str());
    }
    if (a.ndim() > 2) {
        throwValueError("%s must have at most 2 dimensions, it has %d.", name, static_cast<int>(a.ndim()));
    }
    // Alignment to a double is enough, because the values are read as separate real and imaginary
    // doubles.
    bool inPlace = a.dtype().equal(complex128) && reinterpret_cast<std::uintptr_t>(a.data()) % alignof(double) == 0;
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        inPlace = inPlace && a.strides(d) % static_cast<py::ssize_t>(sizeof(double)) == 0;
    }
    if (!inPlace) {
        // Real input comes through here as well, since its dtype differs, and gets imaginary parts
        // of zero.
        a = a.attr("astype")(complex128, py::arg("order") = "C");
    }
    DoubleArgument out = describe(std::move(a));
    // A complex128 element is its real part followed by its imaginary part. Packed elements of 16
    // bytes have a stride of 2 doubles, so both pointers step over each other's values.
    out.imag = out.data + 1;
    return out;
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
    // Starts at 1 so that a scalar counts as one element; shape (3, 4) gives 12 and an extent of 0
    // gives 0.
    v.elements = 1;
    for (int d = 0; d < a.ndim; ++d) {
        v.shape[d] = a.shape[d];
        v.strides[d] = a.strides[d];
        v.elements *= a.shape[d];
    }
    // Keeps the address of a for describeArgument, so a must neither move nor be destroyed while
    // the view is in use.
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
