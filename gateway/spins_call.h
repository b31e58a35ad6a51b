#ifndef SARVIK_SPINS_CALL_H
#define SARVIK_SPINS_CALL_H

// The inputs of M = sarvik_spins(B1X, B1Y, Tp, OFFSET, T1, T2, MO, Name, Value, ...)
// checked in full and turned into views of the host's arrays for the batch
// core. Nothing here allocates: a failure fills a fixed buffer, because the
// host's error call may leave this frame without unwinding it.

#include <cstdint>

#include "mex.h"
#include "sarvik/integrate_spins.h"
#include "sarvik/spin_arguments.h"

namespace sarvik {

// The identifiers of sarvik_spins's errors.
constexpr const char* kErrorNargs = "sarvik:nargs";                // wrong number of inputs or outputs
constexpr const char* kErrorBadInput = "sarvik:badInput";          // a required input of the wrong class or shape
constexpr const char* kErrorBadOption = "sarvik:badOption";        // a bad option name, a missing or bad value
constexpr const char* kErrorSizeMismatch = "sarvik:sizeMismatch";  // inputs that disagree on N, K or D
constexpr const char* kErrorTooLarge = "sarvik:tooLarge";          // an output the host cannot hold

struct SpinsCallError {
    const char* identifier = nullptr;
    ArgumentError message;
};

// A checked call: the pulse and the spins as the core takes them.
struct SpinsCall {
    SpinPulse pulse;
    SpinSet spins;
    bool timeResolved = false;
    int threads = 1;
    std::uint64_t outputElements = 0;
};

// Checks every input before anything is computed. maxOutputElements is the
// largest output the host can describe.
bool readSpinsCall(int nlhs, int nrhs, const mxArray* const* prhs, std::uint64_t maxOutputElements,
                   SpinsCall& call, SpinsCallError& error);

}  // namespace sarvik

#endif
