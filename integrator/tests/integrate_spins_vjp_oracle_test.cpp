// The batch reverse pass against the reference model's table, bit for bit:
// the final vectors and every gradient, at every dispatch level this machine
// runs, for several thread counts, and with the spins split into two calls.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "available_levels.h"
#include "oracle_cases.h"
#include "sarvik/integrate_spins_vjp.h"
#include "sarvik/window_sum.h"
#include "spin_vjp_cases.h"

namespace {

using sarvik::SimdLevel;
using sarvik::SpinGradientOutput;
using sarvik::SpinInput;
using sarvik::WindowSum;

constexpr double kUnwritten = -1.0e111;  // in every output before a run

const std::vector<SpinVjpCase>& vjpCases() {
    static const std::vector<SpinVjpCase> cases = loadSpinVjpCases(SARVIK_SPIN_VJP_CASES_FILE);
    return cases;
}

// Every WindowSum a call adds to. Those of per-spin inputs are used when the
// input has one row; b1Scale and position also when the call has no such
// input, to show that they are left alone.
struct Sums {
    std::vector<WindowSum> bx, by, gradient, tp, offset, t1, t2, b1Scale, position, initial;

    explicit Sums(const SpinVjpCase& c)
        : bx(static_cast<std::size_t>(c.samples())),
          by(bx.size()),
          gradient(static_cast<std::size_t>(c.samples() * c.dims())),
          tp(1),
          offset(1),
          t1(1),
          t2(1),
          b1Scale(1),
          position(3),
          initial(3) {}
};

void mergeSums(Sums& into, const Sums& from) {
    using Field = std::vector<WindowSum> Sums::*;
    for (Field f : {&Sums::bx, &Sums::by, &Sums::gradient, &Sums::tp, &Sums::offset, &Sums::t1, &Sums::t2,
                    &Sums::b1Scale, &Sums::position, &Sums::initial}) {
        for (std::size_t j = 0; j < (into.*f).size(); ++j) {
            sarvik::windowSumMerge((into.*f)[j], (from.*f)[j]);
        }
    }
}

// The per-spin results, each laid out as its input (column-major, K rows).
struct Tables {
    std::vector<double> m, offset, t1, t2, b1Scale, position, initial;

