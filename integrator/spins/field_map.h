#ifndef SARVIK_SPINS_FIELD_MAP_H
#define SARVIK_SPINS_FIELD_MAP_H

// The field map: how a spin's field at one sample is formed from the pulse's
// sample and the spin's own inputs, and its transpose, side by side. The
// forward kernel, the reverse kernel's recomputation and its reverse step
// all go through here.
//
// The map is a list of terms (FieldTerms below, each in field_terms/). The
// field starts as the pulse's sample and the spin's offset,
//   (bx, by, w) = (pulse bx, pulse by, offset),
// and each term in the list's order takes it to the next; the transposes
// run in the opposite order, each taking the cotangent (ax, ay, aw) of its
// output to that of its input while it adds its own gradients, and the
// cotangent left over is the offset's (aw, per spin) and, where no term took
// them, the pulse's samples'.
//
// A term is one type: its bit of the kernels' kField (a variant holds it or
// not; 0 for a term whose variants are the gradient's dims), whether the
// call gives it (`given`), its values per vector of a block (`Values`) and
// its gradient sums (`Sums`), and four functions: `load` a block's values,
// `apply` it to the field at a sample (the sample's time at hand when it
// asks, kUsesTime), `transpose` it, and `put` its gradients; `clear` starts
// its sums. The kernel variants, forward and reverse, come from the list:
// adding a term is one entry below and its type.
//
// Included by the kernel sources after rkf4_step.h and a lane header.

#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "field_terms/channels_term.h"
#include "field_terms/drift_term.h"
#include "field_terms/gradient_term.h"
#include "field_terms/scale_term.h"
#include "field_terms/term_basics.h"
#include "sarvik/spin_batch.h"
#include "sarvik/spin_inputs.h"
#include "spin_kernels.h"

