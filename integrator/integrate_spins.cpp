// Dispatch and threads of the batch core: picks the widest kernel the
// machine runs, splits the spins into fixed contiguous shares (one per
// thread, on vector boundaries) and runs them. Each spin's arithmetic does
// not depend on the share it falls in, so any thread count gives the same bits.
#include "strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "sarvik/integrate_spins.h"

#include <atomic>

#include "sarvik/spin_arguments.h"
#include "spins/spin_kernels.h"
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
// and by the kernel between chunks of samples. Progress is added in batches
// of at least kMinWorkPerThread spin-samples, so that threads do not contend
// for the counters on short pulses. Returns false when the cancel flag
// stopped the share early.
bool runShareInBlocks(detail::SpinKernel kernel, const SpinPulse& pulse, const SpinSet& spins,
                      const SpinOutput& output, double dt, int lanes, std::int64_t first, std::int64_t end,
                      const SpinRunOptions& options) {
    const std::int64_t vectors = (end - first + lanes - 1) / lanes;
    const std::int64_t blocks = (vectors + detail::kSweepBlockVectors - 1) / detail::kSweepBlockVectors;
    // The first `longer` blocks have one vector more than the others.
    const std::int64_t shortest = blocks > 0 ? vectors / blocks : 0;
    const std::int64_t longer = blocks > 0 ? vectors % blocks : 0;
    const std::int64_t samples = pulse.samples > 1 ? pulse.samples : 1;
    std::int64_t unreported = 0;
    detail::SweepWatch watch{options.cancel, options.stepsDone, kMinWorkPerThread};
    bool finished = true;
    std::int64_t blockFirst = first;
    for (std::int64_t b = 0; b < blocks; ++b) {
        if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed)) {
            finished = false;
            break;
        }
        const std::int64_t next = blockFirst + (shortest + (b < longer ? 1 : 0)) * lanes;
        const std::int64_t blockEnd = next < end ? next : end;
        if (!kernel(pulse, spins, output, dt, blockFirst, blockEnd - blockFirst, watch)) {
            finished = false;
            break;
        }
        unreported += blockEnd - blockFirst;
        blockFirst = blockEnd;
        if (options.spinsDone != nullptr && unreported * samples >= kMinWorkPerThread) {
            options.spinsDone->fetch_add(unreported, std::memory_order_relaxed);
            unreported = 0;
        }
    }
    if (options.spinsDone != nullptr && unreported > 0) {
        options.spinsDone->fetch_add(unreported, std::memory_order_relaxed);
    }
    watch.flush();
    return finished;
}

}  // namespace

SimdLevel integrateSpins(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output,
                         const SpinRunOptions& options) {
    const SimdLevel level = options.level != SimdLevel::Auto && simdLevelAvailable(options.level)
                                ? options.level
                                : bestSimdLevel();
    if (options.cancelled != nullptr) {
        *options.cancelled = false;
    }
    if (spins.count <= 0) {
        return level;
    }
    const detail::SpinKernel kernel = detail::kernelFor(level);
    const double dt = pulse.duration / static_cast<double>(pulse.samples);
    const int lanes = simdLanes(level);
    // Share t covers vectors [t*V/T, (t+1)*V/T).
    const std::int64_t vectors = (spins.count + lanes - 1) / lanes;
    const std::int64_t threads = detail::usefulThreads(spins.count * (pulse.samples > 1 ? pulse.samples : 1), vectors,
                                                       options.threads, kMinWorkPerThread);
    auto shareStart = [&](std::int64_t t) {
        const std::int64_t spin = t * vectors / threads * lanes;
        return spin < spins.count ? spin : spins.count;
    };
    std::atomic<bool> stoppedEarly{false};
    auto runShare = [&](std::int64_t t) {
        if (!runShareInBlocks(kernel, pulse, spins, output, dt, lanes, shareStart(t), shareStart(t + 1), options)) {
            stoppedEarly.store(true, std::memory_order_relaxed);
        }
    };
    detail::runShares(threads, runShare);
    if (options.cancelled != nullptr) {
        *options.cancelled = stoppedEarly.load(std::memory_order_relaxed);
    }
    return level;
}

}  // namespace sarvik
