/* Stand-in declarations of the MATLAB C API calls the sarvik gateway makes,
 * written from MATLAB's published function reference: same names, argument
 * and return types, and enumeration values, so that the code compiled
 * against this header links and runs against the real libmx and libmex.
 * Only what the gateway uses is declared. */
#ifndef SARVIK_STANDIN_MEX_H
#define SARVIK_STANDIN_MEX_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

typedef struct mxArray_tag mxArray;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* The 32-bit array-dimension interface (mex -compatibleArrayDims). */
#if defined(MX_COMPAT_32)
typedef int mwSize;
#else
typedef size_t mwSize;
#endif

bool mxIsComplex(const mxArray* pm);
bool mxIsDouble(const mxArray* pm);
bool mxIsNumeric(const mxArray* pm);
bool mxIsLogical(const mxArray* pm);
bool mxIsChar(const mxArray* pm);
bool mxIsSparse(const mxArray* pm);
size_t mxGetM(const mxArray* pm);
size_t mxGetN(const mxArray* pm);
double mxGetScalar(const mxArray* pm);
double* mxGetPr(const mxArray* pm);

#if defined(MX_COMPAT_32)
mxArray* mxCreateDoubleMatrix_700(mwSize m, mwSize n, mxComplexity ComplexFlag);
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_700
#else
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity ComplexFlag);
#endif

void mexErrMsgTxt(const char* errormsg);
int mexPrintf(const char* message, ...);

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#ifdef __cplusplus
}
#endif

#endif
