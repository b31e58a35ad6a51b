#ifndef SARVIK_INTEGRATE_SPINS_VJP_H
#define SARVIK_INTEGRATE_SPINS_VJP_H

#include <cstddef>
#include <cstdint>

#include "sarvik/integrate_spins.h"
#include "sarvik/reverse_run.h"
#include "sarvik/spin_gradients.h"
#include "sarvik/window_sum.h"

// The reverse pass of integrateSpins: for a cotangent W (one row
// of x, y, z per spin), the gradients of L = sum_k W_k . M_k, M_k the final
// vector of spin k, with respect to every input, through exactly the
// discrete scheme the forward pass runs.
//
// Spin k's own gradients (offset, T1, T2, B1 scale, position, start vector)
// sum its samples in a fixed order. The gradients of what spins share (the
// pulse's samples, its duration, and any input given once for every spin)
// are sums over spins in WindowSums, spins added in groups of eight from the
// first spin of the call, so they are the same bits for every lane width,
// thread count, and split of the spins into calls that each start at a
// multiple of eight. A division by a constant may be a multiplication by
// its rounded reciprocal (reference model: oracle/bloch_spins_vjp.py).

namespace sarvik {

// The memory the pass works in, per thread, besides the sums the caller
// provides: independent of the number of spins. A short pulse's steps are
// kept whole (for a block of 16 spins, the states its level's lanes keep
// per sample: 72 bytes per spin-sample, up to 8 MB); a longer one keeps a
// checkpoint every ~sqrt(N) samples and recomputes one segment at a time
// (about 1.6 MB for N = 10^6). Auto, or a level this machine cannot run:
// the level a run would use (bestSimdLevel()).
std::size_t spinsVjpWorkingBytes(const SpinPulse& pulse, SimdLevel level = SimdLevel::Auto);

// Whether a reverse pass over `spins` spins of this pulse puts exactly one
// value into each sum of the pulse's samples (at most eight spins, one
// group of the sums, and one step per sample): it then writes each
// waveform output given without sums (SpinGradientOutput) the rounded
// values straight, without any sum of them. Otherwise such outputs take
// the same values through sums of the pass's own.
bool spinsVjpWritesPulseValues(const SpinPulse& pulse, std::int64_t spins);
// The memory such a pass works in: its few spins' steps kept whole up to
// 16 MB, which for a longer pulse than a full block keeps whole may be
// more than spinsVjpWorkingBytes, but no sums of the pulse's.
std::size_t spinsVjpStraightWorkingBytes(const SpinPulse& pulse, std::int64_t spins,
                                         SimdLevel level = SimdLevel::Auto);

// Writes the final vectors to `output` (bit for bit those of
// integrateSpins; output.timeResolved must be false) and the gradients to
// `gradients`. cotangent is K x 3 (rowStride 0: one row for every spin).
// Checks nothing, like integrateSpins. Fewer than 2^31 spins. The hooks of
// `options` work as they do there; a cancelled run leaves the gradients
// incomplete. Its results are those of integrateSpinsForward followed by
// integrateSpinsReverse (sarvik/spin_forward.h), in one pass that keeps its
// checkpoints per block of spins instead of per call.
SpinVjpRun integrateSpinsVjp(const SpinPulse& pulse, const SpinSet& spins, const DoubleTable& cotangent,
                             const SpinOutput& output, const SpinGradients& gradients,
                             const SpinRunOptions& options = SpinRunOptions());

}  // namespace sarvik

#endif
