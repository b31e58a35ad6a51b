// The batch core at every dispatch level this machine runs, for several
// thread counts and spin counts that leave partial vectors and blocks,
// against the single-spin integrator taken one sample at a time (itself
// checked bit for bit against the reference model).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "available_levels.h"
#include "oracle_cases.h"
#include "sarvik/integrate_pulse.h"
#include "sarvik/integrate_spins.h"

namespace {

using sarvik::SimdLevel;
using sarvik::SpinInput;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A batch problem held in MATLAB's column-major layout: per-spin columns,
// MO as K x 3, positions as K x D, the gradient as N x D.
struct Problem {
    std::int64_t k = 0;
    double tp = 0.0;
    std::vector<double> bx, by, gradient;  // gradient: N x D
    int dims = 0;
    std::vector<double> offset, t1, t2, scale, position, initial;  // scale empty: none

    std::int64_t n() const { return static_cast<std::int64_t>(bx.size()); }
};

Problem randomProblem(std::mt19937_64& rng, std::int64_t k, std::int64_t n, bool withScale, int dims) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Problem p;
    p.k = k;
    p.tp = 2e-3;
    p.dims = dims;
    const double amp = 3000.0;
    for (std::int64_t i = 0; i < n; ++i) {
        p.bx.push_back(amp * u(rng));
        p.by.push_back(amp * u(rng) * 0.5);
    }
    for (std::int64_t i = 0; i < n * dims; ++i) {
        p.gradient.push_back(2000.0 * u(rng));
    }
    for (std::int64_t s = 0; s < k; ++s) {
        p.offset.push_back(1000.0 * u(rng));
        p.t1.push_back(u(rng) < -0.8 ? kInf : 0.5 + u(rng) * 0.4);
        p.t2.push_back(u(rng) < -0.8 ? kInf : 0.05 + u(rng) * 0.04);
        if (withScale) {
            p.scale.push_back(1.0 + 0.5 * u(rng));
        }
    }
    for (std::int64_t s = 0; s < k * dims; ++s) {
        p.position.push_back(0.02 * u(rng));
    }
    for (std::int64_t s = 0; s < k * 3; ++s) {
        p.initial.push_back(u(rng));
    }
    return p;
}

double at(const std::vector<double>& column, std::int64_t rows, std::int64_t row, std::int64_t col) {
    return column[static_cast<std::size_t>(row + col * rows)];
}

// Spin s by the single-spin integrator, one sample per call, with the
// sample's scaled field and its z field formed as the batch contract says.
std::vector<double> referenceHistory(const Problem& p, std::int64_t s) {
    const std::int64_t n = p.n();
    const double dt = p.tp / static_cast<double>(n);
    const RelaxRates rates{1.0 / p.t1[static_cast<std::size_t>(s)], 1.0 / p.t2[static_cast<std::size_t>(s)]};
    Magnetization m{at(p.initial, p.k, s, 0), at(p.initial, p.k, s, 1), at(p.initial, p.k, s, 2)};
    std::vector<double> history;
    for (std::int64_t i = 0; i < n; ++i) {
        double bx = p.bx[static_cast<std::size_t>(i)];
        double by = p.by[static_cast<std::size_t>(i)];
        if (!p.scale.empty()) {
            bx = bx * p.scale[static_cast<std::size_t>(s)];
            by = by * p.scale[static_cast<std::size_t>(s)];
        }
        double w = p.offset[static_cast<std::size_t>(s)];
        if (p.dims > 0) {
            double sum = at(p.gradient, n, i, 0) * at(p.position, p.k, s, 0);
            for (int d = 1; d < p.dims; ++d) {
                sum = sum + at(p.gradient, n, i, d) * at(p.position, p.k, s, d);
            }
            w = w + sum;
        }
        integratePulse(1, dt, &bx, &by, w, rates, m, m);
        history.insert(history.end(), {m.x, m.y, m.z});
    }
    return history;
}

sarvik::SpinPulse pulseOf(const Problem& p) {
    sarvik::SpinPulse pulse;
    pulse.samples = p.n();
    pulse.duration = p.tp;
    pulse.bx = p.bx.data();
    pulse.by = p.by.data();
    pulse.gradientDims = p.dims;
    pulse.gradient = {p.gradient.data(), 1, static_cast<std::ptrdiff_t>(p.n())};
    return pulse;
}

