// Accepted sarvik_spins calls: the output has the documented shape and the
// reference model's bits, whatever the thread count; without scale and
// gradient each row is what sarvik computes for that spin alone.
#include <cmath>
#include <cstring>
#include <random>

#include "renamed_entries.h"
#include "oracle_cases.h"
#include "spin_case_call.h"
#include "spin_cases.h"
#include "spins_test_support.h"

namespace {

mxArray* toArray(const SpinArray& a) { return standinArrayOf(a); }

// The call of a reference case, with the options it gives plus `extra`.
std::vector<mxArray*> callOf(const SpinCase& c, std::vector<mxArray*> extra = {}) {
    // The reference inputs come first and `extra` goes after them, so added name/value pairs never
    // shift a positional argument.
    std::vector<mxArray*> in = standinCallOf(c);
    in.insert(in.end(), extra.begin(), extra.end());
    return in;
}

// How MATLAB reports the expected output's size (trailing ones dropped).
std::vector<long long> expectedDims(const SpinCase& c) {
    // The first two dimensions are kept even when they are 1. For example, 4 x 3 x 1 is expected
    // as {4, 3}, but 4 x 3 x 2 as {4, 3, 2}.
    std::vector<long long> dims = {c.expected.dims[0], c.expected.dims[1]};
    if (c.expected.dims[2] != 1) {
        dims.push_back(c.expected.dims[2]);
    }
    return dims;
}

// Number of elements that differ from the expected bits (NaN matches NaN).
std::size_t differences(const mxArray* out, const std::vector<double>& expected, std::string& first) {
    // Reads expected.size() elements from the output without a bounds check, so callers must
    // assert the output's shape first.
    const double* m = mxGetPr(out);
    std::size_t count = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!sameDouble(m[i], expected[i])) {
            // The post-increment makes this true for the first mismatch alone. Later ones are
            // counted, but `first` keeps describing the lowest differing index.
            if (count++ == 0) {
                first = "element " + std::to_string(i) + ": " + describeDouble(m[i]) + " expected " +
                        describeDouble(expected[i]);
            }
        }
    }
    return count;
}

class Results : public SpinsGatewayTest {};

// Runs each case with 1, 2 and 3 threads against the same expected values, so a result that
// depends on how spins are split among threads shows up as a bit difference. It also checks that
// the call leaves its double inputs untouched.
TEST_F(Results, EveryReferenceCaseGivesTheModelsBitsInTheDocumentedShape) {
    const std::vector<SpinCase> cases = loadSpinCases(SARVIK_SPIN_CASES_FILE);
    // Without a minimum, an empty or cut-off case list would let the loop below pass while
    // checking little or nothing.
    ASSERT_GE(cases.size(), 40u);
    for (const SpinCase& c : cases) {
        for (double threads : {1.0, 2.0, 3.0}) {
            const std::vector<mxArray*> inputs = callOf(c, {text("Threads"), standin::makeScalar(threads)});
            // Copies of the inputs' values taken before the call. Null and non-double inputs get
            // an empty entry, which keeps before[k] lined up with inputs[k]; the comparison later
            // skips those.
            std::vector<std::vector<double>> before;
            for (const mxArray* a : inputs) {
                before.push_back(a == nullptr || !mxIsDouble(a) ? std::vector<double>{}
                                                                : std::vector<double>(mxGetPr(a), mxGetPr(a) + mxGetM(a) * mxGetN(a)));
            }
            const SpinsOutcome outcome = callSpins(inputs);
            ASSERT_FALSE(outcome.raised) << c.name << ": " << outcome.error;
            ASSERT_NE(outcome.output, nullptr) << c.name;
            EXPECT_TRUE(mxIsDouble(outcome.output) && !mxIsComplex(outcome.output)) << c.name;
            // Must stay fatal and ahead of differences(), which would otherwise read past the end
            // of an output that is too small.
            ASSERT_EQ(dimsOf(outcome.output), expectedDims(c)) << c.name;
            std::string first;
            EXPECT_EQ(differences(outcome.output, c.expected.values, first), 0u)
                << c.name << " with " << threads << " threads, first: " << first;
            for (std::size_t k = 0; k < inputs.size(); ++k) {
                if (!before[k].empty()) {
                    // memcmp compares bytes, so a NaN input that was left alone counts as equal
                    // and a change from 0.0 to -0.0 is noticed.
                    EXPECT_EQ(std::memcmp(before[k].data(), mxGetPr(inputs[k]), before[k].size() * sizeof(double)), 0)
                        << c.name << ": input " << k + 1 << " was modified";
                }
            }
            // Comes after the last use of `inputs` and `outcome`, whose arrays belong to this
            // round alone.
            standin::reset();
        }
    }
}

