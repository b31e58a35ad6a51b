// The reverse pass on pulses too long to keep whole: it keeps checkpoints
// and recomputes one segment at a time (and, with three gradient axes, adds
// its sums per segment), which the reference table's short pulses never
// reach. A pulse of N1 + N2 samples run backwards in one call must give the
// same bits as its two parts chained by hand: the second part from the
// first part's final vectors, the first part with the cotangent the second
// part gives its start vectors. Every per-sample gradient and the start
// vectors' gradient follow the same operations either way.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "available_levels.h"
#include "sarvik/integrate_spins_vjp.h"

namespace {

using sarvik::SimdLevel;
using sarvik::SpinInput;
using sarvik::WindowSum;

constexpr std::int64_t kSpins = 19;  // two full groups of eight and a short one
// dt = 2^-22 s: the duration of each part divided by its samples is exactly
// the whole pulse's dt.
const double kDt = std::ldexp(1.0, -22);

struct Pulse {
    std::vector<double> bx, by, gradient;  // gradient: N x dims, row-major
    int dims = 0;
    std::int64_t samples() const { return static_cast<std::int64_t>(bx.size()); }
};

Pulse makePulse(std::int64_t n, int dims) {
    Pulse p;
    p.dims = dims;
    for (std::int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(n);
        p.bx.push_back(3000.0 * std::sin(7.0 * t) + 500.0);
        p.by.push_back(1200.0 * std::cos(11.0 * t));
        for (int d = 0; d < dims; ++d) {
            p.gradient.push_back(1.0e5 * std::cos(3.0 * t + d));
        }
    }
    return p;
}

Pulse part(const Pulse& p, std::int64_t from, std::int64_t to) {
    Pulse q;
    q.dims = p.dims;
    q.bx.assign(p.bx.begin() + from, p.bx.begin() + to);
    q.by.assign(p.by.begin() + from, p.by.begin() + to);
    q.gradient.assign(p.gradient.begin() + from * p.dims, p.gradient.begin() + to * p.dims);
    return q;
}

struct Spins {
    std::vector<double> offset, t1, t2, scale, position, initial;  // position K x 3, initial K x 3, row-major
};

Spins makeSpins() {
    Spins s;
    for (std::int64_t k = 0; k < kSpins; ++k) {
        const double f = static_cast<double>(k) / kSpins;
        s.offset.push_back(-900.0 + 1700.0 * f);
        s.t1.push_back(k % 5 == 0 ? INFINITY : 0.4 + f);
        s.t2.push_back(0.02 + 0.05 * f);
        s.scale.push_back(0.7 + 0.6 * f);
        s.position.insert(s.position.end(), {0.002 * f - 0.001, 0.001 * f, -0.003 * f});
        s.initial.insert(s.initial.end(), {0.1 * f, -0.2 * f, 1.0 - 0.5 * f});
    }
    return s;
}

std::vector<double> makeCotangent() {
    std::vector<double> cotangent;
    for (std::int64_t k = 0; k < kSpins; ++k) {
        cotangent.insert(cotangent.end(), {0.5 - 0.03 * static_cast<double>(k), 0.25, -0.75});
    }
    return cotangent;
}

struct Result {
    std::vector<double> m, initial;          // K x 3
    std::vector<double> bx, by, gradient;    // rounded sums
};

// One reverse call over the pulse from the given start vectors, with the
// hooks of `hooks`.
Result reverse(const Pulse& p, const Spins& s, const std::vector<double>& initial,
               const std::vector<double>& cotangent, SimdLevel level, int threads,
               const sarvik::SpinRunOptions& hooks = sarvik::SpinRunOptions()) {
    sarvik::SpinPulse pulse;
    pulse.samples = p.samples();
    pulse.duration = kDt * static_cast<double>(p.samples());
    pulse.bx = p.bx.data();
    pulse.by = p.by.data();
    pulse.gradientDims = p.dims;
    pulse.gradient = {p.gradient.data(), p.dims, 1};
    sarvik::SpinSet set;
    set.count = kSpins;
    set[SpinInput::Offset] = {s.offset.data(), 1, 0};
    set[SpinInput::T1] = {s.t1.data(), 1, 0};
    set[SpinInput::T2] = {s.t2.data(), 1, 0};
    set[SpinInput::B1Scale] = {s.scale.data(), 1, 0};
    if (p.dims > 0) {
        set[SpinInput::Position] = {s.position.data(), 3, 1};
    }
    set[SpinInput::M0] = {initial.data(), 3, 1};

    Result r;
    r.m.assign(3 * kSpins, 0.0);
    r.initial.assign(3 * kSpins, 0.0);
    std::vector<double> perSpin(3 * kSpins);
    std::vector<WindowSum> bx(p.bx.size()), by(p.bx.size()), gradient(p.gradient.size()), once(4);
    sarvik::SpinGradients g;
    g[SpinInput::B1X].sums = bx.data();
    g[SpinInput::B1Y].sums = by.data();
    g[SpinInput::Gradient].sums = gradient.data();
    g[SpinInput::Tp].sums = &once[0];
    g[SpinInput::Offset] = {perSpin.data(), 1, 0, nullptr};
    g[SpinInput::T1] = {perSpin.data(), 1, 0, nullptr};
    g[SpinInput::T2] = {perSpin.data(), 1, 0, nullptr};
    g[SpinInput::B1Scale] = {perSpin.data(), 1, 0, nullptr};
    g[SpinInput::Position] = {perSpin.data(), 3, 1, nullptr};
    g[SpinInput::M0] = {r.initial.data(), 3, 1, nullptr};
    sarvik::SpinRunOptions options = hooks;
    options.level = level;
    options.threads = threads;
    const sarvik::SpinVjpRun run = sarvik::integrateSpinsVjp(pulse, set, {cotangent.data(), 3, 1},
                                                             {r.m.data(), false, 3, 0, 1}, g, options);
    EXPECT_TRUE(run.ran);
    for (const WindowSum& w : bx) {
        r.bx.push_back(sarvik::windowSumValue(w));
    }
    for (const WindowSum& w : by) {
        r.by.push_back(sarvik::windowSumValue(w));
    }
    for (const WindowSum& w : gradient) {
        r.gradient.push_back(sarvik::windowSumValue(w));
    }
    return r;
}

void expectSameBits(const std::vector<double>& a, const std::vector<double>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t j = 0; j < a.size(); ++j) {
        EXPECT_EQ(0, std::memcmp(&a[j], &b[j], sizeof(double)))
            << what << "[" << j << "]: " << a[j] << " vs " << b[j];
        if (std::memcmp(&a[j], &b[j], sizeof(double)) != 0) {
            return;
        }
    }
}

