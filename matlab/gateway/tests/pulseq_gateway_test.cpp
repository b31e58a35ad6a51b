// sarvik_pulseq's entry in the stand-in host: the host's column-major arrays
// reach the Pulseq library in its sample-major order and its results come
// back as the .m functions read them (the same text as the library writes,
// the same bits as it samples); refusals carry their identifiers and name
// the file and line; arguments of any class and shape in any position give
// a result or one of the identifiers (under the sanitizers in asan-ubsan).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "sarvik/pulseq/pulseq.h"
#include "standin_host.h"

namespace {

namespace pq = sarvik::pulseq;
constexpr double kPi = 3.14159265358979323846;
using standin::ArrayClass;
using standin::ArraySpec;

struct Call {
    std::vector<mxArray*> outputs;
    std::string identifier;  // empty when the call returned
    std::string message;
};

// Runs the module once and turns a raised host error into data, so a test can inspect a refusal
// like a result. At least one output slot exists even for nlhs 0, because a MEX function may still
// set its first output then. Only MexError is caught; another exception leaves this function and
// fails the test.
Call call(const std::vector<mxArray*>& inputs, int nlhs = 1) {
    Call result;
    result.outputs.assign(static_cast<std::size_t>(nlhs > 0 ? nlhs : 1), nullptr);
    try {
        mexFunction(nlhs, result.outputs.data(), static_cast<int>(inputs.size()),
                    const_cast<const mxArray**>(inputs.data()));
    } catch (const standin::MexError& error) {
        result.identifier = error.identifier;
        result.message = error.what();
    }
    return result;
}

mxArray* text(const std::string& value) { return standin::makeText(value); }
mxArray* empty() { return standin::makeDouble(0, 0, {}); }
mxArray* scalar(double value) { return standin::makeScalar(value); }

// Packs a string into a 1 x size uint8 row, the class the module demands for file contents and
// file names. textOf undoes it, so a string survives the round trip byte for byte.
mxArray* bytes(const std::string& value) {
    ArraySpec spec;
    spec.cls = ArrayClass::UInt8;
    spec.rows = 1;
    spec.cols = value.size();
    for (const char c : value) {
        // The step through unsigned char keeps bytes above 127 positive: 0xE9 becomes 233, where a
        // signed char would give -23.
        spec.real.push_back(static_cast<double>(static_cast<unsigned char>(c)));
    }
    return standin::makeArray(spec);
}

// Expects values from 0 to 255, as a uint8 array holds them; the row or column shape is lost,
// since only the element order counts.
std::string textOf(const mxArray* a) {
    std::string out;
    for (const double b : standin::valuesOf(a)) {
        out.push_back(static_cast<char>(static_cast<unsigned char>(b)));
    }
    return out;
}

// A P x C complex matrix, column-major as the host holds it, of values[p*C + c].
mxArray* complexMatrix(std::size_t rows, std::size_t cols, const std::vector<std::complex<double>>& sampleMajor) {
    ArraySpec spec;
    spec.rows = rows;
    spec.cols = cols;
    spec.real.resize(rows * cols);
    spec.imag.resize(rows * cols);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            // Moves one element from row order to column order. With 3 rows and 5 columns, element
            // (2, 1) is read at 2*5 + 1 = 11 and written at 1*3 + 2 = 5.
            spec.real[c * rows + r] = sampleMajor[r * cols + c].real();
            spec.imag[c * rows + r] = sampleMajor[r * cols + c].imag();
        }
    }
    return standin::makeArray(spec);
}

// A rows x cols real matrix of values[r*cols + c].
mxArray* realMatrix(std::size_t rows, std::size_t cols, const std::vector<double>& sampleMajor) {
    // The blip areas {30, -10, 5, -20, 25, 0} as 2 x 3 become {30, -20, -10, 25, 5, 0}: each axis
    // is now contiguous.
    std::vector<double> columnMajor(rows * cols);
    for (std::size_t r = 0; r < rows; ++r) {
        for (std::size_t c = 0; c < cols; ++c) {
            columnMajor[c * rows + r] = sampleMajor[r * cols + c];
        }
    }
    return standin::makeDouble(rows, cols, columnMajor);
}

