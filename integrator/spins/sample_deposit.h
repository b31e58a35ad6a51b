#ifndef SARVIK_SPINS_SAMPLE_DEPOSIT_H
#define SARVIK_SPINS_SAMPLE_DEPOSIT_H

// One sample's terms of the pulse's values into the thread's sums of that
// sample: a block's row of terms per quantity, added in groups of eight
// spins (sumOfEight's tree), each group's double deposited into the
// quantity's WindowSum. SampleDeposit<V> is the lane type's way of doing
// it; this one, one group and one quantity at a time, serves every level
// that has no wider one of its own (sample_deposit_avx512.h).
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstdint>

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

}  // namespace

#endif
