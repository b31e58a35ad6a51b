// Damaged files: each is refused with a message that names what is wrong
// and the line it is on, and no half-read sequence comes back.
#include <gtest/gtest.h>

#include <string>

#include "sarvik/pulseq/reader.h"
#include "test_files.h"

using namespace sarvik::pulseq;

namespace {

// Takes text by value, so the caller's copy stays whole, and changes only the first match. When
// from is not found it records a test failure that shows the fragment and returns the text
// unchanged, so a fixture edited out of step is noticed here.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    // EXPECT rather than ASSERT: a failed ASSERT returns without a value, which a function that
    // returns a string cannot do.
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// 1-based line of the first line that starts with `start` (0: none).
std::size_t lineOf(const std::string& text, const std::string& start) {
    std::size_t line = 1;
    // at stays on the start of a line and line counts along with it: for two lines "a" and "b" and
    // start "b", at goes from 0 to 2 as line goes from 1 to 2.
    for (std::size_t at = 0; at < text.size(); ++line) {
        if (text.compare(at, start.size(), start) == 0) {
            return line;
        }
        const std::size_t next = text.find('\n', at);
        if (next == std::string::npos) {
            break;
        }
        at = next + 1;
    }
    return 0;
}

}  // namespace

TEST(MalformedFiles, EachIsRefusedNamingItsLine) {
    const std::string valid = fixtureText("shims_two_channels.seq");
    // The undamaged fixture must read, or the refusals below would prove nothing about the damage.
    ASSERT_TRUE(readSequence(valid).ok);
    // Has to match the fixture byte for byte, since replaced() searches for it whole.
    const std::string blocks = "[BLOCKS]\n1 3 1 0 0 0 0 1\n2 2 0 1 0 0 0 0\n3 3 2 0 0 0 0 2\n";
    // Two cases rest on counted numbers. "truncated file" keeps 31 characters from "shape_id 2"
    // on: with their newlines, 11 for that line, 15 for "num_samples 10" and 5 for one value,
    // hence 1 sample. The block made shorter than its RF lasts 1 raster of 10 us, while RF event 2
    // has 10 us of delay and 10 samples of 1 us, so it ends at 20 us.
    const struct Case {
        const char* what;
        std::string text;
        std::string message;
        // Looked up in the damaged text, so it has to be the line as changed, and long enough to
        // tell lines apart: "2 2 0.25" fits only the shim, while "2 2 0" would fit block 2 as
        // well.
        std::string lineStart;  // the line named: the first that starts so ("" for none)
    } cases[] = {
        {"missing [BLOCKS]", replaced(valid, blocks, ""), "the file has no [BLOCKS] section", ""},
        {"missing [VERSION]", replaced(valid, "[VERSION]\nmajor 1\nminor 5\nrevision 1\n", ""),
         "[BLOCKS] comes before [VERSION]", "[BLOCKS]"},
        {"truncated shape", replaced(valid, "num_samples 10\n1\n", "num_samples 12\n1\n"),
         "shape 1: the stored values decompress to 10 samples, not num_samples 12", "shape_id 1"},
        {"truncated file", valid.substr(0, valid.find("shape_id 2") + 31),
         "shape 2: the stored values decompress to 1 samples, not num_samples 10", "shape_id 2"},
        {"unknown required extension",
         replaced(valid, "RequiredExtensions RF_SHIMS", "RequiredExtensions RF_SHIMS FANCY_GRADIENTS"),
         "requires extension FANCY_GRADIENTS, which this reader does not know", "RequiredExtensions"},
        {"block's RF id out of range", replaced(valid, "3 3 2 0 0 0 0 2", "3 3 9 0 0 0 0 2"),
         "block 3 refers to RF event 9, which [RF] does not define", "3 3 9"},
        {"block's gradient id out of range", replaced(valid, "2 2 0 1 0 0 0 0", "2 2 0 1 0 4 0 0"),
         "block 2 refers to gradient 4, which [GRADIENTS] or [TRAP] does not define", "2 2 0 1 0 4"},
        {"RF's shape id out of range", replaced(valid, "1 250 1 2 0", "1 250 7 2 0"),
         "RF event 1 refers to shape 7, which [SHAPES] does not define", "1 250 7"},
        {"extension's shim id out of range", replaced(valid, "2 1 2 0\n", "2 1 5 0\n"),
         "extension list entry 2 refers to RF_SHIMS 5, which the RF_SHIMS table does not define", "2 1 5 0"},
        {"extension list that loops", replaced(valid, "1 1 1 0\n", "1 1 1 1\n"),
         "block 1's extension list loops back on itself", "1 3 1 0"},
        {"shim with too few values", replaced(valid, "2 2 0.25 3.141592653589793 1 0", "2 2 0.25 3.141592653589793 1"),
         "RF_SHIMS entry has num_chan 2 but 3 values after it", "2 2 0.25"},
        {"shims that disagree in channels", replaced(valid, "2 2 0.25 3.141592653589793 1 0", "2 1 0.25 3.1"),
         "RF_SHIMS 2 has 1 channels, the ones before it 2", "2 1 0.25"},
        {"a number that is not one", replaced(valid, "1 250 1 2", "1 2x0 1 2"),
         "RF amplitude '2x0' is not a finite number", "1 2x0"},
        {"a short line", replaced(valid, "1 1000 10 0 10 0", "1 1000 10 0 10"),
         "a [TRAP] line of version 1.5 has 6 fields (id amplitude rise flat fall delay), this one 5", "1 1000 10 0 10"},
        {"an id given twice", replaced(valid, "2 500 1 2", "1 500 1 2"),
         "RF id 1 is defined twice (first on line", "1 500 1 2"},
        {"an old version", replaced(valid, "minor 5", "minor 3"), "version 1.3.1 is not read", "revision"},
        {"a block shorter than its RF", replaced(valid, "3 3 2 0 0 0 0 2", "3 1 2 0 0 0 0 2"),
         "block 3 lasts 1e-05 s, but its RF event 2 ends at 2e-05 s", "3 1 2"},
        {"a missing raster", replaced(valid, "GradientRasterTime 1e-05\n", ""),
         "[DEFINITIONS] lacks GradientRasterTime", "[DEFINITIONS]"},
        {"an unknown section", replaced(valid, "[TRAP]", "[TRAPS]"), "unknown section [TRAPS]", "[TRAPS]"},
        {"a negative delay", replaced(valid, "1 1000 10 0 10 0", "1 1000 10 0 10 -5"),
         "trapezoid delay -5 is negative", "1 1000 10 0 10 -5"},
        {"an empty file", "", "the file has no [VERSION] section", ""},
        {"not a Pulseq file", "\x89PNG\r\n\x1a\n", "is outside any section", "\x89PNG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Result<Sequence> read = readSequence(c.text);
        // ASSERT ends the whole test at the first file that reads; the checks after it let the
        // other cases go on.
        ASSERT_FALSE(read.ok);
        EXPECT_NE(read.error.message.find(c.message), std::string::npos) << read.error.message;
        // lineOf gives 0 for a start it cannot find, the same as an error without a line, so a
        // lineStart that is not empty must occur in its text.
        EXPECT_EQ(read.error.line, c.lineStart.empty() ? 0 : lineOf(c.text, c.lineStart)) << read.error.message;
        EXPECT_TRUE(read.value.blocks.empty() && read.value.shapes.empty());
    }
}

TEST(MalformedFiles, TheErrorTextNamesTheFileAndTheLine) {
    EXPECT_EQ(formatError(Error{12, "bad"}, "a.seq"), "a.seq, line 12: bad");
    EXPECT_EQ(formatError(Error{0, "bad"}, "a.seq"), "a.seq: bad");
    EXPECT_EQ(formatError(Error{3, "bad"}), "line 3: bad");
}
