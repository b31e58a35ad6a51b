// Transmit channels against the one-channel call, side by side: ns per
// spin-sample of the forward pass and of value and every gradient, at the
// widest level, K = 4096 spins, N = 1000 samples under a 1-D gradient; C = 0
// is the call without sensitivities, C >= 1 drives C channels through each
// spin's complex sensitivities (a smooth synthetic map). Few spins (1, 8)
// under 64 channels, where the sums of the pulse's gradients and their
// rounding weigh most, against the forward pass. And the memory of
// a long pulse's reverse pass with 16 channels: the working memory per
// thread and the sums of the channels' waveforms (N x 2C values).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "sarvik/integrate_spins.h"
#include "sarvik/integrate_spins_vjp.h"
#include "sarvik/window_sum.h"

namespace {

using sarvik::SpinInput;

struct Problem {
    std::vector<double> bx, by, gradient, position, initial, cotangent, sRe, sIm;
    double offset = 0.0, t1 = 1.0, t2 = 0.08, tp = 3e-3;
    sarvik::SpinPulse pulse;
    sarvik::SpinSet spins;
};

// A Hann-windowed sinc per channel, each with its own phase, under a slice
// gradient; spin k's sensitivity to channel c a slowly turning phasor.
void makeProblem(Problem& p, std::int64_t samples, std::int64_t count, int channels) {
    const double pi = 3.141592653589793;
    const int c = channels > 0 ? channels : 1;
    for (int ch = 0; ch < c; ++ch) {
        for (std::int64_t i = 0; i < samples; ++i) {
            const double t = 6.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(samples) - 3.0;
            const double hann = 0.5 + 0.5 * std::cos(pi * t / 3.0);
            const double sinc = t == 0.0 ? 1.0 : std::sin(pi * t) / (pi * t);
            p.bx.push_back(2000.0 / c * hann * sinc * std::cos(0.4 * ch));
            p.by.push_back(2000.0 / c * hann * sinc * std::sin(0.4 * ch));
        }
    }
    for (std::int64_t i = 0; i < samples; ++i) {
        p.gradient.push_back(2.0e5);
    }
    for (std::int64_t k = 0; k < count; ++k) {
        const double x = static_cast<double>(k) / static_cast<double>(count);
        p.position.push_back(-0.02 + 0.04 * x);
        p.cotangent.insert(p.cotangent.end(), {0.3, -0.5, 0.0});
        for (int ch = 0; ch < c; ++ch) {
            p.sRe.push_back((0.8 + 0.2 * x) * std::cos(2.0 * pi * (x + static_cast<double>(ch) / c)));
            p.sIm.push_back((0.8 + 0.2 * x) * std::sin(2.0 * pi * (x + static_cast<double>(ch) / c)));
        }
    }
    p.initial = {0.0, 0.0, 1.0};
    p.pulse.samples = samples;
    p.pulse.duration = p.tp;
    p.pulse.bx = p.bx.data();
    p.pulse.by = p.by.data();
    p.pulse.channels = c;
    p.pulse.sampleStride = 1;
    p.pulse.channelStride = samples;
    p.pulse.gradientDims = 1;
    p.pulse.gradient = {p.gradient.data(), 1, 0};
    p.spins.count = count;
    p.spins[SpinInput::Offset] = {&p.offset, 0, 0};
    p.spins[SpinInput::T1] = {&p.t1, 0, 0};
    p.spins[SpinInput::T2] = {&p.t2, 0, 0};
    p.spins[SpinInput::Position] = {p.position.data(), 1, 0};
    p.spins[SpinInput::M0] = {p.initial.data(), 0, 1};
    if (channels > 0) {
        p.spins[SpinInput::Transmit] = {p.sRe.data(), c, 1, p.sIm.data()};
    }
}

struct Gradients {
    std::vector<sarvik::WindowSum> bx, by, gradient, once;
    std::vector<double> position, sRe, sIm;
    sarvik::SpinGradients out;

