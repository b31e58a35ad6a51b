#ifndef SARVIK_BATCH_PASSES_H
#define SARVIK_BATCH_PASSES_H

// The batch passes at a given level, as the public entries and the kept
// forward pass (spin_forward.cpp) run them.

#include <cstdint>

#include "sarvik/reverse_run.h"
#include "sarvik/simd_level.h"
#include "sarvik/spin_batch.h"
#include "sarvik/spin_gradients.h"
#include "sarvik/spin_run_options.h"
#include "spins/spin_kernels.h"

namespace sarvik {
namespace detail {

// The forward pass (integrate_spins.cpp); with `kept`, the level's kernel
// that also keeps the checkpoints. False when cancelled.
bool runForwardPass(SimdLevel level, const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output,
                    const SpinRunOptions& options, const KeptCheckpoints* kept);

// The steps of the reverse pass's segments at a level, whole samples (integrate_spins_vjp.cpp).
std::int64_t reverseSegment(const SpinPulse& pulse, SimdLevel level);

// The reverse pass; with `forward`, from a forward pass's checkpoints
// (segments of reverseSegment(pulse, level) steps), writing no vector.
SpinVjpRun runReversePass(SimdLevel level, const SpinPulse& pulse, const SpinSet& spins, const DoubleTable& cotangent,
                          const SpinOutput& output, const SpinGradients& gradients, const SpinRunOptions& options,
                          const KeptCheckpoints* forward);

}  // namespace detail
}  // namespace sarvik

#endif
