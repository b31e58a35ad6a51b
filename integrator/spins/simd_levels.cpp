// The table of instruction-set levels: every level's name, lanes, kernel set
// and the CPU feature it needs. Everything else about levels (names, lanes,
// availability, the kernels of a level, every list of levels) is read from
// this table. A new level is one row here, its kernel source (which
// defines its set with SARVIK_KERNEL_SET) and its lane type.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "spin_kernels.h"

#include <cstddef>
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

struct LevelRow {
    SimdLevel level;
    const char* name;
    int lanes;
    const KernelSet* kernels;  // nullptr: this build has no such kernels
    bool CpuSimd::*needs;      // the feature the CPU must have; nullptr: every CPU the build targets
};

// In order of preference: the widest first, the portable kernels last.
const LevelRow kLevels[] = {
    {SimdLevel::Avx512, "avx512", 8, SARVIK_X86_SET(kAvx512Kernels), &CpuSimd::avx512},
    {SimdLevel::Avx2, "avx2", 4, SARVIK_X86_SET(kAvx2Kernels), &CpuSimd::avx2},
    {SimdLevel::Sse2, "sse2", 2, SARVIK_X86_SET(kSse2Kernels), nullptr},
    {SimdLevel::Neon, "neon", 2, SARVIK_NEON_SET(kNeonKernels), &CpuSimd::neon},
    {SimdLevel::Portable, "portable", 1, &kPortableKernels, nullptr},
};
constexpr std::size_t kLevelCount = sizeof kLevels / sizeof kLevels[0];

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

const CpuSimd& cpu() {
    static const CpuSimd detected = detectCpuSimd();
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
    return row != nullptr && row->kernels != nullptr && (row->needs == nullptr || detail::cpu().*(row->needs));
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
        std::size_t listed = 0;
        // By SimdLevel value: portable, then the others as they were added.
        for (int value = 0; listed < detail::kLevelCount; ++value) {
            const detail::LevelRow* row = detail::rowOf(static_cast<SimdLevel>(value));
            if (row != nullptr) {
                ++listed;
                joined += (listed == detail::kLevelCount ? " and " : ", ") + std::string(row->name);
            }
        }
        return joined;
    }();
    return names.c_str();
}

}  // namespace sarvik
