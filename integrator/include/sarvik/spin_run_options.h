#ifndef SARVIK_SPIN_RUN_OPTIONS_H
#define SARVIK_SPIN_RUN_OPTIONS_H

#include <atomic>
#include <cstdint>

#include "sarvik/simd_level.h"

// How a batch run (integrateSpins, integrateSpinsVjp) uses the machine, and
// the hooks through which a front end watches and stops it.

namespace sarvik {

// The most threads a run uses, whatever it is asked for.
constexpr int kMaxThreads = 1024;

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
    // pass's checkpoints, forward and in reverse), never inside the step loop,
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
    // then its reverse one, recomputed segments included).
    std::atomic<std::int64_t>* stepsDone = nullptr;
    // Set on return: true when cancel stopped the run before every spin was
    // written, so the output is incomplete and must be discarded.
    bool* cancelled = nullptr;
};

}  // namespace sarvik

#endif
