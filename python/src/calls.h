#ifndef SARVIK_PYTHON_CALLS_H
#define SARVIK_PYTHON_CALLS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

// The Python functions of the module, as the bindings expose them.

namespace sarvik_python {

namespace py = pybind11;

py::array_t<double> pulse(py::handle b1x, py::handle b1y, py::handle tp, py::handle offset, py::handle t1,
                          py::handle t2, py::handle m0);

py::array_t<double> spins(py::handle b1x, py::handle b1y, py::handle tp, py::handle offset, py::handle t1,
                          py::handle t2, py::handle m0, py::handle b1Scale, py::handle gradient,
                          py::handle position, py::handle timeResolved, py::handle threads, py::handle progress);

}  // namespace sarvik_python

#endif
