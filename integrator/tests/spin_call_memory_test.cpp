// The memory check of the shared call assembly: a call that needs more
// than the limit (outputs, a reverse call's gradients, sums and working
// memory) is refused with TooLarge and a message naming both sizes, before
// anything is allocated; one within it is accepted. And the machine's own
// limit, which the assembly asks when no limit is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sarvik/integrate_spins_vjp.h"
#include "sarvik/machine_memory.h"
#include "sarvik/spin_call.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using sarvik::columnMajorView;

// The arrays of a MATLAB-style call: N samples, K spins in OFFSET, the rest
// given once, and with `reverse` a 1 x 3 cotangent.
struct Call {
    std::vector<double> b1x, b1y, offset;
    double tp = 1e-3, t1 = 1.0, t2 = 0.1;
    double m0[3] = {0, 0, 1};
    double w[3] = {0, 0, 1};
    sarvik::SpinCallInputs in;

    Call(std::int64_t n, std::int64_t k, bool reverse, bool timeResolved = false)
        : b1x(static_cast<std::size_t>(n), 1.0), b1y(static_cast<std::size_t>(n), 0.0),
          offset(static_cast<std::size_t>(k), 0.0) {
        in.b1x = columnMajorView(b1x.data(), n, 1);
        in.b1y = columnMajorView(b1y.data(), n, 1);
        in.tp = columnMajorView(&tp, 1, 1);
        in.offset = columnMajorView(offset.data(), k, 1);
        in.t1 = columnMajorView(&t1, 1, 1);
        in.t2 = columnMajorView(&t2, 1, 1);
        in.m0 = columnMajorView(m0, 1, 3);
        if (reverse) {
            in.cotangent = columnMajorView(w, 1, 3);
        }
        in.timeResolved = timeResolved;
        in.threadsGiven = true;
        in.threads = 2;
    }
};

bool assemble(const Call& c, std::uint64_t limit, sarvik::SpinsCall& call, sarvik::CallError& error) {
    sarvik::SpinCallConventions conventions;
    conventions.maxOutputElements = UINT64_MAX;
    conventions.memoryLimitBytes = limit;
    return sarvik::assembleSpinsCall(c.in, conventions, call, error);
}

