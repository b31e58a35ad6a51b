#ifndef SARVIK_SPINS_SPIN_SWEEP_VJP_H
#define SARVIK_SPINS_SPIN_SWEEP_VJP_H

// The reverse kernel over a lane type V. A block of spins goes forward
// through the pulse once, keeping for every sample of its last segment the
// vector and the states of the step's stages 4 and 5 (all the divisions of
// the step's recomputation), and a checkpoint at the start of every
// segment; then backwards, segment by segment, recomputing a segment from
// its checkpoint, through rkf4StepVjpFrom at every sample. A short pulse is
// one segment: nothing is recomputed.
//
// Each spin's own gradients are sums over samples in lanes, in the model's
// order (last sample first). What spins share goes into WindowSums: one
// sample's values of the block are stored, added in groups of eight spins,
// and each group's double is deposited into the thread's sums (sample_deposit.h), which
// job.addSampleSums adds to the call's (after every segment of a long
// pulse). The field map (field_map.h) forms each step's field and takes its
// cotangent back to the spins' and the pulse's inputs. The step loops allocate
// nothing and call nothing; the thread's watch is looked at after every
// segment, forward and in reverse, so a cancel lands within a segment's time
// on any pulse.
//
// Included by the kernel sources after rkf4_step_vjp.h and a lane header.

#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstddef>
#include <cstdint>

#include "sarvik/spin_batch.h"
#include "sarvik/spin_gradients.h"
#include "sarvik/window_sum.h"
#include "spin_kernels.h"
#include "field_map.h"
#include "spin_sweep.h"
#include "sample_deposit.h"

namespace {

using sarvik::SpinGradientOutput;
using sarvik::WindowSum;
using sarvik::detail::ReverseJob;
using sarvik::detail::ReverseScratch;

// What a vector keeps per sample of a segment: the vector the step starts
// from and the states of its stages 4 and 5 (all the divisions of the
// step's recomputation). A checkpoint is a Vector3<V>. Both are sized by the
// lane type, so that a wider lane (a value with its tangent) keeps more.
template <class V>
struct KeptSample {
    Vector3<V> m;
    LateStages<V> late;
};

template <class V>
constexpr sarvik::detail::StateSizes stateSizesOf() {
    return {V::kLanes, sizeof(KeptSample<V>), sizeof(Vector3<V>)};
}

// Copies lane by lane: a copy of the whole record could become a call.
template <class V>
SARVIK_ALWAYS_INLINE void copyVector(Vector3<V>& to, const Vector3<V>& from) {
    to.x = from.x;
    to.y = from.y;
    to.z = from.z;
}

// Spin gradients of one quantity for the block: written per spin, or added
// to the thread's sum when the input was given once for every spin.
// A complex input's imaginary parts go to out.imag.
template <class V>
void putSpinValues(const V* lanes, int vectors, double* buffer, std::int64_t first, std::int64_t count,
                   const SpinGradientOutput& out, int column, bool imaginary, WindowSum& threadSum) {
    for (int v = 0; v < vectors; ++v) {
        lanes[v].store(buffer + v * V::kLanes);
    }
    if (out.sums != nullptr) {
        depositGroups(threadSum, buffer, count);
        return;
    }
    double* data = imaginary ? out.imag : out.data;
    for (std::int64_t k = 0; k < count; ++k) {
        data[(first + k) * out.rowStride + column * out.colStride] = buffer[k];
    }
}

// The checkpoint schedule of a pulse of n steps (its samples, or with m
// substeps m steps each): segments of `segment` steps from 0, whole
// samples, the last one [lastStart, n). The forward sweep keeps the vector
// at the start of every segment but the last, and the states of every step
// of the last; the reverse sweep recomputes each other segment from its
// checkpoint before it goes through it.
struct Schedule {
    std::int64_t n;
    std::int64_t segment;
    std::int64_t lastStart;
    std::int64_t substeps;
    std::int64_t stop(std::int64_t start) const { return start + segment < n ? start + segment : n; }
    // The pulse's sample of a step.
    std::int64_t sampleOf(std::int64_t step) const { return substeps == 1 ? step : step / substeps; }
};

SARVIK_ALWAYS_INLINE Schedule scheduleOf(const ReverseJob& job) {
    const std::int64_t n = job.pulse->samples > 0 ? job.pulse->steps() : 0;
    return {n, job.segment, n > 0 ? (n - 1) / job.segment * job.segment : 0, job.pulse->substeps};
}

// Where a block's kept states lie: per step of a segment and vector a
// KeptSample in the thread's scratch, the segment's last step first (of
// `slots`), so that the reverse sweep reads them at rising addresses, the
// stream the hardware prefetcher follows best (3-6% off the value and every
// gradient); per segment and vector a checkpoint, `checkpointStride`
// vectors after the previous segment's (the thread's scratch, or a forward
// pass's KeptCheckpoints).
template <class V>
struct KeptStates {
    KeptSample<V>* states;
    Vector3<V>* checkpoints;
    std::int64_t vectors;
    std::int64_t checkpointStride;
    std::int64_t slots;

