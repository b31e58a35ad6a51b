// The batch core at every dispatch level this machine runs, for several
// thread counts and spin counts that leave partial vectors and blocks,
// against the single-spin integrator taken one sample at a time (itself
// checked bit for bit against the reference model).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "oracle_cases.h"
#include "sarvik/integrate_pulse.h"
#include "sarvik/integrate_spins.h"

namespace {

using sarvik::SimdLevel;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<SimdLevel> availableLevels() {
    std::vector<SimdLevel> levels;
    for (SimdLevel l : {SimdLevel::Portable, SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512, SimdLevel::Neon}) {
        if (sarvik::simdLevelAvailable(l)) {
            levels.push_back(l);
        }
    }
    return levels;
}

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
    spins.offset = {p.offset.data(), 1, 0};
    spins.t1 = {p.t1.data(), 1, 0};
    spins.t2 = {p.t2.data(), 1, 0};
    if (!p.scale.empty()) {
        spins.b1Scale = {p.scale.data(), 1, 0};
    }
    spins.position = {p.position.data(), 1, static_cast<std::ptrdiff_t>(p.k)};
    spins.initial = {p.initial.data(), 1, static_cast<std::ptrdiff_t>(p.k)};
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
// and without scale, in 0 to 3 gradient dimensions.
const Shape kShapes[] = {{1, 40, false, 0},   {7, 33, true, 0},    {9, 20, false, 1},   {37, 25, true, 2},
                         {128, 10, false, 3}, {129, 12, true, 3},  {300, 7, true, 1},   {1500, 400, false, 0},
                         {2049, 70, true, 2}};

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
    spins.t1 = {&t1, 0, 0};
    spins.t2 = {&t2, 0, 0};
    spins.b1Scale = {&scale, 0, 0};
    spins.position = {positionRows.data(), 2, 1};
    spins.initial = {initialRows.data(), 3, 1};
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
    for (SimdLevel l : {SimdLevel::Portable, SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512, SimdLevel::Neon}) {
        const SimdLevel ran = sarvik::integrateSpins(pulseOf(p), spinsOf(p), o, {1, l});
        EXPECT_EQ(ran, sarvik::simdLevelAvailable(l) ? l : best) << sarvik::simdLevelName(l);
    }
}

}  // namespace
