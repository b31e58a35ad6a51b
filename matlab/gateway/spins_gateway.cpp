// The entry of the batch module:
//   [M, D] = sarvik_spins(B1X, B1Y, Tp, OFFSET, T1, T2, MO, Name, Value, ...)
// Checks the whole call first (spins_mex_arguments), then creates the output
// and runs every spin through the batch core straight into it; with 'Adjoint'
// and two outputs, through the reverse pass into struct D
// (spins_gradient_struct).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "mex.h"
#include "mex_export.h"
#include "sarvik/integrate_spins.h"
#include "spins_gradient_struct.h"
#include "spins_mex_arguments.h"

namespace {

// The largest output: what the 32-bit array-dimension interface can
// describe (2^31 - 1 elements, 16 GiB of doubles), on every host alike, so
// that a call is accepted or refused the same way everywhere.
constexpr std::uint64_t kMaxOutputElements = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
static_assert(static_cast<std::uint64_t>(std::numeric_limits<mwSize>::max()) >= kMaxOutputElements,
              "the host's dimension type holds every accepted size");

// K x 3; time-resolved N x 3 x K, or N x 3 for one spin. The sizes passed
// the element-count check, so each fits in mwSize.
mxArray* createOutput(const sarvik::SpinsCall& call) {
    const auto n = static_cast<mwSize>(call.pulse.samples);
    const auto k = static_cast<mwSize>(call.spins.count);
    if (!call.timeResolved) {
        return mxCreateDoubleMatrix(k, 3, mxREAL);
    }
    if (call.spins.count == 1) {
        return mxCreateDoubleMatrix(n, 3, mxREAL);
    }
    const mwSize dims[3] = {n, 3, k};
    return mxCreateNumericArray(3, dims, mxDOUBLE_CLASS, mxREAL);
}

// Column-major strides of that output.
sarvik::SpinOutput outputLayout(const sarvik::SpinsCall& call, double* data) {
    sarvik::SpinOutput out;
    out.data = data;
    out.timeResolved = call.timeResolved;
    const auto n = static_cast<std::ptrdiff_t>(call.pulse.samples);
    const auto k = static_cast<std::ptrdiff_t>(call.spins.count);
    if (call.timeResolved) {
        out.sampleStride = 1;
        out.componentStride = n;
        out.spinStride = 3 * n;
    } else {
        out.spinStride = 1;
        out.componentStride = k;
    }
    return out;
}

}  // namespace

extern "C" SARVIK_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    sarvik::SpinsCall call;
    sarvik::SpinCallInputs inputs;
    sarvik::SpinsCallError error;
    if (!sarvik::readSpinsCall(nlhs, nrhs, prhs, kMaxOutputElements, call, inputs, error)) {
        mexErrMsgIdAndTxt(error.identifier, "%s", error.message.text);
        return;
    }
    if (nlhs == 2) {  // readSpinsCall allows it only with 'Adjoint'
        mxArray* m = nullptr;
        mxArray* d = nullptr;
        if (!sarvik::runReverseIntoStruct(call, inputs, m, d, error)) {
            mexErrMsgIdAndTxt(error.identifier, "%s", error.message.text);
            return;
        }
        plhs[0] = m;
        plhs[1] = d;
        return;
    }
    mxArray* output = createOutput(call);
    if (output == nullptr) {
        std::snprintf(error.message.text, sizeof error.message.text,
                      "The host could not allocate the output of %llu doubles.",
                      static_cast<unsigned long long>(call.outputElements));
        mexErrMsgIdAndTxt(sarvik::kErrorTooLarge, "%s", error.message.text);
        return;
    }
    plhs[0] = output;
    sarvik::SpinRunOptions run;
    run.threads = call.threads;
    run.level = call.level;
    sarvik::integrateSpins(call.pulse, call.spins, outputLayout(call, mxGetPr(output)), run);
}