// A kT-points design on C channels: P sub-pulses of a complex shape, blips
// of given areas.
struct Design {
    // No two of these sizes are equal, so a mix-up of rows and columns moves elements and shows in
    // the written text.
    std::size_t channels = 5, subpulses = 3, length = 24;
    double dt = 2e-6;
    // The shape has one entry for each of the length samples. The amplitudes hold subpulses *
    // channels entries with the channel running fastest, the order that both complexMatrix and the
    // library's ShimmedPulse receive.
    std::vector<std::complex<double>> shape, amplitudes;
    // One x, y, z triple for each gap between sub-pulses, so subpulses - 1 entries: two for three
    // sub-pulses.
    std::vector<std::array<double, 3>> areas;
};

// The fixed seed gives the same design on every call within a build. Another standard library may
// draw other numbers, which does no harm: both sides of each comparison start from the same
// Design, and no drawn value is written into a test.
Design design() {
    Design d;
    std::mt19937_64 random(37);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (std::size_t i = 0; i < d.length; ++i) {
        // Magnitudes lie between 0.3 and 1.3, so no sample is zero, and phases between 0 and 0.4
        // rad, so the shape is truly complex and a lost imaginary part would show.
        d.shape.push_back(std::polar(0.3 + unit(random), 0.4 * unit(random)));
    }
    for (std::size_t k = 0; k < d.subpulses * d.channels; ++k) {
        // Magnitudes run from 2 pi * 60 to 2 pi * 360 with phases over the full circle, so each
        // channel and sub-pulse gets its own weight and a transposed matrix cannot pass for the
        // right one.
        d.amplitudes.push_back(std::polar(2 * kPi * 300 * (0.2 + unit(random)), 2 * kPi * unit(random)));
    }
    // The two triples mix signs and include a zero, so an axis that needs no gradient is covered
    // as well.
    d.areas = {{{30, -10, 5}}, {{-20, 25, 0}}};
    return d;
}

// Builds the inputs of a write_kt call from the same Design that libraryText hands to the library.
// The areas are first flattened triple by triple, which is the row order that realMatrix expects.
std::vector<mxArray*> writeKtCall(const Design& d) {
    std::vector<double> areas;
    for (const auto& a : d.areas) {
        areas.insert(areas.end(), a.begin(), a.end());
    }
    // The last three inputs stay empty. The text must equal what libraryText writes under a
    // default SystemLimits, so a value given here would need its counterpart there.
    return {text("write_kt"), complexMatrix(d.subpulses, d.channels, d.amplitudes),
            complexMatrix(d.length, 1, d.shape), scalar(d.dt), realMatrix(d.areas.size(), 3, areas), empty(), empty(),
            empty()};
}

// Produces the expected text by calling the library directly, without the gateway. Sub-pulses and
// amplitudes go in as they stand, already in the library's order.
std::string libraryText(const Design& d) {
    pq::ShimmedPulse pulse;
    pulse.channels = d.channels;
    pulse.dt = d.dt;
    pulse.shape = d.shape;
    pulse.amplitudes = d.amplitudes;
    const pq::SystemLimits system;
    // Each blip is shaped under the same limits that the writer gets below; different limits here
    // would change the trapezoids and with them the text.
    for (const auto& area : d.areas) {
        pq::Blip blip;
        blip.trapezoid = pq::blipTrapezoids(area, 0, system).value;
        pulse.blips.push_back(blip);
    }
    const auto written = pq::writeShimmedPulse(pulse, system);
    // EXPECT is needed here because the ASSERT macros return without a value and so compile only
    // in functions that return void.
    EXPECT_TRUE(written.ok) << written.error.message;
    return written.value;
}

