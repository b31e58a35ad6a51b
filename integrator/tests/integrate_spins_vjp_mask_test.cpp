// The reverse pass asked for some of the gradients only: each gradient it
// is asked for has the bits of a run asked for all of them, and every other
// output is left exactly as it was (or may be null), on a short pulse kept
// whole and on a long one that adds its sums over spins segment by segment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "available_levels.h"
#include "same_bits.h"
#include "sarvik/integrate_spins_vjp.h"

namespace {

using sarvik::SimdLevel;
using sarvik::SpinInput;
using sarvik::gradientBit;
using sarvik::WindowSum;

constexpr std::int64_t kSpins = 21;
constexpr double kSentinel = -7.25;

struct Inputs {
    std::int64_t n;
    int dims;
    std::vector<double> bx, by, gradient, offset, t1, t2, scale, position, initial, cotangent;
};

Inputs makeInputs(std::int64_t n, int dims) {
    Inputs in{n, dims, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
    for (std::int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(n);
        in.bx.push_back(2500.0 * std::sin(5.0 * t) + 300.0);
        in.by.push_back(900.0 * std::cos(9.0 * t));
        for (int d = 0; d < dims; ++d) {
            in.gradient.push_back(8.0e4 * std::cos(2.0 * t + d));
        }
    }
    for (std::int64_t k = 0; k < kSpins; ++k) {
        const double f = static_cast<double>(k) / kSpins;
        in.offset.push_back(-700.0 + 1500.0 * f);
        in.t1.push_back(0.5 + f);
        in.t2.push_back(0.03 + 0.04 * f);
        in.scale.push_back(0.8 + 0.4 * f);
        in.position.insert(in.position.end(), {0.002 * f - 0.001, -0.001 * f, 0.003 * f});
        in.initial.insert(in.initial.end(), {0.2 * f, -0.1 * f, 1.0 - 0.4 * f});
        in.cotangent.insert(in.cotangent.end(), {0.4 - 0.02 * static_cast<double>(k), -0.3, 0.6});
    }
    return in;
}

// Every output of one run, each in its own array, filled with sentinels
// beforehand: per-spin gradients as doubles, the pulse's and Tp's sums as
// their words.
struct Outputs {
    std::vector<double> m, offset, t1, t2, scale, position, initial;
    std::vector<WindowSum> bx, by, gradient, tp;

    explicit Outputs(const Inputs& in)
        : m(3 * kSpins, kSentinel),
          offset(kSpins, kSentinel),
          t1(kSpins, kSentinel),
          t2(kSpins, kSentinel),
          scale(kSpins, kSentinel),
          position(3 * kSpins, kSentinel),
          initial(3 * kSpins, kSentinel),
          bx(static_cast<std::size_t>(in.n)),
          by(static_cast<std::size_t>(in.n)),
          gradient(static_cast<std::size_t>(in.n * in.dims)),
          tp(1) {
        for (std::vector<WindowSum>* sums : {&bx, &by, &gradient, &tp}) {
            for (WindowSum& s : *sums) {
                sarvik::windowSumAdd(s, kSentinel);
            }
        }
    }
};

// With nullsForUnwanted, the outputs of gradients not asked for are null.
void run(const Inputs& in, unsigned wanted, SimdLevel level, int threads, Outputs& out, bool nullsForUnwanted) {
    sarvik::SpinPulse pulse;
    pulse.samples = in.n;
    pulse.duration = 1.0e-3;
    pulse.bx = in.bx.data();
    pulse.by = in.by.data();
    pulse.gradientDims = in.dims;
    pulse.gradient = {in.gradient.data(), in.dims, 1};
    sarvik::SpinSet set;
    set.count = kSpins;
    set[SpinInput::Offset] = {in.offset.data(), 1, 0};
    set[SpinInput::T1] = {in.t1.data(), 1, 0};
    set[SpinInput::T2] = {in.t2.data(), 1, 0};
    set[SpinInput::B1Scale] = {in.scale.data(), 1, 0};
    set[SpinInput::Position] = {in.position.data(), 3, 1};
    set[SpinInput::M0] = {in.initial.data(), 3, 1};

    auto keep = [&](unsigned bit) { return !nullsForUnwanted || (wanted & bit) != 0; };
    auto perSpin = [&](unsigned bit, std::vector<double>& data, std::ptrdiff_t rowStride) {
        return keep(bit) ? sarvik::SpinGradientOutput{data.data(), rowStride, 1, nullptr}
                         : sarvik::SpinGradientOutput{};
    };
    sarvik::SpinGradients g;
    g[SpinInput::B1X].sums = keep(gradientBit(SpinInput::B1X)) ? out.bx.data() : nullptr;
    g[SpinInput::B1Y].sums = keep(gradientBit(SpinInput::B1Y)) ? out.by.data() : nullptr;
    g[SpinInput::Gradient].sums = keep(gradientBit(SpinInput::Gradient)) ? out.gradient.data() : nullptr;
    g[SpinInput::Tp].sums = keep(gradientBit(SpinInput::Tp)) ? out.tp.data() : nullptr;
    g[SpinInput::Offset] = perSpin(gradientBit(SpinInput::Offset), out.offset, 1);
    g[SpinInput::T1] = perSpin(gradientBit(SpinInput::T1), out.t1, 1);
    g[SpinInput::T2] = perSpin(gradientBit(SpinInput::T2), out.t2, 1);
    g[SpinInput::B1Scale] = perSpin(gradientBit(SpinInput::B1Scale), out.scale, 1);
    g[SpinInput::Position] = perSpin(gradientBit(SpinInput::Position), out.position, 3);
    g[SpinInput::M0] = perSpin(gradientBit(SpinInput::M0), out.initial, 3);
    g.wanted = wanted;
    sarvik::SpinRunOptions options;
    options.level = level;
    options.threads = threads;
    const sarvik::SpinVjpRun ran = sarvik::integrateSpinsVjp(pulse, set, {in.cotangent.data(), 3, 1},
                                                             {out.m.data(), false, 3, 0, 1}, g, options);
    EXPECT_TRUE(ran.ran);
}

// Each output matches the run asked for everything when its bit is wanted,
// and still holds its sentinels otherwise. The final vectors are always
// written.
void expectOutputs(const Outputs& got, const Outputs& all, const Outputs& untouched, unsigned wanted,
                   bool checkUnwanted) {
    EXPECT_TRUE(sameBits(got.m, all.m)) << "final vectors";
    auto doubles = [&](unsigned bit, const std::vector<double> Outputs::*field, const char* what) {
        if ((wanted & bit) != 0) {
            EXPECT_TRUE(sameBits(got.*field, all.*field)) << what << " asked for";
        } else if (checkUnwanted) {
            EXPECT_TRUE(sameBits(got.*field, untouched.*field)) << what << " not asked for";
        }
    };
    auto sums = [&](unsigned bit, const std::vector<WindowSum> Outputs::*field, const char* what) {
        if ((wanted & bit) != 0) {
            EXPECT_TRUE(sameSums(got.*field, all.*field)) << what << " asked for";
        } else if (checkUnwanted) {
            EXPECT_TRUE(sameSums(got.*field, untouched.*field)) << what << " not asked for";
        }
    };
    sums(gradientBit(SpinInput::B1X), &Outputs::bx, "bx");
    sums(gradientBit(SpinInput::B1Y), &Outputs::by, "by");
    sums(gradientBit(SpinInput::Gradient), &Outputs::gradient, "gradient");
    sums(gradientBit(SpinInput::Tp), &Outputs::tp, "tp");
    doubles(gradientBit(SpinInput::Offset), &Outputs::offset, "offset");
    doubles(gradientBit(SpinInput::T1), &Outputs::t1, "t1");
    doubles(gradientBit(SpinInput::T2), &Outputs::t2, "t2");
    doubles(gradientBit(SpinInput::B1Scale), &Outputs::scale, "b1 scale");
    doubles(gradientBit(SpinInput::Position), &Outputs::position, "position");
    doubles(gradientBit(SpinInput::M0), &Outputs::initial, "initial");
}

TEST(ReverseMask, EachGradientAskedForHasItsBitsAndTheOthersAreLeftAlone) {
    const unsigned masks[] = {gradientBit(SpinInput::B1X),
                              gradientBit(SpinInput::B1Y) | gradientBit(SpinInput::Gradient),
                              sarvik::kGradPulse,
                              gradientBit(SpinInput::Tp),
                              gradientBit(SpinInput::T1) | gradientBit(SpinInput::M0),
                              gradientBit(SpinInput::Offset) | gradientBit(SpinInput::B1Scale) |
                                  gradientBit(SpinInput::Position),
                              gradientBit(SpinInput::T2),
                              0u};
    // 300 samples are kept whole, at every level; 8000 with three axes are
    // cut into segments whose sums are added one segment at a time, which
    // the widest level shows (the levels' own bits on long pulses are the
    // reverse pass's tests).
    for (const Inputs& in : {makeInputs(300, 2), makeInputs(8000, 3)}) {
        const Outputs untouched(in);
        const std::vector<SimdLevel> levels =
            in.n > 300 ? std::vector<SimdLevel>{SimdLevel::Auto} : availableLevels();
        for (SimdLevel level : levels) {
            for (int threads : {1, 2}) {
                Outputs all(in);
                run(in, sarvik::kGradAll, level, threads, all, false);
                for (unsigned wanted : masks) {
                    SCOPED_TRACE(::testing::Message() << "N " << in.n << ", " << sarvik::simdLevelName(level) << ", "
                                                      << threads << " threads, mask " << wanted);
                    Outputs got(in);
                    run(in, wanted, level, threads, got, false);
                    expectOutputs(got, all, untouched, wanted, true);
                    Outputs withNulls(in);
                    run(in, wanted, level, threads, withNulls, true);
                    expectOutputs(withNulls, all, untouched, wanted, true);
                }
            }
        }
    }
}

}  // namespace
