#ifndef SARVIK_GATEWAY_SPINS_KEPT_FORWARD_H
#define SARVIK_GATEWAY_SPINS_KEPT_FORWARD_H

// F = sarvik_spins_forward(...): one forward pass of sarvik_spins kept, with
// copies of its inputs (the host's arrays live only as long as the call),
// for any number of reverse passes D = F.vjp(W, ...) over it, each the bits
// of [M, D] = sarvik_spins(..., 'Adjoint', W, ...).

#include <cstddef>
#include <memory>
#include <vector>

#include "mex.h"
#include "sarvik/spin_call.h"
#include "sarvik/spin_forward.h"
#include "spins_gradient_struct.h"
#include "spins_mex_arguments.h"

namespace sarvik {

class KeptSpinsForward {
public:
    // Copies the inputs of a checked forward call (`given`, views of the
    // host's arrays), assembles the call again over the copies and runs the
    // forward pass. nullptr, with the error to raise, when the memory
    // cannot be had.
    static std::unique_ptr<KeptSpinsForward> run(const SpinCallInputs& given, std::uint64_t maxOutputElements,
                                                 SpinsCallError& error);

    // The final vectors as M (K x 3); nullptr when the host could not
    // allocate it.
    mxArray* createM() const;
    // The bytes held: the kept pass's checkpoints and final vectors, and the
    // copies of the inputs.
    std::size_t bytes() const { return keptBytes_ + copiedBytes_; }

    // D = F.vjp(W, options...): nullptr, with the error to raise, for a
    // call that fails its checks or whose memory cannot be had.
    mxArray* reverse(const mxArray* w, int optionCount, const mxArray* const* options,
                     std::uint64_t maxOutputElements, SpinsCallError& error) const;

    KeptSpinsForward(const KeptSpinsForward&) = delete;
    KeptSpinsForward& operator=(const KeptSpinsForward&) = delete;

private:
    KeptSpinsForward() = default;

    std::vector<double> copies_[kSpinInputCount][2];  // each given input's real and imaginary parts
    SpinCallInputs inputs_;  // views of the copies
    InputSizes sizes_;
    SpinsCall call_;         // assembled over the copies, which forward_ reads
    SpinForward forward_;
    std::size_t keptBytes_ = 0;
    std::size_t copiedBytes_ = 0;
};

}  // namespace sarvik

#endif
