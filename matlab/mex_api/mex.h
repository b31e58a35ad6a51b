/* Declarations of the MATLAB C API calls the sarvik gateways make, written
 * from MATLAB's published function reference: same names, argument and
 * return types, and enumeration values, so that code compiled against this
 * header links and runs against the real libmx and libmex. The Windows
 * modules are built against it, and the stand-in host (matlab/tests/mexhost)
 * implements it. Only what the gateways use is declared. */
#ifndef SARVIK_MEX_API_MEX_H
#define SARVIK_MEX_API_MEX_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

/* Left incomplete on purpose of the interface: callers can hold pointers but cannot reach into an
   array or copy it by value, so access goes through the functions below. */
typedef struct mxArray_tag mxArray;

/* A character of a char array: UTF-16. */
#ifdef __cplusplus
typedef char16_t mxChar;
#else
#include <uchar.h>
typedef char16_t mxChar;
#endif

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

/* A logical array's element. */
typedef bool mxLogical;

/* The values are part of the binary interface and follow from the order, counting up from 0:
   double is 6, int32 is 12, function handle is 16. Inserting or moving an entry would renumber
   those after it and make a module misread classes. */
typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

/* The 32-bit array-dimension interface (mex -compatibleArrayDims). */
#if defined(MX_COMPAT_32)
typedef int mwSize;
typedef int mwIndex;
#else
/* Pointer-sized and unsigned: subtracting past zero wraps round to a huge value instead of going
   negative. */
typedef size_t mwSize;
typedef size_t mwIndex;
#endif

bool mxIsComplex(const mxArray* pm);
bool mxIsDouble(const mxArray* pm);
bool mxIsNumeric(const mxArray* pm);
bool mxIsLogical(const mxArray* pm);
bool mxIsChar(const mxArray* pm);
bool mxIsSparse(const mxArray* pm);
bool mxIsCell(const mxArray* pm);
bool mxIsStruct(const mxArray* pm);
bool mxIsUint8(const mxArray* pm);
size_t mxGetNumberOfElements(const mxArray* pm);
void* mxGetData(const mxArray* pm);
int mxGetNumberOfFields(const mxArray* pm);
const char* mxGetFieldNameByNumber(const mxArray* pm, int fieldnumber);
mxArray* mxCreateString(const char* str);
mxArray* mxCreateLogicalScalar(mxLogical value);
/* mxGetM and mxGetN return size_t under MX_COMPAT_32 as well, while mxGetDimensions then yields
   int. The two can therefore disagree for an array with 2^31 or more rows. */
size_t mxGetM(const mxArray* pm);
size_t mxGetN(const mxArray* pm);
double mxGetScalar(const mxArray* pm);
double* mxGetPr(const mxArray* pm);
/* Real and imaginary parts are separate arrays in this interface, not interleaved pairs. */
double* mxGetPi(const mxArray* pm);
bool mxIsLogicalScalar(const mxArray* array_ptr);
bool mxIsLogicalScalarTrue(const mxArray* array_ptr);
const char* mxGetClassName(const mxArray* pm);
mxChar* mxGetChars(const mxArray* array_ptr);

#if defined(MX_COMPAT_32)
/* The 32-bit variants have their own link names, because mwSize and mwIndex differ in width.
   Binding such a call to the plain name would make the library read an int dimension list as
   64-bit values. */
mxArray* mxCreateDoubleMatrix_700(mwSize m, mwSize n, mxComplexity ComplexFlag);
mxArray* mxCreateNumericArray_700(mwSize ndim, const mwSize* dims, mxClassID classid, mxComplexity ComplexFlag);
mwSize mxGetNumberOfDimensions_700(const mxArray* pm);
const mwSize* mxGetDimensions_700(const mxArray* pm);
int mxGetString_700(const mxArray* pm, char* str, mwSize buflen);
mxArray* mxCreateStructMatrix_700(mwSize m, mwSize n, int nfields, const char** fieldnames);
void mxSetFieldByNumber_700(mxArray* pm, mwIndex index, int fieldnumber, mxArray* pvalue);
mxArray* mxGetCell_700(const mxArray* pm, mwIndex index);
mxArray* mxCreateCellMatrix_700(mwSize m, mwSize n);
void mxSetCell_700(mxArray* pm, mwIndex index, mxArray* value);
mxArray* mxGetField_700(const mxArray* pm, mwIndex index, const char* fieldname);
/* Gateway source keeps the plain names in both modes. These macros take no arguments, so they also
   rename a function whose address is taken. A new function using mwSize or mwIndex needs both a
   declaration and a macro here. */
#define mxCreateDoubleMatrix mxCreateDoubleMatrix_700
#define mxCreateNumericArray mxCreateNumericArray_700
#define mxGetNumberOfDimensions mxGetNumberOfDimensions_700
#define mxGetDimensions mxGetDimensions_700
#define mxGetString mxGetString_700
#define mxCreateStructMatrix mxCreateStructMatrix_700
#define mxSetFieldByNumber mxSetFieldByNumber_700
#define mxGetCell mxGetCell_700
#define mxCreateCellMatrix mxCreateCellMatrix_700
#define mxSetCell mxSetCell_700
#define mxGetField mxGetField_700
#else
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity ComplexFlag);
mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID classid, mxComplexity ComplexFlag);
mwSize mxGetNumberOfDimensions(const mxArray* pm);
const mwSize* mxGetDimensions(const mxArray* pm);
int mxGetString(const mxArray* pm, char* str, mwSize buflen);
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** fieldnames);
void mxSetFieldByNumber(mxArray* pm, mwIndex index, int fieldnumber, mxArray* pvalue);
mxArray* mxGetCell(const mxArray* pm, mwIndex index);
mxArray* mxCreateCellMatrix(mwSize m, mwSize n);
void mxSetCell(mxArray* pm, mwIndex index, mxArray* value);
mxArray* mxGetField(const mxArray* pm, mwIndex index, const char* fieldname);
#endif

void mexErrMsgTxt(const char* errormsg);
void mexErrMsgIdAndTxt(const char* errorid, const char* errormsg, ...);
int mexPrintf(const char* message, ...);

/* Defined by each module. C linkage keeps the exported name unmangled, which is what lets a loader
   find it by the string "mexFunction". */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#ifdef __cplusplus
}
#endif

#endif
