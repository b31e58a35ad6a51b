// The forward batch pass: the level's kernel over each share of the spins,
// block by block. The driver (thread_shares.h) picks the level, cuts the
// spins into fixed contiguous shares on vector boundaries and runs one per
// thread. Each spin's arithmetic does not depend on the share it falls in,
// so any thread count gives the same bits.
#include "strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "sarvik/integrate_spins.h"

#include "sarvik/spin_run_options.h"
#include "spins/spin_kernels.h"
#include "batch_passes.h"
#include "thread_shares.h"

namespace sarvik {

namespace {

// A thread must have at least this many spin-samples of work to pay for
// starting it: about 0.13 ms of the fastest kernel (more on narrower ones),
// against some 20 to 50 microseconds to start and join a thread.
constexpr std::int64_t kMinWorkPerThread = std::int64_t{1} << 15;

// Spins [first, end) handed to the kernel one block at a time (at most
// kSweepBlockVectors vectors, the blocks of a share of nearly equal size, as
// the kernel would cut them), with the run's hooks looked at between blocks
// and by the kernel between chunks of samples. Returns false when the
// cancel flag stopped the share early.
template <class Kernel>
bool runShareInBlocks(const Kernel& kernel, int lanes, std::int64_t first, std::int64_t end,
                      detail::ShareHooks& hooks) {
    const std::int64_t vectors = (end - first + lanes - 1) / lanes;
    const std::int64_t blocks = (vectors + detail::kSweepBlockVectors - 1) / detail::kSweepBlockVectors;
    // The first `longer` blocks have one vector more than the others.
    const std::int64_t shortest = blocks > 0 ? vectors / blocks : 0;
    const std::int64_t longer = blocks > 0 ? vectors % blocks : 0;
    std::int64_t blockFirst = first;
    for (std::int64_t b = 0; b < blocks; ++b) {
        if (hooks.cancelled()) {
            return false;
        }
        const std::int64_t next = blockFirst + (shortest + (b < longer ? 1 : 0)) * lanes;
        const std::int64_t blockEnd = next < end ? next : end;
        if (!kernel(blockFirst, blockEnd - blockFirst, hooks.watch)) {
            return false;
        }
        hooks.finished(blockEnd - blockFirst);
        blockFirst = blockEnd;
    }
    return true;
}

}  // namespace

namespace detail {

bool runForwardPass(SimdLevel level, const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output,
                    const SpinRunOptions& options, const KeptCheckpoints* kept) {
    const SpinKernel plain = kernelFor(level);
    const SpinKeepingKernel keeping = keepingKernelFor(level);
    const double dt = pulse.duration / static_cast<double>(pulse.steps());
    const int lanes = simdLanes(level);
    auto kernel = [&](std::int64_t first, std::int64_t count, SweepWatch& watch) {
        return kept != nullptr ? keeping(pulse, spins, output, dt, *kept, first, count, watch)
                               : plain(pulse, spins, output, dt, first, count, watch);
    };
    // Shares on vector boundaries; finished spins are counted in batches of
    // kMinWorkPerThread spin-samples.
    const PassShape shape{lanes, kMinWorkPerThread, kMinWorkPerThread};
    return runPass(spins.count, pulse.steps(), shape, options,
                   [&](std::int64_t first, std::int64_t end, ShareHooks& hooks) {
                       return runShareInBlocks(kernel, lanes, first, end, hooks);
                   });
}

}  // namespace detail

SimdLevel integrateSpins(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output,
                         const SpinRunOptions& options) {
    const SimdLevel level = detail::runLevel(options);
    detail::runForwardPass(level, pulse, spins, output, options, nullptr);
    return level;
}

}  // namespace sarvik