class PulseqGateway : public ::testing::Test {
protected:
    // The tests free none of the arrays they create; resetting the host after each one keeps its
    // state from reaching the next test.
    void TearDown() override { standin::reset(); }
};

TEST_F(PulseqGateway, WritesTheLibrarysTextFromColumnMajorArrays) {
    const Design d = design();
    const Call written = call(writeKtCall(d));
    ASSERT_EQ(written.identifier, "") << written.message;
    // The class is checked apart from the contents, because textOf reads plain values and would
    // give the same string for a char array.
    EXPECT_EQ(standin::classOf(written.outputs[0]), ArrayClass::UInt8);
    EXPECT_EQ(textOf(written.outputs[0]), libraryText(d));
}

TEST_F(PulseqGateway, ReadsTheLibrarysSamplesIntoColumnMajorFields) {
    const Design d = design();
    const std::string file = libraryText(d);
    const auto sequence = pq::readSequence(file);
    ASSERT_TRUE(sequence.ok) << sequence.error.message;
    // The kind and the numbers a and b are what the host passes; request is the same selection put
    // directly to the library.
    struct Case {
        const char* kind;
        double a, b;
        pq::SampleRequest request;
    };
    // A default request selects the whole sequence, which the host spells as blocks from 1 with an
    // infinite count. The rf and excitation requests keep the library's default position, which
    // the host's 1, 1 has to match.
    pq::SampleRequest all, rf, excitation, range;
    rf.selection = pq::SampleRequest::Selection::RfBlocks;
    excitation.selection = pq::SampleRequest::Selection::Excitation;
    // The library counts blocks from 0 and the host from 1: first = 1 with count = 3 is the host's
    // 2, 3, that is blocks 2 to 4.
    range.first = 1;
    range.count = 3;
    for (const Case& c : {Case{"blocks", 1, INFINITY, all}, Case{"rf", 1, 1, rf}, Case{"excitation", 1, 1, excitation},
                          Case{"blocks", 2, 3, range}}) {
        const auto expected = pq::sampleSequence(sequence.value, c.request);
        ASSERT_TRUE(expected.ok) << expected.error.message;
        const auto& w = expected.value;
        // Without samples the arrays below would be empty on both sides and compare equal without
        // proving anything.
        ASSERT_GT(w.samples, 0u) << c.kind;
        const Call read = call({text("read"), bytes(file), bytes("kt.seq"), text(c.kind), scalar(c.a), scalar(c.b),
                                empty(), empty()},
                               3);
        ASSERT_EQ(read.identifier, "") << c.kind << ": " << read.message;
        const mxArray* s = read.outputs[0];
        std::vector<double> b1x(w.samples * w.channels), gradient(w.samples * 3);
        for (std::size_t i = 0; i < w.samples; ++i) {
            for (std::size_t ch = 0; ch < w.channels; ++ch) {
                // The expected values are transposed here rather than the output, so whole vectors
                // can be compared. Sample i of channel ch moves from i*channels + ch to ch*samples
                // + i.
                b1x[ch * w.samples + i] = w.b1x[i * w.channels + ch];
            }
            for (std::size_t axis = 0; axis < 3; ++axis) {
                gradient[axis * w.samples + i] = w.gradient[i * 3 + axis];
            }
        }
        EXPECT_EQ(mxGetM(standin::fieldOf(s, "b1x")), w.samples) << c.kind;
        EXPECT_EQ(mxGetN(standin::fieldOf(s, "b1x")), w.channels) << c.kind;
        // Exact equality on doubles is intended: the gateway only reorders the library's samples,
        // so no rounding may creep in.
        EXPECT_EQ(standin::valuesOf(standin::fieldOf(s, "b1x")), b1x) << c.kind;
        EXPECT_EQ(standin::valuesOf(standin::fieldOf(s, "gradient")), gradient) << c.kind;
        EXPECT_EQ(standin::valuesOf(standin::fieldOf(s, "tp")), std::vector<double>{w.duration}) << c.kind;
        std::vector<double> blocks;
        for (const std::size_t b : w.blocks) {
            blocks.push_back(static_cast<double>(b) + 1);  // the host counts from 1
        }
        EXPECT_EQ(standin::valuesOf(standin::fieldOf(s, "blocks")), blocks) << c.kind;
        // Each RF block's weights, R x C complex.
        const mxArray* weights = standin::fieldOf(s, "weights");
        // A selection with no RF block gives zero rows; then only the row count is checked and the
        // loops below compare nothing.
        const std::size_t rows = w.rfBlocks.size();
        ASSERT_EQ(mxGetM(weights), rows);
        for (std::size_t r = 0; r < rows; ++r) {
            for (std::size_t ch = 0; ch < w.channels; ++ch) {
                EXPECT_EQ(standin::valuesOf(weights)[ch * rows + r], w.weights[r * w.channels + ch].real());
                EXPECT_EQ(standin::imaginaryOf(weights)[ch * rows + r], w.weights[r * w.channels + ch].imag());
            }
        }
        const mxArray* info = read.outputs[1];
        EXPECT_EQ(standin::valuesOf(standin::fieldOf(info, "version")), (std::vector<double>{1, 5, 1}));
        // The second output describes the whole file whatever was selected: the three-block range
        // must still list every block of the sequence.
        EXPECT_EQ(mxGetM(standin::fieldOf(standin::fieldOf(info, "blocks"), "id")), sequence.value.blocks.size());
        EXPECT_FALSE(mxIsLogicalScalarTrue(standin::fieldOf(read.outputs[2], "present")));  // unsigned text
    }
}

