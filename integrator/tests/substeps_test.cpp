// Substeps: m equal steps per sample, the sample's field held over them.
// A call with substeps m must be, bit for bit, the call whose every sample
// is repeated m times (same Tp, so the same step): its final vectors, its
// time-resolved vectors at every m-th step, every per-spin gradient and
// Tp's; a sample's sums over spins are the repeated call's m copies' sums
// merged (exact sums, so the rounded values agree bit for bit). Every level
// and thread count; one channel and many, with and without the B1 scale and
// the gradient; pulses kept whole, cut into segments, and with sums kept per
// segment; and the kept forward pass with its reverse passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "available_levels.h"
#include "same_bits.h"
#include "sarvik/integrate_spins.h"
#include "sarvik/integrate_spins_vjp.h"
#include "sarvik/spin_forward.h"

namespace {

using sarvik::SimdLevel;
using sarvik::SpinInput;
using sarvik::WindowSum;

struct Case {
    const char* name;
    std::int64_t n;  // samples
    std::int64_t m;  // substeps
    int channels;    // > 1: through the spins' sensitivities
    std::int64_t spins;
    int dims;
    bool scale;
};

// The pulse (N x C channel by channel, N x D) and the spins' inputs.
struct Inputs {
    std::int64_t n;
    int channels;
    int dims;
    std::vector<double> bx, by, gradient;
    std::vector<double> offset, t1, t2, scale, position, m0, cotangent, sRe, sIm;
};

Inputs makeInputs(const Case& c) {
    Inputs in{c.n, c.channels, c.dims, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    for (int ch = 0; ch < c.channels; ++ch) {
        for (std::int64_t i = 0; i < c.n; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(c.n);
            in.bx.push_back(2000.0 * std::sin(9.0 * t + ch) + 300.0 * ch);
            in.by.push_back(-1500.0 * std::cos(5.0 * t + 2.0 * ch));
        }
    }
    for (std::int64_t i = 0; i < c.n; ++i) {
        for (int d = 0; d < c.dims; ++d) {
            in.gradient.push_back(8.0e4 * std::cos(13.0 * static_cast<double>(i) / static_cast<double>(c.n) + d));
        }
    }
    for (std::int64_t k = 0; k < c.spins; ++k) {
        const double f = static_cast<double>(k) / static_cast<double>(c.spins);
        in.offset.push_back(-900.0 + 1700.0 * f);
        in.t1.push_back(0.5 + f);
        in.t2.push_back(0.03 + 0.04 * f);
        in.scale.push_back(0.8 + 0.4 * f);
        in.position.insert(in.position.end(), {0.003 * f - 0.0015, 0.001 - 0.002 * f, 0.0007 * f});
        in.m0.insert(in.m0.end(), {0.05 * f, -0.1 * f, 1.0 - 0.2 * f});
        in.cotangent.insert(in.cotangent.end(), {0.4 - 0.02 * static_cast<double>(k), -0.3, 0.6});
        for (int ch = 0; ch < c.channels; ++ch) {
            in.sRe.push_back(std::cos(0.7 * ch + f) / c.channels);
            in.sIm.push_back(std::sin(0.7 * ch - f) / c.channels);
        }
    }
    return in;
}

// The same inputs with every sample of the pulse repeated m times.
Inputs repeated(const Inputs& in, std::int64_t m) {
    Inputs r = in;
    r.n = in.n * m;
    r.bx.clear();
    r.by.clear();
    r.gradient.clear();
    for (int ch = 0; ch < in.channels; ++ch) {
        for (std::int64_t i = 0; i < in.n; ++i) {
            for (std::int64_t s = 0; s < m; ++s) {
                r.bx.push_back(in.bx[static_cast<std::size_t>(ch * in.n + i)]);
                r.by.push_back(in.by[static_cast<std::size_t>(ch * in.n + i)]);
            }
        }
    }
    for (std::int64_t i = 0; i < in.n; ++i) {
        for (std::int64_t s = 0; s < m; ++s) {
            for (int d = 0; d < in.dims; ++d) {
                r.gradient.push_back(in.gradient[static_cast<std::size_t>(i * in.dims + d)]);
            }
        }
    }
    return r;
}

// Everything a call writes.
struct Result {
    std::vector<double> m, history, reverseM, offset, t1, t2, scale, position, m0, sRe, sIm;
    std::vector<WindowSum> bx, by, gradient, tp;
};

struct Call {
    sarvik::SpinPulse pulse;
    sarvik::SpinSet spins;
    sarvik::DoubleTable cotangent;
    sarvik::SpinGradients gradients;
};

Call callOf(const Case& c, const Inputs& in, std::int64_t substeps, Result& r) {
    Call call;
    call.pulse.samples = in.n;
    call.pulse.substeps = substeps;
    call.pulse.duration = 1.2e-3;
    call.pulse.bx = in.bx.data();
    call.pulse.by = in.by.data();
    call.pulse.channels = c.channels;
    call.pulse.sampleStride = 1;
    call.pulse.channelStride = in.n;
    call.pulse.gradientDims = c.dims;
    call.pulse.gradient = {in.gradient.data(), c.dims, 1};
    sarvik::SpinSet& set = call.spins;
    set.count = c.spins;
    set[SpinInput::Offset] = {in.offset.data(), 1, 0};
    set[SpinInput::T1] = {in.t1.data(), 1, 0};
    set[SpinInput::T2] = {in.t2.data(), 1, 0};
    set[SpinInput::M0] = {in.m0.data(), 3, 1};
    if (c.scale) {
        set[SpinInput::B1Scale] = {in.scale.data(), 1, 0};
    }
    if (c.dims > 0) {
        set[SpinInput::Position] = {in.position.data(), 3, 1};
    }
    if (c.channels > 1) {
        set[SpinInput::Transmit] = {in.sRe.data(), c.channels, 1, in.sIm.data()};
    }
    call.cotangent = {in.cotangent.data(), 3, 1};

    const auto k = static_cast<std::size_t>(c.spins);
    const auto n = static_cast<std::size_t>(in.n);
    r.m.assign(3 * k, 0.0);
    r.history.assign(3 * k * n, 0.0);
    r.reverseM.assign(3 * k, 0.0);
    r.offset.assign(k, 0.0);
    r.t1 = r.t2 = r.scale = r.offset;
    r.position.assign(3 * k, 0.0);
    r.m0 = r.position;
    r.sRe.assign(k * static_cast<std::size_t>(c.channels), 0.0);
    r.sIm = r.sRe;
    r.bx.assign(n * static_cast<std::size_t>(c.channels), WindowSum());
    r.by = r.bx;
    r.gradient.assign(n * static_cast<std::size_t>(c.dims), WindowSum());
    r.tp.assign(1, WindowSum());
    sarvik::SpinGradients& g = call.gradients;
    g[SpinInput::B1X].sums = r.bx.data();
    g[SpinInput::B1Y].sums = r.by.data();
    g[SpinInput::Gradient].sums = r.gradient.data();
    g[SpinInput::Tp].sums = r.tp.data();
    g[SpinInput::Offset] = {r.offset.data(), 1, 0, nullptr, nullptr};
    g[SpinInput::T1] = {r.t1.data(), 1, 0, nullptr, nullptr};
    g[SpinInput::T2] = {r.t2.data(), 1, 0, nullptr, nullptr};
    g[SpinInput::B1Scale] = {r.scale.data(), 1, 0, nullptr, nullptr};
    g[SpinInput::Position] = {r.position.data(), 3, 1, nullptr, nullptr};
    g[SpinInput::M0] = {r.m0.data(), 3, 1, nullptr, nullptr};
    g[SpinInput::Transmit] = {r.sRe.data(), c.channels, 1, nullptr, r.sIm.data()};
    return call;
}

// The forward pass (final and time-resolved) and the reverse pass; with
// `kept`, the reverse pass over a kept forward pass instead (twice, as a
// design loop would run it).
void run(Call& call, Result& r, const sarvik::SpinRunOptions& options, bool kept) {
    const std::int64_t n = call.pulse.samples;
    sarvik::integrateSpins(call.pulse, call.spins, sarvik::SpinOutput{r.m.data(), false, 3, 0, 1}, options);
    sarvik::integrateSpins(call.pulse, call.spins, sarvik::SpinOutput{r.history.data(), true, 3 * n, 3, 1}, options);
    if (!kept) {
        const sarvik::SpinOutput out{r.reverseM.data(), false, 3, 0, 1};
        ASSERT_TRUE(sarvik::integrateSpinsVjp(call.pulse, call.spins, call.cotangent, out, call.gradients, options).ran);
        return;
    }
    const sarvik::SpinForward forward = sarvik::integrateSpinsForward(call.pulse, call.spins, options);
    r.reverseM = r.m;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::vector<WindowSum>* sums : {&r.bx, &r.by, &r.gradient, &r.tp}) {
            sums->assign(sums->size(), WindowSum());
        }
        ASSERT_TRUE(sarvik::integrateSpinsReverse(forward, call.cotangent, call.gradients, options).ran);
    }
}

