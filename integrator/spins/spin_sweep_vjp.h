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
// and each group's double is deposited into the thread's sums, which
// job.addSampleSums adds to the call's (after every segment of a long pulse). The step loops allocate nothing and call
// nothing; the thread's watch is looked at after every segment, forward and
// backward, so a cancel lands within a segment's time on any pulse.
//
// Included by the kernel sources after rkf4_step_vjp.h and a lane header.

#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstdint>

#include "sarvik/spin_batch.h"
#include "sarvik/spin_gradients.h"
#include "sarvik/window_sum.h"
#include "spin_kernels.h"
#include "spin_sweep.h"
#include "window_deposit.h"

namespace {

using sarvik::SpinGradientOutput;
using sarvik::WindowSum;
using sarvik::detail::ReverseJob;
using sarvik::detail::ReverseScratch;

template <class V>
SARVIK_ALWAYS_INLINE void storeVector(double* at, const Vector3<V>& m) {
    m.x.store(at);
    m.y.store(at + V::kLanes);
    m.z.store(at + 2 * V::kLanes);
}

template <class V>
SARVIK_ALWAYS_INLINE Vector3<V> loadVector(const double* at) {
    return {V::load(at), V::load(at + V::kLanes), V::load(at + 2 * V::kLanes)};
}

template <class V>
SARVIK_ALWAYS_INLINE void keepStates(double* at, const Vector3<V>& m, const LateStages<V>& late) {
    storeVector(at, m);
    storeVector(at + 3 * V::kLanes, late.s4);
    storeVector(at + 6 * V::kLanes, late.s5);
}

// Adds the first `count` values (the block's spins, from a multiple of
// eight) to `sum` in groups of eight.
SARVIK_ALWAYS_INLINE void depositGroups(WindowSum& sum, const double* values, std::int64_t count) {
    for (std::int64_t g = 0; g < count; g += sarvik::kSumGroup) {
        const std::int64_t left = count - g;
        windowDeposit(sum, sumOfEight(values + g, left < sarvik::kSumGroup ? static_cast<int>(left)
                                                                                      : sarvik::kSumGroup));
    }
}

// Spin gradients of one quantity for the block: written per spin, or added
// to the thread's sum when the input was given once for every spin.
template <class V>
void putSpinValues(const V* lanes, int vectors, double* buffer, std::int64_t first, std::int64_t count,
                   const SpinGradientOutput& out, int column, WindowSum& threadSum) {
    for (int v = 0; v < vectors; ++v) {
        lanes[v].store(buffer + v * V::kLanes);
    }
    if (out.sums != nullptr) {
        depositGroups(threadSum, buffer, count);
        return;
    }
    for (std::int64_t k = 0; k < count; ++k) {
        out.data[(first + k) * out.rowStride + column * out.colStride] = buffer[k];
    }
}

// False when the watch saw the run cancelled: the block's results are then
// incomplete.
template <class V, bool kScale, int kDims>
bool reverseBlock(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first, std::int64_t end,
                  int vectors, SweepWatch& watch) {
    const sarvik::SpinPulse& pulse = *job.pulse;
    const sarvik::SpinSet& spins = *job.spins;
    const sarvik::SpinGradients& grads = *job.gradients;
    constexpr int kQuantities = 2 + kDims;
    const std::int64_t count = end - first;
    const std::int64_t blockSpins = static_cast<std::int64_t>(vectors) * V::kLanes;
    // Per sample and vector the pass keeps the vector and the states of the
    // step's stages 4 and 5; a checkpoint only the vector.
    const std::int64_t stride = 9 * V::kLanes;
    const std::int64_t sampleStride = vectors * stride;
    const std::int64_t checkpointStride = 3 * V::kLanes;
    const std::int64_t checkpointSampleStride = vectors * checkpointStride;

    SpinBlock<V> b;
    loadBlock<V, kScale, kDims>(b, spins, first, end, vectors);
    Vector3<V> adjoint[kBlockVectors];
    for (int v = 0; v < vectors; ++v) {
        const std::int64_t spin = first + static_cast<std::int64_t>(v) * V::kLanes;
        adjoint[v] = {gather<V>(job.cotangent, 0, spin, end, Load::Plain),
                      gather<V>(job.cotangent, 1, spin, end, Load::Plain),
                      gather<V>(job.cotangent, 2, spin, end, Load::Plain)};
    }

    const V dtv = V::splat(job.dt);
    const std::int64_t n = pulse.samples > 0 ? pulse.samples : 0;
    const std::int64_t segment = job.segment;
    const std::int64_t lastStart = n > 0 ? (n - 1) / segment * segment : 0;
    auto fieldAt = [&](std::int64_t i, int v, V g[3]) {
        for (int d = 0; d < kDims; ++d) {
            g[d] = V::splat(tableAt(pulse.gradient, i, d));
        }
        return fieldOf<V, kScale, kDims>(b, v, V::splat(pulse.bx[i]), V::splat(pulse.by[i]), g, dtv);
    };

    // Forward: checkpoints, and the last segment's vectors as they pass,
    // segment by segment.
    for (std::int64_t start = 0; start < n; start += segment) {
        const std::int64_t stop = start + segment < n ? start + segment : n;
        for (std::int64_t i = start; i < stop; ++i) {
            double* keep = i >= lastStart ? scratch.states + (i - lastStart) * sampleStride : nullptr;
            double* checkpoint =
                i == start && i < lastStart ? scratch.checkpoints + start / segment * checkpointSampleStride : nullptr;
            V g[3];
            for (int v = 0; v < vectors; ++v) {
                const StepField<V> f = fieldAt(i, v, g);
                const Vector3<V> m{b.mx[v], b.my[v], b.mz[v]};
                if (checkpoint != nullptr) {
                    storeVector(checkpoint + v * checkpointStride, m);
                }
                Vector3<V> next;
                if (keep != nullptr) {
                    LateStages<V> late;
                    next = rkf4StepKeeping(m, f, late);
                    keepStates(keep + v * stride, m, late);
                } else {
                    next = rkf4Step(m, f);
                }
                b.mx[v] = next.x;
                b.my[v] = next.y;
                b.mz[v] = next.z;
            }
        }
        if (!watch.pass((stop - start) * count)) {
            return false;
        }
    }
    for (int v = 0; v < vectors; ++v) {
        const std::int64_t spin = first + static_cast<std::int64_t>(v) * V::kLanes;
        const std::int64_t left = end - spin;
        scatter(Vector3<V>{b.mx[v], b.my[v], b.mz[v]}, job.output.data + spin * job.output.spinStride, job.output,
                left < V::kLanes ? static_cast<int>(left) : V::kLanes);
    }

    // Backwards. Each spin's own sums start at +0 and add the last sample first.
    const V zero = V::splat(0.0);
    V sumW[kBlockVectors], sumR1[kBlockVectors], sumR2[kBlockVectors], sumDt[kBlockVectors],
        sumScale[kBlockVectors], sumPosition[3][kBlockVectors];
    for (int v = 0; v < vectors; ++v) {
        sumW[v] = sumR1[v] = sumR2[v] = sumDt[v] = sumScale[v] = zero;
        for (int d = 0; d < kDims; ++d) {
            sumPosition[d][v] = zero;
        }
    }
    double* values = scratch.values;  // kQuantities rows of blockSpins
    for (std::int64_t start = lastStart; n > 0 && start >= 0; start -= segment) {
        const std::int64_t stop = start + segment < n ? start + segment : n;
        if (start != lastStart) {  // recompute the segment from its checkpoint, sample by sample
            const double* checkpoint = scratch.checkpoints + start / segment * checkpointSampleStride;
            for (int v = 0; v < vectors; ++v) {
                const Vector3<V> m = loadVector<V>(checkpoint + v * checkpointStride);
                b.mx[v] = m.x;
                b.my[v] = m.y;
                b.mz[v] = m.z;
            }
            for (std::int64_t i = start; i < stop; ++i) {
                double* keep = scratch.states + (i - start) * sampleStride;
                V g[3];
                for (int v = 0; v < vectors; ++v) {
                    const Vector3<V> m{b.mx[v], b.my[v], b.mz[v]};
                    LateStages<V> late;
                    const Vector3<V> next = rkf4StepKeeping(m, fieldAt(i, v, g), late);
                    keepStates(keep + v * stride, m, late);
                    b.mx[v] = next.x;
                    b.my[v] = next.y;
                    b.mz[v] = next.z;
                }
            }
        }
        for (std::int64_t i = stop - 1; i >= start; --i) {
            const V bx = V::splat(pulse.bx[i]);
            const V by = V::splat(pulse.by[i]);
            V g[3];
            const double* state = scratch.states + (i - start) * sampleStride;
            for (int v = 0; v < vectors; ++v) {
                const StepField<V> f = fieldAt(i, v, g);
                const double* kept = state + v * stride;
                const LateStages<V> late{loadVector<V>(kept + 3 * V::kLanes), loadVector<V>(kept + 6 * V::kLanes)};
                const StepVjp<V> r = rkf4StepVjpFrom(loadVector<V>(kept), late, adjoint[v], f);
                adjoint[v] = r.start;
                sumW[v] = sumW[v] + r.field.w;
                sumR1[v] = sumR1[v] + r.field.r1;
                sumR2[v] = sumR2[v] + r.field.r2;
                sumDt[v] = sumDt[v] + r.field.dt;
                if (kScale) {
                    sumScale[v] = sumScale[v] + (r.field.bx * bx + r.field.by * by);
                    (r.field.bx * b.scale[v]).store(values + v * V::kLanes);
                    (r.field.by * b.scale[v]).store(values + blockSpins + v * V::kLanes);
                } else {
                    r.field.bx.store(values + v * V::kLanes);
                    r.field.by.store(values + blockSpins + v * V::kLanes);
                }
                for (int d = 0; d < kDims; ++d) {
                    sumPosition[d][v] = sumPosition[d][v] + r.field.w * g[d];
                    (r.field.w * b.position[d][v]).store(values + (2 + d) * blockSpins + v * V::kLanes);
                }
            }
            WindowSum* sums = scratch.sampleSums + (job.wholePulseSums ? i : i - start) * kQuantities;
            for (int q = 0; q < kQuantities; ++q) {
                depositGroups(sums[q], values + q * blockSpins, count);
            }
        }
        if (!job.wholePulseSums) {
            job.addSampleSums(job, scratch.sampleSums, start, stop - start);
            for (std::int64_t j = 0; j < (stop - start) * kQuantities; ++j) {
                scratch.sampleSums[j] = WindowSum();
            }
        }
        if (!watch.pass((stop - start) * count)) {
            return false;
        }
    }

    // Each spin's gradients; without a step, only the start vector's is not zero.
    V gradT1[kBlockVectors], gradT2[kBlockVectors], gradTp[kBlockVectors];
    const V samples = V::splat(static_cast<double>(n));
    for (int v = 0; v < vectors; ++v) {
        gradT1[v] = n > 0 ? ((zero - sumR1[v]) * b.r1[v]) * b.r1[v] : zero;
        gradT2[v] = n > 0 ? ((zero - sumR2[v]) * b.r2[v]) * b.r2[v] : zero;
        gradTp[v] = n > 0 ? sumDt[v] / samples : zero;
    }
    WindowSum* own = scratch.spinSums;
    putSpinValues(gradTp, vectors, values, first, count, SpinGradientOutput{nullptr, 0, 0, grads.tp}, 0,
                  own[sarvik::detail::kSumTp]);
    putSpinValues(sumW, vectors, values, first, count, grads.offset, 0, own[sarvik::detail::kSumOffset]);
    putSpinValues(gradT1, vectors, values, first, count, grads.t1, 0, own[sarvik::detail::kSumT1]);
    putSpinValues(gradT2, vectors, values, first, count, grads.t2, 0, own[sarvik::detail::kSumT2]);
    if (kScale) {
        putSpinValues(sumScale, vectors, values, first, count, grads.b1Scale, 0, own[sarvik::detail::kSumB1Scale]);
    }
    for (int d = 0; d < kDims; ++d) {
        putSpinValues(sumPosition[d], vectors, values, first, count, grads.position, d,
                      own[sarvik::detail::kSumPosition + d]);
    }
    V initial[3][kBlockVectors];
    for (int v = 0; v < vectors; ++v) {
        initial[0][v] = adjoint[v].x;
        initial[1][v] = adjoint[v].y;
        initial[2][v] = adjoint[v].z;
    }
    for (int c = 0; c < 3; ++c) {
        putSpinValues(initial[c], vectors, values, first, count, grads.initial, c, own[sarvik::detail::kSumInitial + c]);
    }
    return true;
}

// Spins [first, first + count), first a multiple of eight, in blocks of
// kReverseBlockSpins spins.
template <class V, bool kScale, int kDims>
bool reverseBlocks(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first, std::int64_t count,
                   SweepWatch& watch) {
    static_assert(sarvik::detail::kReverseBlockSpins % sarvik::kSumGroup == 0 &&
                      sarvik::detail::kReverseBlockSpins % V::kLanes == 0 &&
                      sarvik::detail::kReverseBlockSpins / V::kLanes <= kBlockVectors,
                  "a block is whole groups of the sums and at most kBlockVectors whole vectors");
    const std::int64_t blockSpins = sarvik::detail::kReverseBlockSpins;
    const std::int64_t end = first + count;
    for (std::int64_t blockFirst = first; blockFirst < end; blockFirst += blockSpins) {
        const std::int64_t blockEnd = blockFirst + blockSpins < end ? blockFirst + blockSpins : end;
        const int vectors = static_cast<int>((blockEnd - blockFirst + V::kLanes - 1) / V::kLanes);
        if (!reverseBlock<V, kScale, kDims>(job, scratch, blockFirst, blockEnd, vectors, watch)) {
            return false;
        }
    }
    return true;
}

template <class V, bool kScale>
bool reverseWithDims(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first, std::int64_t count,
                     SweepWatch& watch) {
    switch (job.pulse->gradientDims) {
        case 1:
            return reverseBlocks<V, kScale, 1>(job, scratch, first, count, watch);
        case 2:
            return reverseBlocks<V, kScale, 2>(job, scratch, first, count, watch);
        case 3:
            return reverseBlocks<V, kScale, 3>(job, scratch, first, count, watch);
        default:
            return reverseBlocks<V, kScale, 0>(job, scratch, first, count, watch);
    }
}

template <class V>
bool reverseSpins(const ReverseJob& job, ReverseScratch& scratch, std::int64_t first, std::int64_t count,
                  SweepWatch& watch) {
    if (count <= 0) {
        return true;
    }
    if (job.spins->b1Scale.data != nullptr) {
        return reverseWithDims<V, true>(job, scratch, first, count, watch);
    }
    return reverseWithDims<V, false>(job, scratch, first, count, watch);
}

}  // namespace

#endif