TEST_F(PulseqGateway, RefusalsCarryTheirIdentifiersAndNameTheFileAndLine) {
    const Design d = design();
    const std::string file = libraryText(d);
    // Block 1's RF id (its third number) made one the file does not have.
    std::string broken = file;
    // The 9 skips "[BLOCKS]" and its line break, eight characters and one, so line points at the
    // block number 1 itself.
    const std::size_t line = broken.find("[BLOCKS]\n1 ") + 9;
    // The inner search finds the space after the first number, the outer one the space after the
    // second, and + 1 lands on the third. In "1 50 7 0" these are offsets 1, 4 and 5. This relies
    // on single spaces between the numbers.
    const std::size_t rf = broken.find(' ', broken.find(' ', line) + 1) + 1;
    // Only the digits up to the next space are replaced, so the rest of the line keeps its columns
    // even if the old id had another width.
    broken.replace(rf, broken.find(' ', rf) - rf, "99");
    struct Case {
        const char* what;
        std::vector<mxArray*> inputs;
        // The identifier must match in full, while contains is only a fragment of the message, so
        // wording around it may change freely.
        const char* identifier;
        const char* contains;
    };
    // Input counts in messages leave out the command: read with one array was given 1. A block
    // range is first and count, so 5 and 2 mean blocks 5 to 6, beyond the 5 that three sub-pulses
    // and two blips make.
    const std::vector<Case> cases = {
        {"no command", {}, "sarvik:nargs", "needs a command first"},
        {"an unknown command", {text("rewrite")}, "sarvik:badInput", "Unknown command 'rewrite'"},
        {"too few inputs", {text("read"), bytes(file)}, "sarvik:nargs", "it was given 1 inputs"},
        {"a damaged block", {text("read"), bytes(broken), bytes("kt.seq"), text("rf"), scalar(1), scalar(1), empty(),
                             empty()}, "sarvik:pulseqRead", "kt.seq, line "},
        {"blocks beyond", {text("read"), bytes(file), bytes("kt.seq"), text("blocks"), scalar(5), scalar(2), empty(),
                           empty()}, "sarvik:pulseqSelect", "kt.seq: Blocks 5 to 6 go beyond the sequence's 5 blocks."},
        {"an excitation beyond", {text("read"), bytes(file), bytes("kt.seq"), text("excitation"), scalar(2),
                                  scalar(1), empty(), empty()}, "sarvik:pulseqSelect", "Excitation 2 is beyond"},
        {"text as char", {text("read"), text("[VERSION]"), bytes("kt.seq"), text("rf"), scalar(1), scalar(1), empty(),
                          empty()}, "sarvik:badInput", "must be a uint8 vector of bytes; it is a 1x9 char array."},
        {"dt off the raster", {text("write_pulse"), standin::makeDouble(4, 1, {1, 1, 1, 1}),
                               standin::makeDouble(4, 1, {0, 0, 0, 0}), scalar(1.5e-6), empty(), empty()},
         "sarvik:pulseqWrite", ""},
        {"a System of no struct", {text("system"), scalar(3)}, "sarvik:badInput", "System must be a scanner description"},
        {"a kind of its own", {text("read"), bytes(file), bytes("kt.seq"), text("all"), scalar(1), scalar(1), empty(),
                               empty()}, "sarvik:badInput", "KIND must be 'blocks', 'rf' or 'excitation'"},
    };
    for (const Case& c : cases) {
        const Call result = call(c.inputs);
        EXPECT_EQ(result.identifier, c.identifier) << c.what << ": " << result.message;
        EXPECT_NE(result.message.find(c.contains), std::string::npos) << c.what << ": " << result.message;
    }
}

