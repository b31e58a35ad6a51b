#ifndef SARVIK_SPINS_FIELD_MAP_H
#define SARVIK_SPINS_FIELD_MAP_H

// The field map: how a spin's field at one sample is formed from the pulse's
// sample and the spin's own inputs, and its transpose, side by side. The
// forward kernel, the reverse kernel's recomputation and its backward step
// all go through here, so a new field model is this file.
//
// The model: with transmit channels (the spins' sensitivities S given), the
// channels' samples first form the spin's transverse field, channel by
// channel in this order and grouping (sarvik/spin_batch.h):
//   fx = Re S0*bx0 - Im S0*by0,  fy = Im S0*bx0 + Re S0*by0,
//   fx = fx + (Re Sc*bxc - Im Sc*byc),  fy = fy + (Im Sc*bxc + Re Sc*byc);
// without them (one channel) fx = bx, fy = by. The B1 scale s multiplies
// fx and fy; the gradient adds to the spin's offset w the sum
// ((g1*p1 + g2*p2) + g3*p3), left to right, over the coordinates that exist:
//   bx' = s * fx,  by' = s * fy,  w' = w + ((g1*p1 + g2*p2) + g3*p3).
// Its transpose takes the adjoint (ax, ay, aw) of the step's field to
//   offset:  aw                       per spin
//   scale:   ax*fx + ay*fy            per spin
//   p_d:     aw * g_d                 per spin
//   with (gx, gy) = (ax*s, ay*s), or (ax, ay) without the scale:
//   Re Sc:   bxc*gx + byc*gy          per spin
//   Im Sc:   bxc*gy - byc*gx          per spin
//   bxc:     Re Sc*gx + Im Sc*gy      per spin, summed over spins by the caller
//   byc:     Re Sc*gy - Im Sc*gx      per spin, summed over spins by the caller
//   (bx, by: gx, gy without channels)
//   g_d:     aw * p_d                 per spin, summed over spins by the caller
//
// Included by the kernel sources after rkf4_step.h and a lane header.

#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstdint>

#include "sarvik/spin_batch.h"
#include "spin_kernels.h"

