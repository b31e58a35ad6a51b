#ifndef SARVIK_RENAMED_ENTRIES_H
#define SARVIK_RENAMED_ENTRIES_H

// Every module defines mexFunction. A program that holds both (a test, the
// fuzzer, the native driver) compiles one of them under another name through
// sarvik_renamed_entry (cmake/SarvikMexModule.cmake), which compiles its
// gateway source with mexFunction defined to the name below.

#include "mex.h"

extern "C" {
// sarvik's mexFunction.
void sarvikMexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
// sarvik_spins's mexFunction.
void sarvikSpinsMexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
// sarvik_kept_forward's mexFunction.
void sarvikKeptForwardMexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
// sarvik_pulseq's mexFunction.
void sarvikPulseqMexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
}

#endif
