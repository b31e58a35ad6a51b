// The reverse pass against the forward pass it differentiates, side by side:
// ns per spin-sample of integrateSpins and of integrateSpinsVjp (value and
// every gradient, or only some) on a slice-selective design problem over a
// 1-D gradient at the widest level: K = 4096 spins, N = 1000 samples on 1
// and 2 threads, and a long pulse (K = 256, N = 10^5, checkpointed) on one;
// the kept forward pass and one reverse pass over it; and the memory the
// reverse pass works in for long pulses.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "sarvik/integrate_spins.h"
#include "sarvik/integrate_spins_vjp.h"
#include "sarvik/spin_forward.h"

namespace {

using sarvik::SpinInput;

struct Problem {
    std::vector<double> bx, by, gradient, position, initial, cotangent;
    double offset = 0.0, t1 = 1.0, t2 = 0.08, tp = 3e-3;
    sarvik::SpinPulse pulse;
    sarvik::SpinSet spins;
};

// A Hann-windowed sinc under a constant slice gradient, spins across twice
// the slice, weights on their transverse components.
void makeProblem(Problem& p, std::int64_t samples, std::int64_t count) {
    const double pi = 3.141592653589793;
    for (std::int64_t i = 0; i < samples; ++i) {
        const double t = 6.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(samples) - 3.0;
        const double hann = 0.5 + 0.5 * std::cos(pi * t / 3.0);
        p.bx.push_back(2000.0 * hann * (t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t)));
        p.by.push_back(0.0);
        p.gradient.push_back(2.0e5);
    }
    for (std::int64_t k = 0; k < count; ++k) {
        p.position.push_back(-0.02 + 0.04 * static_cast<double>(k) / static_cast<double>(count));
        p.cotangent.insert(p.cotangent.end(), {0.3, -0.5, 0.0});
    }
    p.initial = {0.0, 0.0, 1.0};
    p.pulse.samples = samples;
    p.pulse.duration = p.tp;
    p.pulse.bx = p.bx.data();
    p.pulse.by = p.by.data();
    p.pulse.gradientDims = 1;
    p.pulse.gradient = {p.gradient.data(), 1, 0};
    p.spins.count = count;
    p.spins[SpinInput::Offset] = {&p.offset, 0, 0};
    p.spins[SpinInput::T1] = {&p.t1, 0, 0};
    p.spins[SpinInput::T2] = {&p.t2, 0, 0};
    p.spins[SpinInput::Position] = {p.position.data(), 1, 0};
    p.spins[SpinInput::M0] = {p.initial.data(), 0, 1};
}

// Where every gradient of the problem goes.
struct Gradients {
    std::vector<sarvik::WindowSum> bx, by, gradient, once;
    std::vector<double> position;
    sarvik::SpinGradients out;

    explicit Gradients(const Problem& p)
        : bx(static_cast<std::size_t>(p.pulse.samples)),
          by(bx.size()),
          gradient(bx.size()),
          once(8),
          position(static_cast<std::size_t>(p.spins.count)) {
        out[SpinInput::B1X].sums = bx.data();
        out[SpinInput::B1Y].sums = by.data();
        out[SpinInput::Gradient].sums = gradient.data();
        out[SpinInput::Tp].sums = &once[0];
        out[SpinInput::Offset].sums = &once[1];
        out[SpinInput::T1].sums = &once[2];
        out[SpinInput::T2].sums = &once[3];
        out[SpinInput::M0].sums = &once[4];
        out[SpinInput::Position] = {position.data(), 1, 0, nullptr};
    }
};

