// The reverse step against the reference model's table, bit for bit, in the
// portable lane and in the vector lane every build of this target has.
#include "../spins/lane_scalar.h"  // first: the core's floating-point rules for all that follows
#include "../spins/rkf4_step_vjp.h"
#if defined(__x86_64__) || defined(_M_X64)
#include "../spins/lane_sse2.h"
#elif defined(__aarch64__) || defined(_M_ARM64)
#include "../spins/lane_neon.h"
#endif

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "oracle_cases.h"

namespace {

// One line of the table: the step's inputs and the model's results.
struct StepVjpCase {
    std::string name;
    std::array<double, 3> m{}, a{};
    std::array<double, 6> field{};  // bx, by, w, r1, r2, dt
    std::array<double, 3> start{};
    std::array<double, 6> gradient{};  // with respect to bx, by, w, r1, r2, dt
};

std::vector<StepVjpCase> loadStepVjpCases() {
    std::ifstream in(SARVIK_STEP_VJP_CASES_FILE);
    if (!in) {
        throw std::runtime_error("cannot open " SARVIK_STEP_VJP_CASES_FILE);
    }
    std::vector<StepVjpCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream words(line);
        std::string keyword, hex;
        StepVjpCase c;
        words >> keyword >> c.name;
        std::vector<double> values;
        while (words >> hex) {
            values.push_back(fromHexBits(hex));
        }
        if (keyword != "step" || values.size() != 21) {
            throw std::runtime_error("malformed reverse-step case: " + line);
        }
        std::copy(values.begin(), values.begin() + 3, c.m.begin());
        std::copy(values.begin() + 3, values.begin() + 6, c.a.begin());
        std::copy(values.begin() + 6, values.begin() + 12, c.field.begin());
        std::copy(values.begin() + 12, values.begin() + 15, c.start.begin());
        std::copy(values.begin() + 15, values.end(), c.gradient.begin());
        cases.push_back(c);
    }
    if (cases.size() < 100) {
        throw std::runtime_error("too few reverse-step cases in " SARVIK_STEP_VJP_CASES_FILE);
    }
    return cases;
}

// Every lane of a V runs the same case; each lane's results must be the model's.
template <class V>
void checkEveryCase(const char* laneName) {
    for (const StepVjpCase& c : loadStepVjpCases()) {
        const auto splat3 = [](const std::array<double, 3>& v) {
            return Vector3<V>{V::splat(v[0]), V::splat(v[1]), V::splat(v[2])};
        };
        const StepField<V> f{V::splat(c.field[0]), V::splat(c.field[1]), V::splat(c.field[2]),
                             V::splat(c.field[3]), V::splat(c.field[4]), V::splat(c.field[5])};
        const StepVjp<V> r = rkf4StepVjp(splat3(c.m), splat3(c.a), f);
        const V got[9] = {r.start.x, r.start.y, r.start.z, r.field.bx, r.field.by,
                          r.field.w, r.field.r1, r.field.r2, r.field.dt};
        const char* const what[9] = {"start x", "start y", "start z", "bx", "by", "w", "r1", "r2", "dt"};
        for (int j = 0; j < 9; ++j) {
            const double expected = j < 3 ? c.start[static_cast<std::size_t>(j)]
                                          : c.gradient[static_cast<std::size_t>(j - 3)];
            double lanes[V::kLanes];
            got[j].store(lanes);
            for (int l = 0; l < V::kLanes; ++l) {
                EXPECT_TRUE(sameDouble(lanes[l], expected))
                    << laneName << ", " << c.name << ", " << what[j] << ", lane " << l << ": "
                    << describeDouble(lanes[l]) << " instead of " << describeDouble(expected);
            }
        }
    }
}

TEST(ReverseStep, PortableLaneMatchesTheModel) { checkEveryCase<ScalarLane>("portable"); }

#if defined(__x86_64__) || defined(_M_X64)
TEST(ReverseStep, Sse2LaneMatchesTheModel) { checkEveryCase<Sse2Lane>("sse2"); }
#elif defined(__aarch64__) || defined(_M_ARM64)
TEST(ReverseStep, NeonLaneMatchesTheModel) { checkEveryCase<NeonLane>("neon"); }
#endif

}  // namespace
