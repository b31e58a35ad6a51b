// Reading a 10,000-block file: 5,000 shimmed RF blocks of 8 channels with a
// trapezoid blip after each (what a long pTx train writes), then sampling
// every block on the RF raster.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "sarvik/pulseq/reader.h"
#include "sarvik/pulseq/sampler.h"
#include "sarvik/pulseq/writer.h"

namespace {

// Built once, on first use, and shared by both benchmarks. Both ask for it before their timing
// loops, so the writing is not measured.
const std::string& tenThousandBlocks() {
    static const std::string text = [] {
        using namespace sarvik::pulseq;
        ShimmedPulse p;
        p.channels = 8;
        p.dt = 10e-6;
        for (int i = 0; i < 20; ++i) {
            // Half a sine taken at sample centres: about 0.08 at i = 0, rising to about 1 in the
            // middle.
            p.shape.emplace_back(std::sin(3.14159 * (i + 0.5) / 20), 0.0);
        }
        for (int s = 0; s < 5000; ++s) {
            for (int c = 0; c < 8; ++c) {
                // Channels vary fastest within a pulse, giving 40,000 entries. Pulse 8, channel 1
                // gets 100 + 1 and 10 - 3, that is 101 + 7i; the pattern repeats every 35 pulses.
                p.amplitudes.emplace_back(100.0 + s % 7, 10.0 * c - s % 5);
            }
            // Cycles from 1,000 to 11,000 over 11 pulses, with the second axis opposite to the
            // first.
            const double a = 1000.0 * (s % 11 + 1);
            p.blips.push_back(Blip{{Trapezoid{a, 20e-6, 10e-6, 20e-6}, Trapezoid{-a, 20e-6, 10e-6, 20e-6}, Trapezoid{}}, {}});
        }
        const Result<std::string> written = writeShimmedPulse(p, SystemLimits());
        return written.ok ? written.value : std::string();
    }();
    return text;
}

void ReadTenThousandBlocks(benchmark::State& state) {
    const std::string& text = tenThousandBlocks();
    std::size_t blocks = 0;
    for (auto _ : state) {
        const auto read = sarvik::pulseq::readSequence(text);
        if (!read.ok) {
            state.SkipWithError(read.error.message.c_str());
            break;
        }
        blocks = read.value.blocks.size();
        // Keeps the compiler from dropping a parse whose result is otherwise hardly used.
        benchmark::DoNotOptimize(read.value.blocks.data());
    }
    state.counters["blocks"] = static_cast<double>(blocks);
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(ReadTenThousandBlocks)->Unit(benchmark::kMillisecond);

void SampleTenThousandBlocks(benchmark::State& state) {
    // Parsed once outside the loop, so only the sampling is timed.
    const auto read = sarvik::pulseq::readSequence(tenThousandBlocks());
    for (auto _ : state) {
        const auto sampled = sarvik::pulseq::sampleSequence(read.value, sarvik::pulseq::SampleRequest());
        if (!sampled.ok) {
            state.SkipWithError(sampled.error.message.c_str());
            break;
        }
        benchmark::DoNotOptimize(sampled.value.b1x.data());
    }
}
BENCHMARK(SampleTenThousandBlocks)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
