// Accepted calls: the output is a new real 1x3 double holding exactly the
// bits of the reference model, and no input is modified.
#include <cmath>
#include <cstring>
#include <limits>

#include "gateway_test_support.h"
#include "oracle_cases.h"
#include "sarvik/integrate_pulse.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

class Results : public GatewayTest {};

// Checks class, complexity and shape before a test reads the three values. It returns void because
// ASSERT_NE leaves the function with a plain return, and the null check comes first because the
// reads after it need an array.
void expectRealDoubleRow(const mxArray* out) {
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(standin::classOf(out), standin::ArrayClass::Double);
    EXPECT_FALSE(mxIsComplex(out));
    EXPECT_EQ(mxGetM(out), 1u);
    EXPECT_EQ(mxGetN(out), 3u);
}

TEST_F(Results, EveryOracleCaseThroughTheModuleGivesTheReferenceBits) {
    const std::vector<OracleCase> cases = loadOracleCases(SARVIK_ORACLE_CASES_FILE);
    for (const OracleCase& c : cases) {
        // A copy as a vector, both to build MO and to compare MO with after the call.
        const std::vector<double> initial(c.initial.begin(), c.initial.end());
        std::vector<mxArray*> inputs = {
            standin::makeScalar(c.n),          standin::makeDouble(c.bx.size(), 1, c.bx),
            standin::makeDouble(c.by.size(), 1, c.by), standin::makeScalar(c.tp),
            standin::makeScalar(c.offset),     standin::makeScalar(c.t1),
            standin::makeScalar(c.t2),         standin::makeDouble(1, 3, initial)};
        const Outcome outcome = callModule(inputs);
        // Ends the whole test at the first case that raises, as there is no output to read; a
        // wrong component below is only recorded and the loop goes on.
        ASSERT_FALSE(outcome.raised) << c.name << ": " << outcome.error;
        expectRealDoubleRow(outcome.output);
        const double* m = mxGetPr(outcome.output);
        for (int k = 0; k < 3; ++k) {
            EXPECT_TRUE(sameDouble(m[k], c.expected[static_cast<std::size_t>(k)]))
                << c.name << " component " << k << ": " << describeDouble(m[k]) << " expected "
                << describeDouble(c.expected[static_cast<std::size_t>(k)]);
        }
        // Compared as bytes, not as numbers, so even a change from 0.0 to -0.0 or of a NaN's bits
        // would show.
        const double* mo = mxGetPr(inputs[7]);
        EXPECT_EQ(std::memcmp(mo, initial.data(), sizeof(double) * 3), 0) << c.name << ": MO was modified";
        // Frees this case's arrays now instead of keeping those of every case until TearDown. The
        // output and m must not be used after it.
        standin::reset();
    }
}

// With N = 0 the step Tp / N is 2e-3 / 0, which is infinite. No sample uses it, so MO must come
// back exactly, without a NaN from the division.
TEST_F(Results, NoSamplesReturnsMOAndIgnoresTheInfiniteStep) {
    // The waveforms are 0x1 here, which is still a column of length N and passes the shape check.
    std::vector<mxArray*> inputs = validInputs(0);
    inputs[7] = standin::makeDouble(1, 3, {0.25, -0.5, 2.0});
    const Outcome outcome = callModule(inputs);
    ASSERT_FALSE(outcome.raised) << outcome.error;
    expectRealDoubleRow(outcome.output);
    const double* m = mxGetPr(outcome.output);
    EXPECT_EQ(m[0], 0.25);
    EXPECT_EQ(m[1], -0.5);
    EXPECT_EQ(m[2], 2.0);
    EXPECT_TRUE(outcome.printed.empty());
}

TEST_F(Results, ComplexWaveformsAndMOContributeTheirRealPartsOnly) {
    std::vector<mxArray*> realInputs = validInputs(4);
    const Outcome real = callModule(realInputs);
    ASSERT_FALSE(real.raised);

    std::vector<mxArray*> complexInputs = validInputs(4);
    // B1X, B1Y and MO, the inputs that may be complex; a complex Tp or T2 is refused instead.
    for (int position : {1, 2, 7}) {
        standin::ArraySpec spec;
        const mxArray* source = complexInputs[static_cast<std::size_t>(position)];
        spec.rows = mxGetM(source);
        spec.cols = mxGetN(source);
        const double* data = mxGetPr(source);
        spec.real.assign(data, data + spec.rows * spec.cols);
        // Large against real parts of at most 400, so an imaginary part that leaked into the sum
        // would change the result.
        spec.imag.assign(spec.real.size(), 1e6);
        complexInputs[static_cast<std::size_t>(position)] = standin::makeArray(spec);
    }
    const Outcome complex = callModule(complexInputs);
    ASSERT_FALSE(complex.raised) << complex.error;
    const double* fromReal = mxGetPr(real.output);
    const double* fromComplex = mxGetPr(complex.output);
    for (int k = 0; k < 3; ++k) {
        EXPECT_TRUE(sameDouble(fromReal[k], fromComplex[k]))
            << "component " << k << ": " << describeDouble(fromComplex[k]) << " expected " << describeDouble(fromReal[k]);
    }
}

// A rate is the inverse of a time, so an infinite T1 and T2 must act as rates of exactly 0. The
// expected value comes from the core itself, called with those rates.
TEST_F(Results, InfiniteRelaxationTimesMeanNoRelaxation) {
    std::vector<mxArray*> inputs = validInputs(4);
    inputs[5] = standin::makeScalar(kInf);
    inputs[6] = standin::makeScalar(kInf);
    const Outcome outcome = callModule(inputs);
    ASSERT_FALSE(outcome.raised);
    // The same call with zero rates straight into the core.
    const double bx[] = {100.0, 200.0, 300.0, 400.0};
    // Both waveforms repeat validInputs(4): 100 * (i + 1) and -50 * i, so the last sample is 400
    // and -150. They must change together with that function.
    const double by[] = {0.0, -50.0, -100.0, -150.0};
    Magnetization expected{};
    // The step is Tp / N = 2e-3 / 4, and 40.0 and {0, 0, 1} are the OFFSET and MO of validInputs.
    integratePulse(4, 2e-3 / 4.0, bx, by, 40.0, RelaxRates{0.0, 0.0}, Magnetization{0.0, 0.0, 1.0}, expected);
    const double* m = mxGetPr(outcome.output);
    EXPECT_TRUE(sameDouble(m[0], expected.x) && sameDouble(m[1], expected.y) && sameDouble(m[2], expected.z));
}

TEST_F(Results, ZeroRelaxationTimeGivesANonFiniteResult) {
    std::vector<mxArray*> inputs = validInputs(4);
    inputs[6] = standin::makeScalar(0.0);
    const Outcome outcome = callModule(inputs);
    ASSERT_FALSE(outcome.raised);
    const double* m = mxGetPr(outcome.output);
    // True as soon as one component is infinite or NaN; which one it is stays open. T2 = 0 is thus
    // accepted and computed with, not refused.
    EXPECT_FALSE(std::isfinite(m[0]) && std::isfinite(m[1]) && std::isfinite(m[2]));
}

}  // namespace