sarvik::SpinSet spinsOf(const Problem& p) {
    sarvik::SpinSet spins;
    spins.count = p.k;
    spins[SpinInput::Offset] = {p.offset.data(), 1, 0};
    spins[SpinInput::T1] = {p.t1.data(), 1, 0};
    spins[SpinInput::T2] = {p.t2.data(), 1, 0};
    if (!p.scale.empty()) {
        spins[SpinInput::B1Scale] = {p.scale.data(), 1, 0};
    }
    spins[SpinInput::Position] = {p.position.data(), 1, static_cast<std::ptrdiff_t>(p.k)};
    spins[SpinInput::M0] = {p.initial.data(), 1, static_cast<std::ptrdiff_t>(p.k)};
    return spins;
}

// Final vectors, K x 3 column-major.
std::vector<double> runFinal(const Problem& p, SimdLevel level, int threads) {
    std::vector<double> out(static_cast<std::size_t>(p.k * 3), -7.0);
    const sarvik::SpinOutput o{out.data(), false, 1, 0, static_cast<std::ptrdiff_t>(p.k)};
    EXPECT_EQ(sarvik::integrateSpins(pulseOf(p), spinsOf(p), o, {threads, level}), level);
    return out;
}

// Every sample's vector, N x 3 x K column-major (MATLAB's time-resolved layout).
std::vector<double> runHistory(const Problem& p, SimdLevel level, int threads) {
    const std::int64_t n = p.n();
    std::vector<double> out(static_cast<std::size_t>(n * 3 * p.k), -7.0);
    const sarvik::SpinOutput o{out.data(), true, 3 * n, 1, n};
    EXPECT_EQ(sarvik::integrateSpins(pulseOf(p), spinsOf(p), o, {threads, level}), level);
    return out;
}

std::string where(SimdLevel level, int threads, std::int64_t spin) {
    return std::string(sarvik::simdLevelName(level)) + ", " + std::to_string(threads) + " threads, spin " +
           std::to_string(spin);
}

struct Shape {
    std::int64_t k;
    std::int64_t n;
    bool scale;
    int dims;
};

// K around lane and block boundaries (8 lanes x 16 vectors = 128 spins), with
// and without scale, in 0 to 3 gradient dimensions; pulses of one sample
// chunk and of several (a block takes 4096 samples between looks at its
// run's hooks), the last one short.
const Shape kShapes[] = {{1, 40, false, 0},   {7, 33, true, 0},    {9, 20, false, 1},   {37, 25, true, 2},
                         {128, 10, false, 3}, {129, 12, true, 3},  {300, 7, true, 1},   {1500, 400, false, 0},
                         {2049, 70, true, 2}, {9, 4096, false, 0}, {11, 9000, true, 2}};

TEST(SpinBatch, EveryLevelAndThreadCountMatchesTheSingleSpinPathBitForBit) {
    std::mt19937_64 rng(20261213);
    for (const Shape& shape : kShapes) {
        const Problem p = randomProblem(rng, shape.k, shape.n, shape.scale, shape.dims);
        std::vector<std::vector<double>> expected;
        for (std::int64_t s = 0; s < p.k; ++s) {
            expected.push_back(referenceHistory(p, s));
        }
        for (SimdLevel level : availableLevels()) {
            for (int threads : {1, 2, 3}) {
                const std::vector<double> final = runFinal(p, level, threads);
                const std::vector<double> history = runHistory(p, level, threads);
                for (std::int64_t s = 0; s < p.k; ++s) {
                    const std::vector<double>& e = expected[static_cast<std::size_t>(s)];
                    for (int c = 0; c < 3; ++c) {
                        const double last = e[e.size() - 3 + static_cast<std::size_t>(c)];
                        ASSERT_TRUE(sameDouble(at(final, p.k, s, c), last))
                            << where(level, threads, s) << " K=" << p.k << " component " << c << ": "
                            << describeDouble(at(final, p.k, s, c)) << " expected " << describeDouble(last);
                        for (std::int64_t i = 0; i < p.n(); ++i) {
                            const double got = history[static_cast<std::size_t>(i + c * p.n() + s * 3 * p.n())];
                            ASSERT_TRUE(sameDouble(got, e[static_cast<std::size_t>(i * 3 + c)]))
                                << where(level, threads, s) << " K=" << p.k << " sample " << i;
                        }
                    }
                }
            }
        }
    }
}

