#ifndef SARVIK_SPINS_FIELD_MAP_H
#define SARVIK_SPINS_FIELD_MAP_H

// The field map: how a spin's field at one sample is formed from the pulse's
// sample and the spin's own inputs, and its transpose, side by side. The
// forward kernel, the reverse kernel's recomputation and its backward step
// all go through here, so a new field model is this file.
//
// The model: the B1 scale s multiplies the pulse's x and y fields; the
// gradient adds to the spin's offset w the sum ((g1*p1 + g2*p2) + g3*p3),
// left to right, over the coordinates that exist:
//   bx' = s * bx,  by' = s * by,  w' = w + ((g1*p1 + g2*p2) + g3*p3).
// Its transpose takes the adjoint (ax, ay, aw) of the step's field to
//   offset:  aw             per spin
//   scale:   ax*bx + ay*by  per spin
//   p_d:     aw * g_d       per spin
//   bx, by:  ax*s, ay*s     per spin, summed over spins by the caller
//   g_d:     aw * p_d       per spin, summed over spins by the caller
//
// Included by the kernel sources after rkf4_step.h and a lane header.

#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstdint>

#include "sarvik/spin_batch.h"
#include "spin_kernels.h"

namespace {

constexpr int kBlockVectors = sarvik::detail::kSweepBlockVectors;

SARVIK_ALWAYS_INLINE double tableAt(const sarvik::DoubleTable& t, std::int64_t row, std::int64_t col) {
    return t.data[row * t.rowStride + col * t.colStride];
}

enum class Load { Plain, Reciprocal };

// One vector of a table column, lanes past the last spin repeating it (their
// results are never written).
template <class V>
SARVIK_ALWAYS_INLINE V gather(const sarvik::DoubleTable& t, std::int64_t col, std::int64_t spin, std::int64_t end,
                              Load how) {
    alignas(64) double lanes[V::kLanes];
    for (int l = 0; l < V::kLanes; ++l) {
        const std::int64_t k = spin + l < end ? spin + l : end - 1;
        const double value = tableAt(t, k, col);
        lanes[l] = how == Load::Reciprocal ? 1.0 / value : value;
    }
    return V::load(lanes);
}

// The spins' own inputs to their fields, for a block of vectors.
template <class V>
struct FieldInputs {
    V w[kBlockVectors];
    V scale[kBlockVectors];
    V position[3][kBlockVectors];
};

// The pulse's values at one sample, each broadcast to every lane.
template <class V>
struct PulseSample {
    V bx;
    V by;
    V g[3];
};

// The values of the pulse a sample's sums over spins go to: bx, by, then
// one per gradient axis.
template <int kDims>
constexpr int kPulseQuantities = 2 + kDims;

// Whether the spins' fields carry the per-spin scale (the kernels' kScale):
// the sweeps pick their variant by this, and name no input of the map.
// A call without the scale has no table for it: the fields are used unchanged.
inline bool fieldScalePresent(const sarvik::SpinSet& spins) {
    return spins[sarvik::SpinInput::B1Scale].data != nullptr;
}

template <class V, bool kScale, int kDims>
SARVIK_ALWAYS_INLINE void loadFieldInputs(FieldInputs<V>& in, int v, const sarvik::SpinSet& spins, std::int64_t spin,
                                          std::int64_t end) {
    in.w[v] = gather<V>(spins[sarvik::SpinInput::Offset], 0, spin, end, Load::Plain);
    if (kScale) {
        in.scale[v] = gather<V>(spins[sarvik::SpinInput::B1Scale], 0, spin, end, Load::Plain);
    }
    for (int d = 0; d < kDims; ++d) {
        in.position[d][v] = gather<V>(spins[sarvik::SpinInput::Position], d, spin, end, Load::Plain);
    }
}

template <class V, int kDims>
SARVIK_ALWAYS_INLINE PulseSample<V> pulseSampleAt(const sarvik::SpinPulse& pulse, std::int64_t i) {
    PulseSample<V> s{V::splat(pulse.bx[i]), V::splat(pulse.by[i]), {V::splat(0.0), V::splat(0.0), V::splat(0.0)}};
    for (int d = 0; d < kDims; ++d) {
        s.g[d] = V::splat(tableAt(pulse.gradient, i, d));
    }
    return s;
}

// The field vector v sees at sample s, with its relaxation rates and the step.
template <class V, bool kScale, int kDims>
SARVIK_ALWAYS_INLINE StepField<V> fieldOf(const FieldInputs<V>& in, int v, const PulseSample<V>& s, V r1, V r2,
                                          V dt) {
    StepField<V> f{s.bx, s.by, in.w[v], r1, r2, dt};
    if (kScale) {
        f.bx = s.bx * in.scale[v];
        f.by = s.by * in.scale[v];
    }
    if (kDims > 0) {
        V sum = s.g[0] * in.position[0][v];
        if (kDims > 1) {
            sum = sum + s.g[1] * in.position[1][v];
        }
        if (kDims > 2) {
            sum = sum + s.g[2] * in.position[2][v];
        }
        f.w = in.w[v] + sum;
    }
    return f;
}

// Each spin's sums over samples of its own field inputs' adjoints, last
// sample first, from +0.
template <class V>
struct FieldInputSums {
    V w[kBlockVectors];
    V scale[kBlockVectors];
    V position[3][kBlockVectors];
};

template <class V, bool kScale, int kDims>
SARVIK_ALWAYS_INLINE void clearFieldInputSums(FieldInputSums<V>& sums, int vectors) {
    const V zero = V::splat(0.0);
    for (int v = 0; v < vectors; ++v) {
        sums.w[v] = zero;
        sums.scale[v] = zero;
        for (int d = 0; d < kDims; ++d) {
            sums.position[d][v] = zero;
        }
    }
}

// The transpose at sample s for vector v: adds the spins' own terms to
// `sums` and, with kPulseTerms, stores the terms of the pulse's values,
// kPulseQuantities rows of `rowStride` doubles at `values` (vector v's lanes
// at v * kLanes), for the caller's sums over spins.
template <class V, bool kScale, int kDims, bool kPulseTerms>
SARVIK_ALWAYS_INLINE void fieldTranspose(const FieldInputs<V>& in, int v, const PulseSample<V>& s,
                                         const StepField<V>& adjoint, FieldInputSums<V>& sums, double* values,
                                         std::int64_t rowStride) {
    sums.w[v] = sums.w[v] + adjoint.w;
    if (kScale) {
        sums.scale[v] = sums.scale[v] + (adjoint.bx * s.bx + adjoint.by * s.by);
    }
    for (int d = 0; d < kDims; ++d) {
        sums.position[d][v] = sums.position[d][v] + adjoint.w * s.g[d];
    }
    if (!kPulseTerms) {
        return;
    }
    if (kScale) {
        (adjoint.bx * in.scale[v]).store(values + v * V::kLanes);
        (adjoint.by * in.scale[v]).store(values + rowStride + v * V::kLanes);
    } else {
        adjoint.bx.store(values + v * V::kLanes);
        adjoint.by.store(values + rowStride + v * V::kLanes);
    }
    for (int d = 0; d < kDims; ++d) {
        (adjoint.w * in.position[d][v]).store(values + (2 + d) * rowStride + v * V::kLanes);
    }
}

// The spins' own field gradients of a block, each handed to
// put(lanes, input, column).
template <class V, bool kScale, int kDims, class Put>
void putFieldInputGradients(const FieldInputSums<V>& sums, const Put& put) {
    put(sums.w, sarvik::SpinInput::Offset, 0);
    if (kScale) {
        put(sums.scale, sarvik::SpinInput::B1Scale, 0);
    }
    for (int d = 0; d < kDims; ++d) {
        put(sums.position[d], sarvik::SpinInput::Position, d);
    }
}

}  // namespace

#endif
