// The writers: what they write reads back as what was given (to the file's
// precision), on the scanner's timing; what the file cannot hold is refused
// naming the quantity and the limit.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "sarvik/pulseq/reader.h"
#include "sarvik/pulseq/sampler.h"
#include "sarvik/pulseq/units.h"
#include "sarvik/pulseq/writer.h"

using namespace sarvik::pulseq;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Uses EXPECT instead of ASSERT because gtest's ASSERT macros return without a value and so cannot
// stand in a function that returns one. After a failed read it therefore carries on with whatever
// the Result holds, and the caller still gets a Waveforms, so a test must check the sample count
// before it indexes the arrays.
Waveforms readBack(const std::string& text, double dt) {
    const Result<Sequence> read = readSequence(text);
    EXPECT_TRUE(read.ok) << formatError(read.error);
    SampleRequest request;
    request.dt = dt;
    const Result<Waveforms> sampled = sampleSequence(read.value, request);
    EXPECT_TRUE(sampled.ok) << formatError(sampled.error);
    return sampled.value;
}

// A slice-selective pulse: a sinc under a trapezoidal gradient on z whose
// ramps lie inside the pulse, with its corners at gradient raster centres
// (105 us and 1895 us), where the file's linear interpolation keeps them.
PulseInput slicePulse() {
    PulseInput p;
    p.dt = 2e-6;
    const std::size_t n = 1000;  // 2 ms
    // The input's gradients are in rad/s/m, hence 2 pi times gamma times T/m. Rising to 10 mT/m in
    // 105 us is a slew of about 95 T/m/s, which the default limits must allow for this pulse to be
    // written.
    const double ramp = 105e-6, g = 2 * kPi * 42.577478518e6 * 10e-3;  // 10 mT/m
    for (std::size_t i = 0; i < n; ++i) {
        const double t = (static_cast<double>(i) + 0.5) * p.dt;
        // x counts zero crossings from the middle of the pulse, 0.25 ms apart. Sample centres lie
        // at odd microseconds, 999 and 1001 us being nearest the middle, and the x == 0 test keeps
        // 0/0 out should one ever fall on it.
        const double x = (t - 1e-3) / 0.25e-3;
        const double sinc = x == 0 ? 1 : std::sin(kPi * x) / (kPi * x);
        const bool on = t > ramp && t < 2e-3 - ramp;
        // The two components keep a fixed ratio of 4 to 1, so the phase is constant except for
        // half-turn jumps where the sinc changes sign. That exercises the phase shape as well as
        // the magnitude.
        p.b1x.push_back(on ? 2 * kPi * 400.0 * sinc : 0.0);
        p.b1y.push_back(on ? 2 * kPi * 100.0 * sinc : 0.0);
        // The smaller distance to either end of the pulse over the ramp time, capped at 1, gives
        // both ramps and the flat top in one expression. The first sample, at 1 us, gets 1/105 of
        // the full gradient.
        const double shape = std::fmin(1.0, std::fmin(t, 2e-3 - t) / ramp);
        p.gradient.insert(p.gradient.end(), {0.0, 0.0, g * shape});
    }
    return p;
}

}  // namespace

TEST(Writer, SingleChannelPulseReadsBackOnTheScannersTiming) {
    const SystemLimits system;
    const PulseInput p = slicePulse();
    const Result<std::string> written = writePulse(p, system);
    ASSERT_TRUE(written.ok) << formatError(written.error);
    const Waveforms w = readBack(written.value, p.dt);
    // 100 us of dead time, the 2 ms pulse, 30 us of ring-down rounded up to 10 us.
    const std::size_t lead = 50, n = p.b1x.size();
    // In 2 us samples: 50 of delay, 1000 of pulse and 15 of ring-down make 1065, a block of 2130
    // us. The loop below relies on this length for its indices.
    ASSERT_EQ(w.samples, lead + n + 15);
    double peak = 0;
    for (const double v : p.b1x) {
        peak = std::fmax(peak, std::fabs(v));
    }
    // Sample 500 lies at 1001 us, on the flat top, and + 2 picks z from the x, y, z triple.
    const double gPeak = p.gradient[500 * 3 + 2];
    for (std::size_t i = 0; i < w.samples; ++i) {
        const bool in = i >= lead && i < lead + n;
        // dt holds 2 RF rasters, so the shapes repeat each sample and are
        // compressed: the magnitude within 5e-8 of the peak, the phase within
        // half a quantum of a turn (pi * 1e-7 rad) of it.
        const std::complex<double> want = in ? std::complex<double>(p.b1x[i - lead], p.b1y[i - lead]) : 0.0;
        EXPECT_LE(std::abs(std::complex<double>(w.b1x[i], w.b1y[i]) - want), 6e-8 * peak + 3.2e-7 * std::abs(want)) << i;
        // A compressed shape: within half a quantum (5e-8) of the peak.
        EXPECT_NEAR(w.gradient[i * 3 + 2], in ? p.gradient[(i - lead) * 3 + 2] : 0.0, 6e-8 * gPeak) << i;
    }
}

