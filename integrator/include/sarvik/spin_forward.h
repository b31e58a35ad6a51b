#ifndef SARVIK_SPIN_FORWARD_H
#define SARVIK_SPIN_FORWARD_H

#include <cstddef>
#include <cstdint>

#include "sarvik/integrate_spins_vjp.h"

// The reverse pass in two steps: a forward pass that keeps what reverse
// passes need, then any number of reverse passes over it, each with its own
// cotangent and gradients. Each reverse pass gives, bit for bit, what
// integrateSpinsVjp gives for the same inputs and cotangent, and the
// forward pass's final vectors are those of integrateSpins.
//
// The forward pass keeps, per spin, the vector at the start of every
// segment of the pulse (one segment, the start vector, for a pulse whose
// kept states fit the reverse pass's block memory; about sqrt(N) segments
// of about sqrt(N) samples otherwise), and the final vectors: 24 bytes per
// spin and segment, spinsForwardBytes in all. A reverse pass recomputes
// each segment from its checkpoint.

namespace sarvik {

// A kept forward pass. It refers to the pulse's and the spins' arrays
// (views, as given), which must stay alive and unchanged while reverse
// passes run over it. Movable, not copyable; reverse passes only read it,
// so several may run over one at once.
class SpinForward {
public:
    SpinForward() = default;
    ~SpinForward();
    SpinForward(SpinForward&& other) noexcept;
    SpinForward& operator=(SpinForward&& other) noexcept;
    SpinForward(const SpinForward&) = delete;
    SpinForward& operator=(const SpinForward&) = delete;

    // Whether every spin's checkpoints and final vector were kept: false
    // when the run was cancelled or its memory could not be had.
    bool complete() const { return complete_; }
    // False when the memory could not be had (a cancelled run has it).
    bool allocated() const { return finals_ != nullptr; }
    // The level the pass ran at; reverse passes over it run at that level.
    SimdLevel level() const { return level_; }
    std::int64_t spinCount() const { return spins_.count; }
    // Spin k's final vector: x, y, z at [3k], [3k + 1], [3k + 2].
    const double* finalVectors() const { return finals_; }

private:
    friend SpinForward integrateSpinsForward(const SpinPulse& pulse, const SpinSet& spins,
                                             const SpinRunOptions& options);
    friend SpinVjpRun integrateSpinsReverse(const SpinForward& forward, const DoubleTable& cotangent,
                                            const SpinGradients& gradients, const SpinRunOptions& options);
    void release();

    SpinPulse pulse_;
    SpinSet spins_;
    SimdLevel level_ = SimdLevel::Portable;
    std::int64_t segment_ = 1;
    std::int64_t vectors_ = 0;  // per segment: the spins in vectors of the level's lanes
    void* checkpoints_ = nullptr;
    double* finals_ = nullptr;
    bool complete_ = false;
};

// The memory a forward pass keeps for K spins at a level (Auto, or a level
// this machine cannot run: the level a run would use).
std::size_t spinsForwardBytes(const SpinPulse& pulse, std::int64_t spins, SimdLevel level = SimdLevel::Auto);

// Runs the spins through the pulse at the level options ask for, keeping
// the checkpoints and the final vectors. Checks nothing, like
// integrateSpins; its hooks work as they do there (K * N spin-samples over
// a run that is not cancelled). A cancelled run, or one whose memory could
// not be had, gives an incomplete forward pass.
SpinForward integrateSpinsForward(const SpinPulse& pulse, const SpinSet& spins,
                                  const SpinRunOptions& options = SpinRunOptions());

// One reverse pass over a complete forward pass: the gradients of
// L = sum_k W_k . M_k for the cotangent W (K x 3, rowStride 0: one row for
// every spin) into `gradients`, those SpinGradients::wanted asks for, as
// integrateSpinsVjp writes them. Runs at the forward pass's level (the
// level of `options` is not looked at), on up to options.threads threads,
// with its hooks: 2 * K * N spin-samples over a run that is not cancelled
// (each segment recomputed, then gone through backwards). `ran` is false,
// and nothing written, over an incomplete forward pass; false also when a
// thread's working memory could not be had.
SpinVjpRun integrateSpinsReverse(const SpinForward& forward, const DoubleTable& cotangent,
                                 const SpinGradients& gradients, const SpinRunOptions& options = SpinRunOptions());

}  // namespace sarvik

#endif
