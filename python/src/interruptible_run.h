#ifndef SARVIK_PYTHON_INTERRUPTIBLE_RUN_H
#define SARVIK_PYTHON_INTERRUPTIBLE_RUN_H

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "sarvik/integrate_spins.h"
#include "sarvik/spin_call.h"

// Running the batch core from Python: with the GIL released, yet
// interruptible by Ctrl-C and, on request, with a progress bar.

namespace sarvik_python {

namespace py = pybind11;

// Runs the spins as integrateSpins does, called with the GIL held. A run of
// more than a few milliseconds' work goes to a worker thread while this
// thread waits, every 50 ms taking
// the GIL to run Python's signal handlers (PyErr_CheckSignals) and to move
// the progress bar. When a handler raises (KeyboardInterrupt on Ctrl-C), the
// run is cancelled at its threads' next look at the cancel flag (between
// blocks, and within a block between chunks of samples), joined, and the
// exception propagates: the incomplete output is never returned. A short run
// without a bar runs on this thread, where a signal waits for its end: its
// work is measured in the samples, spins, channels, sweeps and sums it
// takes (spinsWork), so that none waits long.
//
// `progress` is the call's progress argument, True or False (TypeError
// otherwise): True shows a bar over the spins labelled with the call's name
// (`label`), tqdm's when tqdm can be imported, a plain text bar on
// sys.stderr otherwise.
void runSpinsInterruptibly(const sarvik::SpinPulse& pulse, const sarvik::SpinSet& spins,
                           const sarvik::SpinOutput& output, const sarvik::SpinRunOptions& options,
                           py::handle progress);

// The same for the run of a checked reverse call (runReverseCall), which
// honours the hooks of the options it is given: a forward sweep, and a
// backward one with the sums over spins when it computes gradients (its
// count of spin-samples swept ends at sweeps * spins * samples).
using CoreRun = std::function<void(const sarvik::SpinRunOptions& options)>;
void runInterruptibly(const char* label, const sarvik::SpinsCall& call, const sarvik::SpinRunOptions& options,
                      py::handle progress, const CoreRun& work);

// A run's work in the unit of one spin's forward step with one channel:
// the steps (samples times substeps) times the spins in whole vectors of
// eight (a vector of fewer costs as much), weighed by what a step costs
// with the pulse's channels, forward or forward and backward, plus the
// sums over spins of a reverse call, each about as dear as 32 such steps.
double spinsWork(const sarvik::SpinPulse& pulse, std::int64_t spins, bool reverse, std::size_t sums);

}  // namespace sarvik_python

#endif
