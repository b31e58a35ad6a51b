// The kept forward pass of sarvik_spins_forward and its reverse passes.
#include "spins_kept_forward.h"

#include <cstdint>
#include <cstdio>
#include <new>

#include "sarvik/window_sum.h"

namespace sarvik {
namespace {

// Returns false so that a bool caller can return it directly; the callers below return nullptr
// themselves and use it only to fill in the error. The identifier is fixed, so it suits memory
// failures only.
bool failed(SpinsCallError& error, const char* what) {
    error.identifier = kErrorTooLarge;
    std::snprintf(error.message.text, sizeof error.message.text, "%s", what);
    return false;
}

// A null part, such as the imaginary part of a real input, leaves its vector empty. The assign can
// throw std::bad_alloc, which run catches.
void copyPart(const double* from, std::int64_t elements, std::vector<double>& to) {
    if (from != nullptr) {
        to.assign(from, from + elements);
    }
}

}  // namespace

std::unique_ptr<KeptSpinsForward> KeptSpinsForward::run(const SpinCallInputs& given, std::uint64_t maxOutputElements,
                                                        SpinsCallError& error) {
    std::unique_ptr<KeptSpinsForward> kept;
    try {
        kept.reset(new KeptSpinsForward());
        // Taken from the host's arrays now, because the views of the copies get a null source
        // below and inputSizesOf reads through it.
        kept->sizes_ = inputSizesOf(given);
        SpinCallInputs& in = kept->inputs_;
        for (int i = 0; i < kSpinInputCount; ++i) {
            const ArrayView& view = given.views[i];
            // Takes over shape, strides and flags as they are; only the pointers are then turned
            // to the copies.
            in.views[i] = view;
            if (!view.given) {
                continue;
            }
            // The checks passed: a given input is a dense double array,
            // column-major, its elements one after the other.
            copyPart(view.data, view.elements, kept->copies_[i][0]);
            copyPart(view.imag, view.elements, kept->copies_[i][1]);
            // A null part stays null rather than becoming an empty vector's pointer. The pointers
            // hold because the vectors are not resized after this and the object cannot be copied.
            in.views[i].data = view.data != nullptr ? kept->copies_[i][0].data() : nullptr;
            in.views[i].imag = view.imag != nullptr ? kept->copies_[i][1].data() : nullptr;
            // The host's array may be gone by the time of a reverse pass; describe words a null
            // source as the kept forward's copy.
            in.views[i].source = nullptr;
            // A real input of 1000 elements adds 8000 bytes, a complex one 16000.
            kept->copiedBytes_ += (kept->copies_[i][0].size() + kept->copies_[i][1].size()) * sizeof(double);
        }
    } catch (const std::bad_alloc&) {
        failed(error, "Not enough memory for the copies of the inputs a kept forward pass holds.");
        return nullptr;
    }
    SpinCallInputs& in = kept->inputs_;
    in.threadsGiven = given.threadsGiven;
    in.threads = given.threads;
    in.level = given.level;
    in.substepsGiven = given.substepsGiven;
    in.substeps = given.substeps;
    in.keepForward = true;
    // The copies hold the values checked already: this only points the call at them.
    if (!assembleSpinsMexCall(in, maxOutputElements, kept->call_, error)) {
        return nullptr;
    }
    const SpinsCall& call = kept->call_;
    SpinRunOptions options;
    options.threads = call.threads;
    options.level = call.level;
    kept->forward_ = integrateSpinsForward(call.pulse, call.spins, options);
    // A pass that could not get its memory is reported by complete(), not by an exception, so the
    // size for the message is worked out here.
    if (!kept->forward_.complete()) {
        const std::size_t bytes = spinsForwardBytes(call.pulse, call.spins.count, kept->forward_.level());
        error.identifier = kErrorTooLarge;
        std::snprintf(error.message.text, sizeof error.message.text,
                      "sarvik_spins_forward could not have the %.1f MB its kept forward pass of %lld spins over %lld "
                      "steps needs (checkpoints and final vectors).",
                      static_cast<double>(bytes) / 1e6, static_cast<long long>(call.spins.count),
                      static_cast<long long>(call.pulse.steps()));
        return nullptr;
    }
    kept->keptBytes_ = spinsForwardBytes(call.pulse, call.spins.count, kept->forward_.level());
    return kept;
}

mxArray* KeptSpinsForward::createM() const {
    const std::int64_t k = call_.spins.count;
    mxArray* m = mxCreateDoubleMatrix(static_cast<mwSize>(k), 3, mxREAL);
    if (m == nullptr) {
        return nullptr;
    }
    double* out = mxGetPr(m);
    const double* finals = forward_.finalVectors();
    for (std::int64_t s = 0; s < k; ++s) {
        for (int c = 0; c < 3; ++c) {
            // From three components in a row per spin to one column per component: with k = 4,
            // component 1 of spin 2 goes from finals[7] to out[6].
            out[c * k + s] = finals[3 * s + c];
        }
    }
    return m;
}

// Works on its own call and views and leaves the kept object unchanged, so it can be repeated with
// other weights.
mxArray* KeptSpinsForward::reverse(const mxArray* w, int optionCount, const mxArray* const* options,
                                   std::uint64_t maxOutputElements, SpinsCallError& error) const {
    SpinsCall call;
    SpinCallInputs in;
    if (!readKeptReverseCall(inputs_, w, optionCount, options, maxOutputElements, call, in, error)) {
        return nullptr;
    }
    SpinGradientArrays arrays;
    // Uses the sizes saved by run, since the kept views no longer lead to the host's arrays.
    mxArray* d = createGradientStruct(call, sizes_, arrays, error);
    if (d == nullptr) {
        return nullptr;
    }
    SpinRunOptions run;
    run.threads = call.threads;
    bool ran = false;
    try {
        std::vector<WindowSum> sums;
        ran = runKeptReverseCall(in, call, forward_, arrays, run, sums);
    } catch (const std::bad_alloc&) {
        ran = false;
    }
    if (!ran) {
        failed(error, "Not enough memory for the sums of the gradients or the pass's working memory.");
        return nullptr;
    }
    return d;
}

}  // namespace sarvik
