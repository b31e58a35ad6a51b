// The pulse's gradients written as values (waveform outputs without sums)
// against the same call over sums rounded after (windowSumValue), bit for
// bit, on terms that stress the rounding: signed zeros, subnormals,
// infinities, NaN of either sign, huge terms that cancel or whose group of
// eight overflows. At most eight spins with one step per sample take the
// path that writes each sum's one value straight; nine spins, substeps and
// a mix of outputs with and without sums take the pass's own sums. Every
// level, 1 to 3 threads, 1, 8 and 64 channels, K = 1 to 9, the fused call
// and the reverse pass over a kept forward; and the call as the front ends
// run it, which sets up no sums of the pulse's for such a call unless it
// hands its sums on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "available_levels.h"
#include "same_bits.h"
#include "sarvik/integrate_spins_vjp.h"
#include "sarvik/spin_call.h"
#include "sarvik/spin_forward.h"

namespace {

using sarvik::SimdLevel;
using sarvik::SpinInput;
using sarvik::WindowSum;

constexpr std::int64_t kSamples = 24;
constexpr int kDims = 3;
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Case {
    const char* name;
    double sample;     // written over sample kSamples / 2 of channel 0's bx and the first gradient axis
    double weight[2];  // the cotangent's scale for even and odd spins
    bool sameSpins;    // every spin alike, so that opposite weights cancel exactly
    bool xOnly = false;     // weights on the final x alone
    double position = 1.0;  // the positions' scale
    double gradient = 1.0;  // the gradient waveform's scale
};

const Case kCases[] = {
    {"signed zeros", -0.0, {0.0, -0.0}, false},
    {"negative zero weights", 2000.0, {-0.0, -0.0}, false},
    {"subnormal terms", 3000.0, {1e-310, -4e-320}, false},
    {"a subnormal sample", 5e-324, {1.0, -1.0}, false},
    {"huge terms that cancel", 2000.0, {1e290, -1e290}, true},
    {"terms near the largest double", 2000.0, {1.5e308, 1.5e308}, true},
    {"terms beyond the largest double", 1e300, {1e300, 1.0}, false},
    {"an infinite weight", 2000.0, {1.0, -kInf}, false},
    {"infinite weights on x", 2000.0, {kInf, kInf}, true, true},
    {"huge weights on x", 2000.0, {1.7e308, 1.7e308}, true, true},
    // Each spin's term of the gradient waveform (its position times its
    // off-resonance's) some 4e307: a group of eight beyond the largest double.
    {"a group beyond the largest double", 1e-9, {1e307, 1e307}, true, true, 1e8, 1e-12},
    {"an infinite sample", -kInf, {1.0, 1.0}, false},
    {"a NaN weight", 2000.0, {kNaN, 1.0}, false},
    {"a negative NaN weight", 2000.0, {1.0, -kNaN}, false},
    {"a NaN sample", kNaN, {1.0, 1.0}, false},
};

struct Call {
    int channels = 1;
    std::int64_t spins = 0;
    double offset = 150.0, t1 = 0.8;
    std::vector<double> bx, by, gradient, t2, position, initial, cotangent, sRe, sIm;
    sarvik::SpinPulse pulse;
    sarvik::SpinSet set;
};

void makeCall(Call& call, const Case& c, std::int64_t spins, int channels, int substeps) {
    call.channels = channels;
    call.spins = spins;
    for (int ch = 0; ch < channels; ++ch) {
        for (std::int64_t i = 0; i < kSamples; ++i) {
            const double t = static_cast<double>(i) / kSamples;
            call.bx.push_back(i % 7 == 3 ? -0.0 : (2500.0 * std::sin(5.0 * t) + 300.0) * std::cos(0.3 * ch) / channels);
            call.by.push_back(i % 5 == 1 ? 0.0 : 900.0 * std::cos(9.0 * t + ch) / channels);
        }
    }
    for (std::int64_t i = 0; i < kSamples; ++i) {
        for (int d = 0; d < kDims; ++d) {
            call.gradient.push_back(d == 1 ? -0.0
                                           : 8.0e4 * c.gradient * std::cos(2.0 * static_cast<double>(i) / kSamples + d));
        }
    }
    call.bx[kSamples / 2] = c.sample;
    call.gradient[kSamples / 2 * kDims] = c.sample;
    for (std::int64_t k = 0; k < spins; ++k) {
        const double f = c.sameSpins ? 0.5 : static_cast<double>(k) / static_cast<double>(spins);
        call.t2.push_back(0.03 + 0.04 * f);
        const double x = c.position;
        call.position.insert(call.position.end(), {(0.002 * f - 0.001) * x, 0.001 * f * x, -0.002 * f * x});
        call.initial.insert(call.initial.end(), {0.1 * f, -0.1 * f, 1.0 - 0.3 * f});
        const double w = c.weight[k % 2];
        call.cotangent.insert(call.cotangent.end(), {c.xOnly ? w : 0.5 * w, c.xOnly ? 0.0 : -0.25 * w, c.xOnly ? 0.0 : 0.75 * w});
        for (int ch = 0; ch < channels; ++ch) {
            const double phase = 6.283185307179586 * (f + static_cast<double>(ch) / channels);
            call.sRe.push_back((0.8 + 0.2 * f) * std::cos(phase));
            call.sIm.push_back((0.8 + 0.2 * f) * std::sin(phase));
        }
    }
    call.pulse.samples = kSamples;
    call.pulse.duration = 1e-3;
    call.pulse.substeps = substeps;
    call.pulse.bx = call.bx.data();
    call.pulse.by = call.by.data();
    call.pulse.channels = channels;
    call.pulse.sampleStride = 1;
    call.pulse.channelStride = kSamples;
    call.pulse.gradientDims = kDims;
    call.pulse.gradient = {call.gradient.data(), kDims, 1};
    call.set.count = spins;
    call.set[SpinInput::Offset] = {&call.offset, 0, 0};
    call.set[SpinInput::T1] = {&call.t1, 0, 0};
    call.set[SpinInput::T2] = {call.t2.data(), 1, 0};
    call.set[SpinInput::Position] = {call.position.data(), 3, 1};
    call.set[SpinInput::M0] = {call.initial.data(), 3, 1};
    if (channels > 1) {
        call.set[SpinInput::Transmit] = {call.sRe.data(), channels, 1, call.sIm.data()};
    }
}

// How the call takes the pulse's gradients: as sums, rounded after; as
// values (bx column by column as MATLAB lays it out, by and the gradient
// sample by sample); or bx as values and the rest as sums.
enum class Outputs { Sums, Values, Mixed };

// Every pulse gradient of the call (bx, by, then the gradient, each sample
// by sample), and every other gradient asked for, from a fused call or the
// reverse pass over a kept forward.
std::vector<double> gradients(const Call& c, unsigned wanted, Outputs outputs, SimdLevel level, int threads,
                              bool kept) {
    const std::size_t waveform = static_cast<std::size_t>(kSamples * c.channels);
    const std::size_t axes = static_cast<std::size_t>(kSamples * kDims);
    std::vector<WindowSum> bxSums(waveform), bySums(waveform), gradientSums(axes), tpSum(1);
    // Unwritten values show as a signalling NaN no result can have.
    const double unwritten = [] {
        const std::uint64_t bits = 0x7ff0deadbeef0001;
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }();
    std::vector<double> bx(waveform, unwritten), by(waveform, unwritten), gradient(axes, unwritten);
    std::vector<double> t2(static_cast<std::size_t>(c.spins)), m(static_cast<std::size_t>(3 * c.spins));
    std::vector<double> initial(static_cast<std::size_t>(3 * c.spins));
    sarvik::SpinGradients g;
    g.wanted = wanted;
    g[SpinInput::B1X].sums = bxSums.data();
    g[SpinInput::B1Y].sums = bySums.data();
    g[SpinInput::Gradient].sums = gradientSums.data();
    if (outputs != Outputs::Sums) {
        g[SpinInput::B1X] = {bx.data(), 1, kSamples, nullptr, nullptr};
    }
    if (outputs == Outputs::Values) {
        g[SpinInput::B1Y] = {by.data(), c.channels, 1, nullptr, nullptr};
        g[SpinInput::Gradient] = {gradient.data(), kDims, 1, nullptr, nullptr};
    }
    g[SpinInput::Tp].sums = tpSum.data();
    g[SpinInput::T2] = {t2.data(), 1, 0, nullptr, nullptr};
    g[SpinInput::M0] = {initial.data(), 3, 1, nullptr, nullptr};
    sarvik::SpinRunOptions options;
    options.level = level;
    options.threads = threads;
    const sarvik::DoubleTable cotangent{c.cotangent.data(), 3, 1};
    if (kept) {
        const sarvik::SpinForward forward = sarvik::integrateSpinsForward(c.pulse, c.set, options);
        EXPECT_TRUE(sarvik::integrateSpinsReverse(forward, cotangent, g, options).ran);
    } else {
        EXPECT_TRUE(
            sarvik::integrateSpinsVjp(c.pulse, c.set, cotangent, {m.data(), false, 3, 0, 1}, g, options).ran);
    }
    std::vector<double> all;
    const auto bit = [&](SpinInput input) { return (wanted & sarvik::gradientBit(input)) != 0; };
    const auto channels = static_cast<std::size_t>(c.channels);
    for (std::size_t i = 0; i < static_cast<std::size_t>(kSamples); ++i) {
        for (std::size_t ch = 0; ch < channels && bit(SpinInput::B1X); ++ch) {
            all.push_back(outputs == Outputs::Sums ? sarvik::windowSumValue(bxSums[i * channels + ch])
                                                   : bx[ch * static_cast<std::size_t>(kSamples) + i]);
        }
    }
    for (std::size_t j = 0; j < waveform && bit(SpinInput::B1Y); ++j) {
        all.push_back(outputs == Outputs::Values ? by[j] : sarvik::windowSumValue(bySums[j]));
    }
    for (std::size_t j = 0; j < axes && bit(SpinInput::Gradient); ++j) {
        all.push_back(outputs == Outputs::Values ? gradient[j] : sarvik::windowSumValue(gradientSums[j]));
    }
    if (bit(SpinInput::Tp)) {
        all.push_back(sarvik::windowSumValue(tpSum[0]));
    }
    if (bit(SpinInput::T2)) {
        all.insert(all.end(), t2.begin(), t2.end());
    }
    all.insert(all.end(), initial.begin(), initial.end());
    return all;
}

std::string describe(const Case& c, std::int64_t spins, int channels, SimdLevel level, int threads) {
    return std::string(c.name) + ", K = " + std::to_string(spins) + ", C = " + std::to_string(channels) + ", level " +
           sarvik::simdLevelName(level) + ", " + std::to_string(threads) + " thread(s)";
}

// The pulse's waveforms alone (the pass without the spins' own sums), one
// of them with the gradient, and with the spins' own gradients too.
const unsigned kWanted[] = {
    sarvik::kGradPulse | sarvik::gradientBit(SpinInput::M0),
    sarvik::gradientBit(SpinInput::B1X) | sarvik::gradientBit(SpinInput::Gradient) | sarvik::gradientBit(SpinInput::M0),
    sarvik::kGradPulse | sarvik::gradientBit(SpinInput::Tp) | sarvik::gradientBit(SpinInput::T2) |
        sarvik::gradientBit(SpinInput::M0),
};

TEST(ReversePulseValues, ValuesWrittenStraightAreTheSumsRounded) {
    // Among the values: each kind the rounding treats apart.
    int nan = 0, infinite = 0, subnormal = 0, zero = 0;
    int run = 0;
    for (const Case& c : kCases) {
        for (const int channels : {1, 8, 64}) {
            for (std::int64_t spins = 1; spins <= 9; ++spins) {
                Call call;
                makeCall(call, c, spins, channels, 1);
                const unsigned wanted = kWanted[run++ % 3];
                const std::vector<double> expected =
                    gradients(call, wanted, Outputs::Sums, SimdLevel::Portable, 1, false);
                for (const double v : expected) {
                    nan += std::isnan(v) ? 1 : 0;
                    infinite += std::isinf(v) ? 1 : 0;
                    subnormal += std::fpclassify(v) == FP_SUBNORMAL ? 1 : 0;
                    zero += v == 0.0 ? 1 : 0;
                }
                for (const SimdLevel level : availableLevels()) {
                    for (int threads = 1; threads <= 3; ++threads) {
                        EXPECT_TRUE(sameBits(gradients(call, wanted, Outputs::Values, level, threads, false), expected))
                            << describe(c, spins, channels, level, threads);
                    }
                }
                // Over a kept forward pass, on one level and thread count.
                EXPECT_TRUE(sameBits(gradients(call, wanted, Outputs::Values, availableLevels().back(), 1, true),
                                     expected))
                    << describe(c, spins, channels, availableLevels().back(), 1) << ", kept forward";
            }
        }
    }
    EXPECT_GT(nan, 0);
    EXPECT_GT(infinite, 0);
    EXPECT_GT(subnormal, 0);
    EXPECT_GT(zero, 0);
}

TEST(ReversePulseValues, CallsWhoseSumsTakeSeveralValuesGiveTheirSumsRounded) {
    // Substeps (each step deposits), a mix of outputs with and without sums,
    // and more than one group of eight: the pass's own sums, rounded after.
    struct Path {
        const char* name;
        std::int64_t spins;
        int substeps;
        Outputs outputs;
    };
    const Path paths[] = {{"two substeps", 1, 2, Outputs::Values},
                          {"two substeps, eight spins", 8, 2, Outputs::Values},
                          {"bx as values, the rest as sums", 3, 1, Outputs::Mixed},
                          {"two groups of eight", 13, 1, Outputs::Values},
                          {"three blocks", 40, 1, Outputs::Values}};
    for (const Path& p : paths) {
        for (const Case& c : kCases) {
            Call call;
            makeCall(call, c, p.spins, 8, p.substeps);
            const unsigned wanted = kWanted[0];
            const std::vector<double> expected = gradients(call, wanted, Outputs::Sums, SimdLevel::Portable, 1, false);
            for (const SimdLevel level : availableLevels()) {
                for (int threads = 1; threads <= 3; ++threads) {
                    EXPECT_TRUE(sameBits(gradients(call, wanted, p.outputs, level, threads, false), expected))
                        << p.name << ": " << describe(c, p.spins, 8, level, threads);
                }
            }
        }
    }
}

// A front end's reverse call (runReverseCall, MATLAB's layout): every
// gradient array, and the number of sums set up.
struct FrontEndRun {
    std::vector<std::vector<double>> gradients;
    std::size_t sums = 0;
};

FrontEndRun frontEndRun(std::int64_t spins, bool keepSums) {
    Case c = kCases[0];
    c.weight[0] = 0.7;
    c.weight[1] = -1.3;
    Call data;
    makeCall(data, c, spins, 1, 1);
    double tp = 1e-3;
    sarvik::SpinCallInputs in;
    in.b1x = sarvik::columnMajorView(data.bx.data(), kSamples, 1);
    in.b1y = sarvik::columnMajorView(data.by.data(), kSamples, 1);
    in.tp = sarvik::columnMajorView(&tp, 1, 1);
    in.offset = sarvik::columnMajorView(&data.offset, 1, 1);
    in.t1 = sarvik::columnMajorView(&data.t1, 1, 1);
    in.t2 = sarvik::columnMajorView(data.t2.data(), spins, 1);
    // The spins' rows as columns: x, y, z are interleaved in `data`, so
    // read with the strides of a K x 3 table stored row by row.
    in.m0 = sarvik::columnMajorView(data.initial.data(), spins, 3);
    in.m0.strides[0] = 3;
    in.m0.strides[1] = 1;
    in.gradient = sarvik::columnMajorView(data.gradient.data(), kSamples, kDims);
    in.gradient.strides[0] = kDims;
    in.gradient.strides[1] = 1;
    in.position = sarvik::columnMajorView(data.position.data(), spins, kDims);
    in.position.strides[0] = kDims;
    in.position.strides[1] = 1;
    in.cotangent = sarvik::columnMajorView(data.cotangent.data(), spins, 3);
    in.cotangent.strides[0] = 3;
    in.cotangent.strides[1] = 1;
    sarvik::SpinsCall call;
    sarvik::CallError error;
    sarvik::SpinCallConventions conventions;
    conventions.maxOutputElements = UINT64_MAX;
    EXPECT_TRUE(sarvik::assembleSpinsCall(in, conventions, call, error)) << error.message.text;
    call.keepSums = keepSums;
    FrontEndRun r;
    r.gradients.resize(sarvik::kDifferentiableInputCount);
    sarvik::SpinGradientArrays arrays;
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        if (sarvik::hasGradient(call, i)) {
            const sarvik::ArrayView& v = in.views[i];
            std::vector<double>& g = r.gradients[static_cast<std::size_t>(i)];
            g.assign(static_cast<std::size_t>(v.elements), -7.25);
            arrays.arrays[i].data = g.data();
            arrays.arrays[i].strides[0] = 1;
            arrays.arrays[i].strides[1] = static_cast<std::ptrdiff_t>(v.shape[0]);
        }
    }
    std::vector<double> m(static_cast<std::size_t>(3 * spins));
    const sarvik::SpinOutput output{m.data(), false, 1, 0, spins};
    std::vector<WindowSum> sums;
    EXPECT_TRUE(sarvik::runReverseCall(in, call, arrays, output, sarvik::SpinRunOptions(), sums));
    r.gradients.push_back(m);
    r.sums = sums.size();
    return r;
}

