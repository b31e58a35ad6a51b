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
    // The call's arrays by row of the table of inputs (those with a
    // gradient); an option the call does not give has present == false, and
    // so have Tp's (a number of its own, tp above) and those the tables do
    // not hold (complex ones).
    SpinArray inputs[sarvik::kDifferentiableInputCount];
    SpinArray expected;  // K x 3, or N x 3 x K time-resolved

    SpinArray& operator[](sarvik::SpinInput input) { return inputs[sarvik::indexOf(input)]; }
    const SpinArray& operator[](sarvik::SpinInput input) const { return inputs[sarvik::indexOf(input)]; }

    std::int64_t samples() const { return (*this)[sarvik::SpinInput::B1X].rows(); }
    // K: the largest count among the per-spin inputs (the others are 1).
    std::int64_t spins() const;
};

// Whether the tables hold a line for the input (they hold real arrays only).
bool inSpinCaseTables(sarvik::SpinInput input);
// Whether a row of the table is an array of the case: every input with a
// gradient that the tables hold, but the scalar Tp (the cotangent only
// reverse-pass cases hold).
bool isCaseArray(const sarvik::SpinInputRow& row);

// The keyword of a row's line in the case tables: its Python name without
// underscores; the pulse's waveforms and the start vectors keep the short
// keywords the tables have always had (bx, by, mo).
std::string spinCaseKeyword(const sarvik::SpinInputRow& row);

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
