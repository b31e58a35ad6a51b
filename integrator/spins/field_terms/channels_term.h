#ifndef SARVIK_SPINS_FIELD_TERMS_CHANNELS_TERM_H
#define SARVIK_SPINS_FIELD_TERMS_CHANNELS_TERM_H

// The transmit channels: with the spins' sensitivities S given, the
// channels' samples form the spin's transverse field, channel by channel in
// this order and grouping (sarvik/spin_batch.h):
//   fx = Re S0*bx0 - Im S0*by0,  fy = Im S0*bx0 + Re S0*by0,
//   fx = fx + (Re Sc*bxc - Im Sc*byc),  fy = fy + (Im Sc*bxc + Re Sc*byc);
// without them (one channel) fx = bx, fy = by. Its transpose takes the
// cotangent (gx, gy) of (fx, fy) to
//   Re Sc:   bxc*gx + byc*gy          per spin
//   Im Sc:   bxc*gy - byc*gx          per spin
//   bxc:     Re Sc*gx + Im Sc*gy      per spin, summed over spins by the caller
//   byc:     Re Sc*gy - Im Sc*gx      per spin, summed over spins by the caller
//   (bx, by: gx, gy without sensitivities).
// The term runs in every variant: its bit says whether the sensitivities
// are given.

#include "../../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstdint>
#include <type_traits>

#include "sarvik/spin_batch.h"
#include "sarvik/spin_gradients.h"
#include "term_basics.h"

namespace {

// Room for a block's sensitivities: 32 kB, so that they stay in L1 beside
// the block's state. A block with C channels has at most
// kTransmitDoubles / (2 C) spins (ChannelsTerm::blockVectors).
constexpr int kTransmitDoubles = 4096;
static_assert(sarvik::detail::kSegmentedBlockSpins * 2 * sarvik::kMaxTransmitChannels <= kTransmitDoubles,
              "a reverse block's sensitivities fit the room");

struct ChannelsTerm {
    static constexpr int kBit = 2;
    static constexpr bool kUsesTime = false;
    template <int kField, int kDims>
    static constexpr bool on() {
        return true;
    }
    // Whether the variant holds the term's values and sums.
    template <int kField, int kDims>
    static constexpr bool stores() {
        return sensitivities<kField>();
    }
    template <int kField>
    static constexpr bool sensitivities() {
        return (kField & kBit) != 0;
    }
    static bool given(const sarvik::SpinSet& spins) { return spins[sarvik::SpinInput::Transmit].data != nullptr; }

    // A vector's sensitivities lie together: transmit[(v * C + c) * 2] is
    // the real part of channel c, the next the imaginary part.
    template <class V>
    struct Values {
        V transmit[kTransmitDoubles / V::kLanes];
    };
    template <class V>
    struct Sums {
        bool transmitWanted;
        V transmit[kTransmitDoubles / V::kLanes];
    };
    // The most vectors of a block with `channels` channels.
    template <class V, int kField>
    static constexpr int blockVectors(int channels) {
        if (!sensitivities<kField>()) {
            return kBlockVectors;
        }
        const int fit = kTransmitDoubles / (V::kLanes * 2 * channels);
        return fit < kBlockVectors ? fit : kBlockVectors;
    }

    template <class V, int kField, int kDims, class In>
    static SARVIK_ALWAYS_INLINE void load(In& in, int v, const sarvik::SpinSet& spins, const sarvik::SpinPulse& pulse,
                                          std::int64_t spin, std::int64_t end) {
        if constexpr (sensitivities<kField>()) {
            const sarvik::DoubleTable& s = spins[sarvik::SpinInput::Transmit];
            V* at = in.transmit + v * 2 * pulse.channels;
            for (int c = 0; c < pulse.channels; ++c) {
                at[2 * c] = gather<V>(s, c, spin, end, Load::Plain);
                at[2 * c + 1] = gather<V>(s, c, spin, end, Load::Imaginary);
            }
        }
    }

    template <class V, int kField, int kDims, class In>
    static SARVIK_ALWAYS_INLINE void apply(const In& in, int v, const PulseSample<V>& s, StepField<V>& f) {
        if constexpr (sensitivities<kField>()) {
            const V* at = in.transmit + v * 2 * in.channels;
            f.bx = at[0] * s.bx - at[1] * s.by;
            f.by = at[1] * s.bx + at[0] * s.by;
            for (int c = 1; c < in.channels; ++c) {
                const V x = V::splat(s.x[c * s.channelStride]);
                const V y = V::splat(s.y[c * s.channelStride]);
                f.bx = f.bx + (at[2 * c] * x - at[2 * c + 1] * y);
                f.by = f.by + (at[2 * c + 1] * x + at[2 * c] * y);
            }
        } else {
            f.bx = s.bx;
            f.by = s.by;
        }
    }

    template <class V, int kField, int kDims, bool kPulseTerms, class In, class S>
    static SARVIK_ALWAYS_INLINE void transpose(const In& in, int v, const PulseSample<V>& s, const StepField<V>&,
                                               StepField<V>& a, S& sums, const PulseTerms& out) {
        const V gx = a.bx;
        const V gy = a.by;
        if constexpr (sensitivities<kField>()) {
            const int channels = in.channels;
            if (sums.transmitWanted) {
                V* sum = sums.transmit + v * 2 * channels;
                for (int c = 0; c < channels; ++c) {
                    const V x = V::splat(s.x[c * s.channelStride]);
                    const V y = V::splat(s.y[c * s.channelStride]);
                    sum[2 * c] = sum[2 * c] + (x * gx + y * gy);
                    sum[2 * c + 1] = sum[2 * c + 1] + (x * gy - y * gx);
                }
            }
            if (kPulseTerms) {
                const V* at = in.transmit + v * 2 * channels;
                for (int c = 0; c < channels; ++c) {
                    (at[2 * c] * gx + at[2 * c + 1] * gy).store(out.values + c * out.rowStride + v * V::kLanes);
                    (at[2 * c] * gy - at[2 * c + 1] * gx)
                        .store(out.values + (channels + c) * out.rowStride + v * V::kLanes);
                }
            }
        } else if (kPulseTerms) {
            gx.store(out.values + v * V::kLanes);
            gy.store(out.values + out.rowStride + v * V::kLanes);
        }
    }

    template <class V, int kField, int kDims, class S>
    static SARVIK_ALWAYS_INLINE void clear(S& sums, int vectors, int channels, unsigned wanted) {
        if constexpr (sensitivities<kField>()) {
            sums.transmitWanted = (wanted & sarvik::gradientBit(sarvik::SpinInput::Transmit)) != 0;
            const V zero = V::splat(0.0);
            for (int j = 0; j < vectors * 2 * channels; ++j) {
                sums.transmit[j] = zero;
            }
        }
    }

    // A complex input's column 2c is channel c's real part, 2c + 1 its
    // imaginary part.
    template <class V, int kField, int kDims, class In, class S, class Put>
    static void put(const In&, const S& sums, int vectors, const sarvik::SpinPulse& pulse, V*, const Put& put) {
        if constexpr (sensitivities<kField>()) {
            if (sums.transmitWanted) {
                const int channels = pulse.channels;
                for (int j = 0; j < 2 * channels; ++j) {
                    V lanes[kBlockVectors];
                    for (int v = 0; v < vectors; ++v) {
                        lanes[v] = sums.transmit[v * 2 * channels + j];
                    }
                    put(lanes, sarvik::SpinInput::Transmit, j);
                }
            }
        }
    }
};

}  // namespace

#endif
