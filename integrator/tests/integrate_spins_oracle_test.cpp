// Every batch case of the Python reference model, bit for bit, at every
// dispatch level this machine runs and for several thread counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "oracle_cases.h"
#include "available_levels.h"
#include "sarvik/integrate_spins.h"
#include "spin_cases.h"

namespace {

using sarvik::SimdLevel;

// Cases are loaded once and rerun for each pairing of level and thread count; the first mismatch
// ends the whole test.
TEST(SpinOracleTable, EveryCaseAtEveryLevelAndThreadCountMatchesTheReferenceModel) {
    const std::vector<SpinCase> cases = loadSpinCases(SARVIK_SPIN_CASES_FILE);
    // Without this floor, a table that loads few or no cases would let the loops below pass having
    // compared almost nothing.
    ASSERT_GE(cases.size(), 20u);
    int compared = 0;
    for (SimdLevel level : availableLevels()) {
        for (int threads : {1, 2, 5}) {
            for (const SpinCase& c : cases) {
                // The -7.0 fill makes an element the run never writes show up as a mismatch,
                // unless -7.0 is itself expected.
                std::vector<double> out(c.expected.values.size(), -7.0);
                const SimdLevel ran = sarvik::integrateSpins(spinPulseOf(c), spinSetOf(c), spinOutputOf(c, out.data()),
                                                             {threads, level});
                // An unavailable level falls back to the best one, so matching values alone would
                // not prove that the requested level ran.
                ASSERT_EQ(ran, level);
                for (std::size_t j = 0; j < out.size(); ++j) {
                    // Plain == would accept -0.0 for 0.0 and reject a NaN that was expected.
                    ASSERT_TRUE(sameDouble(out[j], c.expected.values[j]))
                        << c.name << " at " << sarvik::simdLevelName(level) << ", " << threads << " threads, element "
                        << j << ": " << describeDouble(out[j]) << " expected " << describeDouble(c.expected.values[j]);
                }
                // Counts whole runs, not elements: 20 cases at 2 levels and 3 thread counts give
                // 120.
                ++compared;
            }
        }
    }
    std::printf("batch oracle table: %zu cases, %d runs compared bit for bit\n", cases.size(), compared);
}

}  // namespace