    explicit Tables(const SpinVjpCase& c)
        : m(static_cast<std::size_t>(3 * c.spins), kUnwritten),
          offset(c.call[SpinInput::Offset].values.size(), kUnwritten),
          t1(c.call[SpinInput::T1].values.size(), kUnwritten),
          t2(c.call[SpinInput::T2].values.size(), kUnwritten),
          b1Scale(c.call[SpinInput::B1Scale].values.size(), kUnwritten),
          position(c.call[SpinInput::Position].values.size(), kUnwritten),
          initial(c.call[SpinInput::M0].values.size(), kUnwritten) {}
};

bool oneRow(const SpinArray& input, bool matrix) {
    return matrix ? input.rows() == 1 : input.values.size() == 1;
}

// An input with one row gets its sums over spins, one with K rows its
// per-spin table, from spin `first` on.
SpinGradientOutput outputFor(const SpinArray& input, bool matrix, std::vector<double>& table,
                             std::vector<WindowSum>& sums, std::int64_t first) {
    SpinGradientOutput out;
    if (oneRow(input, matrix)) {
        out.sums = sums.data();
    } else {
        out.data = table.data() + first;
        out.rowStride = 1;
        out.colStride = matrix ? static_cast<std::ptrdiff_t>(input.rows()) : 0;
    }
    return out;
}

void skipSpins(sarvik::DoubleTable& t, std::int64_t first) {
    if (t.data != nullptr) {
        t.data += first * t.rowStride;
    }
}

// Runs spins [first, first + count) of the case in one call.
sarvik::SpinVjpRun runSpins(const SpinVjpCase& c, std::int64_t first, std::int64_t count, Tables& tables, Sums& sums,
                            SimdLevel level, int threads) {
    sarvik::SpinSet spins = vjpSpinSetOf(c);
    spins.count = count;
    for (sarvik::DoubleTable& t : spins.inputs) {
        if (t.data != nullptr) {
            skipSpins(t, first);
        }
    }
    sarvik::DoubleTable cotangent = cotangentOf(c);
    skipSpins(cotangent, first);

    sarvik::SpinOutput output;
    output.data = tables.m.data() + first;
    output.spinStride = 1;
    output.componentStride = static_cast<std::ptrdiff_t>(c.spins);

    sarvik::SpinGradients g;
    g[SpinInput::B1X].sums = sums.bx.data();
    g[SpinInput::B1Y].sums = sums.by.data();
    g[SpinInput::Gradient].sums = sums.gradient.data();
    g[SpinInput::Tp].sums = sums.tp.data();
    g[SpinInput::Offset] = outputFor(c.call[SpinInput::Offset], false, tables.offset, sums.offset, first);
    g[SpinInput::T1] = outputFor(c.call[SpinInput::T1], false, tables.t1, sums.t1, first);
    g[SpinInput::T2] = outputFor(c.call[SpinInput::T2], false, tables.t2, sums.t2, first);
    g[SpinInput::M0] = outputFor(c.call[SpinInput::M0], true, tables.initial, sums.initial, first);
    // Without the option, sums that must stay empty.
    g[SpinInput::B1Scale].sums = sums.b1Scale.data();
    g[SpinInput::Position].sums = sums.position.data();
    if (c.call[SpinInput::B1Scale].present) {
        g[SpinInput::B1Scale] = outputFor(c.call[SpinInput::B1Scale], false, tables.b1Scale, sums.b1Scale, first);
    }
    if (c.call[SpinInput::Position].present) {
        g[SpinInput::Position] = outputFor(c.call[SpinInput::Position], true, tables.position, sums.position, first);
    }
    sarvik::SpinRunOptions options;
    options.threads = threads;
    options.level = level;
    return sarvik::integrateSpinsVjp(vjpPulseOf(c), spins, cotangent, output, g, options);
}

// The first element that differs, or success.
::testing::AssertionResult sameBits(const char* what, const std::vector<double>& got,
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

std::vector<double> rounded(const std::vector<WindowSum>& sums, std::size_t count) {
    std::vector<double> values;
    for (std::size_t j = 0; j < count; ++j) {
        values.push_back(sarvik::windowSumValue(sums[j]));
    }
    return values;
}

// A per-spin input's gradient as its input is laid out: its table, or, for
// an input of one row, that row's sums rounded.
std::vector<double> perSpinResult(const SpinArray& input, bool matrix, const std::vector<double>& table,
                                  const std::vector<WindowSum>& sums) {
    return oneRow(input, matrix) ? rounded(sums, input.values.size()) : table;
}

bool untouched(const std::vector<WindowSum>& sums) {
    for (const WindowSum& s : sums) {
        if (s.anchor != INT32_MIN || s.flags != 0 || s.digits[0] != 0 || s.digits[1] != 0 || s.digits[2] != 0) {
            return false;
        }
    }
    return true;
}

void expectTheModelsResults(const SpinVjpCase& c, const Tables& t, const Sums& s, const std::string& where) {
    const auto n = static_cast<std::size_t>(c.samples());
    const auto d = static_cast<std::size_t>(c.dims());
    EXPECT_TRUE(sameBits("M", t.m, c.m.values)) << where;
    const auto model = [&c](SpinInput input) -> const std::vector<double>& { return c.gradientOf(input).values; };
    EXPECT_TRUE(sameBits("B1X", rounded(s.bx, n), model(SpinInput::B1X))) << where;
    EXPECT_TRUE(sameBits("B1Y", rounded(s.by, n), model(SpinInput::B1Y))) << where;
    EXPECT_TRUE(sameBits("Tp", rounded(s.tp, 1), model(SpinInput::Tp))) << where;
    EXPECT_TRUE(sameBits("OFFSET", perSpinResult(c.call[SpinInput::Offset], false, t.offset, s.offset), model(SpinInput::Offset)))
        << where;
    EXPECT_TRUE(sameBits("T1", perSpinResult(c.call[SpinInput::T1], false, t.t1, s.t1), model(SpinInput::T1))) << where;
    EXPECT_TRUE(sameBits("T2", perSpinResult(c.call[SpinInput::T2], false, t.t2, s.t2), model(SpinInput::T2))) << where;
    EXPECT_TRUE(sameBits("MO", perSpinResult(c.call[SpinInput::M0], true, t.initial, s.initial), model(SpinInput::M0))) << where;
    if (c.call[SpinInput::B1Scale].present) {
        EXPECT_TRUE(sameBits("B1Scale", perSpinResult(c.call[SpinInput::B1Scale], false, t.b1Scale, s.b1Scale),
                             model(SpinInput::B1Scale)))
            << where;
    } else {
        EXPECT_TRUE(untouched(s.b1Scale)) << where << ": a B1Scale sum without B1Scale";
    }
    if (c.call[SpinInput::Gradient].present) {
        // The sums are sample-major, the gradient N x D column-major.
        std::vector<double> gradient(n * d);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < d; ++k) {
                gradient[k * n + i] = sarvik::windowSumValue(s.gradient[i * d + k]);
            }
        }
        EXPECT_TRUE(sameBits("Gradient", gradient, model(SpinInput::Gradient))) << where;
        EXPECT_TRUE(sameBits("Position", perSpinResult(c.call[SpinInput::Position], true, t.position, s.position),
                             model(SpinInput::Position)))
            << where;
    } else {
        EXPECT_TRUE(untouched(s.position)) << where << ": a Position sum without Gradient";
    }
}