// The strides carry every layout: one problem in MATLAB's column-major
// layout and in NumPy's row-major one, with broadcast scalars, gives the
// same bits.
TEST(SpinBatch, RowMajorLayoutAndBroadcastScalarsGiveTheSameBits) {
    std::mt19937_64 rng(7);
    Problem p = randomProblem(rng, 21, 30, true, 2);
    // Broadcast T1, T2 and the scale: every spin the same value.
    p.t1.assign(p.t1.size(), 0.7);
    p.t2.assign(p.t2.size(), 0.06);
    p.scale.assign(p.scale.size(), 1.25);
    const std::vector<double> columnMajor = runHistory(p, SimdLevel::Portable, 1);

    const std::int64_t n = p.n(), k = p.k;
    std::vector<double> gradientRows(static_cast<std::size_t>(n * 2)), positionRows(static_cast<std::size_t>(k * 2)),
        initialRows(static_cast<std::size_t>(k * 3));
    for (std::int64_t i = 0; i < n; ++i) {
        for (int d = 0; d < 2; ++d) {
            gradientRows[static_cast<std::size_t>(i * 2 + d)] = at(p.gradient, n, i, d);
        }
    }
    for (std::int64_t s = 0; s < k; ++s) {
        for (int d = 0; d < 2; ++d) {
            positionRows[static_cast<std::size_t>(s * 2 + d)] = at(p.position, k, s, d);
        }
        for (int c = 0; c < 3; ++c) {
            initialRows[static_cast<std::size_t>(s * 3 + c)] = at(p.initial, k, s, c);
        }
    }
    const double t1 = 0.7, t2 = 0.06, scale = 1.25;
    sarvik::SpinPulse pulse = pulseOf(p);
    pulse.gradient = {gradientRows.data(), 2, 1};
    sarvik::SpinSet spins = spinsOf(p);
    spins[SpinInput::T1] = {&t1, 0, 0};
    spins[SpinInput::T2] = {&t2, 0, 0};
    spins[SpinInput::B1Scale] = {&scale, 0, 0};
    spins[SpinInput::Position] = {positionRows.data(), 2, 1};
    spins[SpinInput::M0] = {initialRows.data(), 3, 1};
    for (SimdLevel level : availableLevels()) {
        std::vector<double> rowMajor(static_cast<std::size_t>(k * n * 3), -7.0);  // K x N x 3
        sarvik::integrateSpins(pulse, spins, {rowMajor.data(), true, 3 * n, 3, 1}, {2, level});
        for (std::int64_t s = 0; s < k; ++s) {
            for (std::int64_t i = 0; i < n; ++i) {
                for (int c = 0; c < 3; ++c) {
                    ASSERT_TRUE(sameDouble(rowMajor[static_cast<std::size_t>(s * 3 * n + i * 3 + c)],
                                           columnMajor[static_cast<std::size_t>(i + c * n + s * 3 * n)]))
                        << sarvik::simdLevelName(level) << " spin " << s << " sample " << i;
                }
            }
        }
    }
}

// Special values in fields, rates and start vectors reach every lane of every
// level exactly as the single-spin path treats them.
TEST(SpinBatch, SpecialValuesInEveryLaneMatchTheSingleSpinPath) {
    const double tiny = 5e-324;
    Problem p;
    p.tp = 1e-3;
    p.bx = {100.0, -0.0, tiny, 1e5, 0.0, 3.0};
    p.by = {0.0, 50.0, -tiny, 0.0, -0.0, 2.0};
    const double starts[][3] = {{0.0, 0.0, 1.0}, {-0.0, 0.0, -0.0}, {tiny, -tiny, tiny}, {kNaN, 0.0, 1.0},
                                {kInf, 0.0, 0.0}, {1e300, -1e300, 1.0}, {0.5, 0.5, 0.5}, {0.0, 1.0, 0.0},
                                {1.0, 0.0, 0.0}, {0.0, 0.0, -1.0}, {0.3, 0.2, 0.1}};
    const double offsets[] = {0.0, -0.0, tiny, kInf, kNaN, 1e3, -1e3, 0.0, 5.0, 2.0, 1.0};
    const double times[] = {kInf, 0.0, -0.0, 1e-300, 1.0, -0.5, kNaN, kInf, 0.1, 2.0, 3.0};
    p.k = 11;
    p.initial.resize(33);
    for (std::int64_t s = 0; s < p.k; ++s) {
        for (int c = 0; c < 3; ++c) {
            p.initial[static_cast<std::size_t>(s + c * p.k)] = starts[s][c];
        }
        p.offset.push_back(offsets[s]);
        p.t1.push_back(times[s]);
        p.t2.push_back(times[(s + 3) % 11]);
    }
    for (SimdLevel level : availableLevels()) {
        const std::vector<double> final = runFinal(p, level, 1);
        for (std::int64_t s = 0; s < p.k; ++s) {
            const std::vector<double> e = referenceHistory(p, s);
            for (int c = 0; c < 3; ++c) {
                EXPECT_TRUE(sameDouble(at(final, p.k, s, c), e[e.size() - 3 + static_cast<std::size_t>(c)]))
                    << sarvik::simdLevelName(level) << " spin " << s << " component " << c;
            }
        }
    }
}

