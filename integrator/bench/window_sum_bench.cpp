// What one order-independent sum costs, in ns per sum, with the sums in the
// L1 cache: rounding a sum to its double, and merging a sum into another of
// the same window and into an empty one (a reverse pass's sums of a sample
// into the call's, the call's first and later blocks of spins). The sums are
// those of a reverse pass: a few deposits each of values of either sign and
// of sizes spread over a few binades.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "sarvik/window_sum.h"

namespace {

constexpr int kSums = 512;  // 16 KB of sums

std::vector<sarvik::WindowSum> someSums(std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<sarvik::WindowSum> sums(kSums);
    for (sarvik::WindowSum& s : sums) {
        const int deposits = 1 + static_cast<int>(rng() % 8);
        for (int j = 0; j < deposits; ++j) {
            const double unit = static_cast<double>(rng() >> 11) * 0x1p-53;  // [0, 1)
            const double sign = (rng() & 1) != 0 ? -1.0 : 1.0;
            sarvik::windowSumAdd(s, sign * (0.5 + unit) * static_cast<double>(1u << (rng() % 20)) * 1e-3);
        }
    }
    return sums;
}

void perSum(benchmark::State& state) {
    state.counters["ns_per_sum"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSums,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WindowSumValue(benchmark::State& state) {
    const std::vector<sarvik::WindowSum> sums = someSums(1);
    std::vector<double> values(kSums);
    for (auto _ : state) {
        for (int j = 0; j < kSums; ++j) {
            values[static_cast<std::size_t>(j)] = sarvik::windowSumValue(sums[static_cast<std::size_t>(j)]);
        }
        benchmark::DoNotOptimize(values.data());
        benchmark::ClobberMemory();
    }
    perSum(state);
}

// Each sum merged into one of the same window, then taken out again (its
// negation merged), so that the digits stay as they were.
void BM_WindowSumMergeSameWindow(benchmark::State& state) {
    std::vector<sarvik::WindowSum> into = someSums(2);
    std::vector<sarvik::WindowSum> plus = someSums(3);
    std::vector<sarvik::WindowSum> minus = plus;
    for (std::size_t j = 0; j < plus.size(); ++j) {
        // The same window for both: the larger anchor, the other raised to it.
        sarvik::WindowSum zero;
        zero.anchor = into[j].anchor > plus[j].anchor ? into[j].anchor : plus[j].anchor;
        sarvik::windowSumMerge(into[j], zero);
        sarvik::windowSumMerge(plus[j], zero);
        minus[j] = plus[j];
        for (std::int64_t& d : minus[j].digits) {
            d = -d;
        }
    }
    for (auto _ : state) {
        for (std::size_t j = 0; j < into.size(); ++j) {
            sarvik::windowSumMerge(into[j], (j & 1) == 0 ? plus[j] : minus[j]);
        }
        benchmark::DoNotOptimize(into.data());
        benchmark::ClobberMemory();
        for (std::size_t j = 0; j < into.size(); ++j) {
            sarvik::windowSumMerge(into[j], (j & 1) == 0 ? minus[j] : plus[j]);
        }
        benchmark::DoNotOptimize(into.data());
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sum"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2 * kSums,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each sum merged into an empty one (which the loop clears first).
void BM_WindowSumMergeIntoEmpty(benchmark::State& state) {
    const std::vector<sarvik::WindowSum> sums = someSums(4);
    std::vector<sarvik::WindowSum> into(kSums);
    for (auto _ : state) {
        for (std::size_t j = 0; j < into.size(); ++j) {
            into[j] = sarvik::WindowSum{};
            sarvik::windowSumMerge(into[j], sums[j]);
        }
        benchmark::DoNotOptimize(into.data());
        benchmark::ClobberMemory();
    }
    perSum(state);
}

}  // namespace

BENCHMARK(BM_WindowSumValue);
BENCHMARK(BM_WindowSumMergeSameWindow);
BENCHMARK(BM_WindowSumMergeIntoEmpty);
