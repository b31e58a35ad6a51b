// Cost of the core per waveform sample. Each sample depends on the previous
// one, so this measures the latency of one step's chain of operations.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sarvik/integrate_pulse.h"
#include "sarvik/integrate_pulse_levels.h"

namespace {

void BM_IntegratePulse(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    std::vector<double> bx(static_cast<std::size_t>(n)), by(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        const double t = 8.0 * (i + 0.5) / n - 4.0;
        bx[static_cast<std::size_t>(i)] = 2000.0 * std::sin(3.141592653589793 * t) / (3.141592653589793 * t);
        by[static_cast<std::size_t>(i)] = 0.0;
    }
    const RelaxRates rates{1.0, 10.0};
    const Magnetization initial{0.0, 0.0, 1.0};
    Magnetization result{};
    for (auto _ : state) {
        integratePulse(n, 2e-3 / n, bx.data(), by.data(), 100.0, rates, initial, result);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same at each level, side by side: the scalar step (portable, the
// latency-bound reference) against the packed steps of the others (x, y and
// z of the spin side by side). Arg: the level, one row for each level this
// machine runs (levelsThisMachineRuns), labelled with its name and with
// its lanes as a counter, so that bench/run.sh lists them from the rows.
void BM_IntegratePulseAtLevel(benchmark::State& state) {
    const auto level = static_cast<sarvik::SimdLevel>(state.range(0));
    constexpr std::int32_t n = 100000;
    std::vector<double> bx(static_cast<std::size_t>(n)), by(static_cast<std::size_t>(n), 0.0);
    for (std::int32_t i = 0; i < n; ++i) {
        const double t = 8.0 * (i + 0.5) / n - 4.0;
        bx[static_cast<std::size_t>(i)] = 2000.0 * std::sin(3.141592653589793 * t) / (3.141592653589793 * t);
    }
    const RelaxRates rates{1.0, 10.0};
    const Magnetization initial{0.0, 0.0, 1.0};
    Magnetization result{};
    if (!sarvik::integratePulseAtLevel(level, 1, 1e-3, bx.data(), by.data(), 0.0, rates, initial, result)) {
        state.SkipWithError("level not available on this machine");
        return;
    }
    for (auto _ : state) {
        sarvik::integratePulseAtLevel(level, n, 2e-3 / n, bx.data(), by.data(), 100.0, rates, initial, result);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    state.SetLabel(sarvik::simdLevelName(level));
    state.counters["lanes"] = sarvik::simdLanes(level);
    state.counters["ns_per_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The levels of the table (simd_levels.cpp) that this machine runs,
// narrowest first.
void levelsThisMachineRuns(benchmark::internal::Benchmark* b) {
    const sarvik::SimdLevelList levels = sarvik::allSimdLevels();  // widest first
    for (const sarvik::SimdLevel* at = levels.end(); at != levels.begin();) {
        const sarvik::SimdLevel level = *--at;
        if (sarvik::simdLevelAvailable(level)) {
            b->Arg(static_cast<int>(level));
        }
    }
}

}  // namespace

BENCHMARK(BM_IntegratePulse)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IntegratePulseAtLevel)->Apply(levelsThisMachineRuns)->Unit(benchmark::kMicrosecond);
