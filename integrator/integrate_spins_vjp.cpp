// Working memory and the share loop of the reverse pass, run by the driver
// of thread_shares.h. The spins are split into fixed shares on multiples of
// eight (the groups of the sums over spins), each thread adds its sums to
// the call's under one lock, and every sum is a WindowSum, so neither the
// split nor the order in which threads finish changes a bit.
#include "strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "sarvik/integrate_spins_vjp.h"

#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#include "sarvik/spin_run_options.h"
#include "spins/spin_kernels.h"
#include "spins/window_deposit.h"
#include "batch_passes.h"
#include "thread_shares.h"

namespace sarvik {

namespace {

// A pulse whose every vector fits in this many bytes per block is kept
// whole; a longer one is cut into about sqrt(N) segments of about sqrt(N)
// samples, each recomputed once from its checkpoint.
constexpr std::size_t kWholePulseBytes = std::size_t{8} << 20;

// A pass that writes the pulse's values straight keeps no sums of them
// (for few spins under many channels the sums' tens of megabytes): it keeps
// its one block's steps whole up to twice kWholePulseBytes instead.
constexpr std::size_t kStraightWholePulseBytes = 2 * kWholePulseBytes;

// A segment's kept stages of a block of kSegmentedBlockSpins spins up to
// this size let the block take that many (an L2 cache's worth); a pulse
// kept whole takes them while its stages for them fit kWholePulseBytes.
constexpr std::size_t kSegmentedStateBytes = std::size_t{1} << 20;

// A thread keeps sums for every sample of a pulse up to this size, or of a
// pulse kept whole (one segment's sums are then the pulse's), and adds them
// to the call's once; beyond it, sums for one segment, added after each
// segment of each block (some 50 ns a sum: merged block by block, many
// transmit channels would take longer than the steps).
constexpr std::size_t kWholePulseSumBytes = std::size_t{1} << 20;

// As in integrateSpins: a thread pays for itself above this many spin-samples.
constexpr std::int64_t kMinWorkPerThread = std::int64_t{1} << 14;

// Sizes in bytes, from the level's lane type (StateSizes): the kept states
// of a segment, the checkpoints of a block (none when a forward pass keeps
// them), and one sample's values of a block.
struct Layout {
    std::int64_t segment;   // steps per segment (whole samples)
    std::int64_t segments;  // at least 1
    std::int64_t blockSpins;
    bool wholePulseSums;
    std::size_t stateBytes, checkpointBytes, valueBytes, sampleSums;
};

std::size_t alignedBytes(std::size_t bytes) {
    return (bytes + detail::kStateAlignment - 1) / detail::kStateAlignment * detail::kStateAlignment;
}

// The steps of a segment at a level: the whole pulse when its kept states
// fit in `wholeBytes` per block (of `blockVectors` vectors), about
// sqrt(N m) otherwise, in whole samples (a multiple of the m steps of each).
std::int64_t segmentOf(const SpinPulse& pulse, const detail::StateSizes& sizes, std::size_t blockVectors = 0,
                       std::size_t wholeBytes = kWholePulseBytes) {
    const std::int64_t n = pulse.samples > 0 ? pulse.steps() : 0;
    if (blockVectors == 0) {
        blockVectors = static_cast<std::size_t>(detail::kReverseBlockSpins / sizes.lanes);
    }
    const std::size_t sampleBytes = sizes.keptSample * blockVectors;
    if (static_cast<double>(n) * static_cast<double>(sampleBytes) <= static_cast<double>(wholeBytes)) {
        return n > 0 ? n : 1;
    }
    const std::int64_t m = pulse.substeps;
    const auto steps = static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    return (steps + m - 1) / m * m;
}

// With a forward pass's checkpoints, `segment` is theirs and the block keeps
// none of its own. A pass that writes the pulse's values straight for
// `straightSpins` spins (at most eight: one block) keeps no sums of them,
// and keeps its states by the vectors those spins take, up to
// kStraightWholePulseBytes, so that a pulse several times longer than one
// a full block keeps whole is kept whole too, with no segment recomputed.
Layout layoutOf(const SpinPulse& pulse, const detail::StateSizes& sizes, const detail::KeptCheckpoints* forward,
                std::int64_t straightSpins = 0) {
    const std::int64_t n = pulse.samples > 0 ? pulse.steps() : 0;  // the segments count steps, the sums samples
    const std::int64_t samples = pulse.samples > 0 ? pulse.samples : 0;
    const bool straight = straightSpins > 0;
    const auto straightVectors = static_cast<std::size_t>((straightSpins + sizes.lanes - 1) / sizes.lanes);
    Layout l{};
    l.segment = forward != nullptr ? forward->segment
                                   : segmentOf(pulse, sizes, straightVectors,
                                               straight ? kStraightWholePulseBytes : kWholePulseBytes);
    l.segments = n > 0 ? (n + l.segment - 1) / l.segment : 1;
    const double wideSegmentBytes = static_cast<double>(l.segment) * static_cast<double>(sizes.keptSample) *
                                    (detail::kSegmentedBlockSpins / sizes.lanes);
    l.blockSpins = detail::reverseBlockSpins(
        sizes.lanes, wideSegmentBytes <= static_cast<double>(l.segments > 1 ? kSegmentedStateBytes : kWholePulseBytes));
    const auto blockVectors = straight ? straightVectors : static_cast<std::size_t>(l.blockSpins / sizes.lanes);
    l.stateBytes = alignedBytes(static_cast<std::size_t>(l.segment) * sizes.keptSample * blockVectors);
    l.checkpointBytes =
        forward != nullptr ? 0 : alignedBytes(static_cast<std::size_t>(l.segments - 1) * sizes.checkpoint * blockVectors);
    const auto quantities =
        static_cast<std::size_t>(2 * pulse.channels + (pulse.gradientDims > 0 ? pulse.gradientDims : 0));
    // The terms of every quantity of the samples whose sums are added at
    // once, or one spin's value of each column of an input (at most 2 C of
    // the sensitivities).
    l.valueBytes = alignedBytes(static_cast<std::size_t>(detail::depositSamples(static_cast<int>(quantities))) *
                                quantities * static_cast<std::size_t>(l.blockSpins) * sizeof(double));
    l.wholePulseSums = l.segments == 1 || static_cast<double>(samples) * static_cast<double>(quantities * sizeof(WindowSum)) <=
                                              static_cast<double>(kWholePulseSumBytes);
    l.sampleSums =
        static_cast<std::size_t>(l.wholePulseSums ? (samples > 0 ? samples : 1) : l.segment / pulse.substeps) * quantities;
    if (straight) {
        l.wholePulseSums = true;  // nothing to add to the call's after a segment
        l.sampleSums = 0;
    }
    return l;
}

// One thread's working memory; `ok` is false when it could not be had.
class Scratch {
public:
    explicit Scratch(const Layout& l)
        : bytes_(static_cast<unsigned char*>(::operator new(l.stateBytes + l.checkpointBytes + l.valueBytes,
                                                            std::align_val_t{detail::kStateAlignment},
                                                            std::nothrow))),
          sums_(new (std::nothrow) WindowSum[l.sampleSums + detail::kSampleSumRoom + detail::kSpinSumSlots]) {
        if (ok()) {
            view.states = bytes_;
            view.checkpoints = bytes_ + l.stateBytes;
            view.values = reinterpret_cast<double*>(bytes_ + l.stateBytes + l.checkpointBytes);
            view.sampleSums = sums_;
            view.spinSums = sums_ + l.sampleSums + detail::kSampleSumRoom;
        }
    }
    ~Scratch() {
        ::operator delete(bytes_, std::align_val_t{detail::kStateAlignment});
        delete[] sums_;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool ok() const { return bytes_ != nullptr && sums_ != nullptr; }
    detail::ReverseScratch view{};

private:
    unsigned char* bytes_;
    WindowSum* sums_;
};

// A thread's sum into one of the call's: a call's sum nothing has gone into
// yet takes the thread's digits and anchor as they are, which is what the
// merge gives it, without its call and checks (a thread's digits stay far
// inside the bound: fewer than 2^28 groups of a sample, each under 2^32 a
// digit). Few spins in one block meet nothing else.
SARVIK_DEPOSIT_INLINE void mergeSampleSum(WindowSum& sum, const WindowSum& own) {
    if (sum.anchor == INT32_MIN && (sum.digits[0] | sum.digits[1] | sum.digits[2]) == 0) {
        sum.digits[0] = own.digits[0];
        sum.digits[1] = own.digits[1];
        sum.digits[2] = own.digits[2];
        sum.anchor = own.anchor;
        sum.flags |= own.flags;
    } else {
        windowSumMerge(sum, own);
    }
}

// How many samples ahead addSampleSums asks for the call's sums: a thread
// merges a long pulse's segment into sums that every block sweeps through
// whole, which lie beyond the caches by the time the next block comes.
constexpr std::int64_t kMergeAhead = 16;

void addSampleSums(const detail::ReverseJob& job, const WindowSum* sums, std::int64_t firstSample,
                   std::int64_t samples) {
    const int dims = job.pulse->gradientDims;
    const int channels = job.pulse->channels;
    // Each sample's sums in the table's order (sampleQuantities).
    const int quantities = sampleQuantities(dims, channels);
    const int bxAt = firstSampleQuantity(SpinInput::B1X, dims, channels);
    const int byAt = firstSampleQuantity(SpinInput::B1Y, dims, channels);
    const int gradientAt = firstSampleQuantity(SpinInput::Gradient, dims, channels);
    const SpinGradients& g = *job.gradients;
    if ((g.wanted & kGradPulse) == 0) {
        return;
    }
    const bool bx = (g.wanted & gradientBit(SpinInput::B1X)) != 0;
    const bool by = (g.wanted & gradientBit(SpinInput::B1Y)) != 0;
    const int gradientDims = (g.wanted & gradientBit(SpinInput::Gradient)) != 0 ? dims : 0;
    std::lock_guard<std::mutex> hold(*static_cast<std::mutex*>(job.lock));
    for (std::int64_t j = 0; j < samples; ++j) {
        const WindowSum* at = sums + j * quantities;
        const std::int64_t i = firstSample + j;
        if (j + kMergeAhead < samples) {
            const std::int64_t ahead = i + kMergeAhead;
            if (bx) {
                prefetchSums(g[SpinInput::B1X].sums + ahead * channels, channels);
            }
            if (by) {
                prefetchSums(g[SpinInput::B1Y].sums + ahead * channels, channels);
            }
            if (gradientDims > 0) {
                prefetchSums(g[SpinInput::Gradient].sums + ahead * dims, gradientDims);
            }
        }
        for (int c = 0; c < channels; ++c) {
            if (bx) {
                mergeSampleSum(g[SpinInput::B1X].sums[i * channels + c], at[bxAt + c]);
            }
            if (by) {
                mergeSampleSum(g[SpinInput::B1Y].sums[i * channels + c], at[byAt + c]);
            }
        }
        for (int d = 0; d < gradientDims; ++d) {
            mergeSampleSum(g[SpinInput::Gradient].sums[i * dims + d], at[gradientAt + d]);
        }
    }
}

// The thread's sums over spins into the call's: those of the inputs asked
// for that the call has and that take one sum per column (a per-spin input
// given once for every spin, and Tp).
void addSpinSums(const detail::ReverseJob& job, const WindowSum* own) {
    const SpinGradients& g = *job.gradients;
    std::lock_guard<std::mutex> hold(*static_cast<std::mutex*>(job.lock));
    for (int i = 0; i < kDifferentiableInputCount; ++i) {
        const SpinInputRow& row = kSpinInputs[i];
        const SpinGradientOutput& out = g.outputs[i];
        const bool spinSums = row.gradient == GradientKind::PerSpin
                                  ? job.spins->inputs[i].data != nullptr
                                  : !shapeRule(row.shape).sumsPerSample;  // Tp's one sum
        if (!spinSums || (g.wanted & row.wantedBit()) == 0 || out.sums == nullptr) {
            continue;
        }
        const int columns = columnsOf(row.shape, job.pulse->gradientDims, job.pulse->channels) *
                            (row.elements == InputElements::Complex ? 2 : 1);
        for (int c = 0; c < columns; ++c) {
            windowSumMerge(out.sums[c], own[detail::spinSumSlot(row.input, c)]);
        }
    }
}

// The pulse's waveforms with a gradient: bx and by per channel, the
// gradient per axis.
constexpr SpinInput kWaveforms[3] = {SpinInput::B1X, SpinInput::B1Y, SpinInput::Gradient};

int waveformColumns(const SpinPulse& pulse, SpinInput input) {
    return input == SpinInput::Gradient ? (pulse.gradientDims > 0 ? pulse.gradientDims : 0) : pulse.channels;
}

// Whether the call asks for the waveform's gradient and has any of it.
bool waveformWanted(const SpinPulse& pulse, const SpinGradients& g, SpinInput input) {
    return (g.wanted & gradientBit(input)) != 0 && pulse.samples > 0 && waveformColumns(pulse, input) > 0;
}

// A thread's working memory in a layout.
std::size_t bytesOf(const Layout& l) {
    return l.stateBytes + l.checkpointBytes + l.valueBytes +
           (l.sampleSums + detail::kSampleSumRoom + detail::kSpinSumSlots) * sizeof(WindowSum);
}

}  // namespace

namespace detail {

std::int64_t reverseSegment(const SpinPulse& pulse, SimdLevel level) {
    return segmentOf(pulse, stateSizesFor(level));
}

namespace {

// The pass over the call's sums, or with `straight` (every waveform's
// output without sums, spinsVjpWritesPulseValues) writing their values.
SpinVjpRun runOverSums(SimdLevel level, const SpinPulse& pulse, const SpinSet& spins, const DoubleTable& cotangent,
                       const SpinOutput& output, const SpinGradients& gradients, const SpinRunOptions& options,
                       const KeptCheckpoints* forward, bool straight) {
    SpinVjpRun run;
    run.level = level;
    const Layout layout = layoutOf(pulse, stateSizesFor(level), forward, straight ? spins.count : 0);
    std::mutex lock;
    const ReverseJob job{&pulse,
                         &spins,
                         cotangent,
                         output,
                         &gradients,
                         pulse.duration / static_cast<double>(pulse.steps()),
                         layout.segment,
                         layout.blockSpins,
                         layout.wholePulseSums,
                         &addSampleSums,
                         &lock,
                         &addSpinSums,
                         forward};
    const SpinVjpKernel kernel = reverseKernelFor(level);
    const std::int64_t blockSpins = layout.blockSpins;

    // Shares on groups of eight spins (the groups of the sums over spins);
    // every finished block is counted at once.
    std::atomic<bool> outOfMemory{false};
    const PassShape shape{kSumGroup, kMinWorkPerThread, 0};
    runPass(spins.count, pulse.steps(), shape, options, [&](std::int64_t shareFirst, std::int64_t end, ShareHooks& hooks) {
        Scratch scratch(layout);
        if (!scratch.ok()) {
            outOfMemory.store(true, std::memory_order_relaxed);
            return false;
        }
        bool finished = true;
        for (std::int64_t first = shareFirst; first < end; first += blockSpins) {
            if (hooks.cancelled() || outOfMemory.load(std::memory_order_relaxed)) {
                finished = false;
                break;
            }
            const std::int64_t count = end - first < blockSpins ? end - first : blockSpins;
            if (!kernel(job, scratch.view, first, count, hooks.watch)) {
                finished = false;
                break;
            }
            hooks.finished(count);
        }
        if (layout.wholePulseSums && pulse.samples > 0 && !straight) {
            addSampleSums(job, scratch.view.sampleSums, 0, pulse.samples);
        }
        addSpinSums(job, scratch.view.spinSums);
        return finished;
    });
    run.ran = !outOfMemory.load(std::memory_order_relaxed);
    if (!run.ran && options.cancelled != nullptr) {
        *options.cancelled = false;  // incomplete for want of memory, not cancelled
    }
    return run;
}

}  // namespace

SpinVjpRun runReversePass(SimdLevel level, const SpinPulse& pulse, const SpinSet& spins, const DoubleTable& cotangent,
                          const SpinOutput& output, const SpinGradients& gradients, const SpinRunOptions& options,
                          const KeptCheckpoints* forward) {
    int wanted = 0;
    int withoutSums = 0;
    for (const SpinInput input : kWaveforms) {
        if (waveformWanted(pulse, gradients, input)) {
            ++wanted;
            withoutSums += gradients[input].sums == nullptr ? 1 : 0;
        }
    }
    if (withoutSums == 0 || (withoutSums == wanted && spinsVjpWritesPulseValues(pulse, spins.count))) {
        return runOverSums(level, pulse, spins, cotangent, output, gradients, options, forward, withoutSums > 0);
    }
    // Values asked for where some sum takes more than one: sums of the
    // pass's own for those outputs, rounded into them after the run.
    SpinGradients withSums = gradients;
    std::vector<WindowSum> sums;
    std::size_t at[3] = {0, 0, 0};
    std::size_t count = 0;
    for (int k = 0; k < 3; ++k) {
        if (waveformWanted(pulse, gradients, kWaveforms[k]) && gradients[kWaveforms[k]].sums == nullptr) {
            at[k] = count;
            count += static_cast<std::size_t>(pulse.samples) * static_cast<std::size_t>(waveformColumns(pulse, kWaveforms[k]));
        }
    }
    try {
        sums.resize(count);
    } catch (const std::bad_alloc&) {
        SpinVjpRun run;
        run.level = level;
        if (options.cancelled != nullptr) {
            *options.cancelled = false;
        }
        return run;
    }
    for (int k = 0; k < 3; ++k) {
        if (waveformWanted(pulse, gradients, kWaveforms[k]) && gradients[kWaveforms[k]].sums == nullptr) {
            withSums[kWaveforms[k]].sums = sums.data() + at[k];
        }
    }
    const SpinVjpRun run = runOverSums(level, pulse, spins, cotangent, output, withSums, options, forward, false);
    for (int k = 0; k < 3 && run.ran; ++k) {
        const SpinGradientOutput& out = gradients[kWaveforms[k]];
        if (!waveformWanted(pulse, gradients, kWaveforms[k]) || out.sums != nullptr) {
            continue;
        }
        const int columns = waveformColumns(pulse, kWaveforms[k]);
        for (std::int64_t i = 0; i < pulse.samples; ++i) {
            for (int c = 0; c < columns; ++c) {
                out.data[i * out.rowStride + c * out.colStride] =
                    windowSumValue(sums[at[k] + static_cast<std::size_t>(i * columns + c)]);
            }
        }
    }
    return run;
}

}  // namespace detail

bool spinsVjpWritesPulseValues(const SpinPulse& pulse, std::int64_t spins) {
    // One group of eight is one block on one thread (the shares and blocks
    // are whole groups); one step per sample deposits once per sample.
    return spins > 0 && spins <= kSumGroup && pulse.substeps == 1;
}

std::size_t spinsVjpWorkingBytes(const SpinPulse& pulse, SimdLevel level) {
    return bytesOf(layoutOf(pulse, detail::stateSizesFor(detail::usableLevel(level)), nullptr));
}

std::size_t spinsVjpStraightWorkingBytes(const SpinPulse& pulse, std::int64_t spins, SimdLevel level) {
    const std::int64_t straightSpins = spins < 1 ? 1 : spins < kSumGroup ? spins : kSumGroup;
    return bytesOf(layoutOf(pulse, detail::stateSizesFor(detail::usableLevel(level)), nullptr, straightSpins));
}

SpinVjpRun integrateSpinsVjp(const SpinPulse& pulse, const SpinSet& spins, const DoubleTable& cotangent,
                             const SpinOutput& output, const SpinGradients& gradients, const SpinRunOptions& options) {
    return detail::runReversePass(detail::runLevel(options), pulse, spins, cotangent, output, gradients, options,
                                  nullptr);
}

}  // namespace sarvik
