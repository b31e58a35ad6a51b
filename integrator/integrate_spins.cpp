// Dispatch and threads of the batch core: picks the widest kernel the
// machine runs, splits the spins into fixed contiguous shares (one per
// thread, on vector boundaries) and runs them. Each spin's arithmetic does
// not depend on the share it falls in, so any thread count gives the same bits.
#include "sarvik/integrate_spins.h"

#include <exception>
#include <initializer_list>
#include <thread>

#include "spins/spin_kernels.h"

namespace sarvik {

namespace {

// A thread must have at least this many spin-samples of work to pay for
// starting it: about 0.13 ms of the fastest kernel (more on narrower ones),
// against some 20 to 50 microseconds to start and join a thread.
constexpr std::int64_t kMinWorkPerThread = std::int64_t{1} << 15;

bool builtAndSupported(SimdLevel level) {
    static const detail::CpuSimd cpu = detail::detectCpuSimd();
    switch (level) {
        case SimdLevel::Portable:
            return true;
#if SARVIK_HAS_X86_KERNELS
        case SimdLevel::Sse2:
            return true;
        case SimdLevel::Avx2:
            return cpu.avx2;
        case SimdLevel::Avx512:
            return cpu.avx512;
#endif
#if SARVIK_HAS_NEON_KERNEL
        case SimdLevel::Neon:
            return cpu.neon;
#endif
        default:
            return false;
    }
}

detail::SpinKernel kernelFor(SimdLevel level) {
    switch (level) {
#if SARVIK_HAS_X86_KERNELS
        case SimdLevel::Sse2:
            return &detail::runSpinsSse2;
        case SimdLevel::Avx2:
            return &detail::runSpinsAvx2;
        case SimdLevel::Avx512:
            return &detail::runSpinsAvx512;
#endif
#if SARVIK_HAS_NEON_KERNEL
        case SimdLevel::Neon:
            return &detail::runSpinsNeon;
#endif
        default:
            return &detail::runSpinsPortable;
    }
}

// Threads worth starting for K spins of N samples in vectors of `lanes`.
std::int64_t usefulThreads(std::int64_t spins, std::int64_t samples, int lanes, int requested) {
    const std::int64_t work = spins * (samples > 1 ? samples : 1);
    const std::int64_t vectors = (spins + lanes - 1) / lanes;
    std::int64_t threads = requested > 1 ? requested : 1;
    if (threads > work / kMinWorkPerThread) {
        threads = work / kMinWorkPerThread;
    }
    if (threads > vectors) {
        threads = vectors;
    }
    return threads > 1 ? threads : 1;
}

}  // namespace

SimdLevel bestSimdLevel() {
    static const SimdLevel best = [] {
        for (SimdLevel level : {SimdLevel::Avx512, SimdLevel::Avx2, SimdLevel::Sse2, SimdLevel::Neon}) {
            if (builtAndSupported(level)) {
                return level;
            }
        }
        return SimdLevel::Portable;
    }();
    return best;
}

bool simdLevelAvailable(SimdLevel level) { return builtAndSupported(level); }

const char* simdLevelName(SimdLevel level) {
    switch (level) {
        case SimdLevel::Portable:
            return "portable";
        case SimdLevel::Sse2:
            return "sse2";
        case SimdLevel::Avx2:
            return "avx2";
        case SimdLevel::Avx512:
            return "avx512";
        case SimdLevel::Neon:
            return "neon";
        default:
            return "auto";
    }
}

int simdLanes(SimdLevel level) {
    switch (level) {
        case SimdLevel::Sse2:
        case SimdLevel::Neon:
            return 2;
        case SimdLevel::Avx2:
            return 4;
        case SimdLevel::Avx512:
            return 8;
        default:
            return 1;
    }
}

SimdLevel integrateSpins(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output,
                         const SpinRunOptions& options) {
    const SimdLevel level = options.level != SimdLevel::Auto && builtAndSupported(options.level)
                                ? options.level
                                : bestSimdLevel();
    if (spins.count <= 0) {
        return level;
    }
    const detail::SpinKernel kernel = kernelFor(level);
    const double dt = pulse.duration / static_cast<double>(pulse.samples);
    const int lanes = simdLanes(level);
    const std::int64_t threads = usefulThreads(spins.count, pulse.samples, lanes, options.threads);

    // Share t covers vectors [t*V/T, (t+1)*V/T).
    const std::int64_t vectors = (spins.count + lanes - 1) / lanes;
    auto shareStart = [&](std::int64_t t) {
        const std::int64_t spin = t * vectors / threads * lanes;
        return spin < spins.count ? spin : spins.count;
    };
    auto runShare = [&](std::int64_t t) {
        const std::int64_t first = shareStart(t);
        kernel(pulse, spins, output, dt, first, shareStart(t + 1) - first);
    };
    if (threads == 1) {
        runShare(0);
        return level;
    }

    // At most kMaxThreads - 1 helpers; a helper that cannot be started leaves
    // its share to this thread.
    constexpr int kMaxHelpers = 1023;
    std::thread helpers[kMaxHelpers];
    bool started[kMaxHelpers] = {};
    const std::int64_t helperCount = threads - 1 < kMaxHelpers ? threads - 1 : kMaxHelpers;
    for (std::int64_t t = 1; t <= helperCount; ++t) {
        try {
            helpers[t - 1] = std::thread(runShare, t);
            started[t - 1] = true;
        } catch (const std::exception&) {
            started[t - 1] = false;
        }
    }
    runShare(0);
    for (std::int64_t t = 1; t <= helperCount; ++t) {
        if (started[t - 1]) {
            helpers[t - 1].join();
        } else {
            runShare(t);
        }
    }
    return level;
}

}  // namespace sarvik
