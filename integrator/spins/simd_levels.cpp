// The table of instruction-set levels: every level's name, lanes, kernel and
// test of whether the running machine can use it. A new level is one row
// here, its kernel source and its lane type.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "spin_kernels.h"

#include <cstddef>
#include <cstring>
#include <string>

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
    SpinVjpKernel reverse;
    PulseKernel pulse;                  // one spin: x, y and z side by side
    bool (*runsOn)(const CpuSimd& cpu);
};

// In order of preference: the widest first, the portable kernel last. The
// single-spin step uses two-lane vectors at every level (AVX-512 runs the
// AVX2 build of it).
const LevelRow kLevels[] = {
#if SARVIK_HAS_X86_KERNELS
    {SimdLevel::Avx512, "avx512", 8, &runSpinsAvx512, &reverseSpinsAvx512, &integratePulseAvx2, &hasAvx512},
    {SimdLevel::Avx2, "avx2", 4, &runSpinsAvx2, &reverseSpinsAvx2, &integratePulseAvx2, &hasAvx2},
    {SimdLevel::Sse2, "sse2", 2, &runSpinsSse2, &reverseSpinsSse2, &integratePulseSse2, &always},
#else
    {SimdLevel::Avx512, "avx512", 8, nullptr, nullptr, nullptr, &never},
    {SimdLevel::Avx2, "avx2", 4, nullptr, nullptr, nullptr, &never},
    {SimdLevel::Sse2, "sse2", 2, nullptr, nullptr, nullptr, &never},
#endif
#if SARVIK_HAS_NEON_KERNEL
    {SimdLevel::Neon, "neon", 2, &runSpinsNeon, &reverseSpinsNeon, &integratePulseNeon, &hasNeon},
#else
    {SimdLevel::Neon, "neon", 2, nullptr, nullptr, nullptr, &never},
#endif
    {SimdLevel::Portable, "portable", 1, &runSpinsPortable, &reverseSpinsPortable, &integratePulsePortable, &always},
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

SpinVjpKernel reverseKernelFor(SimdLevel level) {
    const LevelRow* row = rowOf(level);
    return row != nullptr && row->reverse != nullptr ? row->reverse : &reverseSpinsPortable;
}

PulseKernel pulseKernelFor(SimdLevel level) {
    const LevelRow* row = rowOf(level);
    return row != nullptr && row->pulse != nullptr ? row->pulse : &integratePulsePortable;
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

}  // namespace sarvik
