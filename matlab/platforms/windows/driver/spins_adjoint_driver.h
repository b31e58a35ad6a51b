#ifndef SARVIK_SPINS_ADJOINT_DRIVER_H
#define SARVIK_SPINS_ADJOINT_DRIVER_H

#include <string>

#include "spins_driver.h"

// Calls sarvik_spins's entry as [M, D] = sarvik_spins(..., 'Adjoint', W) on
// every batch reverse-pass case with at least one sample, at 1 and at 2
// threads, and once with one output; then on a few malformed reverse calls.
// Prints one line each: M's and every field of D's size and bits, or the
// error's identifier and text. A call passes when every array has the case's
// shape and bits (an error, when it raises the expected identifier).
// Adds to passed/failed.
void driveSpinsAdjoint(MexEntry entry, const std::string& casesFile, int& passed, int& failed);

#endif
