// The reader on the hand-written RF_SHIMS fixture: every field as the
// format's layout puts it.
#include <gtest/gtest.h>

#include "sarvik/pulseq/reader.h"
#include "test_files.h"

using namespace sarvik::pulseq;

// Numbers the file gives directly are compared with EXPECT_EQ; those scaled from raster counts or
// microseconds use EXPECT_DOUBLE_EQ, which allows for rounding in the product.
TEST(Reader, ReadsTheHandWrittenShimFixtureFieldByField) {
    const Result<Sequence> read = readSequence(fixtureText("shims_two_channels.seq"));
    ASSERT_TRUE(read.ok) << formatError(read.error);
    const Sequence& s = read.value;
    EXPECT_EQ(s.version.major, 1);
    EXPECT_EQ(s.version.minor, 5);
    EXPECT_EQ(s.version.revision, 1);
    EXPECT_EQ(s.definitions.gradientRaster, 1e-5);
    EXPECT_EQ(s.definitions.rfRaster, 1e-6);
    EXPECT_EQ(s.definitions.blockRaster, 1e-5);
    EXPECT_EQ(s.definitions.requiredExtensions, std::vector<std::string>{"RF_SHIMS"});
    ASSERT_EQ(s.blocks.size(), 3u);
    // The block line holds the id of an extension list, and the reader follows it to the shim:
    // block 3 names list 2, whose line "2 1 2 0" leads to shim 2. A block without a shim has 0.
    EXPECT_EQ(s.blocks[0].shim, 1);
    EXPECT_EQ(s.blocks[1].gx, 1);
    EXPECT_EQ(s.blocks[1].shim, 0);
    EXPECT_EQ(s.blocks[2].shim, 2);
    EXPECT_DOUBLE_EQ(s.blocks[2].duration, 30e-6);
    EXPECT_DOUBLE_EQ(s.totalDuration(), 80e-6);
    const RfEvent& rf2 = s.rf.at(2);
    EXPECT_EQ(rf2.amplitude, 500);
    EXPECT_DOUBLE_EQ(rf2.delay, 10e-6);
    // Counted without the 10 us of delay: 10 samples of 1 us have their middle at 5 us.
    EXPECT_DOUBLE_EQ(rf2.center, 5e-6);
    EXPECT_EQ(rf2.phaseOffset, 0.5);
    EXPECT_EQ(rf2.use, 'e');
    const GradientEvent& trap = s.gradients.at(1);
    EXPECT_EQ(trap.kind, GradientEvent::Kind::Trapezoid);
    EXPECT_DOUBLE_EQ(trap.rise, 10e-6);
    EXPECT_DOUBLE_EQ(trap.fall, 10e-6);
    EXPECT_EQ(s.shapes.at(1).samples, std::vector<double>(10, 1.0));
    EXPECT_EQ(s.shapes.at(2).samples, std::vector<double>(10, 0.25));
    ASSERT_EQ(s.shims.at(1).magnitude, (std::vector<double>{1, 0.5}));
    EXPECT_EQ(s.shims.at(1).phase, (std::vector<double>{0, 1.5707963267948966}));
    // The file gives magnitude and phase in turn for each channel: after id 2 and channel count 2,
    // the values 0.25 3.14... 1 0 are magnitudes 0.25 and 1 with phases pi and 0.
    EXPECT_EQ(s.shims.at(2).magnitude, (std::vector<double>{0.25, 1}));
    EXPECT_FALSE(s.signature.present);
    EXPECT_TRUE(s.skipped.empty());
}

TEST(Reader, ReportsTheSignedBytesAndListsWhatItPassesOver) {
    // A 1.4 file as pypulseq and MATLAB Pulseq write them, with labels, an
    // ADC and a signature: the signed text stops before the newline that
    // precedes [SIGNATURE].
    const std::string body =
        "[VERSION]\nmajor 1\nminor 4\nrevision 1\n\n"
        "[DEFINITIONS]\nAdcRasterTime 1e-07\nBlockDurationRaster 1e-05\nGradientRasterTime 1e-05\n"
        "RadiofrequencyRasterTime 1e-06\n\n"
        "[BLOCKS]\n1 2 0 1 0 0 0 0\n2 1 0 0 0 0 1 1\n\n"
        "[GRADIENTS]\n1 2000 1 0 0\n\n"
        "[ADC]\n1 10 1000 0 0 0\n\n"
        "[EXTENSIONS]\n1 1 1 0\n\nextension LABELSET 1\n1 1 LIN\n\n"
        "[SHAPES]\n\nshape_id 1\nnum_samples 2\n0.5\n1\n\n";
    const std::string text = body + "\n[SIGNATURE]\nType md5\nHash 0123456789ABCDEF0123456789abcdef\n";
    const Result<Sequence> read = readSequence(text);
    ASSERT_TRUE(read.ok) << formatError(read.error);
    const Sequence& s = read.value;
    EXPECT_TRUE(s.signature.present);
    EXPECT_EQ(s.signature.signedEnd, body.size());
    EXPECT_EQ(s.signature.type, "md5");
    // The file's hash has upper-case letters; the reader gives it back in lower case.
    EXPECT_EQ(s.signature.hash, "0123456789abcdef0123456789abcdef");
    // Passed over means listed, not refused, even though block 2 refers to both. A section keeps
    // its brackets, an extension goes by its bare name.
    EXPECT_EQ(s.skipped, (std::vector<std::string>{"[ADC]", "LABELSET"}));
    // 1.4 stores no first and last: first 0 (no gradient before), last the
    // waveform carried on half a raster, (3 * 1 - 0.5) / 2 * 2000.
    EXPECT_EQ(s.gradients.at(1).first, 0);
    // The shape rises by 0.5 a raster, so half a raster past its last sample of 1 it is at 1.25,
    // times the amplitude of 2000.
    EXPECT_DOUBLE_EQ(s.gradients.at(1).last, 2500);
}