void setCounters(benchmark::State& state, std::int64_t spins, std::int64_t samples) {
    state.counters["ns_per_spin_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(spins * samples),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Args of every row: threads, samples, spins.
void BM_Forward(benchmark::State& state) {
    const std::int64_t samples = state.range(1), spins = state.range(2);
    Problem p;
    makeProblem(p, samples, spins);
    std::vector<double> m(static_cast<std::size_t>(3 * spins));
    const sarvik::SpinOutput output{m.data(), false, 3, 0, 1};
    for (auto _ : state) {
        sarvik::integrateSpins(p.pulse, p.spins, output, {static_cast<int>(state.range(0))});
        benchmark::DoNotOptimize(m.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(sarvik::simdLevelName(sarvik::bestSimdLevel()));
    setCounters(state, spins, samples);
}

// The final vectors and the gradients `wanted` asks for.
void valueAndGradients(benchmark::State& state, unsigned wanted) {
    const std::int64_t samples = state.range(1), spins = state.range(2);
    Problem p;
    makeProblem(p, samples, spins);
    std::vector<double> m(static_cast<std::size_t>(3 * spins));
    const sarvik::SpinOutput output{m.data(), false, 3, 0, 1};
    for (auto _ : state) {
        Gradients g(p);
        g.out.wanted = wanted;
        sarvik::integrateSpinsVjp(p.pulse, p.spins, {p.cotangent.data(), 3, 1}, output, g.out,
                                  {static_cast<int>(state.range(0))});
        benchmark::DoNotOptimize(g.bx.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(sarvik::simdLevelName(sarvik::bestSimdLevel()));
    setCounters(state, spins, samples);
}

void BM_ValueAndGradient(benchmark::State& state) { valueAndGradients(state, sarvik::kGradAll); }
// Only the pulse's gradients (bx, by, gradient), as a pulse design asks.
void BM_ValueAndPulseGradient(benchmark::State& state) { valueAndGradients(state, sarvik::kGradPulse); }
// Only the spins' own gradients: no sum over spins of the pulse's samples.
void BM_ValueAndSpinGradients(benchmark::State& state) {
    valueAndGradients(state, sarvik::kGradAll & ~sarvik::kGradPulse);
}

// Arg: threads. The forward pass kept for reverse passes later.
void BM_KeptForward(benchmark::State& state) {
    const std::int64_t samples = state.range(1), spins = state.range(2);
    Problem p;
    makeProblem(p, samples, spins);
    for (auto _ : state) {
        const sarvik::SpinForward forward =
            sarvik::integrateSpinsForward(p.pulse, p.spins, {static_cast<int>(state.range(0))});
        benchmark::DoNotOptimize(forward.finalVectors());
        benchmark::ClobberMemory();
    }
    state.SetLabel(sarvik::simdLevelName(sarvik::bestSimdLevel()));
    setCounters(state, spins, samples);
}

// Arg: threads. One reverse pass over a kept forward pass, for the pulse's
// gradients: what each further cotangent costs.
void BM_KeptReversePulseGradient(benchmark::State& state) {
    const std::int64_t samples = state.range(1), spins = state.range(2);
    Problem p;
    makeProblem(p, samples, spins);
    const sarvik::SpinForward forward = sarvik::integrateSpinsForward(p.pulse, p.spins, {1});
    for (auto _ : state) {
        Gradients g(p);
        g.out.wanted = sarvik::kGradPulse;
        sarvik::integrateSpinsReverse(forward, {p.cotangent.data(), 3, 1}, g.out, {static_cast<int>(state.range(0))});
        benchmark::DoNotOptimize(g.bx.data());
        benchmark::ClobberMemory();
    }
    state.SetLabel(sarvik::simdLevelName(sarvik::bestSimdLevel()));
    setCounters(state, spins, samples);
}

// Restarts the process's peak resident memory from what it holds now
// (Linux; elsewhere nothing happens and the growth below reads 0).
void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The process's peak resident memory (Linux), in bytes; 0 elsewhere.
double peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            double kb = 0.0;
            status >> kb;
            return kb * 1024.0;
        }
    }
    return 0.0;
}

// Arg: N. 64 spins through a long pulse on one thread: the working memory
// per thread, the sums of the pulse's gradients (32 bytes per value, shared
// by all threads), and how much the process's peak grew over the run,
// sums included.
void BM_ReverseMemory(benchmark::State& state) {
    const std::int64_t samples = state.range(0);
    Problem p;
    makeProblem(p, samples, 64);
    std::vector<double> m(3 * 64);
    const sarvik::SpinOutput output{m.data(), false, 3, 0, 1};
    resetPeakResident();
    const double before = peakResidentBytes();
    Gradients g(p);
    const double sums = static_cast<double>(3 * g.bx.size() * sizeof(sarvik::WindowSum));
    for (auto _ : state) {
        sarvik::integrateSpinsVjp(p.pulse, p.spins, {p.cotangent.data(), 3, 1}, output, g.out, {1});
        benchmark::DoNotOptimize(g.bx.data());
    }
    const double mb = 1.0 / (1024.0 * 1024.0);
    state.counters["working_MB_per_thread"] =
        static_cast<double>(sarvik::spinsVjpWorkingBytes(p.pulse)) * mb;
    state.counters["sums_MB"] = sums * mb;
    state.counters["peak_growth_MB"] = (peakResidentBytes() - before) * mb;
    setCounters(state, 64, samples);
}

}  // namespace

// K = 4096, N = 1000 on 1 and 2 threads; the long pulse on one.
void designSizes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"threads", "samples", "spins"});
    b->Args({1, 1000, 4096})->Args({2, 1000, 4096})->Args({1, 100000, 256});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_Forward)->Apply(designSizes);
BENCHMARK(BM_ValueAndGradient)->Apply(designSizes);
BENCHMARK(BM_ValueAndPulseGradient)->Apply(designSizes);
BENCHMARK(BM_ValueAndSpinGradients)->Args({1, 1000, 4096})->Args({2, 1000, 4096})
    ->ArgNames({"threads", "samples", "spins"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeptForward)->Args({1, 1000, 4096})->Args({2, 1000, 4096})
    ->ArgNames({"threads", "samples", "spins"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeptReversePulseGradient)->Args({1, 1000, 4096})->Args({2, 1000, 4096})
    ->ArgNames({"threads", "samples", "spins"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReverseMemory)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);