namespace {

constexpr int kBlockVectors = sarvik::detail::kSweepBlockVectors;

// The variants of the field model, as bits of the kernels' kField: the
// sweeps pick theirs once per call and name no input of the map.
constexpr int kFieldScale = 1;     // the per-spin B1 scale
constexpr int kFieldTransmit = 2;  // the channels through the spins' sensitivities

// Room for a block's sensitivities: 32 kB, so that they stay in L1 beside
// the block's state. A block with C channels has at most
// kTransmitDoubles / (2 C) spins (transmitBlockVectors).
constexpr int kTransmitDoubles = 4096;
static_assert(sarvik::detail::kSegmentedBlockSpins * 2 * sarvik::kMaxTransmitChannels <= kTransmitDoubles,
              "a reverse block's sensitivities fit the room");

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

// The most vectors of a block with `channels` transmit channels.
template <class V, int kField>
constexpr int transmitBlockVectors(int channels) {
    if ((kField & kFieldTransmit) == 0) {
        return kBlockVectors;
    }
    const int fit = kTransmitDoubles / (V::kLanes * 2 * channels);
    return fit < kBlockVectors ? fit : kBlockVectors;
}

// The spins' own inputs to their fields, for a block of vectors. A vector's
// sensitivities lie together: transmit[(v * C + c) * 2] is the real part of
// channel c, the next the imaginary part.
template <class V, int kField>
struct FieldInputs {
    static constexpr bool kTransmit = (kField & kFieldTransmit) != 0;
    V w[kBlockVectors];
    V scale[kBlockVectors];
    V position[3][kBlockVectors];
    int channels;
    V transmit[kTransmit ? kTransmitDoubles / V::kLanes : 1];
};

// The pulse's values at one sample: the gradient's, each broadcast to every
// lane; the channels' samples where they lie (read as they are used), and
// without channels bx and by broadcast.
template <class V>
struct PulseSample {
    V bx;
    V by;
    V g[3];
    const double* x;
    const double* y;
    std::ptrdiff_t channelStride;
};

// The values of the pulse a sample's sums over spins go to: bx of each
// channel, by of each channel, then one per gradient axis.
inline int pulseQuantities(int channels, int dims) { return 2 * channels + dims; }

inline bool fieldScalePresent(const sarvik::SpinSet& spins) {
    return spins[sarvik::SpinInput::B1Scale].data != nullptr;
}
inline bool fieldTransmitPresent(const sarvik::SpinSet& spins) {
    return spins[sarvik::SpinInput::Transmit].data != nullptr;
}
// The call's variant of the field model (kField).
inline int fieldVariantOf(const sarvik::SpinSet& spins) {
    return (fieldScalePresent(spins) ? kFieldScale : 0) | (fieldTransmitPresent(spins) ? kFieldTransmit : 0);
}

template <class V, int kField, int kDims>
SARVIK_ALWAYS_INLINE void loadFieldInputs(FieldInputs<V, kField>& in, int v, const sarvik::SpinSet& spins,
                                          const sarvik::SpinPulse& pulse, std::int64_t spin, std::int64_t end) {
    in.w[v] = gather<V>(spins[sarvik::SpinInput::Offset], 0, spin, end, Load::Plain);
    if ((kField & kFieldScale) != 0) {
        in.scale[v] = gather<V>(spins[sarvik::SpinInput::B1Scale], 0, spin, end, Load::Plain);
    }
    for (int d = 0; d < kDims; ++d) {
        in.position[d][v] = gather<V>(spins[sarvik::SpinInput::Position], d, spin, end, Load::Plain);
    }
    in.channels = pulse.channels;
    if (FieldInputs<V, kField>::kTransmit) {
        const sarvik::DoubleTable& s = spins[sarvik::SpinInput::Transmit];
        V* at = in.transmit + v * 2 * pulse.channels;
        for (int c = 0; c < pulse.channels; ++c) {
            at[2 * c] = gather<V>(s, c, spin, end, Load::Plain);
            at[2 * c + 1] = gather<V>(s, c, spin, end, Load::Imaginary);
        }
    }
}

template <class V, int kDims>
SARVIK_ALWAYS_INLINE PulseSample<V> pulseSampleAt(const sarvik::SpinPulse& pulse, std::int64_t i) {
    const double* x = pulse.bx + i * pulse.sampleStride;
    const double* y = pulse.by + i * pulse.sampleStride;
    PulseSample<V> s{V::splat(x[0]),
                     V::splat(y[0]),
                     {V::splat(0.0), V::splat(0.0), V::splat(0.0)},
                     x,
                     y,
                     pulse.channelStride};
    for (int d = 0; d < kDims; ++d) {
        s.g[d] = V::splat(tableAt(pulse.gradient, i, d));
    }
    return s;
}

// Vector v's transverse field before the scale: its channels through its
// sensitivities, or the pulse's field.
template <class V, int kField>
SARVIK_ALWAYS_INLINE void channelField(const FieldInputs<V, kField>& in, int v, const PulseSample<V>& s, V& fx,
                                       V& fy) {
    if (!FieldInputs<V, kField>::kTransmit) {
        fx = s.bx;
        fy = s.by;
        return;
    }
    const V* at = in.transmit + v * 2 * in.channels;
    fx = at[0] * s.bx - at[1] * s.by;
    fy = at[1] * s.bx + at[0] * s.by;
    for (int c = 1; c < in.channels; ++c) {
        const V x = V::splat(s.x[c * s.channelStride]);
        const V y = V::splat(s.y[c * s.channelStride]);
        fx = fx + (at[2 * c] * x - at[2 * c + 1] * y);
        fy = fy + (at[2 * c + 1] * x + at[2 * c] * y);
    }
}

// The field vector v sees at sample s, with its relaxation rates and the step.
template <class V, int kField, int kDims>
SARVIK_ALWAYS_INLINE StepField<V> fieldOf(const FieldInputs<V, kField>& in, int v, const PulseSample<V>& s, V r1,
                                          V r2, V dt) {
    StepField<V> f{s.bx, s.by, in.w[v], r1, r2, dt};
    channelField(in, v, s, f.bx, f.by);
    if ((kField & kFieldScale) != 0) {
        f.bx = f.bx * in.scale[v];
        f.by = f.by * in.scale[v];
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
// sample first, from +0; the sensitivities' laid out as FieldInputs holds
// them, and only with `transmitWanted`.
template <class V, int kField>
struct FieldInputSums {
    V w[kBlockVectors];
    V scale[kBlockVectors];
    V position[3][kBlockVectors];
    bool transmitWanted;
    V transmit[FieldInputs<V, kField>::kTransmit ? kTransmitDoubles / V::kLanes : 1];
};

template <class V, int kField, int kDims>
SARVIK_ALWAYS_INLINE void clearFieldInputSums(FieldInputSums<V, kField>& sums, int vectors, int channels,
                                              bool transmitWanted) {
    const V zero = V::splat(0.0);
    for (int v = 0; v < vectors; ++v) {
        sums.w[v] = zero;
        sums.scale[v] = zero;
        for (int d = 0; d < kDims; ++d) {
            sums.position[d][v] = zero;
        }
    }
    sums.transmitWanted = FieldInputs<V, kField>::kTransmit && transmitWanted;
    if (FieldInputs<V, kField>::kTransmit) {
        for (int j = 0; j < vectors * 2 * channels; ++j) {
            sums.transmit[j] = zero;
        }
    }
}

// The transpose at sample s for vector v: adds the spins' own terms to
// `sums` and, with kPulseTerms, stores the terms of the pulse's values,
// pulseQuantities rows of `rowStride` doubles at `values` (vector v's lanes
// at v * kLanes), for the caller's sums over spins.
template <class V, int kField, int kDims, bool kPulseTerms>
SARVIK_ALWAYS_INLINE void fieldTranspose(const FieldInputs<V, kField>& in, int v, const PulseSample<V>& s,
                                         const StepField<V>& adjoint, FieldInputSums<V, kField>& sums,
                                         double* values, std::int64_t rowStride) {
    constexpr bool kScale = (kField & kFieldScale) != 0;
    constexpr bool kTransmit = FieldInputs<V, kField>::kTransmit;
    sums.w[v] = sums.w[v] + adjoint.w;
    if (kScale) {
        V fx;
        V fy;
        channelField(in, v, s, fx, fy);
        sums.scale[v] = sums.scale[v] + (adjoint.bx * fx + adjoint.by * fy);
    }
    for (int d = 0; d < kDims; ++d) {
        sums.position[d][v] = sums.position[d][v] + adjoint.w * s.g[d];
    }
    const V gx = kScale ? adjoint.bx * in.scale[v] : adjoint.bx;
    const V gy = kScale ? adjoint.by * in.scale[v] : adjoint.by;
    const int channels = in.channels;
    if (kTransmit && sums.transmitWanted) {
        V* sum = sums.transmit + v * 2 * channels;
        for (int c = 0; c < channels; ++c) {
            const V x = V::splat(s.x[c * s.channelStride]);
            const V y = V::splat(s.y[c * s.channelStride]);
            sum[2 * c] = sum[2 * c] + (x * gx + y * gy);
            sum[2 * c + 1] = sum[2 * c + 1] + (x * gy - y * gx);
        }
    }
    if (!kPulseTerms) {
        return;
    }
    if (kTransmit) {
        const V* at = in.transmit + v * 2 * channels;
        for (int c = 0; c < channels; ++c) {
            (at[2 * c] * gx + at[2 * c + 1] * gy).store(values + c * rowStride + v * V::kLanes);
            (at[2 * c] * gy - at[2 * c + 1] * gx).store(values + (channels + c) * rowStride + v * V::kLanes);
        }
    } else {
        gx.store(values + v * V::kLanes);
        gy.store(values + rowStride + v * V::kLanes);
    }
    for (int d = 0; d < kDims; ++d) {
        (adjoint.w * in.position[d][v]).store(values + (2 * channels + d) * rowStride + v * V::kLanes);
    }
}

// The spins' own field gradients of a block, each handed to
// put(lanes, input, column): a complex input's column 2c is channel c's
// real part, 2c + 1 its imaginary part.
template <class V, int kField, int kDims, class Put>
void putFieldInputGradients(const FieldInputSums<V, kField>& sums, int vectors, int channels, const Put& put) {
    put(sums.w, sarvik::SpinInput::Offset, 0);
    if ((kField & kFieldScale) != 0) {
        put(sums.scale, sarvik::SpinInput::B1Scale, 0);
    }
    for (int d = 0; d < kDims; ++d) {
        put(sums.position[d], sarvik::SpinInput::Position, d);
    }
    if (sums.transmitWanted) {
        for (int j = 0; j < 2 * channels; ++j) {
            V lanes[kBlockVectors];
            for (int v = 0; v < vectors; ++v) {
                lanes[v] = sums.transmit[v * 2 * channels + j];
            }
            put(lanes, sarvik::SpinInput::Transmit, j);
        }
    }
}

}  // namespace

#endif
