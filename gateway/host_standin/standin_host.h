#ifndef SARVIK_STANDIN_HOST_H
#define SARVIK_STANDIN_HOST_H

// Test-side control of the stand-in MEX host: build input arrays, read what
// the module printed, and catch the errors it raised.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "mex.h"

namespace standin {

enum class ArrayClass { Double, Single, Int8, Int32, UInt64, Logical, Char, Cell, Struct, FunctionHandle };

struct ArraySpec {
    ArrayClass cls = ArrayClass::Double;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<double> real;  // column-major values, rows*cols of them
    std::vector<double> imag;  // empty for a real array
    bool sparse = false;
};

// Raised by mexErrMsgTxt: the host ends the MEX call there.
struct MexError : std::runtime_error {
    explicit MexError(const std::string& message) : std::runtime_error(message) {}
};

// Raised when the module asks the host for something a real host would not
// give it (data of a non-double or sparse array, the value of a cell...).
struct HostMisuse : std::logic_error {
    explicit HostMisuse(const std::string& what) : std::logic_error(what) {}
};

// The array lives until reset().
mxArray* makeArray(const ArraySpec& spec);
mxArray* makeDouble(std::size_t rows, std::size_t cols, const std::vector<double>& values);
mxArray* makeScalar(double value, ArrayClass cls = ArrayClass::Double);

// Everything mexPrintf wrote since the last call.
std::string takePrinted();

// Frees all arrays, including outputs the module created.
void releaseArrays();

// Back to a fresh host: no arrays, nothing printed.
inline void reset() {
    releaseArrays();
    takePrinted();
}

// Shape and class of an array, for checking the module's output.
ArrayClass classOf(const mxArray* a);

}  // namespace standin

#endif