std::vector<double> concatenated(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> c = a;
    c.insert(c.end(), b.begin(), b.end());
    return c;
}

struct LongPulse {
    std::int64_t first, second;  // samples of the two parts
    int dims;
};

class ReverseLongPulse : public ::testing::TestWithParam<LongPulse> {};

TEST_P(ReverseLongPulse, EqualsItsTwoPartsChainedByHand) {
    const LongPulse c = GetParam();
    const std::int64_t n = c.first + c.second;
    const Pulse whole = makePulse(n, c.dims);
    // The whole pulse is past the length kept whole (it works in less
    // memory, in segments); its parts are not.
    sarvik::SpinPulse longPulse;
    longPulse.samples = n;
    longPulse.gradientDims = c.dims;
    sarvik::SpinPulse firstPart = longPulse;
    firstPart.samples = c.first;
    ASSERT_LT(sarvik::spinsVjpWorkingBytes(longPulse), sarvik::spinsVjpWorkingBytes(firstPart));
    const Spins s = makeSpins();
    const std::vector<double> cotangent = makeCotangent();
    for (SimdLevel level : availableLevels()) {
        for (int threads : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << sarvik::simdLevelName(level) << ", " << threads << " threads");
            const Result all = reverse(whole, s, s.initial, cotangent, level, threads);
            // Forward through the first part, then both parts backwards.
            const Pulse p1 = part(whole, 0, c.first);
            const Pulse p2 = part(whole, c.first, n);
            const Result firstForward = reverse(p1, s, s.initial, cotangent, level, threads);
            const Result second = reverse(p2, s, firstForward.m, cotangent, level, threads);
            const Result first = reverse(p1, s, s.initial, second.initial, level, threads);
            expectSameBits(all.m, second.m, "M");
            expectSameBits(all.initial, first.initial, "MO's gradient");
            expectSameBits(all.bx, concatenated(first.bx, second.bx), "B1X's gradient");
            expectSameBits(all.by, concatenated(first.by, second.by), "B1Y's gradient");
            expectSameBits(all.gradient, concatenated(first.gradient, second.gradient), "Gradient's gradient");
        }
    }
}