TEST_F(Results, WithoutScaleOrGradientEachRowIsSarviksResultForThatSpin) {
    // The fixed seed repeats the same draws on each run. The generator lives outside the loop, so
    // each batch size continues the sequence with new values.
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (std::size_t k : {1u, 7u, 37u, 129u}) {
        const std::size_t n = 50;
        std::vector<double> bx(n), by(n), offset(k), t1(k), t2(k), mo(k * 3);
        for (std::size_t i = 0; i < n; ++i) {
            bx[i] = 4000.0 * u(rng);
            by[i] = 2000.0 * u(rng);
        }
        for (std::size_t j = 0; j < k; ++j) {
            offset[j] = 3e4 * u(rng);
            // Spins 0, 5, 10 and so on get an infinite T1, meaning no recovery along z; the others
            // fall between 0 and 2. With k = 1 the single spin has the infinite value.
            t1[j] = j % 5 == 0 ? INFINITY : 1.0 + u(rng);
            t2[j] = 0.1 + 0.05 * u(rng);
            for (std::size_t c = 0; c < 3; ++c) {
                // Column-major k x 3: component c of spin j is at c * k + j. With k = 7, spin 2's
                // second component (c = 1) is element 9.
                mo[c * k + j] = u(rng);
            }
        }
        const double tp = 1e-3;
        // T2 as a row, the others as columns: both shapes give one value per spin.
        const SpinsOutcome batch = callSpins({standin::makeDouble(n, 1, bx), standin::makeDouble(n, 1, by),
                                              standin::makeScalar(tp), standin::makeDouble(k, 1, offset),
                                              standin::makeDouble(k, 1, t1), standin::makeDouble(1, k, t2),
                                              standin::makeDouble(k, 3, mo)});
        ASSERT_FALSE(batch.raised) << batch.error;
        ASSERT_EQ(dimsOf(batch.output), (std::vector<long long>{static_cast<long long>(k), 3}));
        const double* m = mxGetPr(batch.output);
        for (std::size_t j = 0; j < k; ++j) {
            // The single-spin call takes the sample count as an extra first argument, hence eight
            // inputs against the batch's seven. The last one gathers row j of `mo` into a 1 x 3
            // row.
            const std::vector<mxArray*> single = {
                standin::makeScalar(static_cast<double>(n)), standin::makeDouble(n, 1, bx), standin::makeDouble(n, 1, by),
                standin::makeScalar(tp), standin::makeScalar(offset[j]), standin::makeScalar(t1[j]),
                standin::makeScalar(t2[j]), standin::makeDouble(1, 3, {mo[j], mo[k + j], mo[2 * k + j]})};
            mxArray* outputs[1] = {nullptr};
            // Called without callSpins, so an error raised here is not caught in this body and
            // fails the test as an escaped exception.
            sarvikMexFunction(1, outputs, 8, const_cast<const mxArray**>(single.data()));
            const double* r = mxGetPr(outputs[0]);
            for (std::size_t c = 0; c < 3; ++c) {
                EXPECT_TRUE(sameDouble(m[c * k + j], r[c]))
                    << "K = " << k << ", spin " << j << ", component " << c << ": " << describeDouble(m[c * k + j])
                    << ", sarvik gives " << describeDouble(r[c]);
            }
        }
        // Reset once per batch size rather than per spin, because `m` points into the batch output
        // throughout the spin loop.
        standin::reset();
    }
}

