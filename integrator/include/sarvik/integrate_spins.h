#ifndef SARVIK_INTEGRATE_SPINS_H
#define SARVIK_INTEGRATE_SPINS_H

#include <atomic>
#include <cstddef>
#include <cstdint>

// Many independent spins through one sampled pulse. Spin k follows exactly
// the single-spin scheme of integratePulse with its own off-resonance,
// relaxation times and start vector, optionally a B1 scale (the pulse's x
// and y fields multiplied by s_k) and a position p_k under a gradient
// waveform G (z field w_k + ((G(i,1)*p_k1 + G(i,2)*p_k2) + G(i,3)*p_k3),
// over the coordinates that exist). Every lane width, thread count and CPU
// gives the same bits for every result that is not NaN.

namespace sarvik {

// A strided view of a table of doubles: element (row, col) is
// data[row * rowStride + col * colStride]. A rowStride of 0 gives every row
// the values of row 0 (one value broadcast to every spin).
struct DoubleTable {
    const double* data = nullptr;
    std::ptrdiff_t rowStride = 0;
    std::ptrdiff_t colStride = 0;
};

// The pulse shared by every spin. Rows of the gradient are samples, its
// columns the coordinates (gradientDims of them, 0 for no gradient), in the
// same rad per unit time and per unit length as the other fields.
struct SpinPulse {
    std::int64_t samples = 0;  // N; no step is taken when N <= 0
    double duration = 0.0;     // Tp; each step is Tp / N
    const double* bx = nullptr;
    const double* by = nullptr;
    int gradientDims = 0;
    DoubleTable gradient;
};

// Per-spin inputs, rows indexed by spin. offset, t1, t2 and b1Scale use
// column 0; position columns are coordinates; initial columns are x, y, z.
// A b1Scale without data means no scale: the fields are used unchanged.
struct SpinSet {
    std::int64_t count = 0;  // K
    DoubleTable offset;
    DoubleTable t1;
    DoubleTable t2;
    DoubleTable b1Scale;
    DoubleTable position;
    DoubleTable initial;
};

// Where the results go: component c of spin k after sample i is written to
// data[k * spinStride + i * sampleStride + c * componentStride]. Without
// timeResolved only the final vector is written, at i = 0. With it, every
// sample's vector is written (nothing at all when N <= 0).
struct SpinOutput {
    double* data = nullptr;
    bool timeResolved = false;
    std::ptrdiff_t spinStride = 0;
    std::ptrdiff_t sampleStride = 0;
    std::ptrdiff_t componentStride = 0;
};

// Instruction sets of the batch kernels. Every level computes the same bits.
enum class SimdLevel : int { Auto = -1, Portable = 0, Sse2 = 1, Avx2 = 2, Avx512 = 3, Neon = 4 };

// The widest level this CPU and operating system can run (once detected,
// then cached).
SimdLevel bestSimdLevel();
// Whether this build has the level and this machine can run it.
bool simdLevelAvailable(SimdLevel level);
// "portable", "sse2", "avx2", "avx512", "neon" ("auto" for Auto).
const char* simdLevelName(SimdLevel level);
// Spins per vector at that level (1 for portable).
int simdLanes(SimdLevel level);
// The level of a name simdLevelName gives ("auto" included); false for
// any other name.
bool simdLevelOfName(const char* name, SimdLevel& level);
// The levels this machine runs, widest first, as names joined by ", ".
const char* availableSimdLevelNames();

struct SpinRunOptions {
    // Upper bound on the threads used, the caller's included; fewer are used
    // when the work is too small to pay for them. Values below 1 count as 1.
    int threads = 1;
    // Auto picks bestSimdLevel(); a level this machine cannot run is
    // replaced by bestSimdLevel() too.
    SimdLevel level = SimdLevel::Auto;

    // Hooks for a front end that watches a long run from another thread.
    // The threads look at them between blocks of spins (a block is up to 16
    // vectors taken through the whole pulse) and, within a block, between
    // chunks of samples (4096 samples forward; one segment of the reverse
    // pass's checkpoints, forward and backward), never inside the step loop,
    // and they change no result bit.
    //
    // Once *cancel is true, every thread stops at its next look (within a
    // few milliseconds on any pulse); the spins of the block it stopped in
    // are incomplete (a time-resolved output may hold some of their
    // samples) and the spins it has not reached are left unwritten.
    const std::atomic<bool>* cancel = nullptr;
    // The number of spins whose output is complete is added here as blocks
    // finish (in batches of at least some 0.1 ms of work, the rest when a
    // thread's share ends), so another thread can show how far the run is.
    // Over a run that is not cancelled exactly K is added.
    std::atomic<std::int64_t>* spinsDone = nullptr;
    // The spin-samples swept, added in the same batches and also within a
    // block, so that a run of few spins through a long pulse shows progress
    // too. Over a run that is not cancelled exactly K * N is added by
    // integrateSpins and 2 * K * N by integrateSpinsVjp (its forward sweep,
    // then its backward one, recomputed segments included).
    std::atomic<std::int64_t>* stepsDone = nullptr;
    // Set on return: true when cancel stopped the run before every spin was
    // written, so the output is incomplete and must be discarded.
    bool* cancelled = nullptr;
};

// Runs every spin through the pulse and writes the output. Checks nothing:
// the caller guarantees that every table has the rows and columns the
// counts above imply and that the output does not overlap any input.
// Allocates nothing but the threads it starts (if starting one fails, the
// calling thread does its share). Uses at most kMaxThreads threads
// (spin_arguments.h), whatever options.threads says. Returns the level it
// ran.
SimdLevel integrateSpins(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output,
                         const SpinRunOptions& options = SpinRunOptions());

}  // namespace sarvik

#endif
