// The table of instruction-set levels: every level's name, lanes, kernel and
// test of whether the running machine can use it. A new level is one row
// here, its kernel source and its lane type.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "spin_kernels.h"

#include <cstddef>

namespace sarvik {
namespace detail {
namespace {

bool always(const CpuSimd&) { return true; }
bool never(const CpuSimd&) { return false; }
#if SARVIK_HAS_X86_KERNELS
bool hasAvx2(const CpuSimd& cpu) { return cpu.avx2; }
bool hasAvx512(const CpuSimd& cpu) { return cpu.avx512; }
#endif
#if SARVIK_HAS_NEON_KERNEL
bool hasNeon(const CpuSimd& cpu) { return cpu.neon; }
#endif

struct LevelRow {
    SimdLevel level;
    const char* name;
    int lanes;
    SpinKernel kernel;                  // nullptr: this build has no such kernel
    bool (*runsOn)(const CpuSimd& cpu);
};

// In order of preference: the widest first, the portable kernel last.
const LevelRow kLevels[] = {
#if SARVIK_HAS_X86_KERNELS
    {SimdLevel::Avx512, "avx512", 8, &runSpinsAvx512, &hasAvx512},
    {SimdLevel::Avx2, "avx2", 4, &runSpinsAvx2, &hasAvx2},
    {SimdLevel::Sse2, "sse2", 2, &runSpinsSse2, &always},
#else
    {SimdLevel::Avx512, "avx512", 8, nullptr, &never},
    {SimdLevel::Avx2, "avx2", 4, nullptr, &never},
    {SimdLevel::Sse2, "sse2", 2, nullptr, &never},
#endif
#if SARVIK_HAS_NEON_KERNEL
    {SimdLevel::Neon, "neon", 2, &runSpinsNeon, &hasNeon},
#else
    {SimdLevel::Neon, "neon", 2, nullptr, &never},
#endif
    {SimdLevel::Portable, "portable", 1, &runSpinsPortable, &always},
};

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

}  // namespace

SpinKernel kernelFor(SimdLevel level) {
    const LevelRow* row = rowOf(level);
    return row != nullptr && row->kernel != nullptr ? row->kernel : &runSpinsPortable;
}

}  // namespace detail

bool simdLevelAvailable(SimdLevel level) {
    const detail::LevelRow* row = detail::rowOf(level);
    return row != nullptr && row->kernel != nullptr && row->runsOn(detail::cpu());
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

}  // namespace sarvik
