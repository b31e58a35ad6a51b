#ifndef SARVIK_RENAMED_ENTRIES_H
#define SARVIK_RENAMED_ENTRIES_H

// Both modules define mexFunction. A program that holds both (a test, the
// fuzzer, the native driver) compiles one of them under another name through
// the wrapper sources beside this file.

#include "mex.h"

extern "C" {
// sarvik's mexFunction (renamed_sarvik_entry.cpp).
void sarvikMexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
// sarvik_spins's mexFunction (renamed_spins_entry.cpp).
void sarvikSpinsMexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}

#endif
