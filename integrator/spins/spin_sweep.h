#ifndef SARVIK_SPINS_SPIN_SWEEP_H
#define SARVIK_SPINS_SPIN_SWEEP_H

// The batch kernel over a lane type V: spins sit in the lanes of vectors
// (structure of arrays), a block of up to kBlockVectors vectors stays in L1,
// and the loop runs sample-outer: each sample's field is broadcast once and
// applied to every vector of the block. The vectors of a block are
// independent, so the processor overlaps their steps instead of waiting on
// one step's chain of dependent divisions.
//
// Included by the kernel sources after rkf4_step.h and a lane header; the
// hot loop allocates nothing and calls nothing. It runs in chunks of
// kWatchSamples samples, with a look at the thread's watch (an atomic load
// and an add) between them.

#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstdint>

#include "field_map.h"
#include "sarvik/spin_batch.h"
#include "spin_kernels.h"

#if defined(__GNUC__) || defined(__clang__)
#define SARVIK_PRAGMA(text) _Pragma(#text)
#define SARVIK_UNROLL_LANES SARVIK_PRAGMA(GCC unroll 8)
#else
#define SARVIK_UNROLL_LANES
#endif

namespace {

constexpr std::int64_t kChunkSamples = sarvik::detail::kWatchSamples;

using sarvik::DoubleTable;
using sarvik::SpinOutput;
using sarvik::SpinPulse;
using sarvik::SpinSet;
using sarvik::detail::KeptCheckpoints;
using sarvik::detail::SweepWatch;

// State and per-spin constants of one block.
template <class V, int kField, int kDims>
struct SpinBlock {
    V mx[kBlockVectors];
    V my[kBlockVectors];
    V mz[kBlockVectors];
    V r1[kBlockVectors];
    V r2[kBlockVectors];
    FieldInputs<V, kField, kDims> field;
};

// Writes the first `active` lanes of m for spins starting at `out`.
template <class V>
SARVIK_ALWAYS_INLINE void scatter(const Vector3<V>& m, double* out, const SpinOutput& o, int active) {
    alignas(64) double x[V::kLanes];
    alignas(64) double y[V::kLanes];
    alignas(64) double z[V::kLanes];
    m.x.store(x);
    m.y.store(y);
    m.z.store(z);
    // A fixed trip count, unrolled: a loop over `active` lanes would be
    // turned into memcpy calls inside the sample loop.
    SARVIK_UNROLL_LANES
    for (int l = 0; l < V::kLanes; ++l) {
        if (l < active) {
            double* spin = out + l * o.spinStride;
            spin[0] = x[l];
            spin[o.componentStride] = y[l];
            spin[2 * o.componentStride] = z[l];
        }
    }
}

// Stores vector v's new state, and with kHistory writes it out as sample i.
template <class V, int kField, int kDims, bool kHistory>
SARVIK_ALWAYS_INLINE void keepStep(SpinBlock<V, kField, kDims>& b, int v, const Vector3<V>& m, std::int64_t i, std::int64_t first,
                                   std::int64_t end, const SpinOutput& output) {
    b.mx[v] = m.x;
    b.my[v] = m.y;
    b.mz[v] = m.z;
    if (kHistory) {
        const std::int64_t spin = first + static_cast<std::int64_t>(v) * V::kLanes;
        const std::int64_t left = end - spin;
        scatter(m, output.data + spin * output.spinStride + i * output.sampleStride, output,
                left < V::kLanes ? static_cast<int>(left) : V::kLanes);
    }
}

// One sample's step of every vector of the block: done(v, new vector, the
// states of its stages 4 and 5) for each v in turn, once the steps of
// every vector before it have read their state. Where the lane type
// overlaps stages, software-pipelined over the block: the division-free
// first stages of vector v + 1 are issued beside the division-heavy last
// stages of vector v, whose inputs are ready by then. Only where the
// carried stages fit in the registers: with 16 AVX registers they spill
// and the sweep gets slower, not faster.
template <class V, int kField, int kDims, class Done>
SARVIK_ALWAYS_INLINE void stepVectors(const SpinBlock<V, kField, kDims>& b, int vectors, const PulseSample<V>& sample, V dtv,
                                      Done&& done) {
    LateStages<V> late;
    if (V::kOverlapStages) {
        StepField<V> f = fieldOf<V, kField, kDims>(b.field, 0, sample, b.r1[0], b.r2[0], dtv);
        FirstStages<V> front = rkf4FirstStages(Vector3<V>{b.mx[0], b.my[0], b.mz[0]}, f);
        for (int v = 0; v < vectors; ++v) {
            StepField<V> nextField = f;
            FirstStages<V> nextFront = front;
            if (v + 1 < vectors) {
                nextField = fieldOf<V, kField, kDims>(b.field, v + 1, sample, b.r1[v + 1], b.r2[v + 1], dtv);
                nextFront = rkf4FirstStages(Vector3<V>{b.mx[v + 1], b.my[v + 1], b.mz[v + 1]}, nextField);
            }
            const Vector3<V> next = rkf4LastStages(Vector3<V>{b.mx[v], b.my[v], b.mz[v]}, front, f, late);
            done(v, next, late);
            f = nextField;
            front = nextFront;
        }
    } else {
        for (int v = 0; v < vectors; ++v) {
            const StepField<V> f = fieldOf<V, kField, kDims>(b.field, v, sample, b.r1[v], b.r2[v], dtv);
            const Vector3<V> m{b.mx[v], b.my[v], b.mz[v]};
            const Vector3<V> next = rkf4LastStages(m, rkf4FirstStages(m, f), f, late);
            done(v, next, late);
        }
    }
}

// The start vectors and per-spin constants of spins [first, end) as
// `vectors` vectors.
template <class V, int kField, int kDims>
void loadBlock(SpinBlock<V, kField, kDims>& b, const SpinPulse& pulse, const SpinSet& spins, std::int64_t first,
               std::int64_t end, int vectors) {
    for (int v = 0; v < vectors; ++v) {
        const std::int64_t spin = first + static_cast<std::int64_t>(v) * V::kLanes;
        b.mx[v] = gather<V>(spins[sarvik::SpinInput::M0], 0, spin, end, Load::Plain);
        b.my[v] = gather<V>(spins[sarvik::SpinInput::M0], 1, spin, end, Load::Plain);
        b.mz[v] = gather<V>(spins[sarvik::SpinInput::M0], 2, spin, end, Load::Plain);
        b.r1[v] = gather<V>(spins[sarvik::SpinInput::T1], 0, spin, end, Load::Reciprocal);
        b.r2[v] = gather<V>(spins[sarvik::SpinInput::T2], 0, spin, end, Load::Reciprocal);
        loadFieldInputs<V, kField, kDims>(b.field, v, spins, pulse, spin, end);
    }
}

// The m steps of sample i with substeps (m > 1), the sample's values read
// once and held; with kHistory the vector after the last is written out as
// sample i. Each step forms its field again from them, as a step of one
// sample per step does: holding the fields of the block in memory instead
// measured 2.2 times slower per step (AVX2, 401 spins).
template <class V, int kField, int kDims, bool kHistory>
SARVIK_ALWAYS_INLINE void substepVectors(SpinBlock<V, kField, kDims>& b, int vectors, const PulseSample<V>& sample, V dtv,
                                         std::int64_t m, std::int64_t i, std::int64_t first, std::int64_t end,
                                         const SpinOutput& output) {
    for (std::int64_t step = 1; step < m; ++step) {
        stepVectors<V, kField, kDims>(b, vectors, sample, dtv, [&](int v, const Vector3<V>& next, const LateStages<V>&) {
            keepStep<V, kField, kDims, false>(b, v, next, i, first, end, output);
        });
    }
    stepVectors<V, kField, kDims>(b, vectors, sample, dtv, [&](int v, const Vector3<V>& next, const LateStages<V>&) {
        keepStep<V, kField, kDims, kHistory>(b, v, next, i, first, end, output);
    });
}

// Spins [first, end) as `vectors` vectors, through every sample; false when
// the watch saw the run cancelled (the final vectors are then not written).
// With kCheckpoints, the vectors at the start of every segment go to `kept`.
// Without kSubsteps one step per sample (pulse.substeps is 1): the loop as
// it was before substeps, which a test on m would slow by a percent or two.
template <class V, int kField, int kDims, bool kHistory, bool kCheckpoints, bool kSubsteps>
bool sweepBlock(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output, double dt,
                const KeptCheckpoints* kept, std::int64_t first, std::int64_t end, int vectors, SweepWatch& watch) {
    SpinBlock<V, kField, kDims> b;
    loadBlock<V, kField, kDims>(b, pulse, spins, first, end, vectors);

    const V dtv = V::splat(dt);
    const std::int64_t n = pulse.samples;
    const std::int64_t m = kSubsteps ? pulse.substeps : 1;
    // As many steps between looks at the watch whatever m is.
    const std::int64_t chunkSamples = kChunkSamples / m > 0 ? kChunkSamples / m : 1;
    std::int64_t nextCheckpoint = 0;
    const std::int64_t segmentSamples = kCheckpoints ? kept->segment / m : 0;  // its segments are whole samples
    Vector3<V>* checkpoint = kCheckpoints ? static_cast<Vector3<V>*>(kept->data) + first / V::kLanes : nullptr;
    for (std::int64_t chunk = 0; chunk < n; chunk += chunkSamples) {
        const std::int64_t chunkEnd = n - chunk > chunkSamples ? chunk + chunkSamples : n;
        for (std::int64_t i = chunk; i < chunkEnd; ++i) {
            if (kCheckpoints && i == nextCheckpoint) {
                for (int v = 0; v < vectors; ++v) {
                    checkpoint[v].x = b.mx[v];
                    checkpoint[v].y = b.my[v];
                    checkpoint[v].z = b.mz[v];
                }
                checkpoint += kept->vectors;
                nextCheckpoint += segmentSamples;
            }
            const PulseSample<V> sample = pulseSampleAt<V, kField, kDims>(pulse, i);
            if (!kSubsteps) {
                stepVectors<V, kField, kDims>(b, vectors, sample, dtv,
                                              [&](int v, const Vector3<V>& next, const LateStages<V>&) {
                                                  keepStep<V, kField, kDims, kHistory>(b, v, next, i, first, end, output);
                                              });
            } else {
                substepVectors<V, kField, kDims, kHistory>(b, vectors, sample, dtv, m, i, first, end, output);
            }
        }
        if (!watch.pass((chunkEnd - chunk) * (end - first))) {
            return false;
        }
    }

    if (!kHistory) {
        for (int v = 0; v < vectors; ++v) {
            const std::int64_t spin = first + static_cast<std::int64_t>(v) * V::kLanes;
            const std::int64_t left = end - spin;
            scatter(Vector3<V>{b.mx[v], b.my[v], b.mz[v]}, output.data + spin * output.spinStride, output,
                    left < V::kLanes ? static_cast<int>(left) : V::kLanes);
        }
    }
    return true;
}

// Spins [first, first + count) in blocks of nearly equal size, so that no
// block is left with a few latency-bound vectors; with many transmit
// channels, blocks small enough for their sensitivities to stay in L1.
template <class V, int kField, int kDims, bool kHistory, bool kCheckpoints>
bool sweepBlocks(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output, double dt,
                 const KeptCheckpoints* kept, std::int64_t first, std::int64_t count, SweepWatch& watch) {
    const std::int64_t vectors = (count + V::kLanes - 1) / V::kLanes;
    const std::int64_t most = transmitBlockVectors<V, kField>(pulse.channels);
    const std::int64_t blocks = (vectors + most - 1) / most;
    const std::int64_t end = first + count;
    for (std::int64_t blk = 0; blk < blocks; ++blk) {
        const std::int64_t v0 = blk * vectors / blocks;
        const std::int64_t v1 = (blk + 1) * vectors / blocks;
        const std::int64_t blockFirst = first + v0 * V::kLanes;
        const std::int64_t blockEnd = first + v1 * V::kLanes < end ? first + v1 * V::kLanes : end;
        const int blockVectors = static_cast<int>(v1 - v0);
        if (!(pulse.substeps == 1 ? sweepBlock<V, kField, kDims, kHistory, kCheckpoints, false>(
                                        pulse, spins, output, dt, kept, blockFirst, blockEnd, blockVectors, watch)
                                  : sweepBlock<V, kField, kDims, kHistory, kCheckpoints, true>(
                                        pulse, spins, output, dt, kept, blockFirst, blockEnd, blockVectors, watch))) {
            return false;
        }
    }
    return true;
}

// Without `kept` the plain sweep, time-resolved or not; with it, the final
// vectors and the checkpoints.
template <class V, int kField, int kDims>
bool sweepWithOutput(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output, double dt,
                     const KeptCheckpoints* kept, std::int64_t first, std::int64_t count, SweepWatch& watch) {
    if (kept != nullptr) {
        return sweepBlocks<V, kField, kDims, false, true>(pulse, spins, output, dt, kept, first, count, watch);
    }
    if (output.timeResolved) {
        return sweepBlocks<V, kField, kDims, true, false>(pulse, spins, output, dt, kept, first, count, watch);
    }
    return sweepBlocks<V, kField, kDims, false, false>(pulse, spins, output, dt, kept, first, count, watch);
}

// Picks the variant for the call's options once, outside the loops.
template <class V>
bool sweepSpinsWith(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output, double dt,
                    const KeptCheckpoints* kept, std::int64_t first, std::int64_t count, SweepWatch& watch) {
    if (count <= 0) {
        return true;
    }
    return withFieldVariant(spins, pulse, [&](auto field, auto dims) {
        return sweepWithOutput<V, decltype(field)::value, decltype(dims)::value>(pulse, spins, output, dt, kept,
                                                                                first, count, watch);
    });
}

// The kernel.
template <class V>
bool sweepSpins(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output, double dt,
                std::int64_t first, std::int64_t count, SweepWatch& watch) {
    return sweepSpinsWith<V>(pulse, spins, output, dt, nullptr, first, count, watch);
}

// The kernel that keeps checkpoints for reverse passes later.
template <class V>
bool sweepSpinsKeeping(const SpinPulse& pulse, const SpinSet& spins, const SpinOutput& output, double dt,
                       const KeptCheckpoints& kept, std::int64_t first, std::int64_t count, SweepWatch& watch) {
    return sweepSpinsWith<V>(pulse, spins, output, dt, &kept, first, count, watch);
}

}  // namespace

#endif
