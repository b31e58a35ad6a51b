// The shapes' run-length code of derivatives, against values worked out by
// hand from the format's description and pypulseq's own encoder's output.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "shape_codec.h"

using sarvik::pulseq::detail::compressShape;
using sarvik::pulseq::detail::decompressShape;

TEST(ShapeCodec, DecompressesRunsOfDerivativesAsTheFormatDescribes) {
    struct Case {
        std::vector<double> stored;
        std::size_t n;
        std::vector<double> samples;
    } cases[] = {
        // A stored length equal to num_samples is the samples themselves.
        {{0.5, 0.5, 3}, 3, {0.5, 0.5, 3}},
        // 0 then 0.25 four times (run "0.25 0.25 2"), then -1: a ramp and a drop.
        {{0, 0.25, 0.25, 2, -1}, 6, {0, 0.25, 0.5, 0.75, 1.0, 0.0}},
        // A constant of 1: "1 0 0 7" is 1 and nine zero steps (what pypulseq
        // 1.5.0's compress_shape(np.ones(10)).data holds).
        {{1, 0, 0, 7}, 10, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        // Runs of three steps of 0.1 and four of 0 (7 stored values for 8
        // samples: 7 for 7 would be the samples themselves).
        {{0, 0.1, 0.1, 1, 0, 0, 2}, 8, {0, 0.1, 0.2, 0.3, 0.3, 0.3, 0.3, 0.3}},
    };
    for (const Case& c : cases) {
        const auto decoded = decompressShape(c.stored, c.n);
        ASSERT_EQ(decoded.error, "");
        ASSERT_EQ(decoded.samples.size(), c.n);
        for (std::size_t i = 0; i < c.n; ++i) {
            EXPECT_NEAR(decoded.samples[i], c.samples[i], 1e-15) << i;
        }
    }
}

TEST(ShapeCodec, RefusesCountsThatDoNotAddUpWithoutAllocatingThem) {
    const struct {
        std::vector<double> stored;
        std::size_t n;
        const char* message;
    } cases[] = {
        {{1, 0, 0, 7}, 11, "decompress to 10 samples, not num_samples 11"},
        {{1, 0, 0, 1e15}, 12, "is not a whole number"},
        {{1, 0, 0, 2.5}, 5, "is not a whole number"},
        {{1, 1}, 5, "ends inside a run"},
        {{0, 0, 1e6}, 20, "decompress to more than"},
        {{1}, std::size_t{1} << 40, "beyond the"},
    };
    for (const auto& c : cases) {
        const auto decoded = decompressShape(c.stored, c.n);
        EXPECT_NE(decoded.error.find(c.message), std::string::npos) << decoded.error;
        EXPECT_TRUE(decoded.samples.empty());
    }
}

TEST(ShapeCodec, CompressedShapesComeBackWithinHalfAQuantum) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    for (int trial = 0; trial < 50; ++trial) {
        // Runs of constant values and of straight ramps, as pulses hold them.
        std::vector<double> samples;
        while (samples.size() < 400) {
            const double start = uniform(random), slope = trial % 2 == 0 ? 0.0 : uniform(random) * 0.01;
            const int run = 1 + static_cast<int>(random() % 30);
            for (int k = 0; k < run; ++k) {
                samples.push_back(start + slope * k);
            }
        }
        const std::vector<double> stored = compressShape(samples);
        EXPECT_LE(stored.size(), samples.size());
        const auto decoded = decompressShape(stored, samples.size());
        ASSERT_EQ(decoded.error, "");
        for (std::size_t i = 0; i < samples.size(); ++i) {
            ASSERT_NEAR(decoded.samples[i], samples[i], 5e-8 + 1e-13) << trial << " " << i;
        }
    }
    // Noise does not compress: the samples are stored as they are.
    std::vector<double> noise(100);
    for (double& v : noise) {
        v = uniform(random);
    }
    EXPECT_EQ(compressShape(noise), noise);
}