TEST(SpinBatch, NoSamplesGivesTheStartVectorsOrNoHistoryAtAll) {
    std::mt19937_64 rng(3);
    Problem p = randomProblem(rng, 13, 0, true, 1);
    for (SimdLevel level : availableLevels()) {
        EXPECT_EQ(runFinal(p, level, 2), p.initial) << sarvik::simdLevelName(level);
        std::vector<double> untouched(4, -7.0);
        sarvik::integrateSpins(pulseOf(p), spinsOf(p), {untouched.data(), true, 0, 0, 0}, {2, level});
        EXPECT_EQ(untouched, std::vector<double>(4, -7.0));
    }
}

TEST(SpinBatch, DispatchNamesLevelsAndFallsBackToTheBestOne) {
    const SimdLevel best = sarvik::bestSimdLevel();
    EXPECT_TRUE(sarvik::simdLevelAvailable(best));
    EXPECT_TRUE(sarvik::simdLevelAvailable(SimdLevel::Portable));
    EXPECT_FALSE(sarvik::simdLevelAvailable(SimdLevel::Auto));
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_TRUE(sarvik::simdLevelAvailable(SimdLevel::Sse2));
    EXPECT_FALSE(sarvik::simdLevelAvailable(SimdLevel::Neon));
#elif defined(__aarch64__) || defined(_M_ARM64)
    // Every ARM64 CPU runs NEON, so every batch test above ran it beside Portable.
    EXPECT_EQ(best, SimdLevel::Neon);
    EXPECT_EQ(availableLevels(), (std::vector<SimdLevel>{SimdLevel::Portable, SimdLevel::Neon}));
    EXPECT_EQ(sarvik::simdLanes(SimdLevel::Neon), 2);
#endif
    EXPECT_STREQ(sarvik::simdLevelName(SimdLevel::Avx512), "avx512");
    EXPECT_EQ(sarvik::simdLanes(SimdLevel::Avx512), 8);
    EXPECT_EQ(sarvik::simdLanes(SimdLevel::Portable), 1);

    std::mt19937_64 rng(5);
    const Problem p = randomProblem(rng, 3, 4, false, 0);
    std::vector<double> out(9);
    const sarvik::SpinOutput o{out.data(), false, 1, 0, 3};
    EXPECT_EQ(sarvik::integrateSpins(pulseOf(p), spinsOf(p), o, {1, SimdLevel::Auto}), best);
    for (SimdLevel l : sarvik::allSimdLevels()) {
        const SimdLevel ran = sarvik::integrateSpins(pulseOf(p), spinsOf(p), o, {1, l});
        EXPECT_EQ(ran, sarvik::simdLevelAvailable(l) ? l : best) << sarvik::simdLevelName(l);
    }
}