// Arrays of every class and shape, for the sweep.
std::vector<mxArray*> oddValues(const std::string& file) {
    // Fills a real array of the given class and shape with one repeated value; a zero dimension
    // leaves it without elements.
    auto spec = [](ArrayClass cls, std::size_t rows, std::size_t cols, double value) {
        ArraySpec s;
        s.cls = cls;
        s.rows = rows;
        s.cols = cols;
        s.real.assign(rows * cols, value);
        return standin::makeArray(s);
    };
    ArraySpec complexSpec;
    complexSpec.rows = 3;
    complexSpec.cols = 1;
    complexSpec.real = {1, 2, 3};
    // A single nonzero imaginary part is enough to make the column truly complex, so it cannot be
    // taken for a real one.
    complexSpec.imag = {0, 1, 0};
    ArraySpec sparseSpec;
    sparseSpec.rows = sparseSpec.cols = 1;
    sparseSpec.real = {1};
    sparseSpec.sparse = true;
    ArraySpec cube;
    cube.rows = cube.cols = 2;
    // The extra dimension makes the array 2 x 2 x 2, which is why it takes 8 values although rows
    // times cols is 4.
    cube.higher = {2};
    cube.real.assign(8, 1.0);
    const char* names[] = {"grad_raster"};
    // The numbers probe conversions: 1.5 has a fraction, 3e9 exceeds a signed 32-bit integer and
    // 1e300 any integer type. The file cut in half gives text that starts properly and breaks off.
    // The struct has a field that was never assigned.
    return {empty(), scalar(0), scalar(-1), scalar(NAN), scalar(INFINITY), scalar(1e300), scalar(1.5), scalar(3e9),
            standin::makeDouble(1, 3, {30, 0, 0}), standin::makeDouble(24, 3, std::vector<double>(72, 1e3)),
            standin::makeDouble(0, 3, {}), standin::makeArray(complexSpec), standin::makeArray(sparseSpec),
            standin::makeArray(cube), spec(ArrayClass::Single, 1, 1, 1), spec(ArrayClass::Int8, 1, 3, 2),
            spec(ArrayClass::Logical, 1, 1, 1), spec(ArrayClass::UInt8, 1, 0, 0), spec(ArrayClass::UInt8, 2, 2, 65),
            bytes(file.substr(0, file.size() / 2)), text("rf"), text(""), text("blocks"),
            standin::makeCell(1, 1, {standin::makeDouble(4, 3, std::vector<double>(12, 0))}),
            standin::makeCell(1, 2, {scalar(1), text("x")}), mxCreateStructMatrix(1, 1, 1, names),
            spec(ArrayClass::FunctionHandle, 1, 1, 0)};
}

