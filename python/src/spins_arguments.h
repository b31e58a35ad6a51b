#ifndef SARVIK_PYTHON_SPINS_ARGUMENTS_H
#define SARVIK_PYTHON_SPINS_ARGUMENTS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>

#include "array_arguments.h"
#include "calls.h"
#include "sarvik/spin_call.h"

// The arguments of a batch call as every Python batch call reads them
// (spins, spins_vjp, spins_forward and a kept forward's vjp), and the
// arrays their gradients go into.

namespace sarvik_python {

// Every argument of a batch call converted (TypeError when one cannot be)
// and checked by the shared assembly (ValueError, MemoryError). Keeps the
// converted arrays alive for the run.
struct SpinArguments {
    DoubleArgument arrays[sarvik::kSpinInputCount];
    std::string level;
    sarvik::SpinCallInputs in;
    sarvik::SpinsCall call;
};

// wrt: None or the gradients asked for (see spinsVjp); keepForward: the
// forward pass is to be kept, its memory and a reverse pass's counted.
void readSpinArguments(SpinArguments& a, const SpinInputHandles& given, py::handle timeResolved, py::handle threads,
                       py::handle level, py::handle substeps, py::handle wrt, bool keepForward);

// An array of an argument's shape, float64 or (for a complex input)
// complex128, and where the core writes it.
py::array arrayShapedLike(const DoubleArgument& a, bool complex, sarvik::GradientArray& where);

// The gradient arrays of a checked reverse call, keyed by the table's
// Python names in its order (those the call computes), and where the core
// writes each.
py::dict gradientArrays(const SpinArguments& a, sarvik::SpinGradientArrays& arrays);

}  // namespace sarvik_python

#endif