// 9001 samples keep checkpoints; with three gradient axes the sums of a
// thread no longer cover the whole pulse either.
INSTANTIATE_TEST_SUITE_P(Segments, ReverseLongPulse,
                         ::testing::Values(LongPulse{4000, 5001, 0}, LongPulse{6000, 3001, 3}),
                         [](const ::testing::TestParamInfo<LongPulse>& param) {
                             const LongPulse& c = param.param;
                             return "N" + std::to_string(c.first) + "and" + std::to_string(c.second) + "_D" +
                                    std::to_string(c.dims);
                         });

// The run's hooks on a pulse of many segments, where each thread has one
// block of spins: a complete run gives the bits of a run without hooks and
// counts K spins and 2 K N swept spin-samples (forward, then in reverse); a
// run cancelled once the first segments show as progress stops within a
// few segments, long before its block's end, and says so. A run that
// finished anyway (the flag came late) is tried again.
TEST(ReverseHooks, ALongPulseCountsItsStepsAndStopsWithinABlock) {
    // Counted and compared whole on 60000 samples (segments of 245); stopped
    // on 600000 (segments of 775), long enough for a late flag to still land
    // well inside the block on a busy machine.
    const std::int64_t n = 600000;
    const Pulse pulse = makePulse(n, 1);
    const Pulse counted = makePulse(n / 10, 1);
    const Spins s = makeSpins();
    const std::vector<double> cotangent = makeCotangent();
    for (int threads : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        std::atomic<std::int64_t> spinsDone{0};
        std::atomic<std::int64_t> stepsDone{0};
        std::atomic<bool> cancel{false};
        bool cancelled = true;
        sarvik::SpinRunOptions hooks;
        hooks.cancel = &cancel;
        hooks.spinsDone = &spinsDone;
        hooks.stepsDone = &stepsDone;
        hooks.cancelled = &cancelled;
        const Result plain = reverse(counted, s, s.initial, cotangent, SimdLevel::Auto, threads);
        const Result watched = reverse(counted, s, s.initial, cotangent, SimdLevel::Auto, threads, hooks);
        expectSameBits(watched.m, plain.m, "M");
        expectSameBits(watched.initial, plain.initial, "MO's gradient");
        expectSameBits(watched.bx, plain.bx, "B1X's gradient");
        expectSameBits(watched.gradient, plain.gradient, "Gradient's gradient");
        EXPECT_FALSE(cancelled);
        EXPECT_EQ(spinsDone.load(), kSpins);
        EXPECT_EQ(stepsDone.load(), 2 * kSpins * (n / 10));

        bool stoppedEarly = false;
        for (int attempt = 0; attempt < 5 && !stoppedEarly; ++attempt) {
            spinsDone = 0;
            stepsDone = 0;
            cancel = false;
            std::thread canceller([&] {
                while (stepsDone.load() == 0) {
                    std::this_thread::yield();
                }
                cancel = true;
            });
            reverse(pulse, s, s.initial, cotangent, SimdLevel::Auto, threads, hooks);
            canceller.join();
            stoppedEarly = cancelled;
            if (stoppedEarly) {
                EXPECT_EQ(spinsDone.load(), 0);
                EXPECT_LT(stepsDone.load(), kSpins * n / 4);
            }
        }
        EXPECT_TRUE(stoppedEarly) << "no run was stopped early in 5 attempts";
    }
}

}  // namespace
