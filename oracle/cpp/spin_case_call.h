#ifndef SARVIK_SPIN_CASE_CALL_H
#define SARVIK_SPIN_CASE_CALL_H

// A batch reference case as the inputs of a sarvik_spins call in the stand-in
// host, for the C++ tests and the Windows driver.

#include <vector>

#include "spin_cases.h"
#include "standin_host.h"

// The array as the host would pass it: real double, the case's dimensions.
mxArray* standinArrayOf(const SpinArray& a);

// The table of inputs' rows in its order: the required inputs, then each
// option the case gives as its name and value; then 'TimeResolved' as
// logical true when the case is time-resolved.
std::vector<mxArray*> standinCallOf(const SpinCase& c);

#endif
