// The off-resonance drift rate against the reference model's table of drift
// cases (oracle/make_drift_cases.py), bit for bit: the forward pass's final
// vectors, and the reverse pass's and every gradient (the rate's and Tp's
// drift term included), alone and with the B1 scale, the gradient,
// substeps, no samples and special values, at every level this machine
// runs and on several threads, through the fused call and through a kept
// forward pass. Each case runs again with one transmit channel whose
// sensitivity is 1 for every spin: its field is then the pulse's, so every
// result is the table's. The model's gradients are checked against
// extended-precision differences in oracle/tests/test_spins_vjp_model.py.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "available_levels.h"
#include "oracle_cases.h"
#include "sarvik/integrate_spins.h"
#include "sarvik/integrate_spins_vjp.h"
#include "sarvik/spin_forward.h"
#include "sarvik/spin_inputs.h"
#include "sarvik/window_sum.h"
#include "spin_vjp_cases.h"

namespace {

using sarvik::SimdLevel;
using sarvik::SpinInput;
using sarvik::WindowSum;

constexpr double kUnwritten = -1.0e111;  // in every output before a run

const std::vector<SpinVjpCase>& driftCases() {
    static const std::vector<SpinVjpCase> cases = loadSpinVjpCases(SARVIK_DRIFT_CASES_FILE);
    return cases;
}

bool isPulseRow(const sarvik::SpinInputRow& row) { return row.gradient == sarvik::GradientKind::Pulse; }

// One row of values for every spin (a per-spin vector of one value, a
// matrix of one row).
bool oneRow(const sarvik::SpinInputRow& row, const SpinArray& a) {
    return row.shape == sarvik::InputShape::PerSpin ? a.values.size() == 1 : a.rows() == 1;
}

// Where a call puts every gradient of a case, by row of the input table:
// sums for the pulse's inputs, Tp and the per-spin inputs of one row (and
// for the options the case leaves out, which must stay untouched), per-spin
// tables for the others.
struct Outputs {
    std::vector<double> m;
    std::vector<double> tables[sarvik::kDifferentiableInputCount];
    std::vector<WindowSum> sums[sarvik::kDifferentiableInputCount];
    sarvik::SpinGradients gradients;

    explicit Outputs(const SpinVjpCase& c) : m(static_cast<std::size_t>(3 * c.spins), kUnwritten) {
        const auto n = static_cast<std::size_t>(c.samples());
        for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
            const sarvik::SpinInputRow& row = sarvik::kSpinInputs[i];
            const SpinArray& a = c.call.inputs[i];
            sarvik::SpinGradientOutput& out = gradients.outputs[i];
            if (row.input == SpinInput::Tp) {
                sums[i].resize(1);
            } else if (isPulseRow(row)) {
                sums[i].resize(n * static_cast<std::size_t>(row.input == SpinInput::Gradient ? c.dims() : 1));
            } else if (!a.present || oneRow(row, a)) {
                sums[i].resize(row.elements == sarvik::InputElements::Complex ? 2 : 3);
            } else {
                tables[i].assign(a.values.size(), kUnwritten);
                out.data = tables[i].data();
                out.rowStride = 1;
                out.colStride = static_cast<std::ptrdiff_t>(a.rows());
                continue;
            }
            out.sums = sums[i].data();
        }
    }
};

std::vector<double> rounded(const std::vector<WindowSum>& sums) {
    std::vector<double> values;
    for (const WindowSum& s : sums) {
        values.push_back(sarvik::windowSumValue(s));
    }
    return values;
}

bool untouched(const std::vector<WindowSum>& sums) {
    for (const WindowSum& s : sums) {
        if (s.anchor != INT32_MIN || s.flags != 0 || s.digits[0] != 0 || s.digits[1] != 0 || s.digits[2] != 0) {
            return false;
        }
    }
    return true;
}

::testing::AssertionResult sameBits(const std::string& what, const std::vector<double>& got,
                                    const std::vector<double>& expected) {
    if (got.size() != expected.size()) {
        return ::testing::AssertionFailure() << what << ": " << got.size() << " values instead of " << expected.size();
    }
    for (std::size_t j = 0; j < got.size(); ++j) {
        if (!sameDouble(got[j], expected[j])) {
            return ::testing::AssertionFailure() << what << ", element " << j << ": " << describeDouble(got[j])
                                                 << " instead of " << describeDouble(expected[j]);
        }
    }
    return ::testing::AssertionSuccess();
}

