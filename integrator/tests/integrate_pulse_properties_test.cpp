// Values of the scheme that follow from its definition alone, independent of
// the reference model: exact one-step results, fixed points, rotation senses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "oracle_cases.h"
#include "sarvik/integrate_pulse.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;

// Repeats one field value over n samples. n must not be negative: the cast to size_t would turn it
// into an enormous length, so the test of negative counts calls integratePulse directly.
Magnetization runConstant(std::int32_t n, double dt, double bx, double by, double w, RelaxRates rates,
                          Magnetization initial) {
    const std::vector<double> xs(static_cast<std::size_t>(n), bx);
    const std::vector<double> ys(static_cast<std::size_t>(n), by);
    Magnetization result{};
    integratePulse(n, dt, xs.data(), ys.data(), w, rates, initial, result);
    return result;
}

void expectSameBits(const Magnetization& got, const Magnetization& want) {
    EXPECT_TRUE(sameDouble(got.x, want.x)) << describeDouble(got.x) << " vs " << describeDouble(want.x);
    EXPECT_TRUE(sameDouble(got.y, want.y)) << describeDouble(got.y) << " vs " << describeDouble(want.y);
    EXPECT_TRUE(sameDouble(got.z, want.z)) << describeDouble(got.z) << " vs " << describeDouble(want.z);
}

// Asks only that each component is some NaN, since the sign and payload of a NaN are not part of
// what these tests fix.
void expectAllNaN(const Magnetization& m) {
    EXPECT_TRUE(std::isnan(m.x) && std::isnan(m.y) && std::isnan(m.z)) << m.x << " " << m.y << " " << m.z;
}

TEST(OneStep, XFieldFromEquilibriumGivesTheExactDoubles) {
    // theta = 1: y = 1 - 1/6 + 1/104 = 263/312 and z = 1 - 1/2 + 1/24 = 13/24.
    // Integer coefficients in the written order leave z one ulp above the
    // double nearest 13/24; pre-folded fractions would land on it.
    const Magnetization m = runConstant(1, 0.1, 10.0, 0.0, 0.0, RelaxRates{0.0, 0.0}, {0.0, 0.0, 1.0});
    expectSameBits(m, {0.0, 263.0 / 312.0, std::nextafter(13.0 / 24.0, 1.0)});
}

TEST(OneStep, RelaxationAloneScalesByTheFourthOrderFactor) {
    // One step of dM/dt = -r M multiplies by 1 - h + h^2/2 - h^3/6 + h^4/24 - h^5/104.
    for (double h : {1e-3, 0.25, 1.0}) {
        const double factor = 1.0 - h + h * h / 2.0 - h * h * h / 6.0 + h * h * h * h / 24.0 -
                              h * h * h * h * h / 104.0;
        // The rate is 2h and the step 0.5, so their product is h. For h = 1 the factor is 0.375 -
        // 1/104, about 0.3654, where the true exponential gives 0.3679: the test pins the scheme
        // and not the exact decay.
        const Magnetization transverse = runConstant(1, 0.5, 0.0, 0.0, 0.0, RelaxRates{0.0, 2.0 * h}, {1.0, 0.0, 0.0});
        EXPECT_NEAR(transverse.x, factor, 4e-16) << "h = " << h;
        EXPECT_EQ(transverse.y, 0.0);
        EXPECT_EQ(transverse.z, 0.0);
        // z relaxes towards 1, so it is the distance 1 - z that shrinks by the factor. Starting
        // from z = 0 makes that distance 1 and leaves the factor itself to read off.
        const Magnetization longitudinal = runConstant(1, 0.5, 0.0, 0.0, 0.0, RelaxRates{2.0 * h, 0.0}, {0.0, 0.0, 0.0});
        EXPECT_NEAR(1.0 - longitudinal.z, factor, 4e-16) << "h = " << h;
    }
}

TEST(SampleLoop, NoSamplesCopiesInitialWithoutTouchingTheWaveform) {
    // Negative counts must act like zero. The smallest int32 is included because it cannot be
    // negated without overflow.
    for (std::int32_t n : {0, -1, -1000, std::numeric_limits<std::int32_t>::min()}) {
        const Magnetization initial{0.25, -3.0, 7.0};
        Magnetization result{kNaN, kNaN, kNaN};
        // Null waveforms would fault if a sample were read, and the NaN step would spoil the
        // result if it entered any arithmetic. The result also starts as NaN, so each component
        // has to be written.
        integratePulse(n, kNaN, nullptr, nullptr, 5.0, RelaxRates{1.0, 2.0}, initial, result);
        expectSameBits(result, initial);
    }
}

TEST(FixedPoints, NoFieldNoRelaxationKeepsAnyFiniteVector) {
    const Magnetization vectors[] = {{0.3, -1e300, 5e-324}, {1.0, 2.0, 3.0}, {-0.0, 0.0, -2.5}};
    for (const Magnetization& v : vectors) {
        for (double dt : {1e-3, 1e5, -2.0}) {
            const Magnetization m = runConstant(50, dt, 0.0, 0.0, 0.0, RelaxRates{0.0, 0.0}, v);
            // Compared by value and not by bits: -0.0 equals 0.0 here, so the sign of a zero
            // component is left open.
            EXPECT_EQ(m.x, v.x);
            EXPECT_EQ(m.y, v.y);
            EXPECT_EQ(m.z, v.z);
        }
    }
    // Zero times infinity is NaN, so even absent fields and rates do not keep an infinite
    // component as it was.
    expectAllNaN(runConstant(3, 1e-3, 0.0, 0.0, 0.0, RelaxRates{0.0, 0.0}, {kInf, 0.0, 0.0}));
}

