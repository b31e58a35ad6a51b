#ifndef SARVIK_SPIN_ARGUMENTS_H
#define SARVIK_SPIN_ARGUMENTS_H

#include <cstddef>
#include <cstdint>

#include "sarvik/spin_run_options.h"  // kMaxThreads

// Checks shared by every front end of the batch core (the MEX function
// sarvik_spins and the Python module): how many spins a call describes, the
// thread count, and whether the output can exist. Host-free and
// allocation-free: a failure fills a fixed buffer, so a host whose error
// call never returns (MATLAB's mexErrMsgIdAndTxt) leaks nothing.

namespace sarvik {

struct ArgumentError {
    char text[256] = {};
};

// One per-spin input: the name the user knows it by, and how many spins it
// gives values for (1 broadcasts to every spin).
struct SpinCountSource {
    const char* name;
    std::int64_t count;
};

// The number of spins K shared by the sources: every count is 1 or K.
// Fails, naming two inputs that disagree, when counts other than 1 differ
// or a count is below 1.
bool resolveSpinCount(const SpinCountSource* sources, std::size_t sourceCount, std::int64_t& spins,
                      ArgumentError& error);

// A thread count: a whole number from 1 to kMaxThreads. `name` is how the
// front end calls the option ('Threads', threads).
bool checkThreadCount(double value, const char* name, int& threads, ArgumentError& error);

// The gradient waveform against the pulse and the positions: one row per
// sample, 1 to 3 columns (coordinates), and as many position columns.
// `gradient` and `position` are how the front end calls the two inputs.
bool checkGradientShape(std::int64_t samples, std::int64_t gradientRows, std::int64_t gradientColumns,
                        std::int64_t positionColumns, const char* gradient, const char* position,
                        ArgumentError& error);

// Threads to use when the caller gives none: the hardware's, at least 1.
int defaultThreadCount();

// Number of doubles of the output: K*3, or N*3*K when time-resolved. Fails
// when that overflows or exceeds maxElements (a host's own limit).
bool outputElementCount(std::int64_t samples, std::int64_t spins, bool timeResolved, std::uint64_t maxElements,
                        std::uint64_t& elements, ArgumentError& error);

}  // namespace sarvik

#endif