// Names, lanes, availability and every list of levels come from one table:
// each level is listed once, its name reads back as the level, the lists of
// names agree with the levels' order, and the widest available level is the
// best one.
TEST(SpinBatch, EveryListOfLevelsAgreesWithTheLevelsTable) {
    std::vector<SimdLevel> all(sarvik::allSimdLevels().begin(), sarvik::allSimdLevels().end());
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.back(), SimdLevel::Portable);
    std::string available;
    std::vector<int> values;
    for (SimdLevel level : all) {
        SimdLevel read = SimdLevel::Auto;
        ASSERT_TRUE(sarvik::simdLevelOfName(sarvik::simdLevelName(level), read)) << sarvik::simdLevelName(level);
        EXPECT_EQ(read, level);
        EXPECT_GE(sarvik::simdLanes(level), 1);
        values.push_back(static_cast<int>(level));
        if (sarvik::simdLevelAvailable(level)) {
            if (available.empty()) {
                EXPECT_EQ(level, sarvik::bestSimdLevel());
            }
            available += (available.empty() ? "" : ", ") + std::string(sarvik::simdLevelName(level));
        }
    }
    std::sort(values.begin(), values.end());
    EXPECT_EQ(std::unique(values.begin(), values.end()), values.end());
    EXPECT_EQ(available, sarvik::availableSimdLevelNames());
    EXPECT_STREQ(sarvik::knownSimdLevelNames(), "auto, portable, sse2, avx2, avx512 and neon");
    std::vector<SimdLevel> ascending = availableLevels();
    EXPECT_EQ(ascending.front(), SimdLevel::Portable);
    EXPECT_EQ(ascending.back(), sarvik::bestSimdLevel());
}

// A NaN that no run computes (the problems below hold no NaN): an output
// value still holding it was never written.
constexpr std::uint64_t kUnwrittenBits = 0x7ff4'0000'5a5a'a5a5;

double unwritten() {
    double d;
    std::memcpy(&d, &kUnwrittenBits, sizeof d);
    return d;
}

bool isUnwritten(double d) {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits == kUnwrittenBits;
}

// Final vectors (K x 3 column-major) of a run with the given options, the
// output pre-filled with the unwritten marker.
std::vector<double> runMarked(const Problem& p, const sarvik::SpinRunOptions& options) {
    std::vector<double> out(static_cast<std::size_t>(p.k * 3), unwritten());
    sarvik::integrateSpins(pulseOf(p), spinsOf(p), {out.data(), false, 1, 0, static_cast<std::ptrdiff_t>(p.k)},
                           options);
    return out;
}

// How many values of `got` differ in their bits from `expected`; `first` is
// the index of the first one.
std::size_t differingBits(const std::vector<double>& got, const std::vector<double>& expected, std::size_t& first) {
    std::size_t count = 0;
    first = got.size();
    for (std::size_t i = 0; i < got.size() && i < expected.size(); ++i) {
        if (std::memcmp(&got[i], &expected[i], sizeof(double)) != 0) {
            first = count == 0 ? i : first;
            ++count;
        }
    }
    return count + (got.size() > expected.size() ? got.size() - expected.size() : expected.size() - got.size());
}

// A K x C column-major table (per-spin values, start vectors, positions,
// final vectors) with its K rows repeated `times` times.
std::vector<double> repeatedRows(const std::vector<double>& table, std::int64_t rows, int times) {
    std::vector<double> out;
    for (std::size_t col = 0; col * static_cast<std::size_t>(rows) < table.size(); ++col) {
        const auto begin = table.begin() + static_cast<std::ptrdiff_t>(col * static_cast<std::size_t>(rows));
        for (int t = 0; t < times; ++t) {
            out.insert(out.end(), begin, begin + rows);
        }
    }
    return out;
}

// The spins of p repeated `times` times: spin s is spin s % K of p.
Problem repeatedSpins(const Problem& p, int times) {
    Problem r = p;
    r.k = p.k * times;
    for (std::vector<double>* column : {&r.offset, &r.t1, &r.t2, &r.scale, &r.position, &r.initial}) {
        *column = repeatedRows(*column, p.k, times);
    }
    return r;
}

