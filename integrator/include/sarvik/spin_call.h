#ifndef SARVIK_SPIN_CALL_H
#define SARVIK_SPIN_CALL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sarvik/array_view.h"
#include "sarvik/integrate_spins.h"
#include "sarvik/integrate_spins_vjp.h"
#include "sarvik/spin_arguments.h"
#include "sarvik/spin_forward.h"
#include "sarvik/spin_inputs.h"

// The one assembly of a batch call for every front end (sarvik_spins in
// MATLAB and Octave, sarvik.spins in Python, the reference-table reader):
// the call's arrays as views in, every shape and option checked in one
// order, the core's pulse, spins and output size out. A front end only turns
// what it was given into views and maps the error kind onto its own errors.
//
// The order of checks: each input with a gradient in the table's order
// (sarvik/spin_inputs.h: B1X, B1Y, Tp, OFFSET, T1, T2, MO, then the
// options), each waveform's length and channels against the first's right
// after it (channels only with Transmit, whose shape is checked in its row),
// Gradient and Position together, the cotangent (Adjoint) and TimeResolved
// with it, the gradients asked for (Wrt) against the cotangent and the
// inputs given, Threads, the SIMD level, Transmit's columns against the
// waveforms' channels, Gradient's rows and columns against N
// and Position's columns, Substeps (and N times it), the spin count K, the
// output's size, the memory the call needs. The first failing check is
// reported.
//
// The assembly is host-free and allocation-free: a failure fills a fixed
// buffer, because a host's error call (MATLAB's mexErrMsgIdAndTxt) may leave
// the caller's frame without unwinding it.

namespace sarvik {

// ShapeDialect: how the front end shapes its arrays (sarvik/input_shapes.h).

// What the user calls each input (the table's MATLAB or Python names) and
// the options that are no arrays.
struct SpinCallNames {
    const char* input[kSpinInputCount];
    const char* threads;
    const char* timeResolved;
    const char* level;
    const char* wrt;   // the option naming the gradients a reverse call computes
    const char* substeps;
    bool ignoreCase;   // names of inputs in Wrt are matched ignoring case (MATLAB's)
    const char* operator[](SpinInput which) const { return input[indexOf(which)]; }
};

extern const SpinCallNames kMatlabSpinCallNames;  // the table's MATLAB names; Threads, TimeResolved, Level, Wrt, Substeps
extern const SpinCallNames kPythonSpinCallNames;  // its Python names; threads, time_resolved, level, wrt, substeps

// The most equal steps a call may take per sample (Substeps).
constexpr int kMaxSubsteps = 1000;

struct SpinCallConventions {
    ShapeDialect dialect = ShapeDialect::Matlab;
    const SpinCallNames* names = &kMatlabSpinCallNames;
    // The largest output (in doubles) the front end can create.
    std::uint64_t maxOutputElements = 0;
    // The memory the call may need, in bytes: its outputs, the gradients and
    // sums of a reverse call and the working memory of its threads (not the
    // inputs, which exist already). 0: what this machine can give
    // (machineMemoryBytes), asked only of calls needing more than 16 MiB.
    std::uint64_t memoryLimitBytes = 0;
    // Writes what an array is, with its article, for a message: "a 1x4
    // single array", "an array of shape (3, 4)". `source` is a view's source.
    void (*describe)(const void* source, char* buffer, std::size_t size) = nullptr;
};

// The call's arrays, one view per row of the table (given == false for an
// option left out; the cotangent given: the reverse pass, for the gradients
// of sum(cotangent .* M)).
struct SpinCallInputs {
    ArrayView views[kSpinInputCount];
    ArrayView& operator[](SpinInput which) { return views[indexOf(which)]; }
    const ArrayView& operator[](SpinInput which) const { return views[indexOf(which)]; }
    bool timeResolved = false;
    bool threadsGiven = false;
    double threads = 0.0;  // checked to be a whole number from 1 to kMaxThreads
    const char* level = nullptr;  // a SIMD level's name ("auto" or null: the best this machine runs)
    // Equal steps per sample, the sample's field held over them (SpinPulse::substeps);
    // checked to be a whole number from 1 to kMaxSubsteps.
    bool substepsGiven = false;
    double substeps = 1.0;
    // The forward pass is kept for reverse passes later (integrateSpinsForward):
    // its memory, and that of a reverse pass over it, count in the memory check.
    bool keepForward = false;
    // The gradients a reverse call is asked for (gradientBit of each input, built by
    // addWantedGradient); without wrtGiven, every gradient of the call.
    bool wrtGiven = false;
    unsigned wanted = 0;