// Every gradient of the table's inputs as the model has it (column-major,
// shaped as its input); the options the case leaves out untouched.
void expectTheModelsGradients(const SpinVjpCase& c, const Outputs& o, const std::string& where) {
    const auto n = static_cast<std::size_t>(c.samples());
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        const sarvik::SpinInputRow& row = sarvik::kSpinInputs[i];
        if (!inSpinCaseTables(row.input)) {
            continue;
        }
        const SpinArray& a = c.call.inputs[i];
        const std::string what = std::string(row.matlabName) + " of " + where;
        if (row.input != SpinInput::Tp && !isPulseRow(row) && !a.present) {
            EXPECT_TRUE(untouched(o.sums[i])) << what << ": a sum without the option";
            continue;
        }
        std::vector<double> got;
        if (row.input == SpinInput::Tp) {
            got = rounded(o.sums[i]);
        } else if (isPulseRow(row)) {
            // The sums are sample-major, the model's N x D column-major.
            const std::size_t columns = n == 0 ? 0 : o.sums[i].size() / n;
            got.resize(o.sums[i].size());
            for (std::size_t s = 0; s < n; ++s) {
                for (std::size_t d = 0; d < columns; ++d) {
                    got[d * n + s] = sarvik::windowSumValue(o.sums[i][s * columns + d]);
                }
            }
        } else if (oneRow(row, a)) {
            got = rounded(o.sums[i]);
            got.resize(a.values.size());
        } else {
            got = o.tables[i];
        }
        EXPECT_TRUE(sameBits(what, got, c.gradientOf(row.input).values));
    }
}

// The case's call; with `unitTransmit`, one transmit channel of
// sensitivity 1 + 0i for every spin.
struct Call {
    sarvik::SpinPulse pulse;
    sarvik::SpinSet spins;
    double one[1] = {1.0};
    double zero[1] = {0.0};

    Call(const SpinVjpCase& c, bool unitTransmit) : pulse(vjpPulseOf(c)), spins(vjpSpinSetOf(c)) {
        if (unitTransmit) {
            spins[SpinInput::Transmit] = {one, 0, 0, zero};
        }
    }
};

std::string describeRun(const SpinVjpCase& c, SimdLevel level, int threads, bool unitTransmit) {
    return c.name() + " at " + sarvik::simdLevelName(level) + ", " + std::to_string(threads) + " threads" +
           (unitTransmit ? ", through a unit transmit channel" : "");
}

TEST(OffsetRate, EveryDriftCaseForwardAndReverseAtEveryLevelAndThreadCountMatchesTheReferenceModel) {
    for (SimdLevel level : availableLevels()) {
        for (int threads : {1, 3}) {
            for (bool unitTransmit : {false, true}) {
                for (const SpinVjpCase& c : driftCases()) {
                    const std::string where = describeRun(c, level, threads, unitTransmit);
                    const Call call(c, unitTransmit);
                    sarvik::SpinRunOptions options;
                    options.threads = threads;
                    options.level = level;

                    sarvik::SpinOutput output;
                    output.spinStride = 1;
                    output.componentStride = static_cast<std::ptrdiff_t>(c.spins);
                    if (c.samples() > 0) {
                        std::vector<double> m(static_cast<std::size_t>(3 * c.spins), kUnwritten);
                        output.data = m.data();
                        ASSERT_EQ(sarvik::integrateSpins(call.pulse, call.spins, output, options), level) << where;
                        EXPECT_TRUE(sameBits("forward M of " + where, m, c.call.expected.values));
                    }

                    Outputs o(c);
                    if (unitTransmit) {
                        o.gradients.wanted &= ~sarvik::gradientBit(SpinInput::Transmit);
                    }
                    output.data = o.m.data();
                    const sarvik::SpinVjpRun run =
                        sarvik::integrateSpinsVjp(call.pulse, call.spins, cotangentOf(c), output, o.gradients, options);
                    ASSERT_TRUE(run.ran) << where;
                    EXPECT_TRUE(sameBits("M of " + where, o.m, c.m.values));
                    expectTheModelsGradients(c, o, where);
                    if (HasFailure()) {
                        return;  // the first run that differs says enough
                    }
                }
            }
        }
    }
}

TEST(OffsetRate, AReversePassOverAKeptForwardPassGivesTheModelsGradients) {
    for (SimdLevel level : availableLevels()) {
        for (const SpinVjpCase& c : driftCases()) {
            if (c.samples() == 0) {
                continue;  // no pulse to keep
            }
            const std::string where = describeRun(c, level, 2, false) + ", kept forward";
            const Call call(c, false);
            sarvik::SpinRunOptions options;
            options.threads = 2;
            options.level = level;
            const sarvik::SpinForward forward = sarvik::integrateSpinsForward(call.pulse, call.spins, options);
            ASSERT_TRUE(forward.complete()) << where;
            Outputs o(c);
            ASSERT_TRUE(sarvik::integrateSpinsReverse(forward, cotangentOf(c), o.gradients, options).ran) << where;
            expectTheModelsGradients(c, o, where);
            if (HasFailure()) {
                return;
            }
        }
    }
}

}  // namespace
