#ifndef SARVIK_SIMD_LEVEL_H
#define SARVIK_SIMD_LEVEL_H

// The instruction-set levels of the batch kernels. Every level computes the
// same bits; a level only decides how many spins share one vector.

namespace sarvik {

// Every level, Auto aside, as X(enumerator, value), in the order of their
// values. The enum below is made from it, and the table of levels
// (spins/simd_levels.cpp) fails to compile unless it has one row for each.
// A new level takes the next unused value, so that no value changes.
#define SARVIK_SIMD_LEVELS(X) X(Portable, 0) X(Sse2, 1) X(Avx2, 2) X(Avx512, 3) X(Neon, 4)

#define SARVIK_SIMD_LEVEL_ENUMERATOR(name, value) name = value,
enum class SimdLevel : int { Auto = -1, SARVIK_SIMD_LEVELS(SARVIK_SIMD_LEVEL_ENUMERATOR) };
#undef SARVIK_SIMD_LEVEL_ENUMERATOR

// The widest level this CPU and operating system can run (once detected,
// then cached).
SimdLevel bestSimdLevel();
// Whether this build has the level and this machine can run it.
bool simdLevelAvailable(SimdLevel level);
// The level's name in the table of levels (spins/simd_levels.cpp), such
// as "portable" or "avx2"; "auto" for Auto.
const char* simdLevelName(SimdLevel level);
// Spins per vector at that level (1 for portable).
int simdLanes(SimdLevel level);
// The level of a name simdLevelName gives ("auto" included); false for
// any other name.
bool simdLevelOfName(const char* name, SimdLevel& level);
// The levels this machine runs, widest first, as names joined by ", ".
const char* availableSimdLevelNames();

// Every level there is (Auto aside), whether this build has it or not,
// widest first and the portable one last: the order bestSimdLevel prefers.
struct SimdLevelList {
    const SimdLevel* first;
    const SimdLevel* last;
    const SimdLevel* begin() const { return first; }
    const SimdLevel* end() const { return last; }
};
SimdLevelList allSimdLevels();
// Every name a level may be given, "auto" first and the others in the
// order of their SimdLevel values, as "auto, portable, ... and neon".
const char* knownSimdLevelNames();

}  // namespace sarvik

#endif
