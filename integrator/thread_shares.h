#ifndef SARVIK_THREAD_SHARES_H
#define SARVIK_THREAD_SHARES_H

// The one driver of the batch passes (integrateSpins, integrateSpinsVjp):
// the level a run uses, how many threads are worth starting, the cut of the
// spins into one fixed contiguous share per thread, and the run's hooks
// (cancel and progress) as every share looks at them. Each pass brings its
// own kernel loop over a share and its own smallest work per thread.

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>

#include "sarvik/simd_level.h"
#include "sarvik/spin_run_options.h"
#include "spins/spin_kernels.h"

namespace sarvik {
namespace detail {

// `level` when this machine runs it; the best one otherwise.
inline SimdLevel usableLevel(SimdLevel level) {
    return level != SimdLevel::Auto && simdLevelAvailable(level) ? level : bestSimdLevel();
}

// The level options ask for when this machine runs it; the best one otherwise.
inline SimdLevel runLevel(const SpinRunOptions& options) { return usableLevel(options.level); }

// Threads worth starting: `requested` (at least 1), but never more than
// kMaxThreads, than one per `minWork` of `work`, or than `units` (the
// pieces the spins can be split into).
inline std::int64_t usefulThreads(std::int64_t work, std::int64_t units, int requested, std::int64_t minWork) {
    std::int64_t threads = requested > 1 ? requested : 1;
    if (threads > kMaxThreads) {
        threads = kMaxThreads;
    }
    if (threads > work / minWork) {
        threads = work / minWork;
    }
    if (threads > units) {
        threads = units;
    }
    return threads > 1 ? threads : 1;
}

// Runs share(t) for every t in [0, threads), threads <= kMaxThreads: share 0
// on this thread, the others on helpers; a helper that cannot be started
// leaves its share to this thread.
template <class Share>
void runShares(std::int64_t threads, const Share& share) {
    if (threads <= 1) {
        share(0);
        return;
    }
    constexpr int kMaxHelpers = kMaxThreads - 1;
    std::thread helpers[kMaxHelpers];
    bool started[kMaxHelpers] = {};
    for (std::int64_t t = 1; t < threads; ++t) {
        try {
            helpers[t - 1] = std::thread(share, t);
            started[t - 1] = true;
        } catch (const std::exception&) {
            started[t - 1] = false;
        }
    }
    share(0);
    for (std::int64_t t = 1; t < threads; ++t) {
        if (started[t - 1]) {
            helpers[t - 1].join();
        } else {
            share(t);
        }
    }
}

// The run's hooks as one share sees them: the cancel flag between blocks,
// the spins finished (added once `spinBatchWork` spin-samples of them are
// held back, so that threads do not contend for the counter), and the
// watch the kernels look at between chunks of samples.
class ShareHooks {
public:
    ShareHooks(const SpinRunOptions& options, std::int64_t minWork, std::int64_t spinBatchWork, std::int64_t samples)
        : watch{options.cancel, options.stepsDone, minWork},
          spinsDone_(options.spinsDone),
          cancel_(options.cancel),
          spinBatchWork_(spinBatchWork),
          samples_(samples > 1 ? samples : 1) {}
    ShareHooks(const ShareHooks&) = delete;
    ShareHooks& operator=(const ShareHooks&) = delete;
    ~ShareHooks() {
        if (spinsDone_ != nullptr && unreported_ > 0) {
            spinsDone_->fetch_add(unreported_, std::memory_order_relaxed);
        }
        watch.flush();
    }

    bool cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }
    void finished(std::int64_t spins) {
        unreported_ += spins;
        if (spinsDone_ != nullptr && unreported_ * samples_ >= spinBatchWork_) {
            spinsDone_->fetch_add(unreported_, std::memory_order_relaxed);
            unreported_ = 0;
        }
    }

    SweepWatch watch;

private:
    std::atomic<std::int64_t>* spinsDone_;
    const std::atomic<bool>* cancel_;
    std::int64_t spinBatchWork_;
    std::int64_t samples_;
    std::int64_t unreported_ = 0;
};

// What a pass brings to the driver.
struct PassShape {
    std::int64_t unitSpins;        // shares start at multiples of this many spins
    std::int64_t minWorkPerThread;  // spin-samples a thread must have to pay for starting it
    std::int64_t spinBatchWork;     // spin-samples of finished spins held back before they are counted
};

// Runs a pass over `count` spins through `samples` samples: cuts them into
// one share per useful thread (share t covers units [t*U/T, (t+1)*U/T)),
// and runs share(first, end, hooks) on each, which returns false when it
// stopped early. Sets *options.cancelled (false when count <= 0) and
// returns whether every share ran to its end.
template <class Share>
bool runPass(std::int64_t count, std::int64_t samples, const PassShape& shape, const SpinRunOptions& options,
             const Share& share) {
    if (options.cancelled != nullptr) {
        *options.cancelled = false;
    }
    if (count <= 0) {
        return true;
    }
    const std::int64_t units = (count + shape.unitSpins - 1) / shape.unitSpins;
    const std::int64_t threads = usefulThreads(count * (samples > 1 ? samples : 1), units, options.threads,
                                               shape.minWorkPerThread);
    auto shareStart = [&](std::int64_t t) {
        const std::int64_t spin = t * units / threads * shape.unitSpins;
        return spin < count ? spin : count;
    };
    std::atomic<bool> stoppedEarly{false};
    runShares(threads, [&](std::int64_t t) {
        ShareHooks hooks(options, shape.minWorkPerThread, shape.spinBatchWork, samples);
        if (!share(shareStart(t), shareStart(t + 1), hooks)) {
            stoppedEarly.store(true, std::memory_order_relaxed);
        }
    });
    const bool finished = !stoppedEarly.load(std::memory_order_relaxed);
    if (options.cancelled != nullptr) {
        *options.cancelled = !finished;
    }
    return finished;
}

}  // namespace detail
}  // namespace sarvik

#endif
