#ifndef SARVIK_SPINS_FIELD_TERMS_TERM_BASICS_H
#define SARVIK_SPINS_FIELD_TERMS_TERM_BASICS_H

// What every term of the field map (field_map.h) works with: a block's
// size, the loads of the spins' tables into lanes, and the pulse's values at
// one sample. Included by the kernel sources after rkf4_step.h and a lane
// header.

#include "../../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstddef>
#include <cstdint>

#include "../spin_kernels.h"
#include "sarvik/spin_batch.h"

namespace {

constexpr int kBlockVectors = sarvik::detail::kSweepBlockVectors;

SARVIK_ALWAYS_INLINE double tableAt(const sarvik::DoubleTable& t, std::int64_t row, std::int64_t col) {
    return t.data[row * t.rowStride + col * t.colStride];
}

enum class Load { Plain, Reciprocal, Imaginary };

// One vector of a table column, lanes past the last spin repeating it (their
// results are never written). Imaginary: the imaginary parts of a complex
// table (zeros when it has none).
template <class V>
SARVIK_ALWAYS_INLINE V gather(const sarvik::DoubleTable& t, std::int64_t col, std::int64_t spin, std::int64_t end,
                              Load how) {
    alignas(64) double lanes[V::kLanes];
    for (int l = 0; l < V::kLanes; ++l) {
        const std::int64_t k = spin + l < end ? spin + l : end - 1;
        if (how == Load::Imaginary) {
            lanes[l] = t.imag != nullptr ? t.imag[k * t.rowStride + col * t.colStride] : 0.0;
            continue;
        }
        const double value = tableAt(t, k, col);
        lanes[l] = how == Load::Reciprocal ? 1.0 / value : value;
    }
    return V::load(lanes);
}

// The pulse's values at one sample: the gradient's, each broadcast to every
// lane; the channels' samples where they lie (read as they are used), and
// without channels bx and by broadcast. With a term that asks for it
// (kUsesTime), the sample's middle: n + 1/2 for sample n, and its time
// from the pulse's start, (n + 1/2) * (Tp / N).
template <class V>
struct PulseSample {
    V bx;
    V by;
    V g[3];
    const double* x;
    const double* y;
    std::ptrdiff_t channelStride;
    V middle;
    V time;
};

// Where a term stores the terms of the pulse's values for the caller's sums
// over spins: row q (pulseQuantities of them) of `rowStride` doubles at
// values + q * rowStride, vector v's lanes at v * kLanes.
struct PulseTerms {
    double* values;
    std::int64_t rowStride;
    int channels;
};

// The values (or sums) of a term a variant leaves out: nothing. One type
// per term, so that a map's inputs may leave out several.
template <class Term>
struct NoValues {};

}  // namespace

#endif
