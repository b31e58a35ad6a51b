#ifndef SARVIK_SPINS_SPIN_KERNELS_H
#define SARVIK_SPINS_SPIN_KERNELS_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sarvik/bloch_types.h"
#include "sarvik/simd_level.h"
#include "sarvik/spin_batch.h"
#include "sarvik/spin_gradients.h"
#include "sarvik/spin_inputs.h"
#include "sarvik/window_sum.h"
#include "simd_targets.h"

// One entry per instruction set, each compiled in its own source. A kernel
// runs spins [first, first + count) of the set through the whole pulse and
// writes their output; dt is the pulse's step. Between chunks of samples it
// looks at its thread's watch, and stops when the run is cancelled.

namespace sarvik {
namespace detail {

// Vectors a kernel takes through the pulse together (its working set stays
// in L1). integrateSpins hands a kernel one such block at a time, so that
// it can look at its cancel flag and report progress between blocks.
constexpr int kSweepBlockVectors = 16;

// What a thread's kernels look at between chunks of samples (and between
// blocks): the run's cancel flag, and the count of spin-samples swept,
// added to the run's counter in batches so that threads do not contend for
// it. Plain inline loads and adds: the step loops between them call nothing.
struct SweepWatch {
    const std::atomic<bool>* cancel = nullptr;
    std::atomic<std::int64_t>* stepsDone = nullptr;
    std::int64_t batch = 0;  // spin-samples held back before they are added
    std::int64_t unreported = 0;

