#ifndef SARVIK_PYTHON_CALLS_H
#define SARVIK_PYTHON_CALLS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

#include "sarvik/spin_inputs.h"

// The Python functions of the module, as the bindings expose them.

namespace sarvik_python {

namespace py = pybind11;

py::array_t<double> pulse(py::handle b1x, py::handle b1y, py::handle tp, py::handle offset, py::handle t1,
                          py::handle t2, py::handle m0);

// The batch calls take the table's inputs (sarvik/spin_inputs.h) as handles
// in its order, None for an option left out; the bindings name each after
// the table's row.
struct SpinInputHandles {
    py::handle handle[sarvik::kSpinInputCount];
    SpinInputHandles() {
        for (py::handle& h : handle) {
            h = py::handle(Py_None);
        }
    }
};

py::array_t<double> spins(const SpinInputHandles& inputs, py::handle timeResolved, py::handle threads,
                          py::handle level, py::handle substeps, py::handle progress);

// wrt: None (every gradient), one input's name, or an iterable of names.
py::tuple spinsVjp(const SpinInputHandles& inputs, py::handle wrt, py::handle threads, py::handle level,
                   py::handle substeps, py::handle progress, py::handle keepSums);

// Every check of spins and spins_vjp, nothing run: the spin count of a call
// that would run (sarvik.dask checks a whole call before building blocks).
std::int64_t checkSpins(const SpinInputHandles& inputs, py::handle timeResolved, py::handle threads,
                        py::handle level, py::handle substeps);
std::int64_t checkSpinsVjp(const SpinInputHandles& inputs, py::handle wrt, py::handle threads, py::handle level,
                           py::handle substeps);

// Sums over spins handed on unrounded (int64 arrays, four words per sum):
// merged element by element, and rounded.
py::array mergeWindowSums(const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& a,
                          const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& b);
py::array_t<double> windowSumValues(const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& a);

}  // namespace sarvik_python

#endif
