// The core against the independent Python model: every case of the table must
// come out bit for bit, in whatever build this is, at every instruction-set
// level this machine runs (the scalar step and the packed ones).
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "available_levels.h"
#include "oracle_cases.h"
#include "sarvik/integrate_pulse.h"
#include "sarvik/integrate_pulse_levels.h"

namespace {

using sarvik::SimdLevel;

// The function-local static loads the table on the first call, and C++ makes that initialisation
// safe even when several threads arrive at once. Later calls return the same vector, so a
// reference taken by one test or thread stays good for the rest of the run.
const std::vector<OracleCase>& oracleCases() {
    static const std::vector<OracleCase> cases = loadOracleCases(SARVIK_ORACLE_CASES_FILE);
    return cases;
}

// Goes through the public entry point, which takes no level. The result starts at -7 in each
// component, so one that the call leaves unwritten keeps -7 and fails against any other expected
// value.
Magnetization run(const OracleCase& c) {
    const Magnetization initial{c.initial[0], c.initial[1], c.initial[2]};
    Magnetization result{-7.0, -7.0, -7.0};
    integratePulse(c.n, c.dt, c.bx.data(), c.by.data(), c.offset, RelaxRates{c.r1, c.r2}, initial, result);
    return result;
}

// Like run, but pinned to one level. A refusal fails the EXPECT and also leaves the -7 components
// for the caller's comparison to catch.
Magnetization runAt(SimdLevel level, const OracleCase& c) {
    const Magnetization initial{c.initial[0], c.initial[1], c.initial[2]};
    Magnetization result{-7.0, -7.0, -7.0};
    EXPECT_TRUE(sarvik::integratePulseAtLevel(level, c.n, c.dt, c.bx.data(), c.by.data(), c.offset,
                                              RelaxRates{c.r1, c.r2}, initial, result));
    return result;
}

// Returns a bool instead of asserting, so that the threads of the concurrency test can count
// failures in an atomic and leave the one assertion to the main thread.
bool matches(const Magnetization& m, const OracleCase& c) {
    return sameDouble(m.x, c.expected[0]) && sameDouble(m.y, c.expected[1]) && sameDouble(m.z, c.expected[2]);
}

// Three separate non-fatal checks, so one wrong component does not hide the others and the loop
// over the table carries on to the next case.
void expectMatches(const Magnetization& m, const OracleCase& c) {
    EXPECT_TRUE(sameDouble(m.x, c.expected[0])) << c.name << " x " << describeDouble(m.x)
                                                << " expected " << describeDouble(c.expected[0]);
    EXPECT_TRUE(sameDouble(m.y, c.expected[1])) << c.name << " y " << describeDouble(m.y)
                                                << " expected " << describeDouble(c.expected[1]);
    EXPECT_TRUE(sameDouble(m.z, c.expected[2])) << c.name << " z " << describeDouble(m.z)
                                                << " expected " << describeDouble(c.expected[2]);
}

TEST(OracleTable, EveryCaseMatchesTheReferenceModelBitForBit) {
    const auto& cases = oracleCases();
    // A truncated or empty table would let the loop below pass with little or nothing compared, so
    // the test stops here.
    ASSERT_GE(cases.size(), 100u);
    for (const OracleCase& c : cases) {
        expectMatches(run(c), c);
    }
    std::printf("oracle table: %zu cases compared bit for bit\n", cases.size());
}

TEST(OracleTable, EveryCaseAtEveryLevelMatchesTheReferenceModelBitForBit) {
    const std::vector<SimdLevel> levels = availableLevels();
    // The portable level is itself in the list, so two entries are the least that include a packed
    // step.
    ASSERT_GE(levels.size(), 2u) << "no packed step to compare on this machine";
    for (SimdLevel level : levels) {
        // expectMatches prints only the case name; the trace adds which level produced the failing
        // bits.
        SCOPED_TRACE(sarvik::simdLevelName(level));
        for (const OracleCase& c : oracleCases()) {
            expectMatches(runAt(level, c), c);
        }
    }
}

TEST(OracleTable, ResultMayBeTheInitialRecordAndInitialIsNeverWritten) {
    for (const OracleCase& c : oracleCases()) {
        for (SimdLevel level : availableLevels()) {
            // One record serves as both input and output. A step that stored the new x before it
            // had finished reading the old record would feed the new value into y or z and miss
            // the expected bits.
            Magnetization inPlace{c.initial[0], c.initial[1], c.initial[2]};
            sarvik::integratePulseAtLevel(level, c.n, c.dt, c.bx.data(), c.by.data(), c.offset,
                                          RelaxRates{c.r1, c.r2}, inPlace, inPlace);
            expectMatches(inPlace, c);
        }

        // Separate records this time: the input is compared with the table's values after the
        // call, which the in-place run above cannot show because it overwrites them.
        Magnetization initial{c.initial[0], c.initial[1], c.initial[2]};
        Magnetization result{};
        integratePulse(c.n, c.dt, c.bx.data(), c.by.data(), c.offset, RelaxRates{c.r1, c.r2}, initial, result);
        EXPECT_TRUE(sameDouble(initial.x, c.initial[0]) && sameDouble(initial.y, c.initial[1]) &&
                    sameDouble(initial.z, c.initial[2]))
            << c.name << ": initial was modified";
    }
}

TEST(OracleTable, ConcurrentCallsGiveTheSerialBits) {
    // The table is loaded here, before any thread starts, so the threads share a finished vector
    // that they only read.
    const auto& cases = oracleCases();
    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // cases and mismatches are captured by reference and outlive the threads, which are joined
        // below; t is copied because the loop goes on changing it.
        threads.emplace_back([&cases, &mismatches, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Each thread walks the table from a different place.
                for (std::size_t k = 0; k < cases.size(); ++k) {
                    // The threads start at cases 0, 37, 74 and 111, wrapped to the table size:
                    // with 100 cases the last starts at 11. The wrap still takes each thread
                    // through every case once a round, while different pulses run side by side.
                    const OracleCase& c = cases[(k + static_cast<std::size_t>(t) * 37) % cases.size()];
                    if (!matches(run(c), c)) {
                        ++mismatches;
                    }
                }
            }
        });
    }
    // The count is final only after every join, and destroying a thread that is still joinable
    // would end the program.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

