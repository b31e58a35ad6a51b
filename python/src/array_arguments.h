#ifndef SARVIK_PYTHON_ARRAY_ARGUMENTS_H
#define SARVIK_PYTHON_ARRAY_ARGUMENTS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

#include "sarvik/array_view.h"

// Turning Python arguments into float64 data the core can read. Every
// argument is converted at most once; a float64 array in native byte order
// whose strides are whole doubles is read where it is, through its strides.

namespace sarvik_python {

namespace py = pybind11;

// An argument as float64 data with its shape and strides counted in doubles.
// `array` keeps the data alive for the whole call.
struct DoubleArgument {
    py::array array;
    const double* data = nullptr;
    int ndim = 0;
    std::int64_t shape[2] = {1, 1};
    std::ptrdiff_t strides[2] = {0, 0};
    const double* imag = nullptr;  // a complex128 argument's imaginary parts (data + 1), at the same strides
};

[[noreturn]] void throwValueError(const char* format, ...);
[[noreturn]] void throwTypeError(const char* format, ...);

// Any array-like of at most two dimensions whose values convert to float64
// without loss (NumPy's "safe" casting: no complex, strings or objects).
// Raises TypeError or ValueError naming the argument otherwise.
DoubleArgument doubleArgument(py::handle value, const char* name);

// The same, but C-contiguous (copied once when the input is not), for the
// pulse's waveforms, which the core reads through one layout for both.
DoubleArgument contiguousDoubleArgument(py::handle value, const char* name);

// Any array-like of at most two dimensions whose values convert to
// complex128 without loss (real ones too), read as complex128 data: its
// real parts at `data`, imaginary parts at `imag`, strides in doubles.
DoubleArgument complexArgument(py::handle value, const char* name);

// A 0-d argument's value; ValueError "NAME must be a scalar ..." otherwise.
double scalarArgument(py::handle value, const char* name);

// "(3, 4)"-style text of an argument's shape, for messages.
const char* shapeText(const DoubleArgument& a, char (&buffer)[64]);

// The argument as the shared checks of a call see it.
sarvik::ArrayView viewOf(const DoubleArgument& a);

// What a view's source (a DoubleArgument) is, for a message: "a scalar",
// "an array of shape (3, 4)".
void describeArgument(const void* source, char* buffer, std::size_t size);

// time_resolved: True or False (Python or NumPy booleans only).
bool boolArgument(py::handle value, const char* name);

}  // namespace sarvik_python

#endif
