// Throughput of the batch core: ns per spin-sample for each dispatch level
// and thread count, a loop of single-spin calls over the same spins, and the
// division throughput of this machine, which bounds the vector kernels
// (24 divisions per step). bench/run.sh turns the figures into a table.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "sarvik/integrate_pulse.h"
#include "sarvik/integrate_spins.h"

namespace {

using sarvik::SpinInput;

constexpr std::int64_t kSamples = 500;

struct Profile {
    std::vector<double> bx, by, offset, initial;
    double t1 = 1.0, t2 = 0.1, tp = 2e-3;
};

// A 90-degree Hann sinc over K off-resonances, as a slice profile needs.
Profile makeProfile(std::int64_t spins) {
    Profile p;
    for (std::int64_t i = 0; i < kSamples; ++i) {
        const double t = 8.0 * (static_cast<double>(i) + 0.5) / kSamples - 4.0;
        const double hann = 0.5 + 0.5 * std::cos(3.141592653589793 * t / 4.0);
        p.bx.push_back(1500.0 * hann * std::sin(3.141592653589793 * t) / (3.141592653589793 * t));
        p.by.push_back(0.0);
    }
    for (std::int64_t k = 0; k < spins; ++k) {
        p.offset.push_back(-20000.0 + 40000.0 * static_cast<double>(k) / static_cast<double>(spins));
    }
    p.initial = {0.0, 0.0, 1.0};
    return p;
}

void setCounters(benchmark::State& state, std::int64_t spins) {
    const double spinSamples = static_cast<double>(spins * kSamples);
    state.counters["ns_per_spin_sample"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * spinSamples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The profile's spins through the pulse, m steps per sample.
void runSpins(benchmark::State& state, sarvik::SimdLevel level, int threads, std::int64_t spins,
              std::int64_t substeps) {
    const Profile p = makeProfile(spins);
    sarvik::SpinPulse pulse;
    pulse.samples = kSamples;
    pulse.substeps = substeps;
    pulse.duration = p.tp;
    pulse.bx = p.bx.data();
    pulse.by = p.by.data();
    sarvik::SpinSet set;
    set.count = spins;
    set[SpinInput::Offset] = {p.offset.data(), 1, 0};
    set[SpinInput::T1] = {&p.t1, 0, 0};
    set[SpinInput::T2] = {&p.t2, 0, 0};
    set[SpinInput::M0] = {p.initial.data(), 0, 1};
    std::vector<double> out(static_cast<std::size_t>(spins * 3));
    const sarvik::SpinOutput output{out.data(), false, 1, 0, static_cast<std::ptrdiff_t>(spins)};
    for (auto _ : state) {
        sarvik::integrateSpins(pulse, set, output, {threads, level});
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

// Args: level, threads, K.
void BM_Spins(benchmark::State& state) {
    const auto level = static_cast<sarvik::SimdLevel>(state.range(0));
    if (!sarvik::simdLevelAvailable(level)) {
        state.SkipWithError("level not available on this machine");
        return;
    }
    const std::int64_t spins = state.range(2);
    runSpins(state, level, static_cast<int>(state.range(1)), spins, 1);
    setCounters(state, spins);
    // Named and sized from the levels' table, for bench/run.sh.
    state.SetLabel(sarvik::simdLevelName(level));
    state.counters["lanes"] = sarvik::simdLanes(level);
}

// Substeps at the widest level, one thread, 401 spins: the cost per step
// (the field formed once per sample, then held). Arg: m.
void BM_SpinsSubsteps(benchmark::State& state) {
    constexpr std::int64_t kSpins = 401;
    const std::int64_t m = state.range(0);
    runSpins(state, sarvik::bestSimdLevel(), 1, kSpins, m);
    state.counters["ns_per_spin_step"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(kSpins * kSamples * m),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The same spins as a loop of single-spin calls.
void BM_SingleSpinLoop(benchmark::State& state) {
    const std::int64_t spins = state.range(0);
    const Profile p = makeProfile(spins);
    const RelaxRates rates{1.0 / p.t1, 1.0 / p.t2};
    const Magnetization initial{0.0, 0.0, 1.0};
    std::vector<Magnetization> out(static_cast<std::size_t>(spins));
    for (auto _ : state) {
        for (std::int64_t k = 0; k < spins; ++k) {
            integratePulse(static_cast<std::int32_t>(kSamples), p.tp / kSamples, p.bx.data(), p.by.data(),
                           p.offset[static_cast<std::size_t>(k)], rates, initial, out[static_cast<std::size_t>(k)]);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, spins);
}

// Twelve independent chains of divisions, more than the divider can start
// at once, so the time per division instruction is the divider's issue
// interval at that width. The empty asm keeps each chain a separate
// instruction of the width under test. Arg: the width in bits (64 scalar,
// 128, 256, 512); a width this machine cannot run is skipped.
constexpr int kChains = 12;
constexpr int kRounds = 1000;

#if defined(__x86_64__) || defined(_M_X64)
typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef double Double8 __attribute__((vector_size(64)));

// The chains of one width, written out in a function compiled for the
// instruction set of that width: the asm's register constraint must hold
// where it is compiled, not only where it would be inlined.
#define SARVIK_DIVISION_CHAINS(T)                   \
    T a[kChains];                                   \
    for (int j = 0; j < kChains; ++j) {             \
        a[j] = T{} + (1.0 + j);                     \
    }                                               \
    T d = T{} + 1.0000001;                          \
    benchmark::DoNotOptimize(d);                    \
    for (auto _ : state) {                          \
        for (int r = 0; r < kRounds; ++r) {         \
            for (int j = 0; j < kChains; ++j) {     \
                a[j] = a[j] / d;                    \
                asm volatile("" : "+v"(a[j]));      \
            }                                       \
        }                                           \
    }                                               \
    benchmark::DoNotOptimize(a)

void runChains64(benchmark::State& state) { SARVIK_DIVISION_CHAINS(double); }
void runChains128(benchmark::State& state) { SARVIK_DIVISION_CHAINS(Double2); }
__attribute__((target("avx2"))) void runChains256(benchmark::State& state) { SARVIK_DIVISION_CHAINS(Double4); }
__attribute__((target("avx512f"))) void runChains512(benchmark::State& state) { SARVIK_DIVISION_CHAINS(Double8); }

void BM_DivisionThroughput(benchmark::State& state) {
    switch (state.range(0)) {
    case 64: runChains64(state); break;
    case 128: runChains128(state); break;
    case 256:
        if (!sarvik::simdLevelAvailable(sarvik::SimdLevel::Avx2)) {
            state.SkipWithError("256-bit vectors not available on this machine");
            return;
        }
        runChains256(state);
        break;
    default:
        if (!sarvik::simdLevelAvailable(sarvik::SimdLevel::Avx512)) {
            state.SkipWithError("512-bit vectors not available on this machine");
            return;
        }
        runChains512(state);
        break;
    }
    state.counters["ns_per_division"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kRounds * kChains,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DivisionThroughput)->Arg(64)->Arg(128)->Arg(256)->Arg(512)->Unit(benchmark::kMicrosecond);
#else
void BM_DivisionThroughput(benchmark::State& state) {
    double a[kChains];
    for (int j = 0; j < kChains; ++j) {
        a[j] = 1.0 + j;
    }
    double d = 1.0000001;
    benchmark::DoNotOptimize(d);
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            for (int j = 0; j < kChains; ++j) {
                a[j] = a[j] / d;
                asm volatile("" : "+w"(a[j]));
            }
        }
    }
    benchmark::DoNotOptimize(a);
    state.counters["ns_per_division"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kRounds * kChains,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DivisionThroughput)->Arg(64)->Unit(benchmark::kMicrosecond);
#endif

void spinArguments(benchmark::internal::Benchmark* b) {
    const sarvik::SimdLevelList levels = sarvik::allSimdLevels();  // widest first: registered narrowest first
    for (const sarvik::SimdLevel* at = levels.end(); at != levels.begin();) {
        const sarvik::SimdLevel level = *--at;
        if (!sarvik::simdLevelAvailable(level)) {
            continue;
        }
        for (std::int64_t spins : {401, 100000}) {
            for (int threads : {1, 2}) {
                b->Args({static_cast<std::int64_t>(level), threads, spins});
            }
        }
    }
}

}  // namespace

BENCHMARK(BM_Spins)->Apply(spinArguments)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpinsSubsteps)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SingleSpinLoop)->Arg(401)->Unit(benchmark::kMillisecond)->UseRealTime();
