#ifndef SARVIK_SPIN_CASES_H
#define SARVIK_SPIN_CASES_H

// Reader of the batch case table written by oracle/make_spin_cases.py (its
// format is described at the top of that script), for every C++ test of the
// batch core and of its front ends.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sarvik/integrate_spins.h"
#include "sarvik/spin_inputs.h"

// One array of a case, as the MATLAB call passes or returns it:
// dims[0] x dims[1] x dims[2], values in column-major order.
struct SpinArray {
    bool present = false;  // false for an option the call does not give
    std::array<std::int64_t, 3> dims{};
    std::vector<double> values;

    std::int64_t rows() const { return dims[0]; }
    std::int64_t columns() const { return dims[1]; }
};

struct SpinCase {
    std::string name;
    double tp = 0.0;
    bool timeResolved = false;
    SpinArray bx, by, offset, t1, t2, mo;
    SpinArray b1Scale, gradient, position;  // options; absent ones have present == false
    SpinArray transmit;  // complex: never in these tables, always absent
    SpinArray expected;                     // K x 3, or N x 3 x K time-resolved

    std::int64_t samples() const { return bx.rows(); }
    // K: the largest count among the per-spin inputs (the others are 1).
    std::int64_t spins() const;
};

// Where the table of inputs' rows are in a case: the keyword of the array
// in the case tables and the case's array (null for Tp, a number of its own
// under "tp"; and for the cotangent, which only reverse-pass cases hold).
struct SpinCaseInput {
    const char* keyword;
    SpinArray SpinCase::*array;
};
SpinCaseInput spinCaseInput(sarvik::SpinInput input);
// Whether the tables hold a line for the input (they hold real arrays only).
bool inSpinCaseTables(sarvik::SpinInput input);

// Reads the whole table; throws std::runtime_error on a malformed file.
std::vector<SpinCase> loadSpinCases(const std::string& path);

// The case as the batch core takes it: views into the case's own arrays, so
// the case must outlive them.
sarvik::SpinPulse spinPulseOf(const SpinCase& c);
sarvik::SpinSet spinSetOf(const SpinCase& c);
// An output layout whose buffer of c.expected.values.size() doubles ends up
// laid out exactly as c.expected.
sarvik::SpinOutput spinOutputOf(const SpinCase& c, double* data);

#endif
