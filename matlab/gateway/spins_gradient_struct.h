#ifndef SARVIK_GATEWAY_SPINS_GRADIENT_STRUCT_H
#define SARVIK_GATEWAY_SPINS_GRADIENT_STRUCT_H

// [M, D] = sarvik_spins(..., 'Adjoint', W): the final vectors and the struct
// of gradients of sum(sum(W .* M)), one field per input, each the size of
// its input (the options only when given), in the table of inputs' order.

#include "mex.h"
#include "sarvik/spin_call.h"
#include "spins_mex_arguments.h"

namespace sarvik {

// Creates M and D and runs the reverse pass into them. On failure (the host
// or the pass could not have the memory) returns false with the error to
// raise, having released everything it allocated itself.
bool runAdjoint(const SpinsCall& call, const SpinCallInputs& inputs, mxArray*& m, mxArray*& d,
                SpinsCallError& error);

}  // namespace sarvik

#endif
