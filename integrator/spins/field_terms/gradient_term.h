#ifndef SARVIK_SPINS_FIELD_TERMS_GRADIENT_TERM_H
#define SARVIK_SPINS_FIELD_TERMS_GRADIENT_TERM_H

// The gradient g at the spin's position p, over the kDims coordinates that
// exist (its variants are the dims, 1 to 3): it adds to the field's offset
// the sum ((g1*p1 + g2*p2) + g3*p3), left to right:
//   w' = w + ((g1*p1 + g2*p2) + g3*p3).
// Its transpose takes the cotangent aw of w' to
//   p_d:     aw * g_d                 per spin
//   g_d:     aw * p_d                 per spin, summed over spins by the caller
//   w:       aw.

#include "../../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstdint>

#include "sarvik/spin_batch.h"
#include "term_basics.h"

namespace {

struct GradientTerm {
    static constexpr int kBit = 0;  // the dims pick its variants
    static constexpr bool kUsesTime = false;
    template <int kField, int kDims>
    static constexpr bool on() {
        return kDims > 0;
    }
    // Whether the variant holds the term's values and sums.
    template <int kField, int kDims>
    static constexpr bool stores() {
        return on<kField, kDims>();
    }

    template <class V>
    struct Values {
        V position[3][kBlockVectors];
    };
    template <class V>
    struct Sums {
        V position[3][kBlockVectors];
    };

    template <class V, int kField, int kDims, class In>
    static SARVIK_ALWAYS_INLINE void load(In& in, int v, const sarvik::SpinSet& spins, const sarvik::SpinPulse&,
                                          std::int64_t spin, std::int64_t end) {
        for (int d = 0; d < kDims; ++d) {
            in.position[d][v] = gather<V>(spins[sarvik::SpinInput::Position], d, spin, end, Load::Plain);
        }
    }

    template <class V, int kField, int kDims, class In>
    static SARVIK_ALWAYS_INLINE void apply(const In& in, int v, const PulseSample<V>& s, StepField<V>& f) {
        V sum = s.g[0] * in.position[0][v];
        if (kDims > 1) {
            sum = sum + s.g[1] * in.position[1][v];
        }
        if (kDims > 2) {
            sum = sum + s.g[2] * in.position[2][v];
        }
        f.w = f.w + sum;
    }

    template <class V, int kField, int kDims, bool kPulseTerms, class In, class S>
    static SARVIK_ALWAYS_INLINE void transpose(const In& in, int v, const PulseSample<V>& s, const StepField<V>&,
                                               StepField<V>& a, S& sums, const PulseTerms& out) {
        for (int d = 0; d < kDims; ++d) {
            sums.position[d][v] = sums.position[d][v] + a.w * s.g[d];
        }
        if (kPulseTerms) {
            for (int d = 0; d < kDims; ++d) {
                (a.w * in.position[d][v]).store(out.values + (2 * out.channels + d) * out.rowStride + v * V::kLanes);
            }
        }
    }

    template <class V, int kField, int kDims, class S>
    static SARVIK_ALWAYS_INLINE void clear(S& sums, int vectors, int, unsigned) {
        for (int v = 0; v < vectors; ++v) {
            for (int d = 0; d < kDims; ++d) {
                sums.position[d][v] = V::splat(0.0);
            }
        }
    }

    template <class V, int kField, int kDims, class In, class S, class Put>
    static void put(const In&, const S& sums, int, const sarvik::SpinPulse&, V*, const Put& put) {
        for (int d = 0; d < kDims; ++d) {
            put(sums.position[d], sarvik::SpinInput::Position, d);
        }
    }
};

}  // namespace

#endif
