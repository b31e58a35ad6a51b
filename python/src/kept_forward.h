#ifndef SARVIK_PYTHON_KEPT_FORWARD_H
#define SARVIK_PYTHON_KEPT_FORWARD_H

#include <pybind11/pybind11.h>

#include "calls.h"

// sarvik.spins_forward: one forward pass kept (its checkpoints, the final
// vectors and copies of every input), then any number of reverse passes
// over it (SpinForward.vjp), each the bits sarvik.spins_vjp gives.

namespace sarvik_python {

// The class SpinForward in the module (before spins_forward is bound).
void defineKeptForward(py::module_& m);

// Checks the call as spins_vjp does (its memory: the kept pass and one
// reverse pass over it), copies the inputs and runs the forward pass.
py::object spinsForward(const SpinInputHandles& inputs, py::handle threads, py::handle level, py::handle substeps,
                        py::handle progress);

}  // namespace sarvik_python

#endif
