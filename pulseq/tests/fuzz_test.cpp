// Mutated files: a few hundred damaged copies of valid ones are read (and,
// when they read, sampled). Each gives a sequence or a clear error, never a
// crash; this suite also runs under AddressSanitizer and UBSan.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "sarvik/pulseq/reader.h"
#include "sarvik/pulseq/sampler.h"
#include "sarvik/pulseq/writer.h"
#include "test_files.h"

using namespace sarvik::pulseq;

namespace {

std::vector<std::string> seeds() {
    std::vector<std::string> out{fixtureText("shims_two_channels.seq")};
    // 1.4 with an arbitrary gradient (first and last restored), an ADC,
    // labels and a signature.
    out.push_back(
        "[VERSION]\nmajor 1\nminor 4\nrevision 1\n\n"
        "[DEFINITIONS]\nAdcRasterTime 1e-07\nBlockDurationRaster 1e-05\nGradientRasterTime 1e-05\n"
        "RadiofrequencyRasterTime 1e-06\n\n"
        "[BLOCKS]\n1 2 1 1 0 0 0 0\n2 2 0 1 0 0 1 1\n\n"
        "[RF]\n1 100 2 0 0 0 0 0\n\n"
        "[GRADIENTS]\n1 2000 1 0 0\n\n"
        "[ADC]\n1 10 1000 0 0 0\n\n"
        "[EXTENSIONS]\n1 1 1 0\n\nextension LABELSET 1\n1 1 LIN\n\n"
        "[SHAPES]\n\nshape_id 1\nnum_samples 2\n0.5\n1\n\nshape_id 2\nnum_samples 8\n0\n0.25\n0.25\n2\n0\n0\n1\n\n"
        "\n[SIGNATURE]\nType md5\nHash 0123456789abcdef0123456789abcdef\n");
    PulseInput pulse;
    pulse.dt = 10e-6;
    for (int i = 0; i < 40; ++i) {
        pulse.b1x.push_back(100.0 * std::sin(0.1 * i));
        pulse.b1y.push_back(50.0 * std::cos(0.2 * i));
        pulse.gradient.insert(pulse.gradient.end(), {0.0, 0.0, 0.0});
    }
    for (int i = 1; i < 39; ++i) {
        pulse.gradient[static_cast<std::size_t>(i) * 3 + 2] = 1000.0;
    }
    pulse.gradient[2] = pulse.gradient[39 * 3 + 2] = 500.0;
    pulse.gradient[1 * 3 + 2] = pulse.gradient[38 * 3 + 2] = 1000.0;
    const Result<std::string> single = writePulse(pulse, SystemLimits());
    EXPECT_TRUE(single.ok) << formatError(single.error);
    out.push_back(single.value);
    ShimmedPulse shimmed;
    shimmed.channels = 4;
    shimmed.dt = 5e-6;
    shimmed.shape = {0.5, 1.0, 1.0, 0.5};
    for (int k = 0; k < 12; ++k) {
        shimmed.amplitudes.emplace_back(100.0 * k, -30.0 * k);
    }
    Trapezoid t{2000, 20e-6, 10e-6, 20e-6};
    shimmed.blips = {Blip{{t, t, Trapezoid{}}, {}}, Blip{{Trapezoid{}, t, t}, {}}};
    const Result<std::string> pTx = writeShimmedPulse(shimmed, SystemLimits());
    EXPECT_TRUE(pTx.ok) << formatError(pTx.error);
    out.push_back(pTx.value);
    return out;
}

// One random change of the kinds a damaged file shows: bytes flipped,
// dropped or repeated, a line lost, the file cut short, a number replaced
// by an extreme one.
std::string mutated(const std::string& text, std::mt19937_64& random) {
    std::string out = text;
    const auto position = [&] { return out.empty() ? std::size_t{0} : static_cast<std::size_t>(random() % out.size()); };
    static const char* const kNumbers[] = {"0", "-1", "1e308", "-1e308", "nan", "inf", "99999999999999999999",
                                           "4294967297", "0.5", "1e-320", "", "x", "[", "]"};
    switch (random() % 7) {
        case 0:
            if (!out.empty()) out[position()] = static_cast<char>(random() % 256);
            break;
        case 1:
            if (!out.empty()) out.erase(position(), 1 + random() % 8);
            break;
        case 2:
            out.resize(position());
            break;
        case 3: {  // a line removed
            const std::size_t at = out.rfind('\n', position());
            const std::size_t start = at == std::string::npos ? 0 : at + 1;
            const std::size_t end = out.find('\n', start);
            out.erase(start, end == std::string::npos ? std::string::npos : end - start + 1);
            break;
        }
        case 4: {  // a line given twice
            const std::size_t at = out.rfind('\n', position());
            const std::size_t start = at == std::string::npos ? 0 : at + 1;
            const std::size_t end = out.find('\n', start);
            out.insert(start, out.substr(start, end == std::string::npos ? std::string::npos : end - start + 1));
            break;
        }
        default: {  // a token replaced by an extreme value
            std::size_t at = position();
            while (at < out.size() && (out[at] < '0' || out[at] > '9')) ++at;
            std::size_t end = at;
            while (end < out.size() && out[end] != ' ' && out[end] != '\n') ++end;
            out.replace(at, end - at, kNumbers[random() % (sizeof kNumbers / sizeof kNumbers[0])]);
            break;
        }
    }
    return out;
}

}  // namespace

TEST(Fuzz, MutatedFilesGiveASequenceOrAClearError) {
    const std::vector<std::string> valid = seeds();
    for (const std::string& seed : valid) {
        const Result<Sequence> read = readSequence(seed);
        ASSERT_TRUE(read.ok) << formatError(read.error);
    }
    std::mt19937_64 random(20270104);
    std::size_t refused = 0, accepted = 0;
    for (int trial = 0; trial < 600; ++trial) {
        std::string text = valid[static_cast<std::size_t>(trial) % valid.size()];
        const int changes = 1 + static_cast<int>(random() % 3);
        for (int k = 0; k < changes; ++k) {
            text = mutated(text, random);
        }
        const Result<Sequence> read = readSequence(text);
        if (!read.ok) {
            ++refused;
            ASSERT_FALSE(read.error.message.empty()) << trial;
            ASSERT_TRUE(read.value.blocks.empty() && read.value.rf.empty()) << trial;
            continue;
        }
        ++accepted;
        // Sample what reads, unless it is enormous (a duration mutated to
        // 1e308 rasters is a valid file but no one's pulse).
        if (read.value.totalDuration() < 0.05) {
            SampleRequest request;
            request.selection = trial % 2 == 0 ? SampleRequest::Selection::BlockRange : SampleRequest::Selection::RfBlocks;
            const Result<Waveforms> sampled = sampleSequence(read.value, request);
            if (sampled.ok) {
                for (const double v : sampled.value.b1x) {
                    ASSERT_TRUE(std::isfinite(v)) << trial;
                }
                for (const double v : sampled.value.gradient) {
                    ASSERT_TRUE(std::isfinite(v)) << trial;
                }
            } else {
                ASSERT_FALSE(sampled.error.message.empty()) << trial;
            }
        }
    }
    // Both outcomes occur: the mutations reach past the first checks.
    EXPECT_GT(refused, 100u);
    EXPECT_GT(accepted, 20u);
}
