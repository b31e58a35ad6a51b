// The reverse pass in two steps: one kept forward pass, reverse passes over
// it with several cotangents, each giving the bits of the fused pass
// (integrateSpinsVjp) for its cotangent, final vectors and every gradient;
// a mask on the kept path computing only what it asks for; and the hooks
// of both steps.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "available_levels.h"
#include "same_bits.h"
#include "sarvik/integrate_spins_vjp.h"
#include "sarvik/spin_forward.h"

namespace {

using sarvik::SimdLevel;
using sarvik::SpinInput;
using sarvik::gradientBit;
using sarvik::WindowSum;

constexpr std::int64_t kSpins = 11;  // a group of eight and a part, a partial vector at every width
constexpr double kSentinel = -7.25;

// T1 and the start vector are given once for every spin (their gradients
// are sums over spins); the others per spin.
struct Inputs {
    std::int64_t n;
    int dims;
    std::vector<double> bx, by, gradient, offset, t2, scale, position;
    double t1 = 0.9;
    double initial[3] = {0.1, -0.2, 0.95};
    sarvik::SpinPulse pulse;
    sarvik::SpinSet spins;
};

void makeInputs(Inputs& in, std::int64_t n, int dims) {
    in.n = n;
    in.dims = dims;
    for (std::int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(n);
        in.bx.push_back(2500.0 * std::sin(5.0 * t) + 300.0);
        in.by.push_back(900.0 * std::cos(9.0 * t));
        for (int d = 0; d < dims; ++d) {
            in.gradient.push_back(8.0e4 * std::cos(2.0 * t + d));
        }
    }
    for (std::int64_t k = 0; k < kSpins; ++k) {
        const double f = static_cast<double>(k) / kSpins;
        in.offset.push_back(-700.0 + 1500.0 * f);
        in.t2.push_back(0.03 + 0.04 * f);
        in.scale.push_back(0.8 + 0.4 * f);
        for (int d = 0; d < dims; ++d) {
            in.position.push_back(0.002 * f - 0.001 * d);
        }
    }
    in.pulse.samples = n;
    in.pulse.duration = 1.0e-3;
    in.pulse.bx = in.bx.data();
    in.pulse.by = in.by.data();
    in.pulse.gradientDims = dims;
    in.pulse.gradient = {in.gradient.data(), dims, 1};
    in.spins.count = kSpins;
    in.spins[SpinInput::Offset] = {in.offset.data(), 1, 0};
    in.spins[SpinInput::T1] = {&in.t1, 0, 0};
    in.spins[SpinInput::T2] = {in.t2.data(), 1, 0};
    in.spins[SpinInput::B1Scale] = {in.scale.data(), 1, 0};
    in.spins[SpinInput::Position] = {in.position.data(), dims, 1};
    in.spins[SpinInput::M0] = {in.initial, 0, 1};
}

// Three cotangents: per spin, varying; once for every spin; per spin, with
// zeros and a sign flip.
std::vector<double> cotangentOf(int which) {
    std::vector<double> w;
    for (std::int64_t k = 0; k < kSpins; ++k) {
        const double f = static_cast<double>(k);
        if (which == 0) {
            w.insert(w.end(), {0.4 - 0.02 * f, -0.3, 0.6});
        } else if (which == 1) {
            w.insert(w.end(), {-0.25, 0.5, 0.125});
        } else {
            w.insert(w.end(), {k % 3 == 0 ? 0.0 : 1.0, -0.7 + 0.05 * f, k % 2 == 0 ? -1.0 : 0.0});
        }
    }
    return w;
}

sarvik::DoubleTable cotangentTable(const std::vector<double>& w, int which) {
    return which == 1 ? sarvik::DoubleTable{w.data(), 0, 1} : sarvik::DoubleTable{w.data(), 3, 1};
}

// Every output of one reverse pass, filled with sentinels beforehand.
struct Outputs {
    std::vector<double> offset, t2, scale, position;
    std::vector<WindowSum> bx, by, gradient, tp, t1, initial;

    explicit Outputs(const Inputs& in)
        : offset(kSpins, kSentinel),
          t2(kSpins, kSentinel),
          scale(kSpins, kSentinel),
          position(static_cast<std::size_t>(kSpins * in.dims), kSentinel),
          bx(static_cast<std::size_t>(in.n)),
          by(static_cast<std::size_t>(in.n)),
          gradient(static_cast<std::size_t>(in.n * in.dims)),
          tp(1),
          t1(1),
          initial(3) {
        for (std::vector<WindowSum>* sums : {&bx, &by, &gradient, &tp, &t1, &initial}) {
            for (WindowSum& s : *sums) {
                sarvik::windowSumAdd(s, kSentinel);
            }
        }
    }