TEST(Writer, GridSamplesBesideTheRfHoldExactlyNone) {
    // Pulses that are on from their first sample to their last, read back on
    // grids that put a sample's edge on the RF's start and end: the samples
    // beside them hold exactly 0, those within the RF's value.
    const SystemLimits system;
    // dt and n describe the written pulse, grid the sample time it is read back on. The cases
    // cover grids equal to, finer than and coarser than dt, down to a pulse of a single 1 us
    // sample.
    const struct {
        double dt;
        std::size_t n;
        double grid;
    } cases[] = {{2e-6, 50, 2e-6}, {10e-6, 200, 10e-6}, {10e-6, 200, 1e-6}, {5e-6, 30, 1e-6}, {1e-6, 70, 10e-6},
                 {3e-6, 10, 1e-6}, {1e-6, 1, 1e-6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dt) + " " + std::to_string(c.n) + " " + std::to_string(c.grid));
        PulseInput p;
        p.dt = c.dt;
        p.b1x.assign(c.n, 2 * kPi * 300.0);
        // Equal parts give a phase shape of 0.125 throughout and a magnitude shape of 1
        // throughout. Both survive the shape's rounding unchanged, so what mainly remains is the
        // 12-digit amplitude, which is why the bounds below can be as tight as 1e-12.
        p.b1y.assign(c.n, 2 * kPi * 300.0);  // a phase of 1/8 turn, exact in the shape
        const Result<std::string> written = writePulse(p, system);
        ASSERT_TRUE(written.ok) << formatError(written.error);
        const Waveforms w = readBack(written.value, c.grid);
        const double start = rfStartDelay(system), end = start + static_cast<double>(c.n) * c.dt;
        std::size_t on = 0;
        for (std::size_t i = 0; i < w.samples; ++i) {
            const double lo = static_cast<double>(i) * c.grid, hi = lo + c.grid;
            // Samples wholly outside the RF must be exactly 0 and samples wholly inside must hold
            // its value; one that straddled an edge would be checked by neither branch. The 1e-12
            // s allowance absorbs rounding in i * grid. For 70 samples of 1 us on a 10 us grid,
            // with the RF starting at 100 us, samples 10 to 16 are inside.
            if (hi <= start + 1e-12 || lo >= end - 1e-12) {
                EXPECT_EQ(w.b1x[i], 0.0) << i;
                EXPECT_EQ(w.b1y[i], 0.0) << i;
            } else if (lo >= start - 1e-12 && hi <= end + 1e-12) {
                ++on;
                EXPECT_NEAR(w.b1x[i], p.b1x[0], 1e-12 * p.b1x[0]) << i;
                EXPECT_NEAR(w.b1y[i], p.b1y[0], 1e-12 * p.b1x[0]) << i;
            }
        }
        // Without this the test would pass when no grid sample was found inside the RF. The
        // one-sample case on its own 1 us grid has exactly one.
        EXPECT_GE(on, 1u);
    }
}

