#ifndef SARVIK_SPINS_SAMPLE_DEPOSIT_H
#define SARVIK_SPINS_SAMPLE_DEPOSIT_H

// One sample's terms of the pulse's values into the thread's sums of that
// sample: a block's row of terms per quantity, added in groups of eight
// spins (sumOfEight's tree), each group's double deposited into the
// quantity's WindowSum. SampleDeposit<V> is the lane type's way of doing
// it; this one, one group and one quantity at a time, serves every level
// that has no wider one of its own (sample_deposit_avx512.h). A call
// whose every such sum takes one value writes that value rounded straight
// to the gradient instead (writeSamples).
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sarvik/spin_gradients.h"
#include "sarvik/spin_inputs.h"
#include "sarvik/window_sum.h"
#include "spin_kernels.h"
#include "window_deposit.h"

namespace {

// Adds the first `count` values (the block's spins, from a multiple of
// eight) to `sum` in groups of eight.
SARVIK_DEPOSIT_INLINE void depositGroups(sarvik::WindowSum& sum, const double* values, std::int64_t count) {
    if (count == 1) {
        // A lone spin's group is its value plus +0s, which can only turn a
        // -0 into +0, and a zero adds nothing to a sum.
        windowDeposit(sum, values[0]);
        return;
    }
    for (std::int64_t g = 0; g < count; g += sarvik::kSumGroup) {
        const std::int64_t left = count - g;
        windowDeposit(sum, sumOfEight(values + g, left < sarvik::kSumGroup ? static_cast<int>(left)
                                                                           : sarvik::kSumGroup));
    }
}

// The quantities whose sums the call asks for: a flag each, and the same
// flags as bits, eight quantities to a byte (bit l of octets[j] is
// quantity 8 j + l), with the number of them in each byte.
struct WantedQuantities {
    static constexpr int kMax = sarvik::detail::kMaxReverseQuantities;
    int count = 0;
    bool each[kMax] = {};
    std::uint8_t octets[(kMax + 7) / 8] = {};
    std::uint8_t inOctet[(kMax + 7) / 8] = {};

    void set(int q, bool wanted) {
        each[q] = wanted;
        if (wanted) {
            octets[q / 8] = static_cast<std::uint8_t>(octets[q / 8] | (1u << (q % 8)));
            ++inOctet[q / 8];
        }
    }
};

// The sample's sums (`wanted.count` of them) and the block's terms:
// quantity q's at values + q * blockSpins, for its first `count` spins.
template <class V>
struct SampleDeposit {
    // Whether the level adds eight sums at once (then samples with fewer
    // quantities are kept and added depositSamples at a time).
    static constexpr bool kEightAtOnce = false;

    static SARVIK_DEPOSIT_INLINE void add(sarvik::WindowSum* sums, const double* values, std::int64_t blockSpins,
                                          std::int64_t count, const WantedQuantities& wanted) {
        for (int q = 0; q < wanted.count; ++q) {
            if (wanted.each[q]) {
                depositGroups(sums[q], values + q * blockSpins, count);
            }
        }
    }
};

// Samples [first, last] of a run of `samples` whose sums lie side by side
// from `sums` (perSample.count to a sample) and whose terms lie likewise
// from `values`: a whole run as one sample of them all (`whole`), a part
// sample by sample. Each sum still takes the groups in the block's order.
template <class V>
SARVIK_DEPOSIT_INLINE void addSamples(sarvik::WindowSum* sums, const double* values, std::int64_t blockSpins,
                                      std::int64_t count, int first, int last, int samples,
                                      const WantedQuantities& perSample, const WantedQuantities& whole) {
    if (first == 0 && last == samples - 1) {
        SampleDeposit<V>::add(sums, values, blockSpins, count, whole);
        return;
    }
    const int quantities = perSample.count;
    for (int j = first; j <= last; ++j) {
        SampleDeposit<V>::add(sums + j * quantities, values + static_cast<std::int64_t>(j) * quantities * blockSpins,
                              blockSpins, count, perSample);
    }
}

// Where a call whose every sum of the pulse's samples takes exactly one
// value writes those sums' rounded values straight, without any sum: one
// group of eight spins (one block, one thread) and one step per sample, as
// integrateSpinsVjp decides, leaving the pulse's outputs without sums.
// Quantity q's value of sample i goes to to[q][i * stride[q]].
struct PulseValues {
    static constexpr int kMax = sarvik::detail::kMaxReverseQuantities;
    bool on = false;
    double nan = 0.0;  // what a sum that took a NaN rounds to
    double* to[kMax] = {};
    std::ptrdiff_t stride[kMax] = {};
};

// On when every pulse waveform asked for has no sums (the call's outputs of
// bx, by and the gradient, for `channels` channels and `dims` axes).
inline PulseValues pulseValuesOf(const sarvik::SpinGradients& g, int channels, int dims) {
    PulseValues p;
    sarvik::WindowSum tookNaN;
    tookNaN.flags = kNaN;
    const sarvik::SpinInput inputs[3] = {sarvik::SpinInput::B1X, sarvik::SpinInput::B1Y, sarvik::SpinInput::Gradient};
    const int columns[3] = {channels, channels, dims};
    bool any = false;
    bool straight = true;
    for (int k = 0; k < 3; ++k) {
        const sarvik::SpinGradientOutput& out = g[inputs[k]];
        const bool wanted = (g.wanted & sarvik::gradientBit(inputs[k])) != 0 && columns[k] > 0;
        any = any || wanted;
        straight = straight && (!wanted || out.sums == nullptr);
        const int first = sarvik::firstSampleQuantity(inputs[k], dims, channels);
        for (int c = 0; c < columns[k]; ++c) {
            p.to[first + c] = wanted ? out.data + c * out.colStride : nullptr;
            p.stride[first + c] = out.rowStride;
        }
    }
    p.on = any && straight;
    p.nan = sarvik::windowSumValue(tookNaN);
    return p;
}

// What a WindowSum that took the one double x rounds to (windowSumValue):
// x itself (exactly, subnormals and infinities too), but +0 for either
// zero, which adds nothing, and the sum's NaN for any NaN.
SARVIK_DEPOSIT_INLINE double roundedLoneValue(double x, double nan) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const std::uint64_t magnitude = bits & ~(std::uint64_t{1} << 63);
    if (magnitude == 0) {
        return 0.0;
    }
    return magnitude > (std::uint64_t{0x7ff} << 52) ? nan : x;
}

// Samples [first, last] of a run whose first is sample `runSample` and
// whose terms lie as addSamples reads them (`perSample` their quantities):
// each quantity's one group of the block's `count` spins (at most eight),
// its rounded value written straight.
SARVIK_DEPOSIT_INLINE void writeSamples(const PulseValues& p, const double* values, std::int64_t blockSpins,
                                        std::int64_t count, std::int64_t runSample, int first, int last,
                                        const WantedQuantities& perSample) {
    const int quantities = perSample.count;
    for (int j = first; j <= last; ++j) {
        const std::int64_t i = runSample + j;
        const double* at = values + static_cast<std::int64_t>(j) * quantities * blockSpins;
        for (int q = 0; q < quantities; ++q) {
            if (perSample.each[q]) {
                const double* v = at + q * blockSpins;
                // A lone spin's group is its value plus +0s: the same but for
                // a -0, which rounds to +0 either way.
                const double group = count == 1 ? v[0] : sumOfEight(v, static_cast<int>(count));
                p.to[q][i * p.stride[q]] = roundedLoneValue(group, p.nan);
            }
        }
    }
}

}  // namespace

#endif