std::string describeRun(const SpinVjpCase& c, SimdLevel level, int threads) {
    return c.name() + " at " + sarvik::simdLevelName(level) + ", " + std::to_string(threads) + " threads";
}

TEST(ReversePass, EveryCaseAtEveryLevelAndThreadCountMatchesTheReferenceModel) {
    for (SimdLevel level : availableLevels()) {
        for (int threads : {1, 2, 5}) {
            for (const SpinVjpCase& c : vjpCases()) {
                const std::string where = describeRun(c, level, threads);
                Tables tables(c);
                Sums sums(c);
                const sarvik::SpinVjpRun run = runSpins(c, 0, c.spins, tables, sums, level, threads);
                ASSERT_TRUE(run.ran) << where;
                ASSERT_EQ(run.level, level) << where;
                expectTheModelsResults(c, tables, sums, where);
                if (HasFailure()) {
                    return;  // the first run that differs says enough
                }
            }
        }
    }
}

// Spins [0, s) and [s, K) in two calls, s a multiple of eight (the first
// group alone, or all but the last group): their sums, merged or added to
// by one call after the other, are the whole call's.
TEST(ReversePass, SpinsSplitIntoTwoCallsAtAMultipleOfEightGiveTheSameBits) {
    bool split = false;
    for (SimdLevel level : availableLevels()) {
        for (const SpinVjpCase& c : vjpCases()) {
            if (c.spins <= sarvik::kSumGroup) {
                continue;
            }
            const std::int64_t last = (c.spins - 1) / sarvik::kSumGroup * sarvik::kSumGroup;
            const std::pair<std::int64_t, bool> splits[] = {{sarvik::kSumGroup, true}, {last, false}};
            for (const auto& [at, merged] : splits) {
                const std::string where = describeRun(c, level, 2) + ", split at spin " + std::to_string(at) +
                                          (merged ? ", sums merged" : ", sums shared");
                Tables tables(c);
                Sums first(c);
                Sums second(c);
                ASSERT_TRUE(runSpins(c, 0, at, tables, first, level, 2).ran) << where;
                ASSERT_TRUE(runSpins(c, at, c.spins - at, tables, merged ? second : first, level, 2).ran) << where;
                if (merged) {
                    mergeSums(first, second);
                }
                expectTheModelsResults(c, tables, first, where);
                if (HasFailure()) {
                    return;
                }
                split = true;
            }
        }
    }
    EXPECT_TRUE(split) << "no case has more than eight spins";
}

}  // namespace