// Each call's need, worked out from its parts: a limit one byte short of it
// refuses the call, the need itself accepts it, and half of it gives the
// message.
TEST(SpinCallMemory, ACallNeedingMoreThanTheLimitIsRefusedAndOneWithinItAccepted) {
    struct Case {
        const char* what;
        std::int64_t n, k;
        bool reverse, timeResolved;
        const char* message;  // with half the need as the limit
    };
    const Case cases[] = {
        // 1000 x 3 x 8 bytes.
        {"final vectors", 10, 1000, false, false, "This call needs 24.0 kB (its output) but this machine can give 12.0 kB."},
        // 500 x 3 x 2000 x 8 bytes.
        {"time-resolved", 500, 2000, false, true, "This call needs 24.0 MB (its output) but this machine can give 12.0 MB."},
        {"reverse", 1000, 100, true, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Call input(c.n, c.k, c.reverse, c.timeResolved);
        sarvik::SpinsCall call;
        sarvik::CallError error;
        ASSERT_TRUE(assemble(input, UINT64_MAX, call, error)) << error.message.text;
        std::uint64_t need = call.outputElements * 8;
        if (c.reverse) {
            // D's arrays (B1X, B1Y: N; Tp 1; OFFSET K; T1, T2 1; MO 3), the
            // sums (32 bytes each) and two threads' working memory.
            need += 8 * static_cast<std::uint64_t>(2 * c.n + 1 + c.k + 1 + 1 + 3);
            need += 32 * static_cast<std::uint64_t>(sarvik::reverseSumCount(call));
            need += 2 * static_cast<std::uint64_t>(sarvik::spinsVjpWorkingBytes(call.pulse));
        }
        EXPECT_EQ(sarvik::spinsCallBytes(input.in, call), need);
        const std::uint64_t bytes = need;

        sarvik::SpinsCall refused;
        ASSERT_FALSE(assemble(input, bytes - 1, refused, error));
        EXPECT_EQ(error.kind, sarvik::CallErrorKind::TooLarge);
        EXPECT_TRUE(error.memory);
        sarvik::SpinsCall accepted;
        EXPECT_TRUE(assemble(input, bytes, accepted, error)) << error.message.text;
        ASSERT_FALSE(assemble(input, bytes / 2, refused, error));
        if (c.message != nullptr) {
            EXPECT_EQ(std::string(error.message.text), c.message);
        } else {
            EXPECT_NE(std::string(error.message.text).find("(outputs, gradients and working memory) but this "
                                                            "machine can give"),
                      std::string::npos)
                << error.message.text;
        }
    }
}

// A kept forward pass counts what it keeps (24 bytes per spin for its
// final vectors, as many per vector of lanes and segment for its
// checkpoints) and what a reverse pass over it needs, and is refused one
// byte short of that.
TEST(SpinCallMemory, AKeptForwardPassCountsItsCheckpointsAndItsReversePass) {
    for (const std::int64_t n : {std::int64_t{1000}, std::int64_t{20000}}) {
        SCOPED_TRACE(n);
        Call input(n, 100, false);
        input.in.keepForward = true;
        sarvik::SpinsCall call;
        sarvik::CallError error;
        ASSERT_TRUE(assemble(input, UINT64_MAX, call, error)) << error.message.text;
        const sarvik::SimdLevel level = sarvik::bestSimdLevel();
        const auto lanes = static_cast<std::uint64_t>(sarvik::simdLanes(level));
        // One segment kept whole, or ceil(20000 / 142) = 141 of sqrt(N) rounded up.
        const std::uint64_t segments = n == 1000 ? 1 : 141;
        const std::uint64_t kept = 24 * 100 + 24 * ((100 + lanes - 1) / lanes * lanes) * segments;
        EXPECT_EQ(sarvik::spinsForwardBytes(call.pulse, 100), kept);
        std::uint64_t need = call.outputElements * 8 + kept;
        need += 8 * static_cast<std::uint64_t>(2 * n + 1 + 100 + 1 + 1 + 3);
        need += 32 * static_cast<std::uint64_t>(sarvik::reverseSumCount(call));
        need += 2 * static_cast<std::uint64_t>(sarvik::spinsVjpWorkingBytes(call.pulse));
        EXPECT_EQ(sarvik::spinsCallBytes(input.in, call), need);
        sarvik::SpinsCall refused;
        ASSERT_FALSE(assemble(input, need - 1, refused, error));
        EXPECT_EQ(error.kind, sarvik::CallErrorKind::TooLarge);
        EXPECT_NE(std::string(error.message.text).find("(outputs, gradients and working memory)"), std::string::npos)
            << error.message.text;
        EXPECT_TRUE(assemble(input, need, refused, error)) << error.message.text;
    }
}

// Sizes that round to the same tenth are shown with more digits.
TEST(SpinCallMemory, ANeedJustAboveTheLimitShowsTheDifference) {
    const Call input(10, 1000, false);  // 24000 bytes
    sarvik::SpinsCall call;
    sarvik::CallError error;
    ASSERT_FALSE(assemble(input, 23990, call, error));
    EXPECT_EQ(std::string(error.message.text),
              "This call needs 24.000 kB (its output) but this machine can give 23.990 kB.");
}

// The size of MATLAB's documented example: 'Adjoint' with K = 2^29 spins
// needs some 17 GB before a sample is taken; with a 4 GB limit the call is
// refused, and its inputs are views, so the test allocates nothing large.
TEST(SpinCallMemory, AHugeReverseCallIsRefusedWithBothSizes) {
    const std::int64_t k = std::int64_t{1} << 29;
    Call input(10, 1, true);
    std::vector<double> one(1, 0.0);
    input.in.offset = columnMajorView(one.data(), k, 1);  // never read: the call is refused first
    sarvik::SpinsCall call;
    sarvik::CallError error;
    ASSERT_FALSE(assemble(input, std::uint64_t{4000000000}, call, error));
    EXPECT_EQ(error.kind, sarvik::CallErrorKind::TooLarge);
    EXPECT_EQ(std::string(error.message.text),
              "This call needs 17.2 GB (outputs, gradients and working memory) but this machine can give 4.0 GB.");
}

TEST(SpinCallMemory, TheMachineGivesSomeMemoryAndNoMoreThanItHas) {
    const std::uint64_t bytes = sarvik::machineMemoryBytes();
    EXPECT_GT(bytes, std::uint64_t{1} << 24);
#if defined(__linux__)
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page = sysconf(_SC_PAGESIZE);
    EXPECT_LE(bytes, static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page));
#endif
}

#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)
// A process limit on its address space lowers what the machine gives: in a
// child (the limit cannot be raised again), RLIMIT_AS at what the process
// holds plus 100 MB leaves at most 100 MB. Not under AddressSanitizer,
// whose reserved shadow memory is address space too.
TEST(SpinCallMemory, AnAddressSpaceLimitLowersWhatTheMachineGives) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long held = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &held) != 1) {
                held = 0;
            }
            std::fclose(f);
        }
        const auto limit = static_cast<rlim_t>(held) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + 100000000;
        const struct rlimit r = {limit, limit};
        if (held == 0 || setrlimit(RLIMIT_AS, &r) != 0) {
            _exit(2);
        }
        const std::uint64_t bytes = sarvik::machineMemoryBytes();
        _exit(bytes > 0 && bytes <= 100000000 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

}  // namespace