TEST_F(Results, OptionNamesIgnoreCaseAndTimeResolvedTakesLogicalOrZeroOne) {
    const std::vector<SpinCase> cases = loadSpinCases(SARVIK_SPIN_CASES_FILE);
    const SpinCase* withAll = nullptr;
    for (const SpinCase& c : cases) {
        // Picks the last case that is time-resolved, has a gradient and holds more than one spin.
        // The pointer refers into `cases`, which therefore has to outlive it.
        if (c.timeResolved && c[sarvik::SpinInput::Gradient].present && c.spins() > 1) {
            withAll = &c;
        }
    }
    ASSERT_NE(withAll, nullptr);
    const SpinCase& c = *withAll;
    using sarvik::SpinInput;
    // Seven positional inputs take indices 0 to 6, so the TimeResolved name is at 7 and its value
    // at 8. The loop further down replaces in[8] by that position; keep this pair first among the
    // options.
    std::vector<mxArray*> in = {toArray(c[SpinInput::B1X]), toArray(c[SpinInput::B1Y]), standin::makeScalar(c.tp),
                                toArray(c[SpinInput::Offset]), toArray(c[SpinInput::T1]), toArray(c[SpinInput::T2]),
                                toArray(c[SpinInput::M0]),
                                text("tIMErESOLVED"), standin::makeScalar(1.0),
                                text("POSITION"), toArray(c[SpinInput::Position]),
                                text("gradient"), toArray(c[SpinInput::Gradient]),
                                text("THREADS"), standin::makeScalar(2, standin::ArrayClass::Int32)};
    // Appended at the end, which leaves index 8 as the TimeResolved value whether or not the case
    // has a scale.
    if (c[SpinInput::B1Scale].present) {
        in.push_back(text("b1scale"));
        in.push_back(toArray(c[SpinInput::B1Scale]));
    }
    const SpinsOutcome outcome = callSpins(in);
    ASSERT_FALSE(outcome.raised) << outcome.error;
    ASSERT_EQ(dimsOf(outcome.output), expectedDims(c));
    std::string first;
    EXPECT_EQ(differences(outcome.output, c.expected.values, first), 0u) << first;

    // TimeResolved false (logical or 0) gives the final vectors: the last
    // sample of the time course.
    for (mxArray* no : {logicalScalar(false), standin::makeScalar(0.0)}) {
        // Copies the pointers, not the arrays. The calls share their other inputs, so the host is
        // not reset between them.
        std::vector<mxArray*> finalOnly = in;
        finalOnly[8] = no;
        const SpinsOutcome last = callSpins(finalOnly);
        ASSERT_FALSE(last.raised) << last.error;
        const auto n = static_cast<std::size_t>(c.samples());
        const auto k = static_cast<std::size_t>(c.spins());
        ASSERT_EQ(dimsOf(last.output), (std::vector<long long>{static_cast<long long>(k), 3}));
        const double* m = mxGetPr(last.output);
        for (std::size_t j = 0; j < k; ++j) {
            for (std::size_t comp = 0; comp < 3; ++comp) {
                // The time course is n x 3 x k in column-major order, and n - 1 selects the last
                // sample. With n = 50, spin 1 and component 2 this is element 150 + 100 + 49 =
                // 299.
                EXPECT_TRUE(sameDouble(m[comp * k + j], c.expected.values[j * 3 * n + comp * n + n - 1]))
                    << "spin " << j << " component " << comp;
            }
        }
    }
}

TEST_F(Results, NoOutputRequestedStillReturnsTheResult) {
    // `sarvik_spins(...)` without an output assigns ans: nlhs is 0.
    const SpinsOutcome outcome = callSpins(validSpinsInputs(), 0);
    ASSERT_FALSE(outcome.raised) << outcome.error;
    // The default inputs hold 3 spins and set no TimeResolved option, so the result is one row of
    // three components per spin.
    EXPECT_EQ(dimsOf(outcome.output), (std::vector<long long>{3, 3}));
}

}  // namespace
