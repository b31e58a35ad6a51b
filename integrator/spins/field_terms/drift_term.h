#ifndef SARVIK_SPINS_FIELD_TERMS_DRIFT_TERM_H
#define SARVIK_SPINS_FIELD_TERMS_DRIFT_TERM_H

// The off-resonance drift rate r (rad/s^2, per spin): during sample n the
// spin's offset is w + r * t_n, t_n the time at the middle of the sample
// from the pulse's start, t_n = (n + 1/2) * (Tp / N), held over the
// sample's substeps like the other fields. It applies after the B1 scale
// and before the gradient, so that
//   w' = (w + r * t_n) + ((g1*p1 + g2*p2) + g3*p3).
// Its transpose takes the cotangent aw of its output to
//   w:       aw
// and keeps per spin S = sum over the steps of aw * (n + 1/2), last step
// first, from which
//   r:       S * (Tp / N)              per spin
//   Tp:      (r * S) / N               per spin, added to the step's term
// (dt_n/dTp = (n + 1/2) / N; no samples: no term, r's gradient 0).

#include "../../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstdint>

#include "sarvik/spin_batch.h"
#include "term_basics.h"

namespace {

struct DriftTerm {
    static constexpr int kBit = 4;
    static constexpr bool kUsesTime = true;
    template <int kField, int kDims>
    static constexpr bool on() {
        return (kField & kBit) != 0;
    }
    template <int kField, int kDims>
    static constexpr bool stores() {
        return on<kField, kDims>();
    }
    static bool given(const sarvik::SpinSet& spins) { return spins[sarvik::SpinInput::OffsetRate].data != nullptr; }

    template <class V>
    struct Values {
        V rate[kBlockVectors];
    };
    template <class V>
    struct Sums {
        V middles[kBlockVectors];  // S
    };

    template <class V, int kField, int kDims, class In>
    static SARVIK_ALWAYS_INLINE void load(In& in, int v, const sarvik::SpinSet& spins, const sarvik::SpinPulse&,
                                          std::int64_t spin, std::int64_t end) {
        in.rate[v] = gather<V>(spins[sarvik::SpinInput::OffsetRate], 0, spin, end, Load::Plain);
    }

    template <class V, int kField, int kDims, class In>
    static SARVIK_ALWAYS_INLINE void apply(const In& in, int v, const PulseSample<V>& s, StepField<V>& f) {
        f.w = f.w + in.rate[v] * s.time;
    }

    template <class V, int kField, int kDims, bool kPulseTerms, class In, class S>
    static SARVIK_ALWAYS_INLINE void transpose(const In&, int v, const PulseSample<V>& s, const StepField<V>&,
                                               StepField<V>& a, S& sums, const PulseTerms&) {
        sums.middles[v] = sums.middles[v] + a.w * s.middle;
    }

    template <class V, int kField, int kDims, class S>
    static SARVIK_ALWAYS_INLINE void clear(S& sums, int vectors, int, unsigned) {
        for (int v = 0; v < vectors; ++v) {
            sums.middles[v] = V::splat(0.0);
        }
    }

    template <class V, int kField, int kDims, class In, class S, class Put>
    static void put(const In& in, const S& sums, int vectors, const sarvik::SpinPulse& pulse, V* tp, const Put& put) {
        V rate[kBlockVectors];
        if (pulse.samples <= 0) {
            for (int v = 0; v < vectors; ++v) {
                rate[v] = V::splat(0.0);
            }
            put(rate, sarvik::SpinInput::OffsetRate, 0);
            return;
        }
        const double n = static_cast<double>(pulse.samples);
        const V sampleTime = V::splat(pulse.duration / n);
        const V samples = V::splat(n);
        for (int v = 0; v < vectors; ++v) {
            rate[v] = sums.middles[v] * sampleTime;
            tp[v] = tp[v] + (in.rate[v] * sums.middles[v]) / samples;
        }
        put(rate, sarvik::SpinInput::OffsetRate, 0);
    }
};

}  // namespace

#endif