    // pulseSums: room for the sums of the pulse's gradients (else none, for
    // a call that asks for none of them).
    explicit Gradients(const Problem& p, bool pulseSums = true)
        : bx(pulseSums ? static_cast<std::size_t>(p.pulse.samples * p.pulse.channels) : 0),
          by(bx.size()),
          gradient(pulseSums ? static_cast<std::size_t>(p.pulse.samples) : 0),
          once(8),
          position(static_cast<std::size_t>(p.spins.count)),
          sRe(static_cast<std::size_t>(p.spins.count * p.pulse.channels)),
          sIm(sRe.size()) {
        out[SpinInput::B1X].sums = bx.data();
        out[SpinInput::B1Y].sums = by.data();
        out[SpinInput::Gradient].sums = gradient.data();
        out[SpinInput::Tp].sums = &once[0];
        out[SpinInput::Offset].sums = &once[1];
        out[SpinInput::T1].sums = &once[2];
        out[SpinInput::T2].sums = &once[3];
        out[SpinInput::M0].sums = &once[4];
        out[SpinInput::Position] = {position.data(), 1, 0, nullptr, nullptr};
        out[SpinInput::Transmit] = {sRe.data(), p.pulse.channels, 1, nullptr, sIm.data()};
    }
};

void setCounters(benchmark::State& state, std::int64_t spins, std::int64_t samples) {
    state.counters["ns_per_spin_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(spins * samples),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(sarvik::simdLevelName(sarvik::bestSimdLevel()));
}

// Args of every row: channels (0: no sensitivities), threads.
constexpr std::int64_t kSamples = 1000;
constexpr std::int64_t kSpins = 4096;

void BM_TransmitForward(benchmark::State& state) {
    Problem p;
    makeProblem(p, kSamples, kSpins, static_cast<int>(state.range(0)));
    std::vector<double> m(static_cast<std::size_t>(3 * kSpins));
    const sarvik::SpinOutput output{m.data(), false, 3, 0, 1};
    for (auto _ : state) {
        sarvik::integrateSpins(p.pulse, p.spins, output, {static_cast<int>(state.range(1))});
        benchmark::DoNotOptimize(m.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, kSpins, kSamples);
}

void BM_TransmitValueAndGradient(benchmark::State& state) {
    Problem p;
    makeProblem(p, kSamples, kSpins, static_cast<int>(state.range(0)));
    std::vector<double> m(static_cast<std::size_t>(3 * kSpins));
    const sarvik::SpinOutput output{m.data(), false, 3, 0, 1};
    for (auto _ : state) {
        Gradients g(p);
        sarvik::integrateSpinsVjp(p.pulse, p.spins, {p.cotangent.data(), 3, 1}, output, g.out,
                                  {static_cast<int>(state.range(1))});
        benchmark::DoNotOptimize(g.bx.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, kSpins, kSamples);
}

// Args: channels, spins, samples; one thread. Few spins under many
// channels, where the 2 C N sums of the pulse's gradients weigh most: the
// forward pass, and value and every gradient as the front ends return them
// (doubles), written as values or from sums rounded after.
void BM_TransmitFewSpinsForward(benchmark::State& state) {
    const std::int64_t spins = state.range(1), samples = state.range(2);
    Problem p;
    makeProblem(p, samples, spins, static_cast<int>(state.range(0)));
    std::vector<double> m(static_cast<std::size_t>(3 * spins));
    const sarvik::SpinOutput output{m.data(), false, 3, 0, 1};
    for (auto _ : state) {
        sarvik::integrateSpins(p.pulse, p.spins, output, {1});
        benchmark::DoNotOptimize(m.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, spins, samples);
}

// The pulse's gradients as values (`values`: outputs without sums, as the
// front ends ask for them, which at most eight spins write straight), or
// as sums, each rounded after.
void fewSpinsValueAndGradients(benchmark::State& state, unsigned wanted, bool values) {
    const std::int64_t spins = state.range(1), samples = state.range(2);
    Problem p;
    makeProblem(p, samples, spins, static_cast<int>(state.range(0)));
    std::vector<double> m(static_cast<std::size_t>(3 * spins));
    const sarvik::SpinOutput output{m.data(), false, 3, 0, 1};
    const bool pulse = (wanted & sarvik::kGradPulse) != 0;
    const auto waveform = static_cast<std::size_t>(samples * p.pulse.channels);
    for (auto _ : state) {
        Gradients g(p, pulse && !values);
        g.out.wanted = wanted;
        // Not cleared, as NumPy's and calloc's large arrays are not: fresh
        // pages, first touched by the writes.
        const std::unique_ptr<double[]> rounded(new double[pulse ? 2 * waveform + static_cast<std::size_t>(samples) : 1]);
        if (pulse && values) {
            const std::ptrdiff_t channels = p.pulse.channels;
            g.out[SpinInput::B1X] = {rounded.get(), channels, 1, nullptr, nullptr};
            g.out[SpinInput::B1Y] = {rounded.get() + waveform, channels, 1, nullptr, nullptr};
            g.out[SpinInput::Gradient] = {rounded.get() + 2 * waveform, 1, 1, nullptr, nullptr};
        }
        sarvik::integrateSpinsVjp(p.pulse, p.spins, {p.cotangent.data(), 3, 1}, output, g.out, {1});
        double* to = rounded.get();
        for (const auto* sums : {&g.bx, &g.by, &g.gradient}) {
            for (const sarvik::WindowSum& s : *sums) {
                *to++ = sarvik::windowSumValue(s);
            }
        }
        benchmark::DoNotOptimize(rounded.get());
        benchmark::ClobberMemory();
    }
    setCounters(state, spins, samples);
}

void BM_TransmitFewSpinsValueAndGradient(benchmark::State& state) {
    fewSpinsValueAndGradients(state, sarvik::kGradAll, true);
}
// The same with the pulse's gradients as sums, rounded after the call.
void BM_TransmitFewSpinsValueAndGradientSums(benchmark::State& state) {
    fewSpinsValueAndGradients(state, sarvik::kGradAll, false);
}
// The spins' own gradients only: the call without the pulse's 2 C N sums.
void BM_TransmitFewSpinsValueAndSpinGradients(benchmark::State& state) {
    fewSpinsValueAndGradients(state, sarvik::kGradAll & ~sarvik::kGradPulse, true);
}

void fewSpins(benchmark::internal::Benchmark* b) {
    b->ArgNames({"channels", "spins", "samples"});
    b->Args({64, 1, 20000})->Args({64, 8, 20000})->Args({64, 4096, 1000});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Arg: N. 16 channels, 64 spins on one thread: the working memory per
// thread and the sums of the channels' waveforms, in MB.
void BM_TransmitReverseMemory(benchmark::State& state) {
    const std::int64_t samples = state.range(0);
    Problem p;
    makeProblem(p, samples, 64, 16);
    std::vector<double> m(3 * 64);
    const sarvik::SpinOutput output{m.data(), false, 3, 0, 1};
    Gradients g(p);
    for (auto _ : state) {
        sarvik::integrateSpinsVjp(p.pulse, p.spins, {p.cotangent.data(), 3, 1}, output, g.out, {1});
        benchmark::DoNotOptimize(g.bx.data());
    }
    const double mb = 1.0 / (1024.0 * 1024.0);
    state.counters["working_MB_per_thread"] = static_cast<double>(sarvik::spinsVjpWorkingBytes(p.pulse)) * mb;
    state.counters["sums_MB"] = static_cast<double>(2 * g.bx.size() * sizeof(sarvik::WindowSum)) * mb;
    setCounters(state, 64, samples);
}

void channelCounts(benchmark::internal::Benchmark* b) {
    b->ArgNames({"channels", "threads"});
    b->Args({0, 1})->Args({1, 1})->Args({8, 1})->Args({16, 1})->Args({8, 2});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_TransmitForward)->Apply(channelCounts);
BENCHMARK(BM_TransmitValueAndGradient)->Apply(channelCounts);
BENCHMARK(BM_TransmitFewSpinsForward)->Apply(fewSpins);
BENCHMARK(BM_TransmitFewSpinsValueAndGradient)->Apply(fewSpins);
BENCHMARK(BM_TransmitFewSpinsValueAndGradientSums)->Apply(fewSpins);
BENCHMARK(BM_TransmitFewSpinsValueAndSpinGradients)->Apply(fewSpins);
BENCHMARK(BM_TransmitReverseMemory)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);