namespace {

template <class... Terms>
struct FieldTermList {};

// The terms in the order they apply: the channels form the transverse
// field, the B1 scale multiplies it, the drift rate and then the gradient
// add to the offset.
using FieldTerms = FieldTermList<ChannelsTerm, ScaleTerm, DriftTerm, GradientTerm>;

template <class Term, class V, int kField, int kDims>
using TermValues =
    typename std::conditional<Term::template stores<kField, kDims>(), typename Term::template Values<V>,
                              NoValues<Term>>::type;
template <class Term, class V, int kField, int kDims>
using TermSums = typename std::conditional<Term::template stores<kField, kDims>(), typename Term::template Sums<V>,
                                           NoValues<Term>>::type;

template <class V, int kField, int kDims, class List>
struct FieldInputsOf;
template <class V, int kField, int kDims, class... Terms>
struct FieldInputsOf<V, kField, kDims, FieldTermList<Terms...>> : TermValues<Terms, V, kField, kDims>... {
    V w[kBlockVectors];
    int channels;
};
template <class V, int kField, int kDims, class List>
struct FieldInputSumsOf;
template <class V, int kField, int kDims, class... Terms>
struct FieldInputSumsOf<V, kField, kDims, FieldTermList<Terms...>> : TermSums<Terms, V, kField, kDims>... {
    V w[kBlockVectors];
};

// The spins' own inputs to their fields, for a block of vectors.
template <class V, int kField, int kDims>
using FieldInputs = FieldInputsOf<V, kField, kDims, FieldTerms>;

// Each spin's sums over samples of its own field inputs' cotangents, last
// sample first, from +0.
template <class V, int kField, int kDims>
using FieldInputSums = FieldInputSumsOf<V, kField, kDims, FieldTerms>;

// The most vectors of a block with `channels` transmit channels.
template <class V, int kField>
constexpr int transmitBlockVectors(int channels) {
    return ChannelsTerm::blockVectors<V, kField>(channels);
}

// The values of the pulse a sample's sums over spins go to: bx of each
// channel, by of each channel, then one per gradient axis (the table's
// order, sampleQuantities).
inline int pulseQuantities(int channels, int dims) { return sarvik::sampleQuantities(dims, channels); }

template <class List>
struct TermCount;
template <class... Terms>
struct TermCount<FieldTermList<Terms...>> {
    static constexpr int value = sizeof...(Terms);
};
template <int I, class List>
struct TermAtOf;
template <int I, class... Terms>
struct TermAtOf<I, FieldTermList<Terms...>> {
    using type = typename std::tuple_element<static_cast<std::size_t>(I), std::tuple<Terms...>>::type;
};
constexpr int kFieldTermCount = TermCount<FieldTerms>::value;
// The list's term I.
template <int I>
using TermAt = typename TermAtOf<I, FieldTerms>::type;

// Whether a term of the variant asks for the sample's time.
template <int kField, int kDims, int I = 0>
constexpr bool usesTime() {
    if constexpr (I == kFieldTermCount) {
        return false;
    } else {
        return (TermAt<I>::kUsesTime && TermAt<I>::template on<kField, kDims>()) || usesTime<kField, kDims, I + 1>();
    }
}

template <class V, int kField, int kDims, int I = 0>
SARVIK_ALWAYS_INLINE void loadTerms(FieldInputs<V, kField, kDims>& in, int v, const sarvik::SpinSet& spins,
                                    const sarvik::SpinPulse& pulse, std::int64_t spin, std::int64_t end) {
    if constexpr (I < kFieldTermCount) {
        if constexpr (TermAt<I>::template on<kField, kDims>()) {
            TermAt<I>::template load<V, kField, kDims>(in, v, spins, pulse, spin, end);
        }
        loadTerms<V, kField, kDims, I + 1>(in, v, spins, pulse, spin, end);
    }
}

template <class V, int kField, int kDims>
SARVIK_ALWAYS_INLINE void loadFieldInputs(FieldInputs<V, kField, kDims>& in, int v, const sarvik::SpinSet& spins,
                                          const sarvik::SpinPulse& pulse, std::int64_t spin, std::int64_t end) {
    in.w[v] = gather<V>(spins[sarvik::SpinInput::Offset], 0, spin, end, Load::Plain);
    in.channels = pulse.channels;
    loadTerms<V, kField, kDims>(in, v, spins, pulse, spin, end);
}

template <class V, int kField, int kDims>
SARVIK_ALWAYS_INLINE PulseSample<V> pulseSampleAt(const sarvik::SpinPulse& pulse, std::int64_t i) {
    const double* x = pulse.bx + i * pulse.sampleStride;
    const double* y = pulse.by + i * pulse.sampleStride;
    PulseSample<V> s{V::splat(x[0]),
                     V::splat(y[0]),
                     {V::splat(0.0), V::splat(0.0), V::splat(0.0)},
                     x,
                     y,
                     pulse.channelStride,
                     V::splat(0.0),
                     V::splat(0.0)};
    for (int d = 0; d < kDims; ++d) {
        s.g[d] = V::splat(tableAt(pulse.gradient, i, d));
    }
    if constexpr (usesTime<kField, kDims>()) {
        const double middle = static_cast<double>(i) + 0.5;
        s.middle = V::splat(middle);
        s.time = V::splat(middle * (pulse.duration / static_cast<double>(pulse.samples)));
    }
    return s;
}

template <class V, int kField, int kDims, int I = 0>
SARVIK_ALWAYS_INLINE void applyTerms(const FieldInputs<V, kField, kDims>& in, int v, const PulseSample<V>& s,
                                     StepField<V>& f) {
    if constexpr (I < kFieldTermCount) {
        if constexpr (TermAt<I>::template on<kField, kDims>()) {
            TermAt<I>::template apply<V, kField, kDims>(in, v, s, f);
        }
        applyTerms<V, kField, kDims, I + 1>(in, v, s, f);
    }
}

// The field vector v sees at sample s, with its relaxation rates and the step.
template <class V, int kField, int kDims>
SARVIK_ALWAYS_INLINE StepField<V> fieldOf(const FieldInputs<V, kField, kDims>& in, int v, const PulseSample<V>& s,
                                          V r1, V r2, V dt) {
    StepField<V> f{s.bx, s.by, in.w[v], r1, r2, dt};
    applyTerms<V, kField, kDims>(in, v, s, f);
    return f;
}

template <class V, int kField, int kDims, int I = 0>
SARVIK_ALWAYS_INLINE void clearTerms(FieldInputSums<V, kField, kDims>& sums, int vectors, int channels,
                                     unsigned wanted) {
    if constexpr (I < kFieldTermCount) {
        if constexpr (TermAt<I>::template on<kField, kDims>()) {
            TermAt<I>::template clear<V, kField, kDims>(sums, vectors, channels, wanted);
        }
        clearTerms<V, kField, kDims, I + 1>(sums, vectors, channels, wanted);
    }
}

// Starts the sums of a block; `wanted` the gradients the call asks for.
template <class V, int kField, int kDims>
SARVIK_ALWAYS_INLINE void clearFieldInputSums(FieldInputSums<V, kField, kDims>& sums, int vectors, int channels,
                                              unsigned wanted) {
    for (int v = 0; v < vectors; ++v) {
        sums.w[v] = V::splat(0.0);
    }
    clearTerms<V, kField, kDims>(sums, vectors, channels, wanted);
}

// Term I's transpose and those after it: `f` is the field at term I's
// input; the terms after it run forward from its output (the results
// nothing reads cost nothing once inlined), their transposes first.
template <class V, int kField, int kDims, bool kPulseTerms, int I = 0>
SARVIK_ALWAYS_INLINE void transposeTerms(const FieldInputs<V, kField, kDims>& in, int v, const PulseSample<V>& s,
                                         const StepField<V>& f, StepField<V>& a,
                                         FieldInputSums<V, kField, kDims>& sums, const PulseTerms& out) {
    if constexpr (I < kFieldTermCount) {
        using Term = TermAt<I>;
        if constexpr (I + 1 < kFieldTermCount) {
            StepField<V> next = f;
            if constexpr (Term::template on<kField, kDims>()) {
                Term::template apply<V, kField, kDims>(in, v, s, next);
            }
            transposeTerms<V, kField, kDims, kPulseTerms, I + 1>(in, v, s, next, a, sums, out);
        }
        if constexpr (Term::template on<kField, kDims>()) {
            Term::template transpose<V, kField, kDims, kPulseTerms>(in, v, s, f, a, sums, out);
        }
    }
}

// The transpose at sample s for vector v of the cotangent of the step's
// field: adds the spins' own terms to `sums` and, with kPulseTerms, stores
// the terms of the pulse's values, pulseQuantities rows of `rowStride`
// doubles at `values` (vector v's lanes at v * kLanes), for the caller's
// sums over spins.
template <class V, int kField, int kDims, bool kPulseTerms>
SARVIK_ALWAYS_INLINE void fieldTranspose(const FieldInputs<V, kField, kDims>& in, int v, const PulseSample<V>& s,
                                         const StepField<V>& cotangent, FieldInputSums<V, kField, kDims>& sums,
                                         double* values, std::int64_t rowStride) {
    const StepField<V> start{s.bx, s.by, in.w[v], cotangent.r1, cotangent.r2, cotangent.dt};
    StepField<V> a = cotangent;
    transposeTerms<V, kField, kDims, kPulseTerms>(in, v, s, start, a, sums, PulseTerms{values, rowStride, in.channels});
    sums.w[v] = sums.w[v] + a.w;
}

template <class V, int kField, int kDims, class Put, int I = 0>
void putTerms(const FieldInputs<V, kField, kDims>& in, const FieldInputSums<V, kField, kDims>& sums, int vectors,
              const sarvik::SpinPulse& pulse, V* tp, const Put& put) {
    if constexpr (I < kFieldTermCount) {
        if constexpr (TermAt<I>::template on<kField, kDims>()) {
            TermAt<I>::template put<V, kField, kDims>(in, sums, vectors, pulse, tp, put);
        }
        putTerms<V, kField, kDims, Put, I + 1>(in, sums, vectors, pulse, tp, put);
    }
}

// The spins' own field gradients of a block, each handed to
// put(lanes, input, column) (a complex input's column 2c is channel c's
// real part, 2c + 1 its imaginary part). A term may add to the lanes of
// Tp's gradient, `tp`, which the caller puts after these.
template <class V, int kField, int kDims, class Put>
void putFieldInputGradients(const FieldInputs<V, kField, kDims>& in, const FieldInputSums<V, kField, kDims>& sums,
                            int vectors, const sarvik::SpinPulse& pulse, V* tp, const Put& put) {
    put(sums.w, sarvik::SpinInput::Offset, 0);
    putTerms<V, kField, kDims>(in, sums, vectors, pulse, tp, put);
}

template <int I = 0>
inline int fieldBitsOf(const sarvik::SpinSet& spins) {
    if constexpr (I == kFieldTermCount) {
        return 0;
    } else if constexpr (TermAt<I>::kBit == 0) {
        return fieldBitsOf<I + 1>(spins);
    } else {
        return (TermAt<I>::given(spins) ? TermAt<I>::kBit : 0) | fieldBitsOf<I + 1>(spins);
    }
}

template <int kField, class Run>
SARVIK_ALWAYS_INLINE bool withDims(int dims, const Run& run) {
    switch (dims) {
        case 1:
            return run(std::integral_constant<int, kField>(), std::integral_constant<int, 1>());
        case 2:
            return run(std::integral_constant<int, kField>(), std::integral_constant<int, 2>());
        case 3:
            return run(std::integral_constant<int, kField>(), std::integral_constant<int, 3>());
        default:
            return run(std::integral_constant<int, kField>(), std::integral_constant<int, 0>());
    }
}

template <int kField, int I, class Run>
SARVIK_ALWAYS_INLINE bool withBits(int bits, int dims, const Run& run) {
    if constexpr (I == kFieldTermCount) {
        return withDims<kField>(dims, run);
    } else if constexpr (TermAt<I>::kBit == 0) {
        return withBits<kField, I + 1>(bits, dims, run);
    } else {
        return (bits & TermAt<I>::kBit) != 0 ? withBits<kField | TermAt<I>::kBit, I + 1>(bits, dims, run)
                                             : withBits<kField, I + 1>(bits, dims, run);
    }
}

// Calls run(kField, kDims) (as std::integral_constants) with the call's
// variant of the field map, picked once per call: every combination of the
// terms' bits and the gradient's dims is a variant.
template <class Run>
bool withFieldVariant(const sarvik::SpinSet& spins, const sarvik::SpinPulse& pulse, const Run& run) {
    return withBits<0, 0>(fieldBitsOf(spins), pulse.gradientDims, run);
}

}  // namespace

#endif
