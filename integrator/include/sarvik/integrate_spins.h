#ifndef SARVIK_INTEGRATE_SPINS_H
#define SARVIK_INTEGRATE_SPINS_H

#include "sarvik/simd_level.h"
#include "sarvik/spin_batch.h"
#include "sarvik/spin_run_options.h"

// Many independent spins through one sampled pulse. Spin k follows exactly
// the single-spin scheme of integratePulse with its own off-resonance,
// relaxation times and start vector, optionally a B1 scale (the pulse's x
// and y fields multiplied by s_k) and a position p_k under a gradient
// waveform G (z field w_k + ((G(i,1)*p_k1 + G(i,2)*p_k2) + G(i,3)*p_k3),
// over the coordinates that exist). Every lane width, thread count and CPU
// gives the same bits for every result that is not NaN.

namespace sarvik {

// Runs every spin through the pulse and writes the output. Checks nothing:
// the caller guarantees that every table has the rows and columns the
// counts of spin_batch.h imply and that the output does not overlap any input.
// Allocates nothing but the threads it starts (if starting one fails, the
// calling thread does its share). Uses at most kMaxThreads threads
// (spin_run_options.h), whatever options.threads says. Returns the level it
// ran.
SimdLevel integrateSpins(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output,
                         const SpinRunOptions& options = SpinRunOptions());

}  // namespace sarvik

#endif
