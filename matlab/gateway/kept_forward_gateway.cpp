// The entry of the module that holds the kept forward passes of the class
// sarvik_spins_forward (which calls it; users call the class):
//   [ID, M, BYTES] = sarvik_kept_forward('forward', B1X, B1Y, Tp, OFFSET, T1, T2, MO, Name, Value, ...)
//   D = sarvik_kept_forward('reverse', ID, W, Name, Value, ...)    (Wrt, Threads)
//   sarvik_kept_forward('free', ID)                                 (a stale ID: nothing)
// ID is a handle of the table (kept_handle_table.h): after the pass is
// freed, or the module cleared, it names nothing and 'reverse' raises
// sarvik:staleHandle. Every failure is raised from this frame after every
// C++ object of the call is gone: the host's error call may leave the frame
// without unwinding it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "kept_handle_table.h"
#include "mex.h"
#include "mex_export.h"
#include "spins_kept_forward.h"

namespace {

using sarvik::KeptHandle;
using sarvik::SpinsCallError;

constexpr const char* kErrorStaleHandle = "sarvik:staleHandle";

// As sarvik_spins's outputs: what the 32-bit array-dimension interface can describe.
constexpr std::uint64_t kMaxOutputElements = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());

// Made on first use, freed (with every pass still kept) when the host
// unloads the module.
sarvik::KeptHandleTable<sarvik::KeptSpinsForward>& table() {
    static sarvik::KeptHandleTable<sarvik::KeptSpinsForward> kept;
    return kept;
}

template <class... Values>
bool fail(SpinsCallError& error, const char* identifier, const char* format, Values... values) {
    error.identifier = identifier;
    std::snprintf(error.message.text, sizeof error.message.text, format, values...);
    return false;
}

bool isCommand(const mxArray* a, const char* name) {
    char text[16];
    return mxIsChar(a) && mxGetM(a) == 1 && mxGetN(a) < sizeof text && mxGetString(a, text, sizeof text) == 0 &&
           std::strcmp(text, name) == 0;
}

// ID as the class holds it: a 1x3 real double array.
bool readHandle(const mxArray* a, KeptHandle& handle, SpinsCallError& error) {
    if (!mxIsDouble(a) || mxIsComplex(a) || mxIsSparse(a) || mxGetNumberOfDimensions(a) != 2 || mxGetM(a) != 1 ||
        mxGetN(a) != 3) {
        return fail(error, sarvik::kErrorBadInput, "%s", "ID must be a kept forward pass's handle, a 1x3 double array.");
    }
    const double* values = mxGetPr(a);
    handle = {values[0], values[1], values[2]};
    return true;
}

mxArray* handleArray(const KeptHandle& handle) {
    mxArray* a = mxCreateDoubleMatrix(1, 3, mxREAL);
    if (a != nullptr) {
        double* values = mxGetPr(a);
        values[0] = handle.load;
        values[1] = handle.slot;
        values[2] = handle.generation;
    }
    return a;
}

bool forward(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], SpinsCallError& error) {
    sarvik::SpinsCall call;
    sarvik::SpinCallInputs inputs;
    if (!sarvik::readSpinsForwardCall(nrhs, prhs, kMaxOutputElements, call, inputs, error)) {
        return false;
    }
    std::unique_ptr<sarvik::KeptSpinsForward> kept = sarvik::KeptSpinsForward::run(inputs, kMaxOutputElements, error);
    if (kept == nullptr) {
        return false;
    }
    mxArray* m = kept->createM();
    mxArray* bytes = mxCreateDoubleMatrix(1, 1, mxREAL);
    if (m == nullptr || bytes == nullptr) {
        return fail(error, sarvik::kErrorTooLarge, "%s", "The host could not allocate M.");
    }
    *mxGetPr(bytes) = static_cast<double>(kept->bytes());
    KeptHandle handle;
    try {
        handle = table().add(std::move(kept));
    } catch (const std::bad_alloc&) {
        return fail(error, sarvik::kErrorTooLarge, "%s", "Not enough memory to keep one more forward pass.");
    }
    mxArray* id = handleArray(handle);
    if (id == nullptr) {
        table().remove(handle);
        return fail(error, sarvik::kErrorTooLarge, "%s", "The host could not allocate ID.");
    }
    plhs[0] = id;
    if (nlhs > 1) {
        plhs[1] = m;
    }
    if (nlhs > 2) {
        plhs[2] = bytes;
    }
    return true;
}

bool reverse(mxArray* plhs[], int nrhs, const mxArray* prhs[], SpinsCallError& error) {
    if (nrhs < 2) {
        return fail(error, sarvik::kErrorNargs, "%s", "D = F.vjp(W, Name, Value, ...) needs the weights W.");
    }
    KeptHandle handle;
    if (!readHandle(prhs[0], handle, error)) {
        return false;
    }
    const sarvik::KeptSpinsForward* kept = table().find(handle);
    if (kept == nullptr) {
        return fail(error, kErrorStaleHandle, "%s",
                    "This sarvik_spins_forward object holds no forward pass any more (it was deleted, or the "
                    "module sarvik_kept_forward was cleared since it was made): run sarvik_spins_forward again.");
    }
    mxArray* d = kept->reverse(prhs[1], nrhs - 2, prhs + 2, kMaxOutputElements, error);
    if (d == nullptr) {
        return false;
    }
    plhs[0] = d;
    return true;
}

bool call(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[], SpinsCallError& error) {
    if (nrhs >= 1 && isCommand(prhs[0], "forward")) {
        if (nlhs > 3) {
            return fail(error, sarvik::kErrorNargs, "Three outputs at most (ID, M, BYTES); %d were requested.", nlhs);
        }
        return forward(nlhs, plhs, nrhs - 1, prhs + 1, error);
    }
    if (nrhs >= 1 && isCommand(prhs[0], "reverse")) {
        if (nlhs > 1) {
            return fail(error, sarvik::kErrorNargs, "One output (D); %d were requested.", nlhs);
        }
        return reverse(plhs, nrhs - 1, prhs + 1, error);
    }
    if (nrhs == 2 && isCommand(prhs[0], "free")) {
        KeptHandle handle;
        if (!readHandle(prhs[1], handle, error)) {
            return false;
        }
        table().remove(handle);  // a stale handle: nothing to free
        return true;
    }
    return fail(error, sarvik::kErrorNargs, "%s",
                "sarvik_kept_forward serves the class sarvik_spins_forward: call that (help sarvik_spins_forward).");
}

}  // namespace

extern "C" SARVIK_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    SpinsCallError error;
    if (!call(nlhs, plhs, nrhs, prhs, error)) {
        mexErrMsgIdAndTxt(error.identifier, "%s", error.message.text);
    }
}
