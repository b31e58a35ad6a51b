#ifndef SARVIK_SPIN_VJP_CASE_CALL_H
#define SARVIK_SPIN_VJP_CASE_CALL_H

// A batch reverse-pass case as the inputs of
// [M, D] = sarvik_spins(..., 'Adjoint', W) in the stand-in host, and the
// fields D must hold, for the C++ tests and the Windows driver.

#include <cstddef>
#include <string>
#include <vector>

#include "spin_case_call.h"
#include "spin_vjp_cases.h"

// The forward call of the case (its seven inputs and options), then
// 'Adjoint' and the case's cotangent. The case must have N >= 1 samples:
// B1X of no rows is not a call sarvik_spins takes.
std::vector<mxArray*> standinVjpCallOf(const SpinVjpCase& c);

// One field of D: its name, the model's gradient, and the position of the
// input whose size it has in the call above.
struct GradientField {
    std::string name;
    const SpinArray* expected;
    std::size_t input;
};

// D's fields in the table of inputs' order, the options only when the case
// gives them.
std::vector<GradientField> gradientFieldsOf(const SpinVjpCase& c);

#endif
