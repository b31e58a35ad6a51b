#ifndef SARVIK_GATEWAY_SPINS_GRADIENT_STRUCT_H
#define SARVIK_GATEWAY_SPINS_GRADIENT_STRUCT_H

// [M, D] = sarvik_spins(..., 'Adjoint', W): the final vectors and the struct
// of gradients of sum(sum(W .* M)), one field per input, each the size of
// its input (the options only when given), in the table of inputs' order.

#include "mex.h"
#include "sarvik/spin_call.h"
#include "spins_mex_arguments.h"

namespace sarvik {

// The rows and columns (mxGetM, mxGetN) of each input a call was given,
// which D's fields take.
struct InputSizes {
    mwSize rows[kSpinInputCount] = {};
    mwSize columns[kSpinInputCount] = {};
};
// The sizes of the host's arrays the views were read from.
InputSizes inputSizesOf(const SpinCallInputs& inputs);

// D: one field per gradient the call computes, in the table's order, each
// of its input's size (complex for a complex input), and in `arrays` where
// the core writes them. nullptr, with the error to raise, when the host
// could not allocate it.
mxArray* createGradientStruct(const SpinsCall& call, const InputSizes& sizes, SpinGradientArrays& arrays,
                              SpinsCallError& error);

// Creates M and D and runs the reverse pass into them. On failure (the host
// or the pass could not have the memory) returns false with the error to
// raise, having released everything it allocated itself.
bool runReverseIntoStruct(const SpinsCall& call, const SpinCallInputs& inputs, mxArray*& m, mxArray*& d,
                          SpinsCallError& error);

}  // namespace sarvik

#endif