TEST(Writer, RfCentreIsThePeakOrTheMiddleOfItsPlateau) {
    // pypulseq's calc_rf_center: samples within 1e-5 of the peak, midway
    // between the first's and the last's RF raster centres.
    const SystemLimits system;
    // Each centre is (first + last + 1) * dt / 2 over the plateau's sample indices. For "one peak"
    // both are 3, so 7 * 2 us / 2 = 7 us; for "plateau" they are 2 and 5, so 8 * 1 us / 2 = 4 us,
    // the dip to 0.999995 still counting. Two separate peaks are spanned as one plateau, which
    // puts the centre between them at 2 us.
    const struct {
        const char* what;
        double dt;
        std::vector<double> magnitude;
        double centre;  // s, by hand
    } cases[] = {
        {"one peak", 2e-6, {0.1, 0.5, 0.9, 1.0, 0.7, 0.2}, 7e-6},
        {"constant on the raster", 1e-6, std::vector<double>(40, 1.0), 20e-6},
        {"constant, 5 rasters a sample", 5e-6, std::vector<double>(10, 1.0), 25e-6},
        {"plateau", 1e-6, {0.2, 0.6, 1.0, 1.0, 0.999995, 1.0, 0.5, 0.1}, 4e-6},
        {"two peaks apart", 1e-6, {1.0, 0.5, 0.5, 1.0}, 2e-6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PulseInput p;
        p.dt = c.dt;
        ShimmedPulse kt;
        kt.dt = c.dt;
        kt.amplitudes = {100.0};
        for (const double m : c.magnitude) {
            // 0.6 and -0.8 make a 3-4-5 triangle, so the magnitude is 100 * m, the same as the
            // shimmed pulse's amplitude times its shape. Both writers must then give the same
            // centre, and the phase must not affect it.
            p.b1x.push_back(0.6 * 100 * m);
            p.b1y.push_back(-0.8 * 100 * m);
            kt.shape.emplace_back(m, 0.0);
        }
        for (const Result<std::string>& written : {writePulse(p, system), writeShimmedPulse(kt, system)}) {
            ASSERT_TRUE(written.ok) << formatError(written.error);
            const Result<Sequence> read = readSequence(written.value);
            ASSERT_TRUE(read.ok) << formatError(read.error);
            EXPECT_NEAR(read.value.rf.at(1).center, c.centre, 1e-15);
        }
    }
}

TEST(Writer, ShimmedPulseReadsBackChannelByChannel) {
    std::mt19937_64 random(3);
    std::normal_distribution<double> normal;
    SystemLimits system;
    ShimmedPulse p;
    p.channels = 3;
    p.dt = 5e-6;
    const std::size_t length = 20, count = 4;  // 100 us sub-pulses
    for (std::size_t i = 0; i < length; ++i) {
        // A half sine sampled at bin centres never reaches 1: its largest value is sin(0.475 pi),
        // about 0.997. The writer must therefore carry the shape's own peak into the RF amplitude
        // to give the samples back.
        p.shape.emplace_back(std::sin(kPi * (static_cast<double>(i) + 0.5) / length), 0.0);
    }
    for (std::size_t k = 0; k < count * p.channels; ++k) {
        p.amplitudes.emplace_back(2 * kPi * 100 * normal(random), 2 * kPi * 100 * normal(random));
    }
    // Three blips for four sub-pulses: one between neighbours, none after the last.
    for (std::size_t k = 0; k + 1 < count; ++k) {
        const Result<std::array<Trapezoid, 3>> blip =
            blipTrapezoids({20.0 * normal(random), 20.0 * normal(random), 20.0 * normal(random)}, 0, system);
        ASSERT_TRUE(blip.ok) << formatError(blip.error);
        p.blips.push_back(Blip{blip.value, {}});
    }
    const Result<std::string> written = writeShimmedPulse(p, system);
    ASSERT_TRUE(written.ok) << formatError(written.error);
    EXPECT_NE(written.value.find("RequiredExtensions RF_SHIMS\n"), std::string::npos);
    EXPECT_NE(written.value.find("revision 1\n"), std::string::npos);
    const Result<Sequence> read = readSequence(written.value);
    ASSERT_TRUE(read.ok) << formatError(read.error);
    SampleRequest request;
    request.dt = p.dt;
    // Selecting the RF blocks leaves the blips' blocks out, so the sub-pulses' blocks follow one
    // another and row s * perBlock starts sub-pulse s.
    request.selection = SampleRequest::Selection::RfBlocks;
    const Result<Waveforms> sampled = sampleSequence(read.value, request);
    ASSERT_TRUE(sampled.ok) << formatError(sampled.error);
    const Waveforms& w = sampled.value;
    ASSERT_EQ(w.channels, 3u);
    // 100 us of delay, 100 us of RF and 30 us of ring-down make a 230 us block, 46 samples of 5
    // us, with the RF starting at sample 20.
    const std::size_t perBlock = static_cast<std::size_t>(std::lround(blockDurationFor(rfStartDelay(system) + 100e-6, system) / p.dt));
    ASSERT_EQ(w.samples, count * perBlock);
    const std::size_t lead = static_cast<std::size_t>(std::lround(rfStartDelay(system) / p.dt));
    for (std::size_t s = 0; s < count; ++s) {
        // The block's RF is scaled to its largest channel; its compressed
        // shapes hold 5e-8 of that and pi * 1e-7 rad of phase.
        double largest = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            largest = std::fmax(largest, std::abs(p.amplitudes[s * 3 + c]));
        }
        for (std::size_t i = 0; i < length; ++i) {
            for (std::size_t c = 0; c < 3; ++c) {
                const std::complex<double> want = p.shape[i] * p.amplitudes[s * 3 + c];
                // Rows are time samples and columns channels, so channel c of a row is at row * 3
                // + c.
                const std::size_t row = s * perBlock + lead + i;
                const std::complex<double> got(w.b1x[row * 3 + c], w.b1y[row * 3 + c]);
                EXPECT_LE(std::abs(got - want), 6e-8 * largest + 3.2e-7 * std::abs(want)) << s << " " << i << " " << c;
            }
        }
    }
    // The blips: their areas (rad/m) in the whole sequence.
    SampleRequest all;
    // On a 1 us grid the corners of the trapezoids fall on sample edges, so summing the samples of
    // straight ramps gives their area without a discretisation error.
    all.dt = 1e-6;
    const Result<Waveforms> everything = sampleSequence(read.value, all);
    ASSERT_TRUE(everything.ok);
    double area = 0;
    for (std::size_t i = 0; i < everything.value.samples; ++i) {
        area += everything.value.gradient[i * 3] * 1e-6;
    }
    double want = 0;
    for (const Blip& b : p.blips) {
        want += b.trapezoid[0].amplitude * (b.trapezoid[0].rise / 2 + b.trapezoid[0].flat + b.trapezoid[0].fall / 2);
    }
    // The absolute part of the bound matters when blips of opposite sign nearly cancel and the
    // relative part shrinks towards zero.
    EXPECT_NEAR(area, want, 1e-9 * std::fabs(want) + 1e-9);
}

