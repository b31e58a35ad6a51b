// The sampler against values worked out by hand from the format's
// definitions: RF held on its raster, shims per channel, gradients linear
// between their points, offsets as phase.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "sarvik/pulseq/reader.h"
#include "sarvik/pulseq/sampler.h"
#include "test_files.h"

using namespace sarvik::pulseq;

namespace {

Sequence readOrFail(const std::string& text) {
    Result<Sequence> read = readSequence(text);
    EXPECT_TRUE(read.ok) << formatError(read.error);
    return read.value;
}

constexpr double kPi = 3.14159265358979323846;

}  // namespace

TEST(Sampler, ShimFixtureGivesEachChannelItsWeightedRf) {
    const Sequence s = readOrFail(fixtureText("shims_two_channels.seq"));
    SampleRequest request;
    request.dt = 1e-6;
    const Result<Waveforms> sampled = sampleSequence(s, request);
    ASSERT_TRUE(sampled.ok) << formatError(sampled.error);
    const Waveforms& w = sampled.value;
    ASSERT_EQ(w.samples, 80u);
    ASSERT_EQ(w.channels, 2u);
    EXPECT_DOUBLE_EQ(w.duration, 80e-6);
    const auto b1 = [&](std::size_t i, std::size_t c) { return std::complex<double>(w.b1x[i * 2 + c], w.b1y[i * 2 + c]); };
    // Block 1: 250 Hz at phase 2pi * 0.25, shim (1, 0) and (0.5, pi/2).
    const std::complex<double> rf1 = 2 * kPi * 250.0 * std::polar(1.0, kPi / 2);
    const std::complex<double> rf2 = 2 * kPi * 500.0 * std::polar(1.0, kPi / 2 + 0.5);
    for (std::size_t i = 0; i < 80; ++i) {
        std::complex<double> want0 = 0, want1 = 0;
        if (i < 10) {
            want0 = rf1;
            want1 = rf1 * std::polar(0.5, kPi / 2);
        } else if (i >= 60 && i < 70) {  // block 3 starts at 50 us, its RF 10 us in
            want0 = rf2 * std::polar(0.25, kPi);
            want1 = rf2;
        }
        EXPECT_NEAR(std::abs(b1(i, 0) - want0), 0, 1e-9) << i;
        EXPECT_NEAR(std::abs(b1(i, 1) - want1), 0, 1e-9) << i;
        // Block 2 (30 to 50 us): a triangle to 1000 Hz/m at 40 us on x.
        double gx = 0;
        if (i >= 30 && i < 50) {
            const double t = static_cast<double>(i - 30) + 0.5;
            gx = 2 * kPi * 1000.0 * (t < 10 ? t / 10 : (20 - t) / 10);
        }
        EXPECT_NEAR(w.gradient[i * 3], gx, 1e-9) << i;
        EXPECT_EQ(w.gradient[i * 3 + 1], 0.0);
        EXPECT_EQ(w.gradient[i * 3 + 2], 0.0);
    }
    EXPECT_EQ(w.rfBlocks, (std::vector<std::size_t>{0, 2}));
    ASSERT_EQ(w.weights.size(), 4u);
    EXPECT_NEAR(std::abs(w.weights[1] - std::polar(0.5, kPi / 2)), 0, 1e-15);
}

