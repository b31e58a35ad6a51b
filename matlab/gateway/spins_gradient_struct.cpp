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
mxArray* createLike(const ArrayView& input, const SpinInputRow& row, GradientArray& where) {
    const auto* a = static_cast<const mxArray*>(input.source);
    const bool complex = row.elements == InputElements::Complex;
    mxArray* out = mxCreateDoubleMatrix(static_cast<mwSize>(mxGetM(a)), static_cast<mwSize>(mxGetN(a)),
                                        complex ? mxCOMPLEX : mxREAL);
    if (out != nullptr) {
        where.data = mxGetPr(out);
        where.imag = complex ? mxGetPi(out) : nullptr;
        where.strides[0] = 1;
        where.strides[1] = static_cast<std::ptrdiff_t>(mxGetM(a));
    }
    return out;
}

bool failed(SpinsCallError& error, const char* what) {
    error.identifier = kErrorTooLarge;
    std::snprintf(error.message.text, sizeof error.message.text, "%s", what);
    return false;
}

}  // namespace

bool runAdjoint(const SpinsCall& call, const SpinCallInputs& in, mxArray*& m, mxArray*& d, SpinsCallError& error) {
    // D's fields: the table's inputs with a gradient that the call has and
    // computes (all, or those Wrt names), in its order.
    SpinGradientArrays arrays;
    const char* names[kDifferentiableInputCount];
    int count = 0;
    for (int i = 0; i < kDifferentiableInputCount; ++i) {
        if (hasGradient(call, i)) {
            names[count++] = kSpinInputs[i].matlabName;
        }
    }
    m = mxCreateDoubleMatrix(static_cast<mwSize>(call.spins.count), 3, mxREAL);
    d = m != nullptr ? mxCreateStructMatrix(1, 1, count, names) : nullptr;
    if (d == nullptr) {
        return failed(error, "The host could not allocate the outputs M and D.");
    }
    int number = 0;
    for (int i = 0; i < kDifferentiableInputCount; ++i) {
        if (!hasGradient(call, i)) {
            continue;
        }
        mxArray* gradient = createLike(in.views[i], kSpinInputs[i], arrays.arrays[i]);
        if (gradient == nullptr) {
            return failed(error, "The host could not allocate the gradients D.");
        }
        mxSetFieldByNumber(d, 0, number++, gradient);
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
