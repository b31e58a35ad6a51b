// Two shortcuts of the reverse pass's sums of the pulse's samples, each
// against the path it stands for, on values that stress the sums (signed
// zeros, subnormals, infinities, NaN, huge terms that cancel), at every
// level and on 1 to 3 threads:
// - a call's sum nothing has gone into yet takes a thread's sum as it is,
//   without the merge: the same call over sums that start as zeros already
//   anchored (the lowest anchor, no digits), which every thread's sum
//   merges into, is the reference;
// - a block of one spin deposits the spin's value, not its group of eight:
//   the same spin with seven copies of it whose cotangent is zero (terms
//   that are all zeros, in a whole group) is the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "available_levels.h"
#include "sarvik/integrate_spins_vjp.h"

namespace {

using sarvik::SimdLevel;
using sarvik::SpinInput;
using sarvik::WindowSum;

constexpr std::int64_t kSamples = 40;
constexpr int kDims = 3;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
    const char* name;
    std::int64_t spins;
    double sample;             // written over sample kSamples / 2 of bx and the first gradient axis
    double cotangentScale[2];  // for even and odd spins
    bool sameSpins;            // every spin alike, so that opposite cotangents cancel exactly
};

struct Call {
    std::vector<double> bx, by, gradient, offset, t1, t2, scale, position, initial, cotangent;
};

Call makeCall(const Case& c) {
    Call call;
    for (std::int64_t i = 0; i < kSamples; ++i) {
        const double t = static_cast<double>(i) / kSamples;
        call.bx.push_back(i % 7 == 3 ? -0.0 : 2500.0 * std::sin(5.0 * t) + 300.0);
        call.by.push_back(i % 5 == 1 ? 0.0 : 900.0 * std::cos(9.0 * t));
        for (int d = 0; d < kDims; ++d) {
            call.gradient.push_back(d == 1 ? -0.0 : 8.0e4 * std::cos(2.0 * t + d));
        }
    }
    call.bx[kSamples / 2] = c.sample;
    call.gradient[kSamples / 2 * kDims] = c.sample;
    for (std::int64_t k = 0; k < c.spins; ++k) {
        const double f = c.sameSpins ? 0.5 : static_cast<double>(k) / static_cast<double>(c.spins);
        call.offset.push_back(-700.0 + 1500.0 * f);
        call.t1.push_back(0.5 + f);
        call.t2.push_back(0.03 + 0.04 * f);
        call.scale.push_back(0.8 + 0.4 * f);
        call.position.insert(call.position.end(), {0.002 * f - 0.001, 0.001 * f, -0.002 * f});
        call.initial.insert(call.initial.end(), {0.1 * f, -0.1 * f, 1.0 - 0.3 * f});
        const double w = c.cotangentScale[k % 2];
        call.cotangent.insert(call.cotangent.end(), {0.5 * w, -0.25 * w, 0.75 * w});
    }
    return call;
}

// The call's sums of bx, by and the gradient after a reverse call whose
// sums start as `start`: each sum's four words (with `anyAnchor`, a sum with
// no digits as one nothing went into, whatever its anchor), then its
// rounded value.
std::vector<std::int64_t> pulseGradients(const Call& c, std::int64_t spins, SimdLevel level, int threads,
                                         const WindowSum& start, bool anyAnchor) {
    sarvik::SpinPulse pulse;
    pulse.samples = kSamples;
    pulse.duration = 1e-3;
    pulse.bx = c.bx.data();
    pulse.by = c.by.data();
    pulse.gradientDims = kDims;
    pulse.gradient = {c.gradient.data(), kDims, 1};
    sarvik::SpinSet set;
    set.count = spins;
    set[SpinInput::Offset] = {c.offset.data(), 1, 0};
    set[SpinInput::T1] = {c.t1.data(), 1, 0};
    set[SpinInput::T2] = {c.t2.data(), 1, 0};
    set[SpinInput::B1Scale] = {c.scale.data(), 1, 0};
    set[SpinInput::Position] = {c.position.data(), 3, 1};
    set[SpinInput::M0] = {c.initial.data(), 3, 1};
    std::vector<double> m(static_cast<std::size_t>(3 * spins)), initial(static_cast<std::size_t>(3 * spins));
    std::vector<WindowSum> bx(kSamples, start), by(kSamples, start), gradient(kSamples * kDims, start);
    sarvik::SpinGradients g;
    g.wanted = sarvik::kGradPulse | sarvik::gradientBit(SpinInput::M0);
    g[SpinInput::B1X].sums = bx.data();
    g[SpinInput::B1Y].sums = by.data();
    g[SpinInput::Gradient].sums = gradient.data();
    g[SpinInput::M0] = {initial.data(), 3, 1, nullptr};
    sarvik::SpinRunOptions options;
    options.level = level;
    options.threads = threads;
    EXPECT_TRUE(sarvik::integrateSpinsVjp(pulse, set, {c.cotangent.data(), 3, 1}, {m.data(), false, 3, 0, 1}, g,
                                          options)
                    .ran);
    std::vector<std::int64_t> state;
    for (const auto* sums : {&bx, &by, &gradient}) {
        for (WindowSum s : *sums) {
            if (anyAnchor && s.digits[0] == 0 && s.digits[1] == 0 && s.digits[2] == 0) {
                s.anchor = INT32_MIN;
            }
            std::int64_t words[5];
            sarvik::windowSumToWords(s, words);
            const double value = sarvik::windowSumValue(s);
            std::memcpy(&words[4], &value, sizeof value);
            state.insert(state.end(), words, words + 5);
        }
    }
    return state;
}