// Thread counts beyond kMaxThreads (1024): the call splits the spins into at
// most that many shares and every share runs. The work is just large enough
// (1100 x 2^15 spin-samples, 1152 or more vectors at every level) that
// without the limit the spins would be split into 1025, 1100 and 1100
// shares, so a share left without a thread would show as unwritten values.
// The spins are 1152 spins repeated 8 times, so the one-thread result is
// that of the 1152, repeated (a spin's bits do not depend on where it sits
// or who runs it, as the tests above show): the test costs three large runs,
// not four, which matters in unoptimised and emulated builds.
TEST(SpinBatch, ThreadCountsBeyondTheLimitWriteEverySpin) {
    std::mt19937_64 rng(1025);
    const Problem period = randomProblem(rng, 1152, 3912, false, 0);
    const Problem p = repeatedSpins(period, 8);
    const std::vector<double> oneThread = repeatedRows(runMarked(period, {1, SimdLevel::Auto}), period.k, 8);
    for (int threads : {1025, 2000, 4096}) {
        const std::vector<double> out = runMarked(p, {threads, SimdLevel::Auto});
        std::size_t first = 0;
        const std::size_t differing = differingBits(out, oneThread, first);
        std::size_t unwrittenCount = 0;
        for (double v : out) {
            unwrittenCount += isUnwritten(v) ? 1U : 0U;
        }
        EXPECT_EQ(differing, 0U) << threads << " threads: " << unwrittenCount
                                 << " values unwritten, first difference at " << first;
    }
}

// The run's hooks as a front end uses them, fresh for each run.
struct Hooks {
    std::atomic<bool> cancel{false};
    std::atomic<std::int64_t> spinsDone{0};
    std::atomic<std::int64_t> stepsDone{0};
    bool cancelled = true;  // integrateSpins must overwrite it

    sarvik::SpinRunOptions options(int threads, SimdLevel level) {
        sarvik::SpinRunOptions o{threads, level};
        o.cancel = &cancel;
        o.spinsDone = &spinsDone;
        o.stepsDone = &stepsDone;
        o.cancelled = &cancelled;
        return o;
    }
};

// With the hooks present and never set, runs give the bits of runs without
// them, the progress counters end at exactly K and K * N and the run reports
// that it was not cancelled: on 1 to 7 threads, with shares of one block or
// of many (several progress batches per share), at the widest level and at
// the portable one (one spin per vector, so blocks of 16 spins) on small
// shapes, and on pulses of several sample chunks.
TEST(SpinBatch, ProgressAddsUpToTheSpinCountAndChangesNoBit) {
    std::mt19937_64 rng(99);
    struct Case {
        Shape shape;
        SimdLevel level;
    };
    const SimdLevel best = sarvik::bestSimdLevel();
    const Case cases[] = {{{1, 40, false, 0}, best},          {{129, 12, true, 3}, best},
                          {{2049, 70, true, 2}, best},        {{6000, 30, false, 1}, best},
                          {{300, 7, true, 1}, SimdLevel::Portable}, {{2200, 30, false, 0}, SimdLevel::Portable},
                          {{5, 9000, true, 1}, best},         {{20, 8193, false, 0}, SimdLevel::Portable}};
    for (const Case& c : cases) {
        const Problem p = randomProblem(rng, c.shape.k, c.shape.n, c.shape.scale, c.shape.dims);
        const std::int64_t n = p.n();
        const SimdLevel level = c.level;
        for (int threads : {1, 2, 3, 7}) {
            const std::string what = std::string(sarvik::simdLevelName(level)) + ", " + std::to_string(threads) +
                                     " threads, K=" + std::to_string(p.k);
            Hooks final;
            std::size_t first = 0;
            EXPECT_EQ(differingBits(runMarked(p, final.options(threads, level)), runFinal(p, level, threads), first),
                      0U)
                << what << ", first difference at " << first;
            EXPECT_EQ(final.spinsDone.load(), p.k) << what;
            EXPECT_EQ(final.stepsDone.load(), p.k * n) << what;
            EXPECT_FALSE(final.cancelled) << what;

            Hooks history;
            std::vector<double> out(static_cast<std::size_t>(n * 3 * p.k), unwritten());
            sarvik::integrateSpins(pulseOf(p), spinsOf(p), {out.data(), true, 3 * n, 1, n},
                                   history.options(threads, level));
            EXPECT_EQ(differingBits(out, runHistory(p, level, threads), first), 0U)
                << what << " time-resolved, first difference at " << first;
            EXPECT_EQ(history.spinsDone.load(), p.k) << what;
            EXPECT_EQ(history.stepsDone.load(), p.k * n) << what;
            EXPECT_FALSE(history.cancelled) << what;
        }
    }
}