    sarvik::SpinGradients gradients(int dims, unsigned wanted) {
        sarvik::SpinGradients g;
        g[SpinInput::B1X].sums = bx.data();
        g[SpinInput::B1Y].sums = by.data();
        g[SpinInput::Gradient].sums = gradient.data();
        g[SpinInput::Tp].sums = tp.data();
        g[SpinInput::Offset] = {offset.data(), 1, 0, nullptr};
        g[SpinInput::T1] = {nullptr, 0, 0, t1.data()};
        g[SpinInput::T2] = {t2.data(), 1, 0, nullptr};
        g[SpinInput::B1Scale] = {scale.data(), 1, 0, nullptr};
        g[SpinInput::Position] = {position.data(), dims, 1, nullptr};
        g[SpinInput::M0] = {nullptr, 0, 0, initial.data()};
        g.wanted = wanted;
        return g;
    }
};

// Each output equal to `all`'s where its bit is wanted, to `untouched`'s
// (its sentinels) where not.
void expectOutputs(const Outputs& got, const Outputs& all, const Outputs& untouched, unsigned wanted) {
    auto doubles = [&](unsigned bit, const std::vector<double> Outputs::*field, const char* what) {
        EXPECT_TRUE(sameBits(got.*field, ((wanted & bit) != 0 ? all : untouched).*field)) << what;
    };
    auto sums = [&](unsigned bit, const std::vector<WindowSum> Outputs::*field, const char* what) {
        EXPECT_TRUE(sameSums(got.*field, ((wanted & bit) != 0 ? all : untouched).*field)) << what;
    };
    sums(gradientBit(SpinInput::B1X), &Outputs::bx, "bx");
    sums(gradientBit(SpinInput::B1Y), &Outputs::by, "by");
    sums(gradientBit(SpinInput::Gradient), &Outputs::gradient, "gradient");
    sums(gradientBit(SpinInput::Tp), &Outputs::tp, "tp");
    sums(gradientBit(SpinInput::T1), &Outputs::t1, "t1");
    sums(gradientBit(SpinInput::M0), &Outputs::initial, "initial");
    doubles(gradientBit(SpinInput::Offset), &Outputs::offset, "offset");
    doubles(gradientBit(SpinInput::T2), &Outputs::t2, "t2");
    doubles(gradientBit(SpinInput::B1Scale), &Outputs::scale, "b1 scale");
    doubles(gradientBit(SpinInput::Position), &Outputs::position, "position");
}

sarvik::SpinRunOptions optionsOf(SimdLevel level, int threads) {
    sarvik::SpinRunOptions options;
    options.level = level;
    options.threads = threads;
    return options;
}

// The fused pass's final vectors and gradients for one cotangent.
std::vector<double> runFused(Inputs& in, int which, SimdLevel level, int threads, Outputs& out, unsigned wanted) {
    const std::vector<double> w = cotangentOf(which);
    std::vector<double> m(3 * kSpins, kSentinel);
    const sarvik::SpinVjpRun run =
        sarvik::integrateSpinsVjp(in.pulse, in.spins, cotangentTable(w, which), {m.data(), false, 3, 0, 1},
                                  out.gradients(in.dims, wanted), optionsOf(level, threads));
    EXPECT_TRUE(run.ran);
    return m;
}

void runKept(const sarvik::SpinForward& forward, const Inputs& in, int which, int threads, Outputs& out,
             unsigned wanted) {
    const std::vector<double> w = cotangentOf(which);
    // The level of the options is not the forward pass's: the pass runs at the latter.
    const sarvik::SpinVjpRun run = sarvik::integrateSpinsReverse(
        forward, cotangentTable(w, which), out.gradients(in.dims, wanted), optionsOf(SimdLevel::Portable, threads));
    EXPECT_TRUE(run.ran);
    EXPECT_EQ(run.level, forward.level());
}

// 3000 samples are one segment, whose checkpoint is the start vector; 7300
// (just above what a block keeps whole) are cut into 85 segments of 86.
// Both are enough work for two threads.
struct Pulse {
    std::int64_t n;
    int dims;
};
constexpr Pulse kPulses[] = {{3000, 2}, {7300, 1}};

// The fused pass at the best level on one thread (its bits are those of
// every level and thread count, integrate_spins_vjp_test.cpp), the kept one
// at every level on one and two.
TEST(SpinForward, ReversePassesOverOneForwardPassHaveTheBitsOfTheFusedPass) {
    for (const Pulse& p : kPulses) {
        Inputs in;
        makeInputs(in, p.n, p.dims);
        const Outputs untouched(in);
        std::vector<Outputs> fused;
        std::vector<std::vector<double>> m;
        for (int which = 0; which < 3; ++which) {
            fused.emplace_back(in);
            m.push_back(runFused(in, which, SimdLevel::Auto, 1, fused.back(), sarvik::kGradAll));
        }
        for (SimdLevel level : availableLevels()) {
            for (int threads : {1, 2}) {
                SCOPED_TRACE(::testing::Message() << "N " << p.n << ", " << sarvik::simdLevelName(level) << ", "
                                                  << threads << " threads");
                const sarvik::SpinForward forward = sarvik::integrateSpinsForward(in.pulse, in.spins,
                                                                                  optionsOf(level, threads));
                ASSERT_TRUE(forward.complete());
                EXPECT_EQ(forward.level(), level);
                const std::vector<double> kept(forward.finalVectors(), forward.finalVectors() + 3 * kSpins);
                EXPECT_TRUE(sameBits(kept, m[0])) << "final vectors";
                for (int which = 0; which < 3; ++which) {
                    SCOPED_TRACE(::testing::Message() << "cotangent " << which);
                    EXPECT_TRUE(sameBits(m[static_cast<std::size_t>(which)], m[0])) << "final vectors";
                    Outputs got(in);
                    runKept(forward, in, which, threads, got, sarvik::kGradAll);
                    expectOutputs(got, fused[static_cast<std::size_t>(which)], untouched, sarvik::kGradAll);
                }
            }
        }
    }
}

TEST(SpinForward, AMaskOnTheKeptPathComputesWhatItAsksForAndLeavesTheRestAlone) {
    const unsigned masks[] = {gradientBit(SpinInput::B1Scale), gradientBit(SpinInput::B1X),
                              gradientBit(SpinInput::T1) | gradientBit(SpinInput::Gradient),
                              sarvik::kGradAll & ~sarvik::kGradPulse, 0u};
    for (const Pulse& p : kPulses) {
        Inputs in;
        makeInputs(in, p.n, p.dims);
        const Outputs untouched(in);
        Outputs all(in);
        runFused(in, 2, SimdLevel::Auto, 2, all, sarvik::kGradAll);
        const sarvik::SpinForward forward = sarvik::integrateSpinsForward(in.pulse, in.spins, optionsOf(SimdLevel::Auto, 2));
        ASSERT_TRUE(forward.complete());
        for (unsigned wanted : masks) {
            SCOPED_TRACE(::testing::Message() << "N " << p.n << ", mask " << wanted);
            Outputs got(in);
            runKept(forward, in, 2, 2, got, wanted);
            expectOutputs(got, all, untouched, wanted);
        }
    }
}

// The forward pass counts K * N spin-samples, each reverse pass 2 * K * N;
// a cancel flag set before either stops it, the forward pass incomplete
// and a reverse pass over it refused.
TEST(SpinForward, BothStepsReportProgressAndStopWhenCancelled) {
    Inputs in;
    makeInputs(in, 7300, 1);
    std::atomic<bool> cancel{false};
    std::atomic<std::int64_t> spinsDone{0};
    std::atomic<std::int64_t> stepsDone{0};
    bool cancelled = true;
    sarvik::SpinRunOptions options = optionsOf(SimdLevel::Auto, 2);
    options.cancel = &cancel;
    options.spinsDone = &spinsDone;
    options.stepsDone = &stepsDone;
    options.cancelled = &cancelled;

    const sarvik::SpinForward forward = sarvik::integrateSpinsForward(in.pulse, in.spins, options);
    EXPECT_TRUE(forward.complete());
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(spinsDone.load(), kSpins);
    EXPECT_EQ(stepsDone.load(), kSpins * in.n);

    Outputs out(in);
    const std::vector<double> w = cotangentOf(0);
    spinsDone = 0;
    stepsDone = 0;
    cancelled = true;
    EXPECT_TRUE(sarvik::integrateSpinsReverse(forward, cotangentTable(w, 0), out.gradients(1, sarvik::kGradAll),
                                              options)
                    .ran);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(spinsDone.load(), kSpins);
    EXPECT_EQ(stepsDone.load(), 2 * kSpins * in.n);

    cancel = true;
    EXPECT_TRUE(sarvik::integrateSpinsReverse(forward, cotangentTable(w, 0), out.gradients(1, sarvik::kGradAll),
                                              options)
                    .ran);
    EXPECT_TRUE(cancelled);
    const sarvik::SpinForward stopped = sarvik::integrateSpinsForward(in.pulse, in.spins, options);
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(stopped.allocated());
    EXPECT_FALSE(stopped.complete());
    cancelled = true;
    EXPECT_FALSE(sarvik::integrateSpinsReverse(stopped, cotangentTable(w, 0), out.gradients(1, sarvik::kGradAll),
                                               optionsOf(SimdLevel::Auto, 1))
                     .ran);
}

// The memory a forward pass keeps: the final vectors and one checkpoint
// per vector of lanes and segment, 24 bytes per spin each at every level.
TEST(SpinForward, KeepsACheckpointPerSegmentAndTheFinalVectors) {
    for (const Pulse& p : kPulses) {
        Inputs in;
        makeInputs(in, p.n, p.dims);
        const std::size_t segments = p.n == 3000 ? 1 : 85;
        for (SimdLevel level : availableLevels()) {
            const auto lanes = static_cast<std::size_t>(sarvik::simdLanes(level));
            const std::size_t padded = (kSpins + lanes - 1) / lanes * lanes;
            EXPECT_EQ(sarvik::spinsForwardBytes(in.pulse, kSpins, level), 24 * kSpins + 24 * padded * segments)
                << p.n << " samples, " << sarvik::simdLevelName(level);
        }
    }
}

}  // namespace