    // The views by name, for calls written out by hand and for the inputs
    // the assembly checks by name (the pulse, and Gradient with Position).
    // Other options go through the table: in[SpinInput::...].
    ArrayView& b1x = views[indexOf(SpinInput::B1X)];
    ArrayView& b1y = views[indexOf(SpinInput::B1Y)];
    ArrayView& tp = views[indexOf(SpinInput::Tp)];
    ArrayView& offset = views[indexOf(SpinInput::Offset)];
    ArrayView& t1 = views[indexOf(SpinInput::T1)];
    ArrayView& t2 = views[indexOf(SpinInput::T2)];
    ArrayView& m0 = views[indexOf(SpinInput::M0)];
    ArrayView& gradient = views[indexOf(SpinInput::Gradient)];
    ArrayView& position = views[indexOf(SpinInput::Position)];
    ArrayView& cotangent = views[indexOf(SpinInput::Cotangent)];

    SpinCallInputs() = default;
    // The names refer to this object's views: no copies.
    SpinCallInputs(const SpinCallInputs&) = delete;
    SpinCallInputs& operator=(const SpinCallInputs&) = delete;
};

// A checked call, ready for integrateSpins.
struct SpinsCall {
    SpinPulse pulse;
    SpinSet spins;
    bool timeResolved = false;
    int threads = 1;
    SimdLevel level = SimdLevel::Auto;
    bool reverse = false;   // a cotangent was given
    bool keepForward = false;  // the forward pass is kept for reverse passes later
    // The front end reads the sums unrounded after the run (reverseSumLayout),
    // so the pulse's are set up even where the pass could write their values
    // straight (spinsVjpWritesPulseValues), which it otherwise does.
    bool keepSums = false;
    DoubleTable cotangent;  // K x 3 (rowStride 0: one row for every spin)
    // The gradients a reverse call computes (gradientBit of each input): those asked
    // for, of the inputs the call has. With none, the reverse call runs the
    // forward pass for the final vectors alone.
    unsigned wanted = kGradAll;
    std::uint64_t outputElements = 0;
};

enum class CallErrorKind {
    BadInput,      // a required input of the wrong class or shape
    BadOption,     // an option value of the wrong class or shape; Gradient without Position
    SizeMismatch,  // inputs that disagree on N, K or D
    TooLarge,      // an output the front end cannot create, or more memory than the machine can give
};

struct CallError {
    CallErrorKind kind = CallErrorKind::BadInput;
    // With TooLarge: true when the call needs more memory than the limit,
    // false when its output has too many elements for the front end (both
    // are sarvik:tooLarge in MATLAB and MemoryError in Python).
    bool memory = false;
    ArgumentError message;
};

// The bytes a checked call needs besides its inputs (what the memory check
// compares with the limit): the output, and for a reverse call the
// gradients (one per input element), the sums and the working memory of
// each thread it may start; for a kept forward pass, what it keeps
// (spinsForwardBytes) and what a reverse pass over it needs.
std::uint64_t spinsCallBytes(const SpinCallInputs& inputs, const SpinsCall& call);

// Adds to `wanted` the bit of the input with a gradient that `name` names
// (`length` characters, read in full: a NUL inside names no input), among
// the dialect's names (ignoring case when names.ignoreCase). Fails with
// BadOption for a name of no such input and one named twice; `shown` is
// the name as the message shows it.
bool addWantedGradient(const SpinCallNames& names, const char* name, std::size_t length, const char* shown,
                       unsigned& wanted, CallError& error);

// The waveforms are read through B1X's strides: a front end passes B1Y with
// the same layout (both column-major in MATLAB, C-contiguous in NumPy).
// Every other input may have any strides.
bool assembleSpinsCall(const SpinCallInputs& inputs, const SpinCallConventions& conventions, SpinsCall& call,
                       CallError& error);

// The gradients of a reverse call: one array per input with a gradient,
// each of its input's shape, where the front end allocated it (strides in
// doubles); only for the inputs the call has and computes the gradient of
// (hasGradient).
struct GradientArray {
    double* data = nullptr;
    std::ptrdiff_t strides[2] = {0, 0};
    double* imag = nullptr;  // a complex input's: the imaginary parts, at the same strides
};
struct SpinGradientArrays {
    GradientArray arrays[kDifferentiableInputCount];
    GradientArray& operator[](SpinInput which) { return arrays[indexOf(which)]; }
    const GradientArray& operator[](SpinInput which) const { return arrays[indexOf(which)]; }
};

// Whether the checked call computes the gradient of the table's row `input`.
bool hasGradient(const SpinsCall& call, int input);

// Whether an input given to the call is one value (or row) for every spin,
// its gradient then the sum over spins.
bool givenOncePerCall(const SpinInputRow& row, const ArrayView& view);

// The sums a reverse call needs (N for each waveform, N * D for the
// gradient waveform, one for Tp, and the columns of each per-spin input
// given once for every spin), which the front end provides as
// default-constructed WindowSums. The waveforms take none where the pass
// writes their values straight to the arrays (spinsVjpWritesPulseValues,
// without keepSums).
std::size_t reverseSumCount(const SpinsCall& call);
// The core's gradient outputs for the checked call: per-spin gradients go
// straight into the arrays, sums over spins into `sums`.
SpinGradients reverseGradientsOf(const SpinCallInputs& inputs, const SpinsCall& call, const SpinGradientArrays& arrays,
                                 WindowSum* sums);
// After the run: every sum, rounded, into its gradient array. With a
// cancel flag, looks at it between chunks of samples (a long pulse's sums
// take a good part of a second) and returns false, the arrays incomplete,
// once it is set.
bool writeReverseSums(const SpinCallInputs& inputs, const SpinsCall& call, const SpinGradientArrays& arrays,
                      const WindowSum* sums, const std::atomic<bool>* cancel = nullptr);

// Where each input's sums over spins begin among reverseSumCount(call)
// sums (its columns one after the other, a waveform's sample by sample),
// for a front end that hands them on unrounded (to be merged with other
// calls').
struct ReverseSumLayout {
    std::size_t at[kDifferentiableInputCount];
    std::size_t count;
};
ReverseSumLayout reverseSumLayout(const SpinsCall& call);

// A reverse call after its checks, as every front end runs it: the sums
// set up in `sums` (grown in chunks, between looks at options.cancel), the
// core's gradients pointed into `arrays` and the sums, the pass run into
// `output`, the sums rounded into `arrays`. The front end has allocated
// `arrays` for every input the call computes the gradient of (hasGradient),
// and `output` (K x 3); a call that computes none runs the forward pass.
// Returns the core's `ran` (false: a thread's working memory could not be had, the
// results to be discarded); true also when cancelled. Throws
// std::bad_alloc when the sums cannot be had, unless `sums` has the
// capacity for reverseSumCount(call) already (a front end running this on
// a thread of its own reserves them first).
bool runReverseCall(const SpinCallInputs& inputs, const SpinsCall& call, const SpinGradientArrays& arrays,
                    const SpinOutput& output, const SpinRunOptions& options, std::vector<WindowSum>& sums);

// The same over a kept forward pass (integrateSpinsForward of call.pulse
// and call.spins, which a front end assembled with keepForward and keeps
// alive with the arrays it read): the sums set up, the gradients of
// `call` (assembled over the same arrays, with its cotangent) pointed,
// integrateSpinsReverse run, the sums rounded into `arrays`. No final
// vectors are written (the forward pass has them). Returns the core's
// `ran`, true also when cancelled or when no gradient is asked for.
bool runKeptReverseCall(const SpinCallInputs& inputs, const SpinsCall& call, const SpinForward& forward,
                        const SpinGradientArrays& arrays, const SpinRunOptions& options, std::vector<WindowSum>& sums);

}  // namespace sarvik

#endif