TEST(ReversePulseValues, AFrontEndsCallOfFewSpinsSetsUpNoSumsOfThePulsesAndGetsTheirValues) {
    for (const std::int64_t spins : {1, 5, 8, 9}) {
        const FrontEndRun handedOn = frontEndRun(spins, true);
        const FrontEndRun straight = frontEndRun(spins, false);
        for (std::size_t i = 0; i < handedOn.gradients.size(); ++i) {
            EXPECT_TRUE(sameBits(straight.gradients[i], handedOn.gradients[i])) << "K = " << spins << ", array " << i;
        }
        // bx, by and the gradient: kSamples * (2 + kDims) sums.
        const std::size_t pulseSums = spins <= 8 ? static_cast<std::size_t>(kSamples * (2 + kDims)) : 0;
        EXPECT_EQ(straight.sums + pulseSums, handedOn.sums) << "K = " << spins;
    }
}

TEST(ReversePulseValues, OnlyOneGroupOfSpinsWithOneStepPerSampleWritesValuesStraight) {
    sarvik::SpinPulse pulse;
    pulse.samples = kSamples;
    for (std::int64_t spins = 0; spins <= 17; ++spins) {
        EXPECT_EQ(sarvik::spinsVjpWritesPulseValues(pulse, spins), spins >= 1 && spins <= 8) << spins;
    }
    pulse.substeps = 2;
    EXPECT_FALSE(sarvik::spinsVjpWritesPulseValues(pulse, 1));
}

}  // namespace