std::string levelName(SimdLevel level) { return sarvik::simdLevelName(level); }

const Case kCases[] = {
    {"signed zeros", 1, -0.0, {0.0, -0.0}, false},
    {"subnormal terms", 1, 3000.0, {1e-310, -4e-320}, false},
    {"subnormal terms in groups", 19, 3000.0, {1e-310, -4e-320}, false},
    {"a subnormal sample", 8, 5e-324, {1.0, -1.0}, false},
    {"huge terms that cancel", 8, 2000.0, {1e290, -1e290}, true},
    {"huge terms that cancel in groups", 19, 2000.0, {1e290, -1e290}, true},
    {"terms beyond the largest double", 8, 1e300, {1e300, 1.0}, false},
    {"terms near the largest double", 19, 2000.0, {1.5e308, 1.5e308}, true},
    {"an infinite cotangent", 8, 2000.0, {1.0, -kInf}, false},
    {"an infinite sample", 1, -kInf, {1.0, 1.0}, false},
    {"a NaN cotangent", 19, 2000.0, {kNaN, 1.0}, false},
    {"a NaN sample", 8, kNaN, {1.0, 1.0}, false},
};

TEST(ReverseSumShortcuts, SumsTakenWholeGiveWhatMergingIntoAnchoredZerosGives) {
    // The lowest anchor with no digits: zero, but not a sum nothing went
    // into, so that every thread's sum is merged into it.
    const std::int64_t words[4] = {0, 0, 0, static_cast<std::int64_t>(static_cast<std::uint32_t>(-1056))};
    WindowSum anchoredZero;
    ASSERT_TRUE(sarvik::windowSumFromWords(words, anchoredZero));
    ASSERT_EQ(anchoredZero.anchor, -1056);
    // Among the rounded sums: the cases reach each kind (an infinite term
    // meets a zero or an opposite one on its way and ends NaN).
    int nan = 0, subnormal = 0, zero = 0;
    for (const Case& c : kCases) {
        const Call call = makeCall(c);
        const std::vector<std::int64_t> state = pulseGradients(call, c.spins, SimdLevel::Portable, 1, WindowSum(), true);
        for (std::size_t j = 4; j < state.size(); j += 5) {
            double value;
            std::memcpy(&value, &state[j], sizeof value);
            nan += std::isnan(value) ? 1 : 0;
            subnormal += std::fpclassify(value) == FP_SUBNORMAL ? 1 : 0;
            zero += value == 0.0 ? 1 : 0;
        }
        for (const SimdLevel level : availableLevels()) {
            for (int threads = 1; threads <= 3; ++threads) {
                const std::vector<std::int64_t> taken = pulseGradients(call, c.spins, level, threads, WindowSum(), true);
                const std::vector<std::int64_t> merged = pulseGradients(call, c.spins, level, threads, anchoredZero, true);
                EXPECT_EQ(taken, merged) << c.name << ", level " << levelName(level) << ", " << threads << " thread(s)";
            }
        }
    }
    EXPECT_GT(nan, 0);
    EXPECT_GT(subnormal, 0);
    EXPECT_GT(zero, 0);
}

TEST(ReverseSumShortcuts, OneSpinGivesWhatItsGroupOfEightWithZeroTermsGives) {
    for (Case c : kCases) {
        c.spins = 8;
        c.sameSpins = true;
        Call padded = makeCall(c);
        std::fill(padded.cotangent.begin() + 3, padded.cotangent.end(), 0.0);
        for (const SimdLevel level : availableLevels()) {
            for (int threads = 1; threads <= 3; ++threads) {
                const std::vector<std::int64_t> alone = pulseGradients(padded, 1, level, threads, WindowSum(), false);
                const std::vector<std::int64_t> group = pulseGradients(padded, 8, level, threads, WindowSum(), false);
                EXPECT_EQ(alone, group) << c.name << ", level " << levelName(level) << ", " << threads << " thread(s)";
            }
        }
    }
}

}  // namespace
