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

enum class ArrayClass { Double, Single, Int8, Int32, UInt64, Logical, Char, Cell, Struct, FunctionHandle, UInt8 };

struct ArraySpec {
    ArrayClass cls = ArrayClass::Double;
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::vector<double> real;  // column-major values, rows*cols of them
    std::vector<double> imag;  // empty for a real array
    bool sparse = false;
    // Declares rows x cols without holding any data (real and imag stay
    // empty), so that huge arrays can be described; reading the data of
    // such an array raises HostMisuse.
    bool shapeOnly = false;
    // Dimensions after the second, for N-D arrays: the data then holds
    // rows*cols*(their product) values. Trailing ones are dropped, as a
    // real host drops them.
    std::vector<std::size_t> higher;
};

// Raised by mexErrMsgTxt and mexErrMsgIdAndTxt: the host ends the MEX call
// there. `identifier` is empty for mexErrMsgTxt.
struct MexError : std::runtime_error {
    explicit MexError(const std::string& message, const std::string& id = std::string())
        : std::runtime_error(message), identifier(id) {}
    std::string identifier;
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
// A double column of `rows` rows described without storage: the module may
// ask for its size, and any read of its data raises HostMisuse. Stands for
// arrays too large to make (columns of 2^31 rows and more).
mxArray* makeShapeOnlyColumn(std::size_t rows);
// A 1 x n char row (0 x 0 when empty), like 'Threads' in MATLAB.
mxArray* makeText(const std::string& chars);

// A rows x cols cell array holding `elements` (column-major, rows*cols of
// them; arrays made here), like {'B1X', 'Tp'} in MATLAB.
mxArray* makeCell(std::size_t rows, std::size_t cols, const std::vector<mxArray*>& elements);

// Everything mexPrintf wrote since the last call.
std::string takePrinted();

// Frees all arrays, including outputs the module created.
void releaseArrays();

// Makes the host refuse (return NULL from mxCreate*) any new array of more
// than maxElements elements, as a host out of memory does; kNoLimit lifts it.
constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);
void setCreateLimit(std::size_t maxElements);

// Back to a fresh host: no arrays, nothing printed, no limit.
inline void reset() {
    releaseArrays();
    takePrinted();
    setCreateLimit(kNoLimit);
}

// Shape and class of an array, for checking the module's output.
ArrayClass classOf(const mxArray* a);

// A struct the module created: its field names in order, and the value of
// a field of its first (or index-th) element (nullptr when the module set
// none).
std::vector<std::string> fieldNamesOf(const mxArray* a);
const mxArray* fieldOf(const mxArray* a, const std::string& name, std::size_t index = 0);

// The values of a numeric array the module created (double or uint8), as
// doubles, column-major; the imaginary parts of a complex one.
std::vector<double> valuesOf(const mxArray* a);
std::vector<double> imaginaryOf(const mxArray* a);

}  // namespace standin

#endif