    // Counts `steps` spin-samples swept; false once the run is cancelled.
    bool pass(std::int64_t steps) {
        unreported += steps;
        if (stepsDone != nullptr && unreported >= batch) {
            stepsDone->fetch_add(unreported, std::memory_order_relaxed);
            unreported = 0;
        }
        return cancel == nullptr || !cancel->load(std::memory_order_relaxed);
    }
    // Adds what is held back (when the thread's share ends).
    void flush() {
        if (stepsDone != nullptr && unreported > 0) {
            stepsDone->fetch_add(unreported, std::memory_order_relaxed);
        }
        unreported = 0;
    }
};

// Samples a forward sweep takes between two looks at its watch: about 0.2 ms
// for one vector, 1 to 3 ms for a full block, so a cancel lands within
// milliseconds on any pulse while the looks cost nothing beside the steps.
// The reverse pass looks once per segment of its checkpoints instead (at
// most some 7300 samples, or sqrt(N) on a longer pulse).
constexpr std::int64_t kWatchSamples = 4096;

// False when the watch saw the run cancelled: the block's output is then
// incomplete (final vectors unwritten, a time-resolved output part-written).
using SpinKernel = bool (*)(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output, double dt,
                            std::int64_t first, std::int64_t count, SweepWatch& watch);

// A forward pass's checkpoints, kept for reverse passes later: the vectors
// at the start of every segment of `segment` steps (whole samples of the
// pulse's substeps each), one lane-typed vector
// state per vector of lanes of the call's spins (spin s in vector s / lanes),
// segment by segment, `vectors` states apart. Aligned to kStateAlignment.
struct KeptCheckpoints {
    void* data;
    std::int64_t segment;
    std::int64_t vectors;
};

// The alignment of the kernels' stored states (the widest lane's).
constexpr std::size_t kStateAlignment = 64;

// The bytes of what a reverse kernel stores, from its lane type: per vector
// and sample of a segment (the vector and its step's late stages), and per
// vector and checkpoint (the vector).
struct StateSizes {
    int lanes;
    std::size_t keptSample;
    std::size_t checkpoint;
};

// What the reverse kernels share: the call, its step, the samples of a
// segment (the pass stores the vectors of one segment at a time), and the
// function that adds a thread's sums of a segment's samples to the call's.
// With `forward`, the checkpoints come from a forward pass run before: no
// forward sweep, every segment recomputed from them, no vector written.
struct ReverseJob {
    const SpinPulse* pulse;
    const SpinSet* spins;
    DoubleTable cotangent;
    SpinOutput output;
    const SpinGradients* gradients;
    double dt;
    std::int64_t segment;  // steps, whole samples of the pulse's substeps
    std::int64_t blockSpins;  // reverseBlockSpins for the level and the schedule
    // A thread's sums of the pulse's samples cover the whole pulse (added to
    // the call's once, when its share is done), or one segment (added after
    // each segment of each block).
    bool wholePulseSums;
    void (*addSampleSums)(const ReverseJob& job, const WindowSum* sums, std::int64_t firstSample,
                          std::int64_t samples);
    void* lock;  // for addSampleSums and addSpinSums
    void (*addSpinSums)(const ReverseJob& job, const WindowSum* sums);
    const KeptCheckpoints* forward;
};

// Sums over spins of what every spin shares, kept by a thread: room for
// kMaxInputColumns of them per input with a gradient, by its row of the
// table, but for the transmit sensitivities, which take the real and
// imaginary parts of every channel.
constexpr int kTransmitSumSlots = 2 * sarvik::kMaxTransmitChannels;
constexpr int spinSumSlot(sarvik::SpinInput input, int column) {
    const int row = sarvik::indexOf(input);
    const int transmit = sarvik::indexOf(sarvik::SpinInput::Transmit);
    return sarvik::kMaxInputColumns * row + (row > transmit ? kTransmitSumSlots - sarvik::kMaxInputColumns : 0) +
           column;
}
constexpr int kSpinSumSlots = spinSumSlot(sarvik::SpinInput::Cotangent, 0);

// Sums past a sample's last that a level may read and write back unchanged
// (sample_deposit_avx512.h takes a sample's sums eight at a time): the room
// kept after the last sample's.
constexpr int kSampleSumRoom = 7;

// Samples whose terms a reverse kernel keeps before adding them to their
// sums, where a sample has fewer quantities than a level adds at once (a
// pulse of one channel has three): the sums of eight samples lie side by
// side, so that they go in whole octets.
constexpr int kDepositSamples = 8;
static_assert((kDepositSamples & (kDepositSamples - 1)) == 0, "a sample's slot is its place masked");
constexpr int depositSamples(int quantities) { return quantities < 8 ? kDepositSamples : 1; }

// One thread's working memory (integrate_spins_vjp.cpp sizes it by the
// level's StateSizes), aligned to kStateAlignment.
struct ReverseScratch {
    void* states;           // the vectors before each sample of a segment, and their late stages
    void* checkpoints;      // the vectors at the start of every segment but the last
    double* values;         // depositSamples samples' (or one spin's) values of a block, per quantity
    WindowSum* sampleSums;  // the pulse's or a segment's sums, (2 C + D) per sample, and kSampleSumRoom
    WindowSum* spinSums;    // kSpinSumSlots
};

// Spins a reverse kernel takes through the pulse together, at every level
// (as many vectors as that makes): a multiple of eight, so that blocks never
// split a group of eight spins of the sums.
constexpr int kReverseBlockSpins = 16;

// A block takes twice the spins where its level has the vectors for them
// and their kept stages are not too large (`roomy`): a pulse kept whole up
// to some 3600 samples, and a pulse cut into segments whose stages for them
// fit the L2 cache (segments of about sqrt(N) samples, up to N of about
// 2 * 10^5). The forward sweeps that keep the stages then have four
// AVX-512 vectors to overlap instead of two, and a thread merges its sums
// of each segment into the call's half as often. A 1000-sample pulse's
// stages for 32 spins (2.3 MB) overflow a 1 MB L2 cache, which the four
// vectors' overlap more than pays for.
constexpr int kSegmentedBlockSpins = 32;
constexpr int reverseBlockSpins(int lanes, bool roomy) {
    return roomy && kSegmentedBlockSpins <= kSweepBlockVectors * lanes ? kSegmentedBlockSpins : kReverseBlockSpins;
}
constexpr int kMaxReverseQuantities = 2 * sarvik::kMaxTransmitChannels + 3;  // bx, by per channel; 3 gradient axes

// Looks at the watch after every segment forward and every segment
// in reverse; false when the run was cancelled (the block's results are then
// incomplete).
using SpinVjpKernel = bool (*)(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first,
                               std::int64_t count, SweepWatch& watch);

// A forward kernel that also keeps the checkpoints of spins [first, first +
// count) (first a multiple of its lanes) in `kept`.
using SpinKeepingKernel = bool (*)(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output, double dt,
                                   const KeptCheckpoints& kept, std::int64_t first, std::int64_t count,
                                   SweepWatch& watch);

// The single-spin integrators: each has integratePulse's contract and
// bits. The portable one is the scalar step; the others run x, y and z of
// one spin side by side (packed_step.h).
using PulseKernel = void (*)(std::int32_t n, double dt, const double* bx, const double* by, double w,
                             const RelaxRates& rates, const Magnetization& initial, Magnetization& result);

// The kernels of one level. Each kernel source defines its level's whole set
// in one line, SARVIK_KERNEL_SET(name, lane type, single-spin kernel), and
// the table of levels (simd_levels.cpp) names it. A set whose single-spin
// kernel is nullptr runs the next narrower level's one.
struct KernelSet {
    SpinKernel spins;
    SpinKeepingKernel keeping;
    SpinVjpKernel reverse;
    PulseKernel pulse;
    StateSizes sizes;
};
#define SARVIK_KERNEL_SET(name, Lane, pulseKernel)                                                          \
    namespace sarvik {                                                                                      \
    namespace detail {                                                                                      \
    extern const KernelSet name;                                                                            \
    const KernelSet name{&sweepSpins<Lane>, &sweepSpinsKeeping<Lane>, &reverseSpins<Lane>, pulseKernel,     \
                         stateSizesOf<Lane>()};                                                             \
    }                                                                                                       \
    }

// The kernels of a level (simd_levels.cpp); the portable ones for a level
// this build does not have.
SpinKernel kernelFor(SimdLevel level);
SpinKeepingKernel keepingKernelFor(SimdLevel level);
SpinVjpKernel reverseKernelFor(SimdLevel level);
StateSizes stateSizesFor(SimdLevel level);
PulseKernel pulseKernelFor(SimdLevel level);

}  // namespace detail
}  // namespace sarvik

#endif
