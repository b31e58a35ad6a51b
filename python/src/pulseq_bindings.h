#ifndef SARVIK_PYTHON_PULSEQ_BINDINGS_H
#define SARVIK_PYTHON_PULSEQ_BINDINGS_H

#include <pybind11/pybind11.h>

namespace sarvik_python {

// The Pulseq library's entries in sarvik._core (PulseqSequence and the
// pulseq_* functions), which sarvik.pulseq wraps with its checks and docs.
void definePulseq(pybind11::module_& m);

}  // namespace sarvik_python

#endif
