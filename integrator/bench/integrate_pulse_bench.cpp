// Cost of the core per waveform sample. Each sample depends on the previous
// one, so this measures the latency of one step's chain of operations.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sarvik/integrate_pulse.h"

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

}  // namespace

BENCHMARK(BM_IntegratePulse)->Arg(1000)->Arg(1000000)->Unit(benchmark::kMicrosecond);
