#ifndef SARVIK_PYTHON_INTERRUPTIBLE_RUN_H
#define SARVIK_PYTHON_INTERRUPTIBLE_RUN_H

#include <pybind11/pybind11.h>

#include <cstdint>
#include <functional>

#include "sarvik/integrate_spins.h"

// Running the batch core from Python: with the GIL released, yet
// interruptible by Ctrl-C and, on request, with a progress bar.

namespace sarvik_python {

namespace py = pybind11;

// Runs the spins as integrateSpins does, called with the GIL held. A long
// run goes to a worker thread while this thread waits, every 50 ms taking
// the GIL to run Python's signal handlers (PyErr_CheckSignals) and to move
// the progress bar. When a handler raises (KeyboardInterrupt on Ctrl-C), the
// run is cancelled at its threads' next look at the cancel flag (between
// blocks, and within a block between chunks of samples), joined, and the
// exception propagates: the incomplete output is never returned. A short run
// without a bar runs on this thread, where a signal waits for its end.
//
// `progress` is the call's progress argument, True or False (TypeError
// otherwise): True shows a bar over the spins labelled with the call's name
// (`label`), tqdm's when tqdm can be imported, a plain text bar on
// sys.stderr otherwise.
void runSpinsInterruptibly(const sarvik::SpinPulse& pulse, const sarvik::SpinSet& spins,
                           const sarvik::SpinOutput& output, const sarvik::SpinRunOptions& options,
                           py::handle progress);

// The same for any run of the core over `spins` spins of `samples` samples
// that honours the hooks of the options it is given (the reverse pass),
// sweeping every spin through the pulse `sweeps` times (its count of
// spin-samples swept ends at sweeps * spins * samples).
using CoreRun = std::function<void(const sarvik::SpinRunOptions& options)>;
void runInterruptibly(const char* label, std::int64_t spins, std::int64_t samples, int sweeps,
                      const sarvik::SpinRunOptions& options,
                      py::handle progress, const CoreRun& work);

}  // namespace sarvik_python

#endif
