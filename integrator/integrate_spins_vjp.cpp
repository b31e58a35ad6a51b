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

#include "sarvik/spin_arguments.h"
#include "spins/spin_kernels.h"
#include "thread_shares.h"

namespace sarvik {

namespace {

// A pulse whose every vector fits in this many bytes per block is kept
// whole; a longer one is cut into about sqrt(N) segments of about sqrt(N)
// samples, each recomputed once from its checkpoint.
constexpr std::size_t kWholePulseBytes = std::size_t{8} << 20;

// A thread keeps sums for every sample of a pulse up to this size, and adds
// them to the call's once; beyond it, sums for one segment.
constexpr std::size_t kWholePulseSumBytes = std::size_t{1} << 20;

// As in integrateSpins: a thread pays for itself above this many spin-samples.
constexpr std::int64_t kMinWorkPerThread = std::int64_t{1} << 14;

struct Layout {
    std::int64_t segment;   // samples per segment
    std::int64_t segments;  // at least 1
    bool wholePulseSums;
    std::size_t stateDoubles, checkpointDoubles, valueDoubles, sampleSums;
};

Layout layoutOf(const SpinPulse& pulse) {
    const std::int64_t n = pulse.samples > 0 ? pulse.samples : 0;
    const std::size_t blockSpins = detail::kReverseBlockSpins;
    const std::size_t sampleDoubles = 9 * blockSpins;  // a vector and two stage states
    const std::size_t checkpointDoubles = 3 * blockSpins;
    Layout l{};
    if (static_cast<double>(n) * static_cast<double>(sampleDoubles * sizeof(double)) <= kWholePulseBytes) {
        l.segment = n > 0 ? n : 1;
    } else {
        l.segment = static_cast<std::int64_t>(std::ceil(std::sqrt(static_cast<double>(n))));
    }
    l.segments = n > 0 ? (n + l.segment - 1) / l.segment : 1;
    l.stateDoubles = static_cast<std::size_t>(l.segment) * sampleDoubles;
    l.checkpointDoubles = static_cast<std::size_t>(l.segments - 1) * checkpointDoubles;
    l.valueDoubles = detail::kMaxReverseQuantities * blockSpins;
    const auto quantities = static_cast<std::size_t>(2 + (pulse.gradientDims > 0 ? pulse.gradientDims : 0));
    l.wholePulseSums = static_cast<double>(n) * static_cast<double>(quantities * sizeof(WindowSum)) <=
                       static_cast<double>(kWholePulseSumBytes);
    l.sampleSums = static_cast<std::size_t>(l.wholePulseSums ? (n > 0 ? n : 1) : l.segment) * quantities;
    return l;
}

// One thread's working memory; `ok` is false when it could not be had.
class Scratch {
public:
    explicit Scratch(const Layout& l)
        : doubles_(new (std::nothrow) double[l.stateDoubles + l.checkpointDoubles + l.valueDoubles]),
          sums_(new (std::nothrow) WindowSum[l.sampleSums + detail::kSpinSumSlots]) {
        if (ok()) {
            view.states = doubles_;
            view.checkpoints = doubles_ + l.stateDoubles;
            view.values = view.checkpoints + l.checkpointDoubles;
            view.sampleSums = sums_;
            view.spinSums = sums_ + l.sampleSums;
        }
    }
    ~Scratch() {
        delete[] doubles_;
        delete[] sums_;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    bool ok() const { return doubles_ != nullptr && sums_ != nullptr; }
    detail::ReverseScratch view{};

private:
    double* doubles_;
    WindowSum* sums_;
};

void addSampleSums(const detail::ReverseJob& job, const WindowSum* sums, std::int64_t firstSample,
                   std::int64_t samples) {
    const int dims = job.pulse->gradientDims;
    const int quantities = 2 + dims;
    const unsigned wanted = job.gradients->wanted;
    if ((wanted & kGradPulse) == 0) {
        return;
    }
    std::lock_guard<std::mutex> hold(*static_cast<std::mutex*>(job.lock));
    for (std::int64_t j = 0; j < samples; ++j) {
        const WindowSum* at = sums + j * quantities;
        const std::int64_t i = firstSample + j;
        if ((wanted & kGradBx) != 0) {
            windowSumMerge(job.gradients->bx[i], at[0]);
        }
        if ((wanted & kGradBy) != 0) {
            windowSumMerge(job.gradients->by[i], at[1]);
        }
        for (int d = 0; (wanted & kGradGradient) != 0 && d < dims; ++d) {
            windowSumMerge(job.gradients->gradient[i * dims + d], at[2 + d]);
        }
    }
}

void addSpinSums(const detail::ReverseJob& job, const WindowSum* own) {
    const SpinGradients& g = *job.gradients;
    std::lock_guard<std::mutex> hold(*static_cast<std::mutex*>(job.lock));
    if ((g.wanted & kGradTp) != 0) {
        windowSumMerge(*g.tp, own[detail::kSumTp]);
    }
    auto merge = [&](const SpinGradientOutput& out, int slot, int columns) {
        if ((g.wanted & detail::wantedBitOf(slot)) != 0 && out.sums != nullptr) {
            for (int c = 0; c < columns; ++c) {
                windowSumMerge(out.sums[c], own[slot + c]);
            }
        }
    };
    merge(g.offset, detail::kSumOffset, 1);
    merge(g.t1, detail::kSumT1, 1);
    merge(g.t2, detail::kSumT2, 1);
    if (job.spins->b1Scale.data != nullptr) {
        merge(g.b1Scale, detail::kSumB1Scale, 1);
    }
    merge(g.position, detail::kSumPosition, job.pulse->gradientDims);
    merge(g.initial, detail::kSumInitial, 3);
}

}  // namespace

std::size_t spinsVjpWorkingBytes(const SpinPulse& pulse) {
    const Layout l = layoutOf(pulse);
    return (l.stateDoubles + l.checkpointDoubles + l.valueDoubles) * sizeof(double) +
           (l.sampleSums + detail::kSpinSumSlots) * sizeof(WindowSum);
}

SpinVjpRun integrateSpinsVjp(const SpinPulse& pulse, const SpinSet& spins, const DoubleTable& cotangent,
                             const SpinOutput& output, const SpinGradients& gradients, const SpinRunOptions& options) {
    SpinVjpRun run;
    run.level = detail::runLevel(options);
    const Layout layout = layoutOf(pulse);
    std::mutex lock;
    const detail::ReverseJob job{&pulse,
                                 &spins,
                                 cotangent,
                                 output,
                                 &gradients,
                                 pulse.duration / static_cast<double>(pulse.samples),
                                 layout.segment,
                                 layout.wholePulseSums,
                                 &addSampleSums,
                                 &lock,
                                 &addSpinSums};
    const detail::SpinVjpKernel kernel = detail::reverseKernelFor(run.level);
    const std::int64_t blockSpins = detail::kReverseBlockSpins;

    // Shares on groups of eight spins (the groups of the sums over spins);
    // every finished block is counted at once.
    std::atomic<bool> outOfMemory{false};
    const detail::PassShape shape{kSumGroup, kMinWorkPerThread, 0};
    detail::runPass(spins.count, pulse.samples, shape, options,
                    [&](std::int64_t shareFirst, std::int64_t end, detail::ShareHooks& hooks) {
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
                        if (layout.wholePulseSums && pulse.samples > 0) {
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

}  // namespace sarvik
