#ifndef SARVIK_SPIN_VJP_CASES_H
#define SARVIK_SPIN_VJP_CASES_H

// Reader of the table of batch reverse-pass cases written by
// oracle/make_spin_vjp_cases.py (its format is described at the top of that
// script): a batch call, a cotangent, and the reference model's final
// vectors and gradients, every array in its input's MATLAB shape.

#include <cstdint>
#include <string>
#include <vector>

#include "sarvik/integrate_spins.h"
#include "spin_cases.h"

struct SpinVjpCase {
    SpinCase call;            // the forward case; call.expected is the forward pass's K x 3 result
    std::int64_t spins = 0;   // K (also for N = 0, which the shared assembly refuses)
    std::int64_t substeps = 1;  // m, from the record's optional substeps line
    SpinArray cotangent;      // 1 x 3 (every spin) or K x 3
    SpinArray m;              // K x 3
    // The gradient of each input with one, by row of the input table, each
    // shaped as its input (Tp's 1 x 1); an option's present when the call
    // has the option. In the case table under "d" and the input's keyword.
    SpinArray gradients[sarvik::kDifferentiableInputCount];

    SpinArray& gradientOf(sarvik::SpinInput input) { return gradients[sarvik::indexOf(input)]; }
    const SpinArray& gradientOf(sarvik::SpinInput input) const { return gradients[sarvik::indexOf(input)]; }

    const std::string& name() const { return call.name; }
    std::int64_t samples() const { return call.samples(); }
    // D, or 0 without a gradient.
    std::int64_t dims() const {
        const SpinArray& gradient = call[sarvik::SpinInput::Gradient];
        return gradient.present ? gradient.columns() : 0;
    }
};

// Reads the whole table, checking every array's shape against the call's N,
// K and D; throws std::runtime_error on a malformed file.
std::vector<SpinVjpCase> loadSpinVjpCases(const std::string& path);

// The call as the batch core takes it, as views into the case's own arrays
// (the case must outlive them): through the shared assembly of a call when
// N >= 1, built straight from the arrays' layouts when N = 0.
sarvik::SpinPulse vjpPulseOf(const SpinVjpCase& c);
sarvik::SpinSet vjpSpinSetOf(const SpinVjpCase& c);
// The cotangent's rows (rowStride 0 when one row serves every spin).
sarvik::DoubleTable cotangentOf(const SpinVjpCase& c);

#endif
