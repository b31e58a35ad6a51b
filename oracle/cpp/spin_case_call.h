#ifndef SARVIK_SPIN_CASE_CALL_H
#define SARVIK_SPIN_CASE_CALL_H

// A batch reference case as the inputs of a sarvik_spins call in the stand-in
// host, for the C++ tests and the Windows driver.

#include <vector>

#include "spin_cases.h"
#include "standin_host.h"

// The array as the host would pass it: real double, the case's dimensions.
mxArray* standinArrayOf(const SpinArray& a);

// The seven inputs, then the options the case gives ('B1Scale', 'Gradient'
// with 'Position', 'TimeResolved' as logical true).
std::vector<mxArray*> standinCallOf(const SpinCase& c);

#endif
