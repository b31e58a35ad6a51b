// The table of instruction-set levels: every level's name, lanes, kernel set
// and what it needs of the CPU. Everything else about levels (names, lanes,
// availability, the kernels of a level, every list of levels) is read from
// this table. A new level is its value in SARVIK_SIMD_LEVELS
// (sarvik/simd_level.h), one row here with the declaration of its set, its
// kernel source (which defines the set with SARVIK_KERNEL_SET, listed in
// core_sources.txt) and its lane type.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "cpu_features.h"
#include "spin_kernels.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace sarvik {
namespace detail {

// The sets the kernel sources define (only those this build compiles).
extern const KernelSet kPortableKernels;
#if SARVIK_HAS_X86_KERNELS
extern const KernelSet kSse2Kernels;
extern const KernelSet kAvx2Kernels;
extern const KernelSet kAvx512Kernels;
#define SARVIK_X86_SET(set) &(set)
#else
#define SARVIK_X86_SET(set) nullptr
#endif
#if SARVIK_HAS_NEON_KERNEL
extern const KernelSet kNeonKernels;
#define SARVIK_NEON_SET(set) &(set)
#else
#define SARVIK_NEON_SET(set) nullptr
#endif

namespace {

// What the levels need of the CPU: its instructions (CPUID bits) and the
// operating system saving their registers (XCR0 bits).
constexpr bool bit(std::uint32_t word, int n) { return ((word >> n) & 1u) != 0; }
constexpr bool osSaves(const CpuFeatures& f, std::uint64_t state) { return (f.xcr0 & state) == state; }

bool runsAvx2(const CpuFeatures& f) {
    return bit(f.leaf1Ecx, 27) && bit(f.leaf1Ecx, 28)  // OSXSAVE, AVX
           && osSaves(f, 0x6u)                         // XMM and YMM state
           && bit(f.leaf7Ebx, 5);                      // AVX2
}
bool runsAvx512(const CpuFeatures& f) {
    return runsAvx2(f) && osSaves(f, 0xe6u)  // plus opmask, ZMM0-15 upper halves, ZMM16-31
           && bit(f.leaf7Ebx, 16);           // AVX512F
}
bool runsNeon(const CpuFeatures& f) { return f.neon; }

struct LevelRow {
    SimdLevel level;
    const char* name;
    int lanes;
    const KernelSet* kernels;          // nullptr: this build has no such kernels
    bool (*runs)(const CpuFeatures&);  // whether this CPU runs them; nullptr: every CPU the build targets
};

// In order of preference: the widest first, the portable kernels last.
constexpr LevelRow kLevels[] = {
    {SimdLevel::Avx512, "avx512", 8, SARVIK_X86_SET(kAvx512Kernels), &runsAvx512},
    {SimdLevel::Avx2, "avx2", 4, SARVIK_X86_SET(kAvx2Kernels), &runsAvx2},
    {SimdLevel::Sse2, "sse2", 2, SARVIK_X86_SET(kSse2Kernels), nullptr},
    {SimdLevel::Neon, "neon", 2, SARVIK_NEON_SET(kNeonKernels), &runsNeon},
    {SimdLevel::Portable, "portable", 1, &kPortableKernels, nullptr},
};
constexpr std::size_t kLevelCount = sizeof kLevels / sizeof kLevels[0];

// Each level of SARVIK_SIMD_LEVELS has exactly one row, and no row another.
constexpr int rowsOf(SimdLevel level) {
    int rows = 0;
    for (const LevelRow& row : kLevels) {
        rows += row.level == level ? 1 : 0;
    }
    return rows;
}
#define SARVIK_SIMD_LEVEL_ROW_CHECK(name, value) \
    static_assert(rowsOf(SimdLevel::name) == 1, "the table of levels needs one row for SimdLevel::" #name);
SARVIK_SIMD_LEVELS(SARVIK_SIMD_LEVEL_ROW_CHECK)
#undef SARVIK_SIMD_LEVEL_ROW_CHECK
#define SARVIK_SIMD_LEVEL_ONE(name, value) +1
static_assert(kLevelCount == 0 SARVIK_SIMD_LEVELS(SARVIK_SIMD_LEVEL_ONE), "a row of levels has no SimdLevel");
#undef SARVIK_SIMD_LEVEL_ONE

// The levels of the table, in its order.
struct LevelArray {
    SimdLevel at[kLevelCount];
};
const LevelArray& levelArray() {
    static const LevelArray levels = [] {
        LevelArray l{};
        for (std::size_t r = 0; r < kLevelCount; ++r) {
            l.at[r] = kLevels[r].level;
        }
        return l;
    }();
    return levels;
}

const LevelRow* rowOf(SimdLevel level) {
    for (const LevelRow& row : kLevels) {
        if (row.level == level) {
            return &row;
        }
    }
    return nullptr;
}

const CpuFeatures& cpu() {
    static const CpuFeatures detected = detectCpuFeatures();
    return detected;
}

// The set of a level this build has; the portable one otherwise.
const KernelSet& setOf(SimdLevel level) {
    const LevelRow* row = rowOf(level);
    return row != nullptr && row->kernels != nullptr ? *row->kernels : kPortableKernels;
}

}  // namespace

SpinKernel kernelFor(SimdLevel level) { return setOf(level).spins; }

SpinKeepingKernel keepingKernelFor(SimdLevel level) { return setOf(level).keeping; }

SpinVjpKernel reverseKernelFor(SimdLevel level) { return setOf(level).reverse; }

StateSizes stateSizesFor(SimdLevel level) { return setOf(level).sizes; }

PulseKernel pulseKernelFor(SimdLevel level) {
    // A set without a single-spin kernel runs the one of the next narrower
    // level of this build (AVX-512 the AVX2 one).
    const LevelRow* row = rowOf(level);
    for (; row != nullptr && row != kLevels + kLevelCount && row->kernels != nullptr; ++row) {
        if (row->kernels->pulse != nullptr) {
            return row->kernels->pulse;
        }
    }
    return kPortableKernels.pulse;
}

}  // namespace detail

bool simdLevelAvailable(SimdLevel level) {
    const detail::LevelRow* row = detail::rowOf(level);
    return row != nullptr && row->kernels != nullptr && (row->runs == nullptr || row->runs(detail::cpu()));
}

SimdLevel bestSimdLevel() {
    static const SimdLevel best = [] {
        for (const detail::LevelRow& row : detail::kLevels) {
            if (simdLevelAvailable(row.level)) {
                return row.level;
            }
        }
        return SimdLevel::Portable;
    }();
    return best;
}

const char* simdLevelName(SimdLevel level) {
    const detail::LevelRow* row = detail::rowOf(level);
    return row != nullptr ? row->name : "auto";
}

int simdLanes(SimdLevel level) {
    const detail::LevelRow* row = detail::rowOf(level);
    return row != nullptr ? row->lanes : 1;
}

bool simdLevelOfName(const char* name, SimdLevel& level) {
    if (name == nullptr) {
        return false;
    }
    if (std::strcmp(name, "auto") == 0) {
        level = SimdLevel::Auto;
        return true;
    }
    for (const detail::LevelRow& row : detail::kLevels) {
        if (std::strcmp(name, row.name) == 0) {
            level = row.level;
            return true;
        }
    }
    return false;
}

const char* availableSimdLevelNames() {
    static const std::string names = [] {
        std::string joined;
        for (const detail::LevelRow& row : detail::kLevels) {
            if (simdLevelAvailable(row.level)) {
                joined += (joined.empty() ? "" : ", ") + std::string(row.name);
            }
        }
        return joined;
    }();
    return names.c_str();
}

SimdLevelList allSimdLevels() {
    const SimdLevel* levels = detail::levelArray().at;
    return SimdLevelList{levels, levels + detail::kLevelCount};
}

const char* knownSimdLevelNames() {
    static const std::string names = [] {
        std::string joined = "auto";
#define SARVIK_SIMD_LEVEL_ITEM(name, value) SimdLevel::name,
        // By SimdLevel value: portable, then the others as they were added.
        const SimdLevel byValue[] = {SARVIK_SIMD_LEVELS(SARVIK_SIMD_LEVEL_ITEM)};
#undef SARVIK_SIMD_LEVEL_ITEM
        for (std::size_t i = 0; i < detail::kLevelCount; ++i) {
            joined += (i + 1 == detail::kLevelCount ? " and " : ", ") + std::string(simdLevelName(byValue[i]));
        }
        return joined;
    }();
    return names.c_str();
}

}  // namespace sarvik