// Sample i's sums of the repeated call's m copies, merged, then rounded.
std::vector<double> mergedCopies(const std::vector<WindowSum>& sums, std::int64_t n, std::int64_t m, int columns) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < n; ++i) {
        for (int c = 0; c < columns; ++c) {
            WindowSum sum;
            for (std::int64_t s = 0; s < m; ++s) {
                sarvik::windowSumMerge(sum, sums[static_cast<std::size_t>((i * m + s) * columns + c)]);
            }
            values.push_back(sarvik::windowSumValue(sum));
        }
    }
    return values;
}

std::vector<double> rounded(const std::vector<WindowSum>& sums) {
    std::vector<double> values;
    for (const WindowSum& s : sums) {
        values.push_back(sarvik::windowSumValue(s));
    }
    return values;
}

// The vector after every whole sample: every m-th of the repeated call's.
std::vector<double> everyMth(const std::vector<double>& history, std::int64_t spins, std::int64_t n, std::int64_t m) {
    std::vector<double> out;
    for (std::int64_t k = 0; k < spins; ++k) {
        for (std::int64_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) {
                out.push_back(history[static_cast<std::size_t>((k * n * m + i * m + m - 1) * 3 + c)]);
            }
        }
    }
    return out;
}

// Whole: 1200 steps. Segmented: more steps than a block keeps whole (some
// 7300), in segments of whole samples. Per-segment sums: with eight
// channels more sums than a thread keeps for a whole pulse.
const Case kCases[] = {
    {"one_channel_whole", 300, 4, 1, 21, 0, false},
    {"gradient_scale_whole", 240, 5, 1, 19, 3, true},
    {"one_channel_segmented", 2000, 4, 1, 13, 2, true},
    {"transmit_segment_sums", 2100, 4, 8, 11, 1, true},
    {"transmit_whole_odd_m", 97, 7, 3, 17, 2, false},
    {"one_spin", 40, 2, 1, 1, 0, false},
};