TEST(Writer, ShortestBlipsMeetTheLimitsExactly) {
    SystemLimits system;
    const double gMax = 2 * kPi * system.gamma * system.maxGradient, sMax = 2 * kPi * system.gamma * system.maxSlew;
    for (const double area : {0.5, 5.0, 50.0, 500.0, 5000.0}) {
        // A duration of 0 asks for the shortest blip. The three axes share one timing, set by the
        // largest area, which is x here; y gets the same times at minus half the amplitude.
        const auto blip = blipTrapezoids({area, -area / 2, 0}, 0, system);
        ASSERT_TRUE(blip.ok) << formatError(blip.error);
        const Trapezoid& t = blip.value[0];
        // rise + flat stands for the area's rise/2 + flat + fall/2, which holds when rise and fall
        // are equal.
        EXPECT_NEAR(t.amplitude * (t.rise + t.flat), area, 1e-9 * area);
        EXPECT_LE(std::fabs(t.amplitude), gMax * (1 + 1e-9));
        EXPECT_LE(std::fabs(t.amplitude) / t.rise, sMax * (1 + 1e-9));
        // One raster shorter fits no trapezoid.
        const double total = t.rise + t.flat + t.fall;
        // One raster up and one down is the least a trapezoid can take, so a blip already that
        // short has nothing shorter to try.
        if (total > 2 * system.gradientRaster + 1e-12) {
            EXPECT_FALSE(blipTrapezoids({area, -area / 2, 0}, total - system.gradientRaster, system).ok) << area;
        }
        EXPECT_DOUBLE_EQ(blip.value[1].amplitude, -t.amplitude / 2);
    }
}

