// A MEX function that does nothing but return a 1x3 zero row: the host's own
// cost of a call, against which sarvik's per-call overhead is measured.
#include "mex.h"

extern "C" __attribute__((visibility("default"))) void mexFunction(int, mxArray* plhs[], int, const mxArray*[]) {
    plhs[0] = mxCreateDoubleMatrix(1, 3, mxREAL);
}