TEST(SpinBatch, ACancelFlagSetBeforehandRunsNothing) {
    std::mt19937_64 rng(11);
    const Problem p = randomProblem(rng, 2049, 70, true, 2);
    for (int threads : {1, 2, 5}) {
        Hooks hooks;
        hooks.cancel = true;
        hooks.cancelled = false;
        const std::vector<double> out = runMarked(p, hooks.options(threads, SimdLevel::Auto));
        EXPECT_TRUE(hooks.cancelled) << threads << " threads";
        EXPECT_EQ(hooks.spinsDone.load(), 0) << threads << " threads";
        EXPECT_EQ(hooks.stepsDone.load(), 0) << threads << " threads";
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_TRUE(isUnwritten(out[i])) << threads << " threads, value " << i << " was written";
        }
    }
}

// Cancelled while it runs (by another thread, once the first progress
// shows): the run stops early and says so; every spin is either written in
// full with the bits of an uncancelled run or not written at all, and the
// counter tells exactly how many were written. Whether the flag arrives
// before the end depends on scheduling, so a run that finished anyway is
// checked the same way and tried again.
TEST(SpinBatch, ACancelFlagSetDuringTheRunStopsItBetweenBlocks) {
    std::mt19937_64 rng(12);
    const Problem p = randomProblem(rng, 128 * 500, 100, false, 0);
    const std::vector<double> complete = runMarked(p, {1, SimdLevel::Auto});
    for (int threads : {1, 3}) {
        bool stoppedEarly = false;
        for (int attempt = 0; attempt < 5 && !stoppedEarly; ++attempt) {
            Hooks hooks;
            std::thread canceller([&hooks] {
                while (hooks.spinsDone.load() == 0) {
                    std::this_thread::yield();
                }
                hooks.cancel = true;
            });
            const std::vector<double> out = runMarked(p, hooks.options(threads, SimdLevel::Auto));
            canceller.join();
            std::int64_t written = 0;
            for (std::int64_t s = 0; s < p.k; ++s) {
                const bool none = isUnwritten(at(out, p.k, s, 0)) && isUnwritten(at(out, p.k, s, 1)) &&
                                  isUnwritten(at(out, p.k, s, 2));
                if (none) {
                    continue;
                }
                ++written;
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(std::memcmp(&out[static_cast<std::size_t>(s + c * p.k)],
                                          &complete[static_cast<std::size_t>(s + c * p.k)], sizeof(double)),
                              0)
                        << threads << " threads, spin " << s << " component " << c;
                }
            }
            EXPECT_EQ(hooks.spinsDone.load(), written) << threads << " threads";
            EXPECT_EQ(hooks.cancelled, written < p.k) << threads << " threads";
            stoppedEarly = hooks.cancelled;
        }
        EXPECT_TRUE(stoppedEarly) << threads << " threads: no run was stopped early in 5 attempts";
    }
}

// A few spins through a long pulse are one block per thread: the run looks
// at its hooks between chunks of samples too. Cancelled once the first
// chunks show as progress, it stops within a few chunks, long before the
// block's end, writes no final vector and says so; the spin counter stays
// at 0 (no block is complete). A run that finished anyway (the flag came
// late) is tried again.
TEST(SpinBatch, ACancelFlagStopsALongPulseWithinABlock) {
    std::mt19937_64 rng(13);
    const std::int64_t n = std::int64_t{1} << 22;  // some 1000 chunks
    const Problem p = randomProblem(rng, 12, n, false, 0);
    for (int threads : {1, 2}) {
        bool stoppedEarly = false;
        for (int attempt = 0; attempt < 5 && !stoppedEarly; ++attempt) {
            Hooks hooks;
            std::thread canceller([&hooks] {
                while (hooks.stepsDone.load() == 0) {
                    std::this_thread::yield();
                }
                hooks.cancel = true;
            });
            const std::vector<double> out = runMarked(p, hooks.options(threads, SimdLevel::Auto));
            canceller.join();
            stoppedEarly = hooks.cancelled;
            if (!stoppedEarly) {
                continue;
            }
            EXPECT_EQ(hooks.spinsDone.load(), 0) << threads << " threads";
            EXPECT_LT(hooks.stepsDone.load(), p.k * n / 4) << threads << " threads";
            for (std::size_t i = 0; i < out.size(); ++i) {
                ASSERT_TRUE(isUnwritten(out[i])) << threads << " threads, value " << i << " was written";
            }
        }
        EXPECT_TRUE(stoppedEarly) << threads << " threads: no run was stopped early in 5 attempts";
    }
}

}  // namespace