TEST(Writer, RefusesWhatTheFileCannotHoldNamingTheLimit) {
    const SystemLimits system;
    // Starts from a pulse the writer accepts and changes one thing, so the refusal can be put down
    // to that change.
    const auto pulse = [](auto change) {
        PulseInput p = slicePulse();
        change(p);
        return p;
    };
    const struct {
        const char* what;
        PulseInput pulse;
        const char* message;
    } cases[] = {
        {"dt off the RF raster", pulse([](PulseInput& p) { p.dt = 2.5e-6; }),
         "sample time dt 2.5e-06 s is not a whole number of the RF raster 1e-06 s"},
        {"too strong", pulse([](PulseInput& p) { p.b1x[500] = 2 * kPi * 42.577478518e6 * 25e-6; }),
         "beyond the system's max_b1 20 uT"},
        {"gradient not on the raster",
         pulse([](PulseInput& p) { p.gradient[300 * 3 + 2] *= 1.01; }), "is not linear between gradient raster centres at sample"},
        {"gradient too steep", pulse([](PulseInput& p) {
             // 30 mT/m in 105 us is about 286 T/m/s. The amplitude is checked before the slew, so
             // this message also needs 30 mT/m to lie within max_grad.
             for (std::size_t i = 0; i < p.b1x.size(); ++i) p.gradient[i * 3 + 2] *= 3;
         }),
         "beyond the system's max_slew"},
        {"gradient not from zero", pulse([](PulseInput& p) {
             // A constant 5 mT/m on x has no slew between its own samples, so it is the step from
             // and to zero at the pulse's ends that gets it refused.
             for (std::size_t i = 0; i < p.b1x.size(); ++i) p.gradient[i * 3] = 2 * kPi * 42.577478518e6 * 5e-3;
         }),
         "from and to zero it may step only as far as max_slew reaches in one gradient raster"},
        {"length off the gradient raster", pulse([](PulseInput& p) {
             // 997 samples of 2 us last 1994 us, which is not a multiple of 10 us.
             p.b1x.resize(997); p.b1y.resize(997); p.gradient.resize(997 * 3);
         }),
         "is not a whole number of the gradient raster"},
        {"sizes disagree", pulse([](PulseInput& p) { p.b1y.pop_back(); }), "b1y has 999 samples, b1x 1000"},
        {"not finite", pulse([](PulseInput& p) { p.b1y[3] = NAN; }), "b1y holds a value that is not finite (element 3)"},
        {"empty", pulse([](PulseInput& p) { p.b1x.clear(); p.b1y.clear(); p.gradient.clear(); }), "no samples"},
        // Refused before the shape is allocated (3e18 and 1e9 RF rasters).
        {"dt far too long", pulse([](PulseInput& p) { p.dt = 3e9; }),
         "sample time dt 3e+09 s makes the 1000 samples an RF shape of 3e+18 RF rasters, beyond the 16777216 samples a "
         "shape may have"},
        {"dt too long", pulse([](PulseInput& p) { p.dt = 1; }), "an RF shape of 1e+09 RF rasters, beyond the 16777216"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<std::string> written = writePulse(c.pulse, system);
        ASSERT_FALSE(written.ok);
        EXPECT_NE(written.error.message.find(c.message), std::string::npos) << written.error.message;
        EXPECT_TRUE(written.value.empty());
    }
    SystemLimits odd;
    odd.gradientRaster = 10.5e-6;
    EXPECT_NE(writePulse(slicePulse(), odd).error.message.find("system grad_raster 1.05e-05 s is not a whole number of microseconds"),
              std::string::npos);
    // A blip beyond the slew rate, and one off the block raster.
    ShimmedPulse p;
    p.dt = 1e-6;
    p.shape.assign(10, 1.0);
    // Two amplitudes on one channel make two sub-pulses, with room for one blip between them.
    p.amplitudes = {100.0, 100.0};
    // 30 mT/m in a single 10 us raster is 3000 T/m/s.
    Trapezoid steep{2 * kPi * 42.577478518e6 * 30e-3, 10e-6, 0, 10e-6};
    p.blips = {Blip{{steep, Trapezoid{}, Trapezoid{}}, {}}};
    EXPECT_NE(writeShimmedPulse(p, system).error.message.find("blip 0 on axis x ramps at"), std::string::npos);
    ShimmedPulse slow = p;
    slow.dt = 3e9;
    EXPECT_NE(writeShimmedPulse(slow, system).error.message.find("sample time dt 3e+09 s makes the 10 samples an RF shape"),
              std::string::npos);
    SystemLimits coarse;
    coarse.blockRaster = 20e-6;
    // 30 us fits the 10 us gradient raster but not the 20 us block raster. The sub-pulses' own
    // blocks are rounded up to whole block rasters, so the blip is what gets refused.
    p.blips = {Blip{{Trapezoid{1000, 10e-6, 10e-6, 10e-6}, Trapezoid{}, Trapezoid{}}, {}}};
    EXPECT_NE(writeShimmedPulse(p, coarse).error.message.find("blip 0 lasts 3e-05 s, not a whole number of the system's block_raster 2e-05 s"),
              std::string::npos);
}
