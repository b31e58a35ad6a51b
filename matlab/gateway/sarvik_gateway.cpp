// The module's only entry: M = sarvik(N, B1X, B1Y, Tp, OFFSET, T1, T2, MO).
// Checks the call in a fixed order, stops at the first failure with a fixed
// message, then integrates straight into the new 1x3 output.
#include <cstdint>
#include <optional>

#include "gateway_conversions.h"
#include "mex.h"
#include "mex_export.h"
#include "sarvik/integrate_pulse.h"

namespace {

enum Input { kN, kB1X, kB1Y, kTp, kOffset, kT1, kT2, kMO, kInputCount };

// One element, counted on the full-width dimensions.
bool isOneElement(const mxArray* a) { return mxGetM(a) * mxGetN(a) == 1; }

bool isRealDoubleScalar(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a) && isOneElement(a); }

// Classes the host can turn into a number (cells, structs, function handles
// and objects have none).
bool hasNumericValue(const mxArray* a) { return mxIsNumeric(a) || mxIsLogical(a) || mxIsChar(a); }

// Arrays whose data may be read as consecutive doubles.
bool isFullDouble(const mxArray* a) { return mxIsDouble(a) && !mxIsSparse(a); }

// Prints the diagnostic line and returns false when the array is not
// rows x cols. Without a row count nothing matches.
bool hasShape(const mxArray* a, std::optional<std::int32_t> rows, std::int32_t cols, const char* diagnostic) {
    const std::int32_t m = dimension32(mxGetM(a));
    const std::int32_t n = dimension32(mxGetN(a));
    if (rows && m == *rows && n == cols) {
        return true;
    }
    mexPrintf(diagnostic, static_cast<long>(m), static_cast<long>(n));
    return false;
}

// mexErrMsgTxt ends the call in the host; every caller returns right after
// it all the same, so a host that does return never runs on unchecked input.
bool fail(const char* message) {
    mexErrMsgTxt(message);
    return false;
}

bool waveformOk(const mxArray* a, std::optional<std::int32_t> n, const char* diagnostic, const char* shapeError,
                const char* classError) {
    if (!hasShape(a, n, 1, diagnostic)) {
        return fail(shapeError);
    }
    return isFullDouble(a) || fail(classError);
}

bool realScalarOk(const mxArray* a, const char* error, double& value) {
    if (!isRealDoubleScalar(a)) {
        return fail(error);
    }
    value = mxGetScalar(a);
    return true;
}

}  // namespace

extern "C" SARVIK_MEX_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    if (nrhs != kInputCount) {
        fail("Eight inputs required.");
        return;
    }
    if (nlhs != 1) {
        fail("One output required.");
        return;
    }
    const mxArray* nArg = prhs[kN];
    if (!hasNumericValue(nArg) || mxIsComplex(nArg) || !isOneElement(nArg)) {
        fail("Input N must be a scalar.");
        return;
    }
    const std::optional<std::int32_t> count = truncateSampleCount(mxGetScalar(nArg));

    if (!waveformOk(prhs[kB1X], count, "Input B1X is a %ldx%ld matrix.\n", "B1X must be a column vector of length N.",
                    "Input B1X must be a full double array.") ||
        !waveformOk(prhs[kB1Y], count, "Input B1Y is a %ldx%ld matrix.\n", "B1Y must be a column vector of length N.",
                    "Input B1Y must be a full double array.")) {
        return;
    }
    // B1X matched it, so N has a count.
    const std::int32_t n = *count;

    double tp = 0.0, offset = 0.0, t1 = 0.0, t2 = 0.0;
    if (!realScalarOk(prhs[kTp], "Input Tp must be a scalar real.", tp) ||
        !realScalarOk(prhs[kOffset], "Input OFFSET must be a scalar real.", offset) ||
        !realScalarOk(prhs[kT1], "Input T1 must be a scalar real.", t1) ||
        !realScalarOk(prhs[kT2], "Input T2 must be a scalar real.", t2)) {
        return;
    }

    const mxArray* mo = prhs[kMO];
    if (!hasShape(mo, 1, 3, "Input MO is a %ldx%ld matrix.\n")) {
        fail("MO must be an 1x3 vector.");
        return;
    }
    if (!isFullDouble(mo)) {
        fail("Input MO must be a full double array.");
        return;
    }

    plhs[0] = mxCreateDoubleMatrix(1, 3, mxREAL);
    const RelaxRates rates{1.0 / t1, 1.0 / t2};
    const double dt = tp / static_cast<double>(n);
    // Both records are laid over 1x3 double rows, read and written in place.
    const auto& initial = *reinterpret_cast<const Magnetization*>(mxGetPr(mo));
    auto& result = *reinterpret_cast<Magnetization*>(mxGetPr(plhs[0]));
    integratePulse(n, dt, mxGetPr(prhs[kB1X]), mxGetPr(prhs[kB1Y]), offset, rates, initial, result);
}
