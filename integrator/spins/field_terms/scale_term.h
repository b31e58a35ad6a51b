#ifndef SARVIK_SPINS_FIELD_TERMS_SCALE_TERM_H
#define SARVIK_SPINS_FIELD_TERMS_SCALE_TERM_H

// The per-spin B1 scale s: bx' = s * fx, by' = s * fy, (fx, fy) the field
// the channels formed. Its transpose takes the cotangent (ax, ay) of
// (bx', by') to
//   scale:   ax*fx + ay*fy            per spin
//   (fx, fy): (ax*s, ay*s).

#include "../../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstdint>
#include <type_traits>

#include "sarvik/spin_batch.h"
#include "term_basics.h"

namespace {

struct ScaleTerm {
    static constexpr int kBit = 1;
    static constexpr bool kUsesTime = false;
    template <int kField, int kDims>
    static constexpr bool on() {
        return (kField & kBit) != 0;
    }
    // Whether the variant holds the term's values and sums.
    template <int kField, int kDims>
    static constexpr bool stores() {
        return on<kField, kDims>();
    }
    static bool given(const sarvik::SpinSet& spins) { return spins[sarvik::SpinInput::B1Scale].data != nullptr; }

    template <class V>
    struct Values {
        V scale[kBlockVectors];
    };
    template <class V>
    struct Sums {
        V scale[kBlockVectors];
    };

    template <class V, int kField, int kDims, class In>
    static SARVIK_ALWAYS_INLINE void load(In& in, int v, const sarvik::SpinSet& spins, const sarvik::SpinPulse&,
                                          std::int64_t spin, std::int64_t end) {
        in.scale[v] = gather<V>(spins[sarvik::SpinInput::B1Scale], 0, spin, end, Load::Plain);
    }

    template <class V, int kField, int kDims, class In>
    static SARVIK_ALWAYS_INLINE void apply(const In& in, int v, const PulseSample<V>&, StepField<V>& f) {
        f.bx = f.bx * in.scale[v];
        f.by = f.by * in.scale[v];
    }

    template <class V, int kField, int kDims, bool kPulseTerms, class In, class S>
    static SARVIK_ALWAYS_INLINE void transpose(const In& in, int v, const PulseSample<V>&,
                                               const StepField<V>& before, StepField<V>& a, S& sums,
                                               const PulseTerms&) {
        sums.scale[v] = sums.scale[v] + (a.bx * before.bx + a.by * before.by);
        a.bx = a.bx * in.scale[v];
        a.by = a.by * in.scale[v];
    }

    template <class V, int kField, int kDims, class S>
    static SARVIK_ALWAYS_INLINE void clear(S& sums, int vectors, int, unsigned) {
        for (int v = 0; v < vectors; ++v) {
            sums.scale[v] = V::splat(0.0);
        }
    }

    template <class V, int kField, int kDims, class In, class S, class Put>
    static void put(const In&, const S& sums, int, const sarvik::SpinPulse&, V*, const Put& put) {
        put(sums.scale, sarvik::SpinInput::B1Scale, 0);
    }
};

}  // namespace

#endif