TEST_F(PulseqGateway, AnyArgumentInAnyPositionGivesAResultOrAnIdentifier) {
    const Design d = design();
    const std::string file = libraryText(d);
    // The full set of refusals the sweep accepts. A new identifier in the module has to be added
    // here, or the sweep fails on it.
    const std::set<std::string> identifiers = {"sarvik:nargs",       "sarvik:badInput",    "sarvik:tooLarge",
                                               "sarvik:pulseqRead",  "sarvik:pulseqSelect", "sarvik:pulseqWrite",
                                               "sarvik:pulseqSystem"};
    // Builds a working call anew each time, so replacing one argument never carries over to the
    // next call and arrays made before a reset are not used after it.
    auto valid = [&](int which) -> std::vector<mxArray*> {
        switch (which) {
            case 0: return {text("system"), empty()};
            case 1: return {text("read"), bytes(file), bytes("kt.seq"), text("blocks"), scalar(1), scalar(INFINITY),
                            empty(), empty()};
            case 2: return {text("read"), bytes(file), bytes("kt.seq"), text("excitation"), scalar(1), scalar(1),
                            scalar(1e-6), empty()};
            case 3: return {text("write_pulse"), standin::makeDouble(4, 1, {1, 2, 3, 4}),
                            standin::makeDouble(4, 1, {0, 0, 0, 0}), scalar(1e-6), empty(), empty()};
            case 4: return writeKtCall(d);
            case 5: return {text("blip"), standin::makeDouble(1, 3, {30, 0, 0}), empty(), empty()};
            case 6: return {text("timing"), scalar(1e-4), empty()};
            default: return {text("signature"), text(std::string(32, '0'))};
        }
    };
    int calls = 0;
    int refused = 0;
    // The bound of 8 covers cases 0 to 6 and the default; a new command needs its own case and a
    // higher bound.
    for (int which = 0; which < 8; ++which) {
        const std::size_t arguments = valid(which).size();
        // The unchanged call must succeed first, so that a refusal further down can be put down to
        // the odd value alone. The read command is asked for its three outputs, the others for
        // one.
        ASSERT_EQ(call(valid(which), which == 1 ? 3 : 1).identifier, "") << "valid call " << which;
        // Position 0 is the command word, without which no other argument has a meaning, so the
        // sweep starts after it.
        for (std::size_t position = 1; position < arguments; ++position) {
            const std::vector<mxArray*> odd = oddValues(file);  // the module only reads its inputs
            for (std::size_t k = 0; k < odd.size(); ++k) {
                std::vector<mxArray*> inputs = valid(which);
                inputs[position] = odd[k];
                const Call result = call(inputs, which == 1 ? 3 : 1);
                ++calls;
                // Acceptance is a valid outcome, since some odd values fit their place: an empty
                // array, for instance, already stands in several of the valid calls.
                if (result.identifier.empty()) {
                    continue;
                }
                ++refused;
                EXPECT_TRUE(identifiers.count(result.identifier) == 1)
                    << "call " << which << ", argument " << position << ", odd value " << k << ": "
                    << result.identifier << " " << result.message;
                // What the module asked of the host was allowed (the stand-in's
                // complaints name the mx call, which the module's catch-all
                // would pass on).
                EXPECT_TRUE(result.message.find("mxGet") == std::string::npos &&
                            result.message.find("mxSet") == std::string::npos &&
                            result.message.find("mxCreate") == std::string::npos &&
                            result.message.find("stand-in") == std::string::npos)
                    << "call " << which << ", argument " << position << ", odd value " << k << ": " << result.message;
            }
            // The reset comes after all odd values of one position, because they share the arrays
            // in odd; the next position builds a new set.
            standin::reset();
        }
    }
    // Guards against a sweep that has stopped testing anything. The 33 positions times 27 odd
    // values make 891 calls, so at least 446 must be refused.
    EXPECT_GT(refused, calls / 2);
}

}  // namespace