// Beyond the table: many short random pulses, with values that only one
// component or one field carries (signed zeros, infinities, NaN, subnormals,
// huge and tiny magnitudes), where a lane holding the wrong operand or a
// low-lane operation leaking into another component would show. Every level
// must give the scalar step's bits.
TEST(PackedSteps, RandomPulsesWithSpecialValuesGiveTheScalarStepsBits) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double specials[] = {0.0, -0.0, kInf, -kInf, kNaN, 4.9e-324, -2.2e-308, 1e300, -1e-300, 1.0, -1.0};
    // A fixed seed repeats the same trials on each run with a given standard library. The engine's
    // output is set by the C++ standard but the distribution's is not, so another library may draw
    // other pulses.
    std::mt19937_64 rng(20261213);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // About one draw in sixteen is a special value, returned as it is; the scale applies to the
    // ordinary draws alone.
    auto value = [&](double scale) {
        if (rng() % 16 == 0) {
            return specials[rng() % (sizeof specials / sizeof specials[0])];
        }
        return unit(rng) * scale;
    };
    int mismatches = 0;
    int compared = 0;
    for (int trial = 0; trial < 4000; ++trial) {
        // Lengths run from 0 to 11, so empty pulses are among the trials.
        const auto n = static_cast<std::int32_t>(rng() % 12);
        // Spread evenly in the exponent, from 1e-4 to 1e4, so small and large fields are equally
        // common; the step below runs from 1e-7 to 1e-1 in the same way.
        const double scale = std::pow(10.0, 4.0 * unit(rng));
        std::vector<double> bx(static_cast<std::size_t>(n)), by(static_cast<std::size_t>(n));
        for (std::int32_t i = 0; i < n; ++i) {
            bx[static_cast<std::size_t>(i)] = value(scale);
            by[static_cast<std::size_t>(i)] = value(scale);
        }
        const double dt = std::pow(10.0, 3.0 * unit(rng) - 4.0);
        const double w = value(scale);
        // fabs removes the sign only: a rate can still be infinite, NaN or zero.
        const RelaxRates rates{std::fabs(value(10.0)), std::fabs(value(30.0))};
        const Magnetization initial{value(1.0), value(1.0), value(1.0)};
        Magnetization want{};
        ASSERT_TRUE(sarvik::integratePulseAtLevel(SimdLevel::Portable, n, dt, bx.data(), by.data(), w, rates, initial,
                                                  want));
        for (SimdLevel level : availableLevels()) {
            Magnetization got{};
            sarvik::integratePulseAtLevel(level, n, dt, bx.data(), by.data(), w, rates, initial, got);
            const bool same = sameDouble(got.x, want.x) && sameDouble(got.y, want.y) && sameDouble(got.z, want.z);
            // The counter is raised only when the bits differ, because && stops early on a match.
            // The first five mismatches are described in full and later ones are just counted, for
            // the final check.
            if (!same && ++mismatches <= 5) {
                ADD_FAILURE() << sarvik::simdLevelName(level) << ", trial " << trial << ": (" << describeDouble(got.x)
                              << ", " << describeDouble(got.y) << ", " << describeDouble(got.z) << ") expected ("
                              << describeDouble(want.x) << ", " << describeDouble(want.y) << ", "
                              << describeDouble(want.z) << ")";
            }
            // Counts one comparison per level and pulse, so 4000 trials at two levels print 8000.
            ++compared;
        }
    }
    EXPECT_EQ(mismatches, 0);
    std::printf("packed steps: %d random pulses compared bit for bit\n", compared);
}

TEST(PackedSteps, LevelsTheMachineLacksAreRefusedWithoutTouchingTheResult) {
    const double bx[] = {1.0};
    Magnetization result{-7.0, -7.0, -7.0};
    // Auto names no particular step, so a call that asks for an exact level must refuse it. This
    // check runs on every machine, even one where the loop below finds nothing to refuse.
    EXPECT_FALSE(sarvik::integratePulseAtLevel(SimdLevel::Auto, 1, 1e-3, bx, bx, 0.0, RelaxRates{0.0, 0.0},
                                               Magnetization{0.0, 0.0, 1.0}, result));
    for (SimdLevel level : sarvik::allSimdLevels()) {
        if (!sarvik::simdLevelAvailable(level)) {
            EXPECT_FALSE(sarvik::integratePulseAtLevel(level, 1, 1e-3, bx, bx, 0.0, RelaxRates{0.0, 0.0},
                                                       Magnetization{0.0, 0.0, 1.0}, result));
        }
    }
    // The refused calls all shared this record, so a write by any one of them would replace the -7
    // it started with.
    EXPECT_EQ(result.x, -7.0);
    EXPECT_EQ(result.z, -7.0);
}

}  // namespace