TEST(Sampler, SelectionsPickTheirBlocks) {
    const Sequence s = readOrFail(fixtureText("shims_two_channels.seq"));
    struct Case {
        SampleRequest::Selection selection;
        std::size_t first, count, excitation;
        std::vector<std::size_t> blocks;
    } cases[] = {
        {SampleRequest::Selection::BlockRange, 1, 2, 0, {1, 2}},
        {SampleRequest::Selection::BlockRange, 2, static_cast<std::size_t>(-1), 0, {2}},
        {SampleRequest::Selection::RfBlocks, 0, 0, 0, {0, 2}},
        {SampleRequest::Selection::Excitation, 0, 0, 0, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        SampleRequest request;
        request.selection = c.selection;
        request.first = c.first;
        request.count = c.count;
        request.excitation = c.excitation;
        request.dt = 5e-6;
        const Result<Waveforms> sampled = sampleSequence(s, request);
        ASSERT_TRUE(sampled.ok) << formatError(sampled.error);
        EXPECT_EQ(sampled.value.blocks, c.blocks);
    }
    EXPECT_EQ(countExcitations(s), 1u);
    // And what cannot be sampled.
    const struct {
        SampleRequest request;
        const char* message;
    } refused[] = {
        {[] { SampleRequest r; r.first = 3; return r; }(), "starts at block position 3, but the sequence has 3 blocks"},
        {[] { SampleRequest r; r.first = 2; r.count = 2; return r; }(),
         "the block range of 2 blocks from position 2 goes past the sequence's 3 blocks (positions 0 to 2)"},
        {[] { SampleRequest r; r.first = 0; r.count = 4; return r; }(), "of 4 blocks from position 0 goes past"},
        {[] { SampleRequest r; r.count = 0; return r; }(), "empty"},
        {[] { SampleRequest r; r.selection = SampleRequest::Selection::Excitation; r.excitation = 1; return r; }(),
         "excitation 1 was asked for, but the sequence has 1"},
        {[] { SampleRequest r; r.dt = 3e-6; return r; }(), "not a whole number of samples of dt 3e-06 s"},
        {[] { SampleRequest r; r.dt = -1; return r; }(), "dt must be a positive"},
        // 80 us at 1e-16 s: more samples than the sampler returns, refused
        // before they are allocated.
        {[] { SampleRequest r; r.dt = 1e-16; return r; }(), "beyond the 268435456 values the sampler returns"},
    };
    // A field that overflows in rad/s is refused, not returned as inf.
    Sequence huge = s;
    huge.rf.at(1).amplitude = 1e308;
    SampleRequest all;
    const Result<Waveforms> overflow = sampleSequence(huge, all);
    ASSERT_FALSE(overflow.ok);
    EXPECT_NE(overflow.error.message.find("block 1's RF is too large to sample"), std::string::npos);
    // 50 s of blocks at 1 us on 2 channels: 5e7 samples, 3.5e8 values.
    Sequence longer = s;
    longer.blocks.at(1).duration = 50.0 - 60e-6;
    SampleRequest fine;
    fine.dt = 1e-6;
    const Result<Waveforms> tooMany = sampleSequence(longer, fine);
    ASSERT_FALSE(tooMany.ok);
    EXPECT_NE(tooMany.error.message.find("the selection's 50000000 samples of dt 1e-06 s on 2 channels hold 350000000 values, "
                                         "beyond the 268435456 values the sampler returns"),
              std::string::npos)
        << tooMany.error.message;
    for (const auto& c : refused) {
        const Result<Waveforms> sampled = sampleSequence(s, c.request);
        ASSERT_FALSE(sampled.ok);
        EXPECT_NE(sampled.error.message.find(c.message), std::string::npos) << sampled.error.message;
        EXPECT_EQ(sampled.value.samples, 0u);
    }
}

TEST(Sampler, ArbitraryGradientsAreLinearBetweenRasterCentresAndOffsetsTurnThePhase) {
    // One block of 30 us: an arbitrary gradient of 3 raster samples (first 0,
    // last 0), an extended trapezoid on y through (0, 0) (10 us, 1) (30 us,
    // 0), and RF of 2 samples with 1 kHz off resonance and phase 0.25 rad.
    const std::string text =
        "[VERSION]\nmajor 1\nminor 5\nrevision 0\n[DEFINITIONS]\nBlockDurationRaster 1e-05\n"
        "GradientRasterTime 1e-05\nRadiofrequencyRasterTime 1e-06\n"
        "[BLOCKS]\n1 3 1 1 2 0 0 0\n"
        "[RF]\n1 100 3 0 0 1 4 0 0 1000 0.25 e\n"
        "[GRADIENTS]\n1 300 0 0 1 0 0\n2 500 0 0 4 5 0\n"
        "[SHAPES]\nshape_id 1\nnum_samples 3\n0.5\n1\n-1\n"
        "shape_id 3\nnum_samples 2\n1\n0.5\n"
        "shape_id 4\nnum_samples 3\n0\n1\n0\n"
        "shape_id 5\nnum_samples 3\n0\n1\n3\n";
    const Sequence s = readOrFail(text);
    SampleRequest request;
    request.dt = 1e-6;
    const Result<Waveforms> sampled = sampleSequence(s, request);
    ASSERT_TRUE(sampled.ok) << formatError(sampled.error);
    const Waveforms& w = sampled.value;
    ASSERT_EQ(w.samples, 30u);
    for (std::size_t i = 0; i < 30; ++i) {
        const double t = (static_cast<double>(i) + 0.5) * 1e-6;
        // x: points (0, 0) (5 us, 150) (15 us, 300) (25 us, -300) (30 us, 0).
        const double px[] = {0, 5e-6, 15e-6, 25e-6, 30e-6}, vx[] = {0, 150, 300, -300, 0};
        double gx = 0;
        for (int k = 0; k < 4; ++k) {
            if (t >= px[k] && t <= px[k + 1]) {
                gx = vx[k] + (vx[k + 1] - vx[k]) * (t - px[k]) / (px[k + 1] - px[k]);
            }
        }
        const double gy = t < 10e-6 ? 500 * t / 10e-6 : 500 * (30e-6 - t) / 20e-6;
        EXPECT_NEAR(w.gradient[i * 3], 2 * kPi * gx, 1e-8) << i;
        EXPECT_NEAR(w.gradient[i * 3 + 1], 2 * kPi * gy, 1e-8) << i;
        // RF: delay 4 us, samples at 0.5 and 1.5 us of the shape, each held
        // for its raster; the offset's phase taken at the sample's own time.
        std::complex<double> rf = 0;
        if (i == 4 || i == 5) {
            const double own = (static_cast<double>(i - 4) + 0.5) * 1e-6;
            rf = 2 * kPi * 100.0 * (i == 4 ? 1.0 : 0.5) * std::polar(1.0, 0.25 + 2 * kPi * 1000.0 * own);
        }
        EXPECT_NEAR(w.b1x[i], rf.real(), 1e-9) << i;
        EXPECT_NEAR(w.b1y[i], rf.imag(), 1e-9) << i;
    }
}