    KeptSample<V>* sample(std::int64_t j) const { return states + (slots - 1 - j) * vectors; }
    Vector3<V>* checkpoint(const Schedule& s, std::int64_t start) const {
        return checkpoints + start / s.segment * checkpointStride;
    }
};

template <class V>
SARVIK_ALWAYS_INLINE KeptStates<V> keptStatesOf(const ReverseJob& job, const ReverseScratch& scratch,
                                                std::int64_t first, int vectors) {
    KeptSample<V>* states = static_cast<KeptSample<V>*>(scratch.states);
    if (job.forward != nullptr) {
        return {states, static_cast<Vector3<V>*>(job.forward->data) + first / V::kLanes, vectors,
                job.forward->vectors, job.segment};
    }
    return {states, static_cast<Vector3<V>*>(scratch.checkpoints), vectors, vectors, job.segment};
}

// One forward step of every vector of the block with sample i's field. With `keep`,
// the states the reverse step needs are kept there; with `checkpoint`,
// the vectors the step starts from.
template <class V, int kField, int kDims>
SARVIK_ALWAYS_INLINE void forwardSample(SpinBlock<V, kField, kDims>& b, int vectors, const sarvik::SpinPulse& pulse, std::int64_t i,
                                        V dt, KeptSample<V>* keep, Vector3<V>* checkpoint) {
    const PulseSample<V> sample = pulseSampleAt<V, kField, kDims>(pulse, i);
    for (int v = 0; v < vectors; ++v) {
        const Vector3<V> m{b.mx[v], b.my[v], b.mz[v]};
        if (checkpoint != nullptr) {
            copyVector(checkpoint[v], m);
        }
        if (keep != nullptr) {
            copyVector(keep[v].m, m);
        }
    }
    stepVectors<V, kField, kDims>(b, vectors, sample, dt, [&](int v, const Vector3<V>& next, const LateStages<V>& late) {
        if (keep != nullptr) {
            copyVector(keep[v].late.s4, late.s4);
            copyVector(keep[v].late.s5, late.s5);
        }
        b.mx[v] = next.x;
        b.my[v] = next.y;
        b.mz[v] = next.z;
    });
}

// Forward through the whole pulse: the checkpoints, and the last segment's
// states as they pass, segment by segment. False when the run was cancelled.
template <class V, int kField, int kDims>
bool forwardKeeping(const ReverseJob& job, const Schedule& s, const KeptStates<V>& kept, SpinBlock<V, kField, kDims>& b,
                    int vectors, std::int64_t count, SweepWatch& watch) {
    const V dt = V::splat(job.dt);
    for (std::int64_t start = 0; start < s.n; start += s.segment) {
        const std::int64_t stop = s.stop(start);
        for (std::int64_t j = start; j < stop; ++j) {
            KeptSample<V>* keep = j >= s.lastStart ? kept.sample(j - s.lastStart) : nullptr;
            Vector3<V>* checkpoint = j == start && j < s.lastStart ? kept.checkpoint(s, start) : nullptr;
            forwardSample<V, kField, kDims>(b, vectors, *job.pulse, s.sampleOf(j), dt, keep, checkpoint);
        }
        if (!watch.pass((stop - start) / s.substeps * count)) {
            return false;
        }
    }
    return true;
}

// The states of segment [start, stop), recomputed from its checkpoint.
template <class V, int kField, int kDims>
void recomputeSegment(const ReverseJob& job, const Schedule& s, const KeptStates<V>& kept, SpinBlock<V, kField, kDims>& b,
                      int vectors, std::int64_t start, std::int64_t stop) {
    const Vector3<V>* checkpoint = kept.checkpoint(s, start);
    for (int v = 0; v < vectors; ++v) {
        b.mx[v] = checkpoint[v].x;
        b.my[v] = checkpoint[v].y;
        b.mz[v] = checkpoint[v].z;
    }
    const V dt = V::splat(job.dt);
    for (std::int64_t j = start; j < stop; ++j) {
        forwardSample<V, kField, kDims>(b, vectors, *job.pulse, s.sampleOf(j), dt, kept.sample(j - start), nullptr);
    }
}

// Each spin's sums over samples of the adjoints of its relaxation rates and
// of the step, last sample first, from +0.
template <class V>
struct StepSums {
    V r1[kBlockVectors];
    V r2[kBlockVectors];
    V dt[kBlockVectors];
};

// The transposed step with sample i's field for every vector of the block, from the
// states kept at `state`: the adjoints move to the start of the step, the
// spins' own sums grow, and the terms of the pulse's values are stored at
// `values` (pulseQuantities rows of blockSpins doubles). Without
// kSpinSums no gradient of the spins' own inputs is asked for: the sums of
// the rates and the step are left alone, so their terms are never formed.
template <class V, int kField, int kDims, bool kPulseSums, bool kSpinSums>
SARVIK_ALWAYS_INLINE void reverseSample(const ReverseJob& job, const SpinBlock<V, kField, kDims>& b, int vectors, std::int64_t i,
                                        const KeptSample<V>* state, Vector3<V>* cotangent, StepSums<V>& step,
                                        FieldInputSums<V, kField, kDims>& field, double* values, std::int64_t blockSpins) {
    const PulseSample<V> sample = pulseSampleAt<V, kField, kDims>(*job.pulse, i);
    const V dt = V::splat(job.dt);
    for (int v = 0; v < vectors; ++v) {
        const StepField<V> f = fieldOf<V, kField, kDims>(b.field, v, sample, b.r1[v], b.r2[v], dt);
        const StepVjp<V> r = rkf4StepVjpFrom(state[v].m, state[v].late, cotangent[v], f);
        cotangent[v] = r.start;
        if (kSpinSums) {
            step.r1[v] = step.r1[v] + r.field.r1;
            step.r2[v] = step.r2[v] + r.field.r2;
            step.dt[v] = step.dt[v] + r.field.dt;
        }
        fieldTranspose<V, kField, kDims, kPulseSums>(b.field, v, sample, r.field, field, values, blockSpins);
    }
}

// After a segment (samples [start, stop)), when the thread keeps sums for
// one segment only: adds them to the call's and starts them again.
template <bool kPulseSums>
void passSegmentSums(const ReverseJob& job, const ReverseScratch& scratch, std::int64_t start, std::int64_t stop,
                     int quantities) {
    if (kPulseSums && !job.wholePulseSums) {
        job.addSampleSums(job, scratch.sampleSums, start, stop - start);
        for (std::int64_t j = 0; j < (stop - start) * quantities; ++j) {
            scratch.sampleSums[j] = WindowSum();
        }
    }
}

// The block's final vectors into the call's output.
template <class V, int kField, int kDims>
void writeFinalVectors(const ReverseJob& job, const SpinBlock<V, kField, kDims>& b, std::int64_t first, std::int64_t end,
                       int vectors) {
    for (int v = 0; v < vectors; ++v) {
        const std::int64_t spin = first + static_cast<std::int64_t>(v) * V::kLanes;
        const std::int64_t left = end - spin;
        scatter(Vector3<V>{b.mx[v], b.my[v], b.mz[v]}, job.output.data + spin * job.output.spinStride, job.output,
                left < V::kLanes ? static_cast<int>(left) : V::kLanes);
    }
}

// Each spin's gradients of the block; without a step, only the start
// vector's is not zero.
template <class V, int kField, int kDims>
void writeSpinGradients(const ReverseJob& job, ReverseScratch& scratch, const SpinBlock<V, kField, kDims>& b, const StepSums<V>& step,
                        const FieldInputSums<V, kField, kDims>& field, const Vector3<V>* cotangent, std::int64_t n, std::int64_t first,
                        std::int64_t count, int vectors) {
    const sarvik::SpinGradients& grads = *job.gradients;
    const V zero = V::splat(0.0);
    V gradT1[kBlockVectors], gradT2[kBlockVectors], gradTp[kBlockVectors];
    const V samples = V::splat(static_cast<double>(n));
    for (int v = 0; v < vectors; ++v) {
        gradT1[v] = n > 0 ? ((zero - step.r1[v]) * b.r1[v]) * b.r1[v] : zero;
        gradT2[v] = n > 0 ? ((zero - step.r2[v]) * b.r2[v]) * b.r2[v] : zero;
        gradTp[v] = n > 0 ? step.dt[v] / samples : zero;
    }
    WindowSum* own = scratch.spinSums;
    double* values = scratch.values;
    auto put = [&](const V* lanes, sarvik::SpinInput input, int column) {
        if ((grads.wanted & sarvik::gradientBit(input)) != 0) {
            const bool complex = sarvik::spinInputRow(input).elements == sarvik::InputElements::Complex;
            putSpinValues(lanes, vectors, values, first, count, grads[input], complex ? column / 2 : column,
                          complex && column % 2 == 1, own[sarvik::detail::spinSumSlot(input, column)]);
        }
    };
    put(gradT1, sarvik::SpinInput::T1, 0);
    put(gradT2, sarvik::SpinInput::T2, 0);
    putFieldInputGradients<V, kField, kDims>(b.field, field, vectors, *job.pulse, gradTp, put);
    put(gradTp, sarvik::SpinInput::Tp, 0);
    V initial[3][kBlockVectors];
    for (int v = 0; v < vectors; ++v) {
        initial[0][v] = cotangent[v].x;
        initial[1][v] = cotangent[v].y;
        initial[2][v] = cotangent[v].z;
    }
    for (int c = 0; c < 3; ++c) {
        put(initial[c], sarvik::SpinInput::M0, c);
    }
}

// Spins [first, end) as `vectors` vectors: forward with checkpoints, the
// final vectors out, then backwards segment by segment, and each spin's
// gradients out. With a forward pass's checkpoints (job.forward), no
// forward sweep and no final vectors: every segment is recomputed from its
// checkpoint. Without kPulseSums, no sum over spins of the pulse's samples
// is formed. False when the watch saw the run cancelled: the block's
// results are then incomplete.
template <class V, int kField, int kDims, bool kPulseSums, bool kSpinSums>
bool reverseBlock(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first, std::int64_t end,
                  int vectors, SweepWatch& watch) {
    const int quantities = pulseQuantities(job.pulse->channels, kDims);
    const std::int64_t count = end - first;
    const std::int64_t blockSpins = static_cast<std::int64_t>(vectors) * V::kLanes;
    const Schedule s = scheduleOf(job);
    const KeptStates<V> kept = keptStatesOf<V>(job, scratch, first, vectors);
    const bool keptForward = job.forward != nullptr;

    SpinBlock<V, kField, kDims> b;
    loadBlock<V, kField, kDims>(b, *job.pulse, *job.spins, first, end, vectors);
    if (!keptForward) {
        if (!forwardKeeping<V, kField, kDims>(job, s, kept, b, vectors, count, watch)) {
            return false;
        }
        writeFinalVectors(job, b, first, end, vectors);
    }

    Vector3<V> cotangent[kBlockVectors];
    for (int v = 0; v < vectors; ++v) {
        const std::int64_t spin = first + static_cast<std::int64_t>(v) * V::kLanes;
        cotangent[v] = {gather<V>(job.cotangent, 0, spin, end, Load::Plain),
                        gather<V>(job.cotangent, 1, spin, end, Load::Plain),
                        gather<V>(job.cotangent, 2, spin, end, Load::Plain)};
    }
    StepSums<V> step;
    FieldInputSums<V, kField, kDims> field;
    const V zero = V::splat(0.0);
    for (int v = 0; v < vectors; ++v) {
        step.r1[v] = step.r2[v] = step.dt[v] = zero;
    }
    const unsigned wanted = job.gradients->wanted;
    clearFieldInputSums<V, kField, kDims>(field, vectors, job.pulse->channels, wanted);
    WantedQuantities wantedQuantities;
    wantedQuantities.count = quantities;
    for (int q = 0; q < quantities; ++q) {
        const sarvik::SpinInput input = sarvik::sampleQuantityInput(q, kDims, job.pulse->channels);
        wantedQuantities.set(q, (wanted & sarvik::gradientBit(input)) != 0);
    }
    // Where the level adds eight sums at once and a sample has fewer
    // quantities, the terms of `samples` samples whose sums lie side by
    // side are kept (the sample `at` places past the thread's first sums in
    // slot at % samples) and added together once the run's lowest is done.
    // With substeps each step's terms go into their sample's sums at once.
    const int samples =
        SampleDeposit<V>::kEightAtOnce && s.substeps == 1 ? sarvik::detail::depositSamples(quantities) : 1;
    WantedQuantities wantedRun;
    wantedRun.count = samples * quantities;
    for (int q = 0; q < wantedRun.count; ++q) {
        wantedRun.set(q, wantedQuantities.each[q % quantities]);
    }
    // A call whose pulse sums each take one value writes them straight.
    const PulseValues straight = kPulseSums ? pulseValuesOf(*job.gradients, job.pulse->channels, kDims) : PulseValues();
    for (std::int64_t start = s.lastStart; s.n > 0 && start >= 0; start -= s.segment) {
        const std::int64_t stop = s.stop(start);
        if (keptForward || start != s.lastStart) {
            recomputeSegment<V, kField, kDims>(job, s, kept, b, vectors, start, stop);
            if (keptForward && !watch.pass((stop - start) / s.substeps * count)) {
                return false;
            }
        }
        const std::int64_t startSample = s.sampleOf(start);
        const std::int64_t lastSample = s.sampleOf(stop - 1);
        const std::int64_t firstSum = job.wholePulseSums ? 0 : startSample;  // the sample of the thread's first sums
        for (std::int64_t j = stop - 1; j >= start; --j) {
            const std::int64_t i = s.sampleOf(j);
            const std::int64_t at = i - firstSum;
            const int slot = static_cast<int>(at & (samples - 1));
            if (kPulseSums && !straight.on) {
                prefetchSums(scratch.sampleSums + at * quantities, quantities);
            }
            reverseSample<V, kField, kDims, kPulseSums, kSpinSums>(
                job, b, vectors, i, kept.sample(j - start), cotangent, step, field,
                scratch.values + static_cast<std::int64_t>(slot) * quantities * blockSpins, blockSpins);
            if (kPulseSums && (slot == 0 || j == start)) {
                const std::int64_t run = at - slot;
                const std::int64_t top = lastSample - firstSum - run;
                const int last = top < samples - 1 ? static_cast<int>(top) : samples - 1;
                if (straight.on) {
                    writeSamples(straight, scratch.values, blockSpins, count, firstSum + run, slot, last,
                                 wantedQuantities);
                } else {
                    addSamples<V>(scratch.sampleSums + run * quantities, scratch.values, blockSpins, count, slot,
                                  last, samples, wantedQuantities, wantedRun);
                }
            }
        }
        passSegmentSums<kPulseSums>(job, scratch, startSample, lastSample + 1, quantities);
        if (!watch.pass((stop - start) / s.substeps * count)) {
            return false;
        }
    }
    writeSpinGradients<V, kField, kDims>(job, scratch, b, step, field, cotangent, s.n, first, count, vectors);
    return true;
}

// Spins [first, first + count), first a multiple of eight, in blocks of
// job.blockSpins spins.
template <class V, int kField, int kDims, bool kPulseSums, bool kSpinSums>
bool reverseBlocks(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first, std::int64_t count,
                   SweepWatch& watch) {
    constexpr int kLargest = sarvik::detail::reverseBlockSpins(V::kLanes, true);
    static_assert(sarvik::detail::kReverseBlockSpins % sarvik::kSumGroup == 0 && kLargest % sarvik::kSumGroup == 0 &&
                      sarvik::detail::kReverseBlockSpins % V::kLanes == 0 && kLargest % V::kLanes == 0 &&
                      kLargest / V::kLanes <= kBlockVectors,
                  "a block is whole groups of the sums and at most kBlockVectors whole vectors");
    const std::int64_t blockSpins = job.blockSpins;
    const std::int64_t end = first + count;
    for (std::int64_t blockFirst = first; blockFirst < end; blockFirst += blockSpins) {
        const std::int64_t blockEnd = blockFirst + blockSpins < end ? blockFirst + blockSpins : end;
        const int vectors = static_cast<int>((blockEnd - blockFirst + V::kLanes - 1) / V::kLanes);
        if (!reverseBlock<V, kField, kDims, kPulseSums, kSpinSums>(job, scratch, blockFirst, blockEnd, vectors, watch)) {
            return false;
        }
    }
    return true;
}

// The variant for the sums the call asks for.
template <class V, int kField, int kDims>
bool reverseWithSums(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first, std::int64_t count,
                     SweepWatch& watch, bool pulseSums, bool pulseOnly) {
    if (pulseOnly) {
        return reverseBlocks<V, kField, kDims, true, false>(job, scratch, first, count, watch);
    }
    return pulseSums ? reverseBlocks<V, kField, kDims, true, true>(job, scratch, first, count, watch)
                     : reverseBlocks<V, kField, kDims, false, true>(job, scratch, first, count, watch);
}

template <class V>
bool reverseSpins(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first, std::int64_t count,
                  SweepWatch& watch) {
    if (count <= 0) {
        return true;
    }
    // Sums over spins of the pulse's samples, and each spin's sums of its own
    // inputs (its start vector's gradient is the cotangent, always at hand):
    // a pulse design asks for the first alone, which runs without the second.
    constexpr unsigned kOwnInputs =
        sarvik::kGradAll & ~sarvik::kGradPulse & ~sarvik::gradientBit(sarvik::SpinInput::M0);
    const unsigned wanted = job.gradients->wanted;
    const bool pulseSums = (wanted & sarvik::kGradPulse) != 0;
    const bool pulseOnly = pulseSums && (wanted & kOwnInputs) == 0;
    return withFieldVariant(*job.spins, *job.pulse, [&](auto field, auto dims) {
        return reverseWithSums<V, decltype(field)::value, decltype(dims)::value>(job, scratch, first, count, watch,
                                                                                pulseSums, pulseOnly);
    });
}

}  // namespace

#endif
