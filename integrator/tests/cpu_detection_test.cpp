// The levels this machine runs, against an independent reading of the CPU:
// Linux's /proc/cpuinfo lists a feature only when the CPU has it and the
// kernel saves its registers, the two things the table of levels asks of
// CPUID and XCR0. Only x86-64 Linux builds have this test.
#include "sarvik/simd_level.h"

#include <gtest/gtest.h>

#if defined(__linux__) && defined(__x86_64__)
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

std::set<std::string> cpuinfoFlags() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.compare(0, 5, "flags") == 0) {
            std::istringstream words(line.substr(line.find(':') + 1));
            std::set<std::string> flags;
            for (std::string flag; words >> flag;) {
                flags.insert(flag);
            }
            return flags;
        }
    }
    return {};
}

TEST(CpuDetection, TheLevelsThisMachineRunsAreThoseLinuxReports) {
    const std::set<std::string> flags = cpuinfoFlags();
    ASSERT_EQ(flags.count("sse2"), 1u) << "no flags line in /proc/cpuinfo";
    EXPECT_TRUE(sarvik::simdLevelAvailable(sarvik::SimdLevel::Sse2));
    EXPECT_EQ(sarvik::simdLevelAvailable(sarvik::SimdLevel::Avx2), flags.count("avx2") == 1);
    EXPECT_EQ(sarvik::simdLevelAvailable(sarvik::SimdLevel::Avx512), flags.count("avx512f") == 1);
    EXPECT_FALSE(sarvik::simdLevelAvailable(sarvik::SimdLevel::Neon));
}

}  // namespace
#endif
