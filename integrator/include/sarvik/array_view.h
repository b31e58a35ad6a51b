#ifndef SARVIK_ARRAY_VIEW_H
#define SARVIK_ARRAY_VIEW_H

#include <cstddef>
#include <cstdint>

// An array a front end was given, as the shared checks see it: its doubles
// where they are, its dimensions and its strides, with no copy and no
// allocation. MATLAB arrays have two or more dimensions and column-major
// strides; NumPy arrays (at most two dimensions here) any strides.

namespace sarvik {

struct ArrayView {
    bool given = false;      // false for an option the call leaves out
    bool realDouble = true;  // false: another class, complex or sparse; every real input's check refuses it
    bool complexDouble = false;  // a dense complex double array: real parts at data, imaginary at imag
    const double* data = nullptr;
    const double* imag = nullptr;          // a complex array's imaginary parts, at data's strides
    int ndim = 0;                          // 0 for a NumPy scalar; more than 2 only for N-D arrays
    std::int64_t shape[2] = {1, 1};        // the first two dimensions
    std::ptrdiff_t strides[2] = {0, 0};    // in doubles
    std::int64_t elements = 1;             // all dimensions multiplied
    const void* source = nullptr;          // the front end's own array, for describing it in a message
};

// A MATLAB-style array of rows x columns (x more) doubles stored column by column.
inline ArrayView columnMajorView(const double* data, std::int64_t rows, std::int64_t columns,
                                 std::int64_t higher = 1, int ndim = 2) {
    ArrayView v;
    v.given = true;
    v.data = data;
    v.ndim = ndim;
    v.shape[0] = rows;
    v.shape[1] = columns;
    v.strides[0] = 1;
    v.strides[1] = static_cast<std::ptrdiff_t>(rows);
    v.elements = rows * columns * higher;
    return v;
}

// A complex array held as MATLAB's separate parts (rows x columns each,
// column by column). NumPy's interleaved complex128 is the same view with
// imag = real + 1 and twice the strides.
inline ArrayView complexColumnMajorView(const double* real, const double* imag, std::int64_t rows,
                                        std::int64_t columns) {
    ArrayView v = columnMajorView(real, rows, columns);
    v.realDouble = false;
    v.complexDouble = true;
    v.imag = imag;
    return v;
}

// What a complex input's checks accept: a dense complex double array (a
// real one is a complex one with no imaginary parts only where a front end
// converts it).
inline bool isComplexDouble(const ArrayView& v) { return v.complexDouble && v.data != nullptr && v.imag != nullptr; }

// Element (i, j) of a complex view, as its two parts.
inline void complexElement(const ArrayView& v, std::int64_t i, std::int64_t j, double& real, double& imag) {
    const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(i) * v.strides[0] + static_cast<std::ptrdiff_t>(j) * v.strides[1];
    real = v.data[at];
    imag = v.imag[at];
}

}  // namespace sarvik

#endif
