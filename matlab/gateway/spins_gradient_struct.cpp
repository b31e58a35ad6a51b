// The reverse call of sarvik_spins: D's arrays are created in the shapes of
// the inputs, the shared assembly points the core's gradients into them, and
// the sums over spins are rounded into them once the pass is done.
#include "spins_gradient_struct.h"

#include <cstdio>
#include <new>
#include <vector>

namespace sarvik {
namespace {

// A double array of the input's size, complex for a complex input (whether
// or not the given one was), and where the core writes it (column-major).
// Octave turns a returned complex array whose imaginary parts are all zero
// into a real one, whatever the MEX file made; the help says so.
mxArray* createLike(mwSize rows, mwSize columns, const SpinInputRow& row, GradientArray& where) {
    const bool complex = row.elements == InputElements::Complex;
    mxArray* out = mxCreateDoubleMatrix(rows, columns, complex ? mxCOMPLEX : mxREAL);
    if (out != nullptr) {
        where.data = mxGetPr(out);
        where.imag = complex ? mxGetPi(out) : nullptr;
        where.strides[0] = 1;
        where.strides[1] = static_cast<std::ptrdiff_t>(rows);
    }
    return out;
}

bool failed(SpinsCallError& error, const char* what) {
    error.identifier = kErrorTooLarge;
    std::snprintf(error.message.text, sizeof error.message.text, "%s", what);
    return false;
}

}  // namespace

InputSizes inputSizesOf(const SpinCallInputs& in) {
    InputSizes sizes;
    for (int i = 0; i < kSpinInputCount; ++i) {
        if (in.views[i].given) {
            const auto* a = static_cast<const mxArray*>(in.views[i].source);
            sizes.rows[i] = static_cast<mwSize>(mxGetM(a));
            sizes.columns[i] = static_cast<mwSize>(mxGetN(a));
        }
    }
    return sizes;
}

mxArray* createGradientStruct(const SpinsCall& call, const InputSizes& sizes, SpinGradientArrays& arrays,
                              SpinsCallError& error) {
    // D's fields: the table's inputs with a gradient that the call has and
    // computes (all, or those Wrt names), in its order.
    const char* names[kDifferentiableInputCount];
    int count = 0;
    for (int i = 0; i < kDifferentiableInputCount; ++i) {
        if (hasGradient(call, i)) {
            names[count++] = kSpinInputs[i].matlabName;
        }
    }
    mxArray* d = mxCreateStructMatrix(1, 1, count, names);
    if (d == nullptr) {
        failed(error, "The host could not allocate the outputs M and D.");
        return nullptr;
    }
    int number = 0;
    for (int i = 0; i < kDifferentiableInputCount; ++i) {
        if (!hasGradient(call, i)) {
            continue;
        }
        mxArray* gradient = createLike(sizes.rows[i], sizes.columns[i], kSpinInputs[i], arrays.arrays[i]);
        if (gradient == nullptr) {  // the host frees what the call made
            failed(error, "The host could not allocate the gradients D.");
            return nullptr;
        }
        mxSetFieldByNumber(d, 0, number++, gradient);
    }
    return d;
}

bool runReverseIntoStruct(const SpinsCall& call, const SpinCallInputs& in, mxArray*& m, mxArray*& d,
                          SpinsCallError& error) {
    SpinGradientArrays arrays;
    m = mxCreateDoubleMatrix(static_cast<mwSize>(call.spins.count), 3, mxREAL);
    if (m == nullptr) {
        return failed(error, "The host could not allocate the outputs M and D.");
    }
    d = createGradientStruct(call, inputSizesOf(in), arrays, error);
    if (d == nullptr) {
        return false;
    }

    SpinOutput output;
    output.data = mxGetPr(m);
    output.spinStride = 1;
    output.componentStride = static_cast<std::ptrdiff_t>(call.spins.count);
    SpinRunOptions options;
    options.threads = call.threads;
    options.level = call.level;
    bool ran = false;
    try {
        std::vector<WindowSum> sums;
        ran = runReverseCall(in, call, arrays, output, options, sums);
    } catch (const std::bad_alloc&) {
        ran = false;
    }
    return ran || failed(error, "Not enough memory for the sums of the gradients or the pass's working memory.");
}

}  // namespace sarvik
