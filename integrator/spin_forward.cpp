// The kept forward pass: its memory (checkpoints in the level's lane-typed
// vectors, segment by segment, and the final vectors), the forward kernel
// that fills it, and the reverse passes over it.
#include "strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "sarvik/spin_forward.h"

#include <new>
#include <utility>

#include "batch_passes.h"
#include "thread_shares.h"

namespace sarvik {

namespace {

// Sizes of one kept pass, worked out in one place so that the byte count reported to callers and
// the memory really allocated follow the same arithmetic.
struct ForwardShape {
    std::int64_t segment;
    std::int64_t segments;
    std::int64_t vectors;
    std::size_t checkpointBytes;
    std::size_t finalBytes;
};

ForwardShape forwardShapeOf(const SpinPulse& pulse, std::int64_t spins, SimdLevel level) {
    const detail::StateSizes sizes = detail::stateSizesFor(level);
    ForwardShape f{};
    // Without samples, steps() is not called and the step count is taken as zero.
    const std::int64_t n = pulse.samples > 0 ? pulse.steps() : 0;
    const std::int64_t count = spins > 0 ? spins : 0;
    f.segment = detail::reverseSegment(pulse, level);
    // Rounds up so a short last segment gets its own checkpoints: 10 steps in segments of 4 give
    // 13 / 4 = 3. With no steps, one segment is still counted.
    f.segments = n > 0 ? (n + f.segment - 1) / f.segment : 1;
    // Also rounds up: 10 spins in 4 lanes need 3 vectors, the last only partly filled.
    f.vectors = (count + sizes.lanes - 1) / sizes.lanes;
    f.checkpointBytes = static_cast<std::size_t>(f.segments) * static_cast<std::size_t>(f.vectors) * sizes.checkpoint;
    f.finalBytes = static_cast<std::size_t>(count) * 3 * sizeof(double);
    return f;
}

}  // namespace

SpinForward::~SpinForward() { release(); }

SpinForward::SpinForward(SpinForward&& other) noexcept { *this = std::move(other); }

// Frees what this object holds before taking over the other's buffers, hence the self-assignment
// check. The source keeps its plain values but loses its pointers and its complete_ flag, so a
// reverse pass over it reports that it did not run.
SpinForward& SpinForward::operator=(SpinForward&& other) noexcept {
    if (this != &other) {
        release();
        pulse_ = other.pulse_;
        spins_ = other.spins_;
        level_ = other.level_;
        segment_ = other.segment_;
        vectors_ = other.vectors_;
        checkpoints_ = std::exchange(other.checkpoints_, nullptr);
        finals_ = std::exchange(other.finals_, nullptr);
        complete_ = std::exchange(other.complete_, false);
    }
    return *this;
}

// The checkpoints came from the aligned operator new, so they must go back through the delete with
// the same alignment. Clearing the pointers makes a second call harmless.
void SpinForward::release() {
    ::operator delete(checkpoints_, std::align_val_t{detail::kStateAlignment});
    delete[] finals_;
    checkpoints_ = nullptr;
    finals_ = nullptr;
    complete_ = false;
}

// Leaves out the spare byte and spare double that integrateSpinsForward may add.
std::size_t spinsForwardBytes(const SpinPulse& pulse, std::int64_t spins, SimdLevel level) {
    const ForwardShape f = forwardShapeOf(pulse, spins, detail::usableLevel(level));
    return f.checkpointBytes + f.finalBytes;
}

SpinForward integrateSpinsForward(const SpinPulse& pulse, const SpinSet& spins, const SpinRunOptions& options) {
    SpinForward forward;
    forward.pulse_ = pulse;
    forward.spins_ = spins;
    forward.level_ = detail::runLevel(options);
    const ForwardShape f = forwardShapeOf(pulse, spins.count, forward.level_);
    forward.segment_ = f.segment;
    forward.vectors_ = f.vectors;
    // Cleared before allocating, so a return for lack of memory doesn't leave an old cancellation
    // showing.
    if (options.cancelled != nullptr) {
        *options.cancelled = false;
    }
    // At least one byte each, so that no spins still count as memory had.
    forward.checkpoints_ = ::operator new(f.checkpointBytes > 0 ? f.checkpointBytes : 1,
                                          std::align_val_t{detail::kStateAlignment}, std::nothrow);
    forward.finals_ = new (std::nothrow) double[f.finalBytes / sizeof(double) + 1];
    // If either allocation fails, both are given up and complete_ stays false, which
    // integrateSpinsReverse checks.
    if (forward.checkpoints_ == nullptr || forward.finals_ == nullptr) {
        forward.release();
        return forward;
    }
    const detail::KeptCheckpoints kept{forward.checkpoints_, f.segment, f.vectors};
    const SpinOutput finals{forward.finals_, false, 3, 0, 1};
    forward.complete_ = detail::runForwardPass(forward.level_, pulse, spins, finals, options, &kept);
    return forward;
}

SpinVjpRun integrateSpinsReverse(const SpinForward& forward, const DoubleTable& cotangent,
                                 const SpinGradients& gradients, const SpinRunOptions& options) {
    if (!forward.complete_) {
        if (options.cancelled != nullptr) {
            *options.cancelled = false;
        }
        SpinVjpRun run;
        run.level = forward.level_;
        run.ran = false;
        return run;
    }
    // Level, segment and vector count come from the forward pass, not from these options, because
    // the checkpoints are laid out by them.
    const detail::KeptCheckpoints kept{forward.checkpoints_, forward.segment_, forward.vectors_};
    return detail::runReversePass(forward.level_, forward.pulse_, forward.spins_, cotangent, SpinOutput(), gradients,
                                  options, &kept);
}

}  // namespace sarvik
