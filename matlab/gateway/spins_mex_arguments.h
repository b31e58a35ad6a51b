#ifndef SARVIK_GATEWAY_SPINS_MEX_ARGUMENTS_H
#define SARVIK_GATEWAY_SPINS_MEX_ARGUMENTS_H

// The inputs of [M, D] = sarvik_spins(B1X, B1Y, Tp, OFFSET, T1, T2, MO, Name, Value, ...)
// read from the host's arrays: the counts of inputs and outputs and the
// option names here, everything else by the shared assembly of the call.
// Nothing here allocates: a failure fills a fixed buffer, because the host's
// error call may leave this frame without unwinding it.

#include <cstdint>

#include "mex.h"
#include "sarvik/spin_call.h"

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

// Checks every input before anything is computed. maxOutputElements is the
// largest output the host can describe. `inputs` gets the views of the
// call's arrays, which shape the gradients of a call with 'Adjoint'.
bool readSpinsCall(int nlhs, int nrhs, const mxArray* const* prhs, std::uint64_t maxOutputElements,
                   SpinsCall& call, SpinCallInputs& inputs, SpinsCallError& error);

// The shared assembly of a call whose views are read, with sarvik_spins's
// conventions (MATLAB's shapes, names and descriptions of arrays).
bool assembleSpinsMexCall(const SpinCallInputs& inputs, std::uint64_t maxOutputElements, SpinsCall& call,
                          SpinsCallError& error);

// F = sarvik_spins_forward(B1X, B1Y, Tp, OFFSET, T1, T2, MO, Name, Value, ...):
// the inputs and options of sarvik_spins but 'Adjoint' and Wrt (each
// reverse pass takes its own) and TimeResolved (the pass keeps the final
// vectors), checked for a forward pass kept for reverse passes later.
bool readSpinsForwardCall(int nrhs, const mxArray* const* prhs, std::uint64_t maxOutputElements, SpinsCall& call,
                          SpinCallInputs& inputs, SpinsCallError& error);

// D = F.vjp(W, Name, Value, ...): a reverse pass over a kept forward pass
// whose inputs are `kept`, with the cotangent W (as sarvik_spins's
// 'Adjoint' W) and the options Wrt and Threads (the kept call's threads
// unless given), checked as sarvik_spins checks them.
bool readKeptReverseCall(const SpinCallInputs& kept, const mxArray* w, int optionCount, const mxArray* const* options,
                         std::uint64_t maxOutputElements, SpinsCall& call, SpinCallInputs& inputs,
                         SpinsCallError& error);

}  // namespace sarvik

#endif