TEST(FixedPoints, EquilibriumWithoutRfStaysExactlyAtEquilibrium) {
    struct Case {
        double w, r1, r2, dt;
    };
    // With x = y = 0 and z = 1 every slope is a finite rate times zero. In the last case w * dt
    // would overflow to infinity, and infinity times zero is NaN, so the rate has to meet the zero
    // component before the step size does.
    const Case finite[] = {{1e4, 1.0, 10.0, 1e-3}, {-3.0, 0.0, 0.0, 5.0}, {1e300, 1e300, 1e-300, 1e300}};
    for (const Case& c : finite) {
        expectSameBits(runConstant(40, c.dt, 0.0, 0.0, c.w, RelaxRates{c.r1, c.r2}, {0.0, 0.0, 1.0}),
                       {0.0, 0.0, 1.0});
    }
    // Each case makes one of w, r1, r2 and dt infinite. The zero it multiplies then gives NaN,
    // which must reach all three components within two steps.
    const Case infinite[] = {{kInf, 1.0, 1.0, 1e-3}, {0.0, kInf, 1.0, 1e-3}, {0.0, 1.0, kInf, 1e-3}, {0.0, 1.0, 1.0, kInf}};
    for (const Case& c : infinite) {
        expectAllNaN(runConstant(2, c.dt, 0.0, 0.0, c.w, RelaxRates{c.r1, c.r2}, {0.0, 0.0, 1.0}));
    }
}

TEST(RotationSense, QuarterTurnsGoTheRightWay) {
    // Precession M x B: +x field turns +z to +y, +y field turns +z to -x,
    // positive off-resonance turns +x to -y.
    struct Case {
        const char* what;
        double bx, by, w;
        Magnetization from, to;
    };
    const std::int32_t n = 1000;
    const double tp = 1e-3;
    // The field that turns by a quarter in time tp: b * tp = pi/2, taken in 1000 steps of about
    // 0.00157 radians. A turn in the wrong sense would end at the opposite sign, an error of 2
    // against a tolerance of 1e-9.
    const double b = (kPi / 2.0) / tp;
    const Case cases[] = {
        {"+x field", b, 0.0, 0.0, {0.0, 0.0, 1.0}, {0.0, 1.0, 0.0}},
        {"+y field", 0.0, b, 0.0, {0.0, 0.0, 1.0}, {-1.0, 0.0, 0.0}},
        {"+offset", 0.0, 0.0, b, {1.0, 0.0, 0.0}, {0.0, -1.0, 0.0}},
    };
    for (const Case& c : cases) {
        const Magnetization m = runConstant(n, tp / n, c.bx, c.by, c.w, RelaxRates{0.0, 0.0}, c.from);
        EXPECT_NEAR(m.x, c.to.x, 1e-9) << c.what;
        EXPECT_NEAR(m.y, c.to.y, 1e-9) << c.what;
        EXPECT_NEAR(m.z, c.to.z, 1e-9) << c.what;
    }
}

TEST(SampleLoop, SplittingARunAnywhereGivesTheSameBits) {
    const std::int32_t n = 777;
    std::vector<double> bx(n), by(n);
    for (std::int32_t i = 0; i < n; ++i) {
        // Both fields change from sample to sample, so a second half started at the wrong sample
        // would give other bits.
        bx[static_cast<std::size_t>(i)] = 900.0 * std::sin(0.031 * i);
        by[static_cast<std::size_t>(i)] = -400.0 * std::cos(0.017 * i);
    }
    const RelaxRates rates{1.3, 17.0};
    const double dt = 1e-5;
    const double w = 250.0;
    const Magnetization initial{0.1, 0.2, 0.9};
    Magnetization whole{};
    integratePulse(n, dt, bx.data(), by.data(), w, rates, initial, whole);
    // 0 and 777 leave one part empty, which must pass its input through unchanged; 1 and 776 leave
    // a part of a single sample.
    for (std::int32_t k : {0, 1, 300, 776, 777}) {
        Magnetization mid{};
        integratePulse(k, dt, bx.data(), by.data(), w, rates, initial, mid);
        Magnetization end{};
        // mid is all that passes between the two calls, so equal bits mean that the integrator
        // carries nothing else from one sample to the next.
        integratePulse(n - k, dt, bx.data() + k, by.data() + k, w, rates, mid, end);
        expectSameBits(end, whole);
    }
}

TEST(SampleLoop, LengthIsNotRenormalised) {
    // Coarse steps of a pure rotation: the length stays near 3 (not pulled to
    // the unit sphere) and carries the scheme's own drift (not corrected).
    const Magnetization m = runConstant(200, 1e-3, 300.0, -200.0, 50.0, RelaxRates{0.0, 0.0}, {0.0, 0.0, 3.0});
    const double length = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
    EXPECT_NEAR(length, 3.0, 0.01);
    // The lower bound matters as much as the upper one: a step that rescaled the vector to its
    // starting length would pass the check above and fail here.
    EXPECT_GT(std::fabs(length - 3.0), 1e-6);
}

}  // namespace
