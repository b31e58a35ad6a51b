// The stand-in matrix library: arrays are plain records with exact-size
// storage, and requests a real host would refuse raise HostMisuse.
#include "standin_host.h"

#include <memory>

// Builds, owns and answers questions about the arrays that pass between a test and the module. The
// makers and mxCreateDoubleMatrix_700 fill an ArraySpec and go through makeArray, which checks it
// and appends a record to one process-wide list. The mx functions then read that record through
// the raw pointer handed out. Such a pointer stays good until releaseArrays empties the list.
struct mxArray_tag {
    standin::ArraySpec spec;
};

namespace standin {
namespace {

// Each record sits behind its own unique_ptr, so pointers already handed out survive the vector
// moving its elements when it outgrows its reserve.
std::vector<std::unique_ptr<mxArray>>& arrays() {
    // Room for a call's worth of arrays up front, so that creating one costs
    // the same allocations every time (the allocation count relies on it).
    static std::vector<std::unique_ptr<mxArray>> all = [] {
        std::vector<std::unique_ptr<mxArray>> v;
        v.reserve(64);
        return v;
    }();
    return all;
}

bool isNumericClass(ArrayClass c) {
    return c == ArrayClass::Double || c == ArrayClass::Single || c == ArrayClass::Int8 || c == ArrayClass::Int32 ||
           c == ArrayClass::UInt64;
}

}  // namespace

mxArray* makeArray(const ArraySpec& spec) {
    // A 2x3 spec needs 6 real values and either 0 or 6 imaginary ones. A mismatch throws before
    // the list changes, and as invalid_argument, so a handler for HostMisuse does not take it.
    if (spec.real.size() != spec.rows * spec.cols || (!spec.imag.empty() && spec.imag.size() != spec.real.size())) {
        throw std::invalid_argument("stand-in array: data size differs from its shape");
    }
    arrays().push_back(std::make_unique<mxArray>(mxArray{spec}));
    // Exact-size storage so that reading past the data trips AddressSanitizer.
    arrays().back()->spec.real.shrink_to_fit();
    return arrays().back().get();
}

mxArray* makeDouble(std::size_t rows, std::size_t cols, const std::vector<double>& values) {
    ArraySpec spec;
    spec.rows = rows;
    spec.cols = cols;
    spec.real = values;
    return makeArray(spec);
}

mxArray* makeScalar(double value, ArrayClass cls) {
    ArraySpec spec;
    spec.cls = cls;
    spec.rows = 1;
    spec.cols = 1;
    spec.real = {value};
    return makeArray(spec);
}

// clear() keeps the vector's capacity, so the room reserved on first use serves later calls too.
void releaseArrays() { arrays().clear(); }

ArrayClass classOf(const mxArray* a) { return a->spec.cls; }

}  // namespace standin

using standin::ArrayClass;

extern "C" {

bool mxIsComplex(const mxArray* pm) { return !pm->spec.imag.empty(); }
bool mxIsDouble(const mxArray* pm) { return pm->spec.cls == ArrayClass::Double; }
bool mxIsNumeric(const mxArray* pm) { return standin::isNumericClass(pm->spec.cls); }
bool mxIsLogical(const mxArray* pm) { return pm->spec.cls == ArrayClass::Logical; }
bool mxIsChar(const mxArray* pm) { return pm->spec.cls == ArrayClass::Char; }
bool mxIsSparse(const mxArray* pm) { return pm->spec.sparse; }
size_t mxGetM(const mxArray* pm) { return pm->spec.rows; }
size_t mxGetN(const mxArray* pm) { return pm->spec.cols; }

double mxGetScalar(const mxArray* pm) {
    const ArrayClass c = pm->spec.cls;
    if (c == ArrayClass::Cell || c == ArrayClass::Struct || c == ArrayClass::FunctionHandle) {
        throw standin::HostMisuse("mxGetScalar on an array without a numeric value");
    }
    if (pm->spec.real.empty()) {
        throw standin::HostMisuse("mxGetScalar on an empty array");
    }
    // Sparse specs still hold all rows*cols values, zeros included, so the first nonzero is
    // searched for: {0, 0, 5} gives 5 here, but 0 as a full array.
    if (pm->spec.sparse) {
        for (double v : pm->spec.real) {
            if (v != 0.0) {
                return v;
            }
        }
        return 0.0;
    }
    return pm->spec.real[0];
}

double* mxGetPr(const mxArray* pm) {
    if (pm->spec.cls != ArrayClass::Double || pm->spec.sparse) {
        throw standin::HostMisuse("mxGetPr on an array that is not a full double array");
    }
    return pm->spec.real.empty() ? nullptr : const_cast<double*>(pm->spec.real.data());
}

mxArray* mxCreateDoubleMatrix_700(int m, int n, mxComplexity flag) {
    // Must precede the casts below, which would turn -1 into a huge size_t.
    if (m < 0 || n < 0) {
        throw standin::HostMisuse("mxCreateDoubleMatrix with a negative dimension");
    }
    standin::ArraySpec spec;
    spec.rows = static_cast<std::size_t>(m);
    spec.cols = static_cast<std::size_t>(n);
    spec.real.assign(spec.rows * spec.cols, 0.0);
    // The imaginary part marks the array complex and must match the real part's length to pass
    // makeArray.
    if (flag == mxCOMPLEX) {
        spec.imag.assign(spec.real.size(), 0.0);
    }
    return standin::makeArray(spec);
}

}  // extern "C"
