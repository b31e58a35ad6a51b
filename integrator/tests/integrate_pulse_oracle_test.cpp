// The core against the independent Python model: every case of the table must
// come out bit for bit, in whatever build this is.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "oracle_cases.h"
#include "sarvik/integrate_pulse.h"

namespace {

const std::vector<OracleCase>& oracleCases() {
    static const std::vector<OracleCase> cases = loadOracleCases(SARVIK_ORACLE_CASES_FILE);
    return cases;
}

Magnetization run(const OracleCase& c) {
    const Magnetization initial{c.initial[0], c.initial[1], c.initial[2]};
    Magnetization result{-7.0, -7.0, -7.0};
    integratePulse(c.n, c.dt, c.bx.data(), c.by.data(), c.offset, RelaxRates{c.r1, c.r2}, initial, result);
    return result;
}

bool matches(const Magnetization& m, const OracleCase& c) {
    return sameDouble(m.x, c.expected[0]) && sameDouble(m.y, c.expected[1]) && sameDouble(m.z, c.expected[2]);
}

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
    ASSERT_GE(cases.size(), 100u);
    for (const OracleCase& c : cases) {
        expectMatches(run(c), c);
    }
    std::printf("oracle table: %zu cases compared bit for bit\n", cases.size());
}

TEST(OracleTable, ResultMayBeTheInitialRecordAndInitialIsNeverWritten) {
    for (const OracleCase& c : oracleCases()) {
        Magnetization inPlace{c.initial[0], c.initial[1], c.initial[2]};
        integratePulse(c.n, c.dt, c.bx.data(), c.by.data(), c.offset, RelaxRates{c.r1, c.r2}, inPlace, inPlace);
        expectMatches(inPlace, c);

        Magnetization initial{c.initial[0], c.initial[1], c.initial[2]};
        Magnetization result{};
        integratePulse(c.n, c.dt, c.bx.data(), c.by.data(), c.offset, RelaxRates{c.r1, c.r2}, initial, result);
        EXPECT_TRUE(sameDouble(initial.x, c.initial[0]) && sameDouble(initial.y, c.initial[1]) &&
                    sameDouble(initial.z, c.initial[2]))
            << c.name << ": initial was modified";
    }
}

TEST(OracleTable, ConcurrentCallsGiveTheSerialBits) {
    const auto& cases = oracleCases();
    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&cases, &mismatches, t] {
            for (int round = 0; round < kRounds; ++round) {
                // Each thread walks the table from a different place.
                for (std::size_t k = 0; k < cases.size(); ++k) {
                    const OracleCase& c = cases[(k + static_cast<std::size_t>(t) * 37) % cases.size()];
                    if (!matches(run(c), c)) {
                        ++mismatches;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
