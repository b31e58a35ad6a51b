#ifndef SARVIK_THREAD_SHARES_H
#define SARVIK_THREAD_SHARES_H

// How the batch runs (integrateSpins, integrateSpinsVjp) use threads: how
// many are worth starting, and running one share of the spins on each.

#include <cstdint>
#include <exception>
#include <thread>

#include "sarvik/spin_arguments.h"

namespace sarvik {
namespace detail {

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

}  // namespace detail
}  // namespace sarvik

#endif