class Substeps : public ::testing::TestWithParam<Case> {};

TEST_P(Substeps, AreTheCallWithEverySampleRepeated) {
    const Case& c = GetParam();
    const Inputs in = makeInputs(c);
    const Inputs rep = repeated(in, c.m);
    for (const SimdLevel level : availableLevels()) {
        for (const int threads : {1, 3}) {
            for (const bool kept : {false, true}) {
                SCOPED_TRACE(std::string(sarvik::simdLevelName(level)) + " threads " + std::to_string(threads) +
                             (kept ? " kept forward" : ""));
                sarvik::SpinRunOptions options;
                options.level = level;
                options.threads = threads;
                Result a;
                Result b;
                Call sub = callOf(c, in, c.m, a);
                Call whole = callOf(c, rep, 1, b);
                run(sub, a, options, kept);
                run(whole, b, options, kept);
                EXPECT_TRUE(sameBits(a.m, b.m));
                EXPECT_TRUE(sameBits(a.history, everyMth(b.history, c.spins, c.n, c.m)));
                EXPECT_TRUE(sameBits(a.reverseM, b.reverseM));
                EXPECT_TRUE(sameBits(a.reverseM, a.m));
                for (const auto& field : {&Result::offset, &Result::t1, &Result::t2, &Result::scale,
                                          &Result::position, &Result::m0, &Result::sRe, &Result::sIm}) {
                    EXPECT_TRUE(sameBits(a.*field, b.*field));
                }
                EXPECT_TRUE(sameBits(rounded(a.tp), rounded(b.tp)));
                EXPECT_TRUE(sameBits(rounded(a.bx), mergedCopies(b.bx, c.n, c.m, c.channels)));
                EXPECT_TRUE(sameBits(rounded(a.by), mergedCopies(b.by, c.n, c.m, c.channels)));
                EXPECT_TRUE(sameBits(rounded(a.gradient), mergedCopies(b.gradient, c.n, c.m, c.dims)));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Substeps, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

// The memory a reverse pass needs grows with the steps it keeps, not the
// samples: a long pulse's segments count substeps.
TEST(SubstepsMemory, TheReversePassCountsSteps) {
    sarvik::SpinPulse pulse;
    pulse.samples = 100000;
    const std::size_t one = sarvik::spinsVjpWorkingBytes(pulse, SimdLevel::Portable);
    pulse.substeps = 16;
    const std::size_t sixteen = sarvik::spinsVjpWorkingBytes(pulse, SimdLevel::Portable);
    pulse.samples = 1600000;
    pulse.substeps = 1;
    const std::size_t repeatedPulse = sarvik::spinsVjpWorkingBytes(pulse, SimdLevel::Portable);
    EXPECT_GT(sixteen, one);
    // The kept states and checkpoints of the repeated pulse's steps, with
    // sums for 16 times fewer samples.
    EXPECT_LT(sixteen, repeatedPulse);
    EXPECT_GT(sixteen, repeatedPulse / 2);
}

}  // namespace
