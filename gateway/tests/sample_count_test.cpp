// How N becomes the sample count, and how dimensions are compared.
#include <cmath>
#include <cstdint>
#include <limits>

#include "gateway_conversions.h"
#include "gateway_test_support.h"

namespace {

using standin::ArrayClass;
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(SampleCount, TruncatesTowardZeroAndMapsTheUnrepresentableToInt32Min) {
    struct Case {
        double value;
        std::int32_t n;
    };
    const Case cases[] = {
        {2.9, 2},           {-2.9, -2},         {-0.5, 0},           {0.0, 0},
        {2147483647.9, kMax}, {-2147483648.9, kMin}, {2147483648.0, kMin}, {-2147483649.0, kMin},
        {4294967300.0, kMin}, {1e10, kMin},      {-1e300, kMin},      {kInf, kMin},
        {-kInf, kMin},      {std::nan(""), kMin},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(truncateSampleCount(c.value), c.n) << c.value;
    }
}

// The upper bits are dropped and bit 31 becomes the sign: 0x80000000 reads as INT32_MIN and
// 0xffffffff as -1.
TEST(SampleCount, DimensionsAreTheirLow32BitsSigned) {
    EXPECT_EQ(dimension32(0), 0);
    EXPECT_EQ(dimension32(4), 4);
    EXPECT_EQ(dimension32(0x7fffffffu), kMax);
    EXPECT_EQ(dimension32(std::size_t{0x80000000u}), kMin);
    EXPECT_EQ(dimension32(std::size_t{0xffffffffu}), -1);
    // This value needs a size_t wider than 32 bits; bit 32 is dropped and 4 remains.
    if (sizeof(std::size_t) > 4) {
        EXPECT_EQ(dimension32(static_cast<std::size_t>(0x100000004ull)), 4);
    }
}

class NInputs : public GatewayTest {};

// rows is the count the value has to turn into, and the waveforms are made that long. If 2.9 were
// rounded to 3, the call would fail against its two rows; -0.5 has to match waveforms of no rows.
TEST_F(NInputs, AnyClassWithANumericValueIsAccepted) {
    struct Case {
        const char* what;
        double value;
        ArrayClass cls;
        int rows;
    };
    const Case cases[] = {
        {"int32(4)", 4, ArrayClass::Int32, 4},     {"single(4)", 4, ArrayClass::Single, 4},
        {"uint64(3)", 3, ArrayClass::UInt64, 3},   {"true", 1, ArrayClass::Logical, 1},
        {"char(2)", 2, ArrayClass::Char, 2},       {"2.9", 2.9, ArrayClass::Double, 2},
        {"-0.5", -0.5, ArrayClass::Double, 0},
    };
    for (const Case& c : cases) {
        std::vector<mxArray*> inputs = validInputs(c.rows);
        inputs[0] = standin::makeScalar(c.value, c.cls);
        const Outcome outcome = callModule(inputs);
        EXPECT_FALSE(outcome.raised) << c.what << ": " << outcome.error;
        EXPECT_NE(outcome.output, nullptr) << c.what;
    }
}

// Each value is tried against both lengths, so neither a wrapped count nor a fallback to zero can
// find a match. The printed line gives the waveform's own size, which shows that B1X's shape is
// what was refused.
TEST_F(NInputs, UnrepresentableOrNegativeCountsMatchNoWaveform) {
    // 4294967300 wraps to 4 and NaN to 0 under a careless conversion; both
    // must fail against 4x1 and 0x1 waveforms alike.
    for (double value : {std::nan(""), kInf, -kInf, 1e10, 4294967300.0, -3.0, -2147483649.0}) {
        for (int rows : {4, 0}) {
            std::vector<mxArray*> inputs = validInputs(rows);
            inputs[0] = standin::makeScalar(value);
            const Outcome outcome = callModule(inputs);
            EXPECT_EQ(outcome.error, "B1X must be a column vector of length N.") << value;
            EXPECT_EQ(outcome.printed, "Input B1X is a " + std::to_string(rows) + "x1 matrix.\n") << value;
        }
    }
}

}  // namespace
