#ifndef SARVIK_PYTHON_ARRAY_ARGUMENTS_H
#define SARVIK_PYTHON_ARRAY_ARGUMENTS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>

#include "sarvik/array_view.h"
#include "sarvik/spin_call.h"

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
    // Not yet readable by the core (another dtype, or strides that are no
    // whole doubles): data and imag point at zeros with zero strides, so
    // that its shape can be checked before it is converted.
    bool pending = false;
    bool complex = false;     // read as complex128
    bool oneColumn = false;   // a 1-D argument seen by the checks as its one column, (n,) as (n, 1)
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

// An argument of a batch call (sarvik/spin_inputs.h's row) as the checks
// see it, nothing copied: its dtype (TypeError) and dimensions (ValueError)
// checked, its values read where they are when the core can read them there
// (pending otherwise). A 1-D gradient or position is one axis: (n,) as (n, 1).
DoubleArgument callArgument(py::handle value, const sarvik::SpinInputRow& row);

// After the call's checks passed on the arguments as given: converts the
// pending ones, and the waveforms unless both can be read where they are
// through the same strides, into float64 (complex128) copies, and points
// their views at them. Refuses with MemoryError, before copying, copies
// that with the call's own memory exceed what this machine can give.
// Returns true when a view changed (the call is then assembled again).
bool convertCallArguments(DoubleArgument (&arrays)[sarvik::kSpinInputCount], sarvik::SpinCallInputs& in,
                          const sarvik::SpinsCall& call);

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
