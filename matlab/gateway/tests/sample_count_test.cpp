// How N becomes the sample count, and how dimensions are compared.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "gateway_conversions.h"
#include "gateway_test_support.h"

namespace {

using standin::ArrayClass;
// Both ends of the 32-bit range are needed: the largest count a double can still give, and the
// value that a dimension of 2^31 turns into.
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The fraction is dropped before the range is judged, and a count exists only from 0 to INT32_MAX.
// Thus -0.5 becomes 0 and counts, while -2.9 becomes -2 and does not.
TEST(SampleCount, TruncatesTowardZeroAndGivesTheUnrepresentableNoCount) {
    const std::optional<std::int32_t> none;
    struct Case {
        double value;
        std::optional<std::int32_t> n;
    };
    // The values sit on both sides of each limit: 2147483647.9 still truncates to INT32_MAX, but
    // 2147483648.0 is one too many.
    const Case cases[] = {
        {2.9, 2},           {-2.9, none},       {-0.5, 0},           {-0.0, 0},           {0.0, 0},
        {2147483647.9, kMax}, {-1.0, none},     {-2147483648.9, none}, {2147483648.0, none}, {-2147483649.0, none},
        {4294967300.0, none}, {1e10, none},      {-1e300, none},      {kInf, none},
        {-kInf, none},      {std::nan(""), none},
    };
    for (const Case& c : cases) {
        // The optionals are compared whole, so a missing count equals only a missing count and is
        // never confused with 0.
        EXPECT_EQ(truncateSampleCount(c.value), c.n) << c.value;
    }
}

// Bit 31 becomes the sign, so 0x80000000 reads as INT32_MIN and 0xffffffff as -1.
TEST(SampleCount, DimensionsAreTheirLow32BitsSigned) {
    EXPECT_EQ(dimension32(0), 0);
    EXPECT_EQ(dimension32(4), 4);
    EXPECT_EQ(dimension32(0x7fffffffu), kMax);
    EXPECT_EQ(dimension32(std::size_t{0x80000000u}), kMin);
    EXPECT_EQ(dimension32(std::size_t{0xffffffffu}), -1);
    // With a 32-bit size_t the cast itself would cut the constant to 4, and the check would prove
    // nothing about dimension32.
    if (sizeof(std::size_t) > 4) {
        EXPECT_EQ(dimension32(static_cast<std::size_t>(0x100000004ull)), 4);
    }
}

class NInputs : public GatewayTest {};

TEST_F(NInputs, AnyClassWithANumericValueIsAccepted) {
    struct Case {
        const char* what;
        double value;
        ArrayClass cls;
        // The waveform length that N must equal after conversion: 2.9 goes with 2 rows and -0.5
        // with none.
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
        // Only N is replaced; the waveforms keep the length built for c.rows, so the call succeeds
        // only if N converts to exactly that number.
        inputs[0] = standin::makeScalar(c.value, c.cls);
        const Outcome outcome = callModule(inputs);
        EXPECT_FALSE(outcome.raised) << c.what << ": " << outcome.error;
        EXPECT_NE(outcome.output, nullptr) << c.what;
    }
}

TEST_F(NInputs, UnrepresentableOrNegativeCountsMatchNoWaveform) {
    // 4294967300 wraps to 4 and NaN to 0 under a careless conversion; both
    // must fail against 4x1 and 0x1 waveforms alike.
    for (double value : {std::nan(""), kInf, -kInf, 1e10, 4294967300.0, -3.0, -2147483649.0}) {
        // Each value meets both lengths, because a wrong conversion could match one and still be
        // refused for the other.
        for (int rows : {4, 0}) {
            std::vector<mxArray*> inputs = validInputs(rows);
            inputs[0] = standin::makeScalar(value);
            const Outcome outcome = callModule(inputs);
            EXPECT_EQ(outcome.error, "B1X must be a column vector of length N.") << value;
            EXPECT_EQ(outcome.printed, "Input B1X is a " + std::to_string(rows) + "x1 matrix.\n") << value;
        }
    }
}

TEST_F(NInputs, UnrepresentableCountsMatchNoHugeColumnEither) {
    if (sizeof(std::size_t) <= 4) {
        GTEST_SKIP() << "columns of 2^31 rows and more need a 64-bit host";
    }
    // The 32-bit interface reports these row counts as INT32_MIN, 0, 4 and
    // -3: no value of N without a count (negative ones included) may match
    // any of them.
    struct Rows {
        std::size_t count;
        const char* reported;
    };
    // Each text is the row count's low 32 bits read as signed: 2^32 - 3 has the low bits
    // 0xfffffffd, which is -3.
    const Rows columns[] = {{std::size_t{1} << 31, "-2147483648"},
                            {static_cast<std::size_t>(1ull << 32), "0"},
                            {static_cast<std::size_t>((1ull << 32) + 4), "4"},
                            {static_cast<std::size_t>((1ull << 32) - 3), "-3"}};
    for (const Rows& rows : columns) {
        // Several values equal a reported count: -2147483648.0 the first, -3.0 and the truncated
        // -3.5 the last, and 4294967300 would wrap to 4. A comparison of plain 32-bit numbers
        // would accept them.
        for (double value : {std::nan(""), kInf, -kInf, 2147483648.0, -2147483649.0, 1e10, 4294967300.0, -3.0,
                             -3.5, -2147483648.0}) {
            // sarvik(N, zeros(rows,1), zeros(rows,1), 1, 0, 1, 1, [0.5 .25 .125])
            const std::vector<mxArray*> inputs = {
                standin::makeScalar(value), standin::makeShapeOnlyColumn(rows.count), standin::makeShapeOnlyColumn(rows.count),
                standin::makeScalar(1.0),   standin::makeScalar(0.0), standin::makeScalar(1.0),
                standin::makeScalar(1.0),   standin::makeDouble(1, 3, {0.5, 0.25, 0.125})};
            const Outcome outcome = callModule(inputs);
            EXPECT_TRUE(outcome.raised) << value << " against " << rows.count << " rows";
            EXPECT_EQ(outcome.error, "B1X must be a column vector of length N.") << value;
            EXPECT_EQ(outcome.printed, std::string("Input B1X is a ") + rows.reported + "x1 matrix.\n") << value;
            EXPECT_EQ(outcome.output, nullptr) << value;
            standin::reset();
        }
    }
}

// Shape queries must work while both ways of reading data throw; 2^20 rows are enough to show it,
// as no elements are supplied whatever the count.
TEST_F(NInputs, AShapeOnlyColumnCannotBeRead) {
    // The huge-column test relies on this: a module that got past the shape
    // checks would read the data and trip the stand-in.
    mxArray* huge = standin::makeShapeOnlyColumn(std::size_t{1} << 20);
    EXPECT_EQ(mxGetM(huge), std::size_t{1} << 20);
    EXPECT_THROW(mxGetPr(huge), standin::HostMisuse);
    EXPECT_THROW(mxGetScalar(huge), standin::HostMisuse);
}

}  // namespace
