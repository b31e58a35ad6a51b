#ifndef SARVIK_PYTHON_CALLS_H
#define SARVIK_PYTHON_CALLS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

// The Python functions of the module, as the bindings expose them.

namespace sarvik_python {

namespace py = pybind11;

py::array_t<double> pulse(py::handle b1x, py::handle b1y, py::handle tp, py::handle offset, py::handle t1,
                          py::handle t2, py::handle m0);

py::array_t<double> spins(py::handle b1x, py::handle b1y, py::handle tp, py::handle offset, py::handle t1,
                          py::handle t2, py::handle m0, py::handle b1Scale, py::handle gradient,
                          py::handle position, py::handle timeResolved, py::handle threads, py::handle level,
                          py::handle progress);

py::tuple spinsVjp(py::handle b1x, py::handle b1y, py::handle tp, py::handle offset, py::handle t1, py::handle t2,
                   py::handle m0, py::handle cotangent, py::handle b1Scale, py::handle gradient, py::handle position,
                   py::handle threads, py::handle level, py::handle progress, py::handle keepSums);

// Every check of spins and spins_vjp, nothing run: the spin count of a call
// that would run (sarvik.dask checks a whole call before building blocks).
std::int64_t checkSpins(py::handle b1x, py::handle b1y, py::handle tp, py::handle offset, py::handle t1,
                        py::handle t2, py::handle m0, py::handle b1Scale, py::handle gradient, py::handle position,
                        py::handle timeResolved, py::handle threads, py::handle level);
std::int64_t checkSpinsVjp(py::handle b1x, py::handle b1y, py::handle tp, py::handle offset, py::handle t1,
                           py::handle t2, py::handle m0, py::handle cotangent, py::handle b1Scale,
                           py::handle gradient, py::handle position, py::handle threads, py::handle level);

// Sums over spins handed on unrounded (int64 arrays, four words per sum):
// merged element by element, and rounded.
py::array mergeWindowSums(const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& a,
                          const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& b);
py::array_t<double> windowSumValues(const py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>& a);

}  // namespace sarvik_python

#endif
