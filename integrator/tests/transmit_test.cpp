// Transmit channels through the spins' sensitivities, checked against the
// one-channel call. A spin whose sensitivities are 1 (or i) on channel j and
// 0 elsewhere sees exactly channel j's field (or that field turned by 90
// degrees: -by, bx), so its final vector and its own gradients are those of
// a one-channel call on that waveform, bit for bit; the gradients that
// channels and sensitivities add follow by hand from that call's per-sample
// gradients. Every level and thread count, forward and reverse, short
// pulses kept whole and a long one cut into segments, per-spin and shared
// sensitivities, and more channels than a full block has room for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "available_levels.h"
#include "same_bits.h"
#include "sarvik/integrate_spins.h"
#include "sarvik/integrate_spins_vjp.h"
#include "sarvik/spin_forward.h"

namespace {

using sarvik::SimdLevel;
using sarvik::SpinInput;
using sarvik::WindowSum;
using sarvik::gradientBit;

// The sizes and the choice of inputs of one run. With dims at 0 the position table stays unset,
// and with scale false the B1 scale table does; their gradient outputs are bound either way, and
// expectSame skips those whose input was not given. An n above 1000 limits the run to
// SimdLevel::Auto.
struct Case {
    const char* name;
    std::int64_t n;
    int channels;
    std::int64_t spins;
    int dims;
    bool scale;
    bool once;  // one row of sensitivities for every spin
};

// The channels' waveforms (N x C, column by column), never zero: bx > 0,
// by < 0, so that a unit sensitivity's products with zeros leave them exact.
struct Pulse {
    // Sample i of channel ch lies at i + ch * n in bx and by, while the gradient goes row by row,
    // with dimension d of sample i at i * dims + d. The strides in transmitCall depend on both
    // layouts.
    std::int64_t n;
    int channels;
    int dims;
    std::vector<double> bx, by, gradient;
};

Pulse makePulse(const Case& c) {
    Pulse p{c.n, c.channels, c.dims, {}, {}, {}};
    for (int ch = 0; ch < c.channels; ++ch) {
        for (std::int64_t i = 0; i < c.n; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(c.n);
            // The sine swings by 200 around at least 300, so bx stays at 100 or more; by is at
            // most -500 + 150 = -350. Changing the offsets or swings must keep both away from
            // zero.
            p.bx.push_back(300.0 * (ch % 5 + 1) + 200.0 * std::sin(5.0 * t + ch));
            p.by.push_back(-500.0 - 100.0 * (ch % 3) + 150.0 * std::cos(7.0 * t + 2.0 * ch));
        }
    }
    for (std::int64_t i = 0; i < c.n; ++i) {
        for (int d = 0; d < c.dims; ++d) {
            p.gradient.push_back(6.0e4 * std::cos(3.0 * static_cast<double>(i) / static_cast<double>(c.n) + d));
        }
    }
    return p;
}

// Spin k's unit sensitivity: on channel `channel`, 1 or (turned) i.
struct Unit {
    int channel;
    bool turned;
};

Unit unitOf(const Case& c, std::int64_t k) {
    if (c.once) {
        return {c.channels - 1, true};
    }
    // Goes through the channels with 1 first, then again with i. With 3 channels, spins 0 to 2
    // have 1 on channels 0 to 2, spins 3 to 5 have i on the same channels, and spin 6 starts over
    // with 1.
    return {static_cast<int>(k % c.channels), (k / c.channels) % 2 == 1};
}

struct Spins {
    std::vector<double> offset, t1, t2, scale, position, m0, cotangent, sRe, sIm;
};

Spins makeSpins(const Case& c) {
    Spins s;
    for (std::int64_t k = 0; k < c.spins; ++k) {
        const double f = static_cast<double>(k) / static_cast<double>(c.spins);
        s.offset.push_back(-600.0 + 1300.0 * f);
        s.t1.push_back(0.6 + f);
        s.t2.push_back(0.04 + 0.03 * f);
        s.scale.push_back(0.7 + 0.5 * f);
        s.position.insert(s.position.end(), {0.002 * f - 0.001, 0.0015 - f * 0.001, 0.001 * f});
        s.m0.insert(s.m0.end(), {0.1 * f, -0.2 * f, 1.0 - 0.3 * f});
        s.cotangent.insert(s.cotangent.end(), {0.5 - 0.03 * static_cast<double>(k), -0.25, 0.75});
    }
    // Sensitivities given once have a single row, whatever the number of spins; unitOf ignores k
    // in that case, so row 0 stands for each spin. Code that indexes sRe or sIm by spin must allow
    // for this, as expected does with its own row index.
    const std::int64_t rows = c.once ? 1 : c.spins;
    for (std::int64_t k = 0; k < rows; ++k) {
        const Unit u = unitOf(c, k);
        for (int ch = 0; ch < c.channels; ++ch) {
            s.sRe.push_back(ch == u.channel && !u.turned ? 1.0 : 0.0);
            s.sIm.push_back(ch == u.channel && u.turned ? 1.0 : 0.0);
        }
    }
    return s;
}

// Everything a reverse call writes: per-spin gradients as doubles, the
// sums over spins as their states.
struct Result {
    std::vector<double> m, offset, t1, t2, scale, position, m0, sRe, sIm;
    std::vector<WindowSum> bx, by, gradient, tp, shared;  // shared: the sensitivities given once

    // Several vectors are copies of one declared before them (t1 of offset, m0 of position, sIm of
    // sRe, by of bx). Members are initialized in the order of their declaration, so moving a copy
    // ahead of its source there would read a vector not yet constructed.
    Result(std::int64_t n, int channels, std::int64_t spins, int dims)
        : m(static_cast<std::size_t>(3 * spins)),
          offset(static_cast<std::size_t>(spins)),
          t1(offset),
          t2(offset),
          scale(offset),
          position(static_cast<std::size_t>(3 * spins)),
          m0(position),
          sRe(static_cast<std::size_t>(spins * channels)),
          sIm(sRe),
          bx(static_cast<std::size_t>(n * channels)),
          by(bx),
          gradient(static_cast<std::size_t>(n * dims)),
          tp(1),
          shared(static_cast<std::size_t>(2 * channels)) {}
};

// The call's pulse, spins and gradient outputs over the given arrays; a
// spin's own one-channel call when `single` >= 0 (spin `single`, channel
// column `bx`/`by` given).
struct Call {
    sarvik::SpinPulse pulse;
    sarvik::SpinSet spins;
    sarvik::DoubleTable cotangent;
    sarvik::SpinGradients gradients;
};

// The call holds plain pointers into p, s and r and owns nothing: all three must outlive it, and
// their vectors must not be resized while it is in use. A table's two steps are the one from spin
// to spin and the one from column to column, so {m0, 3, 1} reads component j of spin k at 3 * k +
// j.
Call transmitCall(const Case& c, const Pulse& p, const Spins& s, Result& r) {
    Call call;
    call.pulse.samples = c.n;
    call.pulse.duration = 1.0e-3;
    call.pulse.bx = p.bx.data();
    call.pulse.by = p.by.data();
    call.pulse.channels = c.channels;
    call.pulse.sampleStride = 1;
    call.pulse.channelStride = c.n;
    call.pulse.gradientDims = c.dims;
    call.pulse.gradient = {p.gradient.data(), c.dims, 1};
    sarvik::SpinSet& set = call.spins;
    set.count = c.spins;
    set[SpinInput::Offset] = {s.offset.data(), 1, 0};
    set[SpinInput::T1] = {s.t1.data(), 1, 0};
    set[SpinInput::T2] = {s.t2.data(), 1, 0};
    set[SpinInput::M0] = {s.m0.data(), 3, 1};
    if (c.scale) {
        set[SpinInput::B1Scale] = {s.scale.data(), 1, 0};
    }
    if (c.dims > 0) {
        set[SpinInput::Position] = {s.position.data(), 3, 1};
    }
    // A spin step of 0 makes each spin read the same single row. The imaginary parts come through
    // a second pointer and share the steps of the real ones.
    set[SpinInput::Transmit] = {s.sRe.data(), c.once ? 0 : c.channels, 1, s.sIm.data()};
    call.cotangent = {s.cotangent.data(), 3, 1};

    sarvik::SpinGradients& g = call.gradients;
    // The waveform sums are laid out sample by sample with the channels inside, entry i * channels
    // + ch, unlike the waveforms themselves, which go channel by channel. The expected values are
    // filled in by the same rule.
    g[SpinInput::B1X].sums = r.bx.data();
    g[SpinInput::B1Y].sums = r.by.data();
    g[SpinInput::Gradient].sums = r.gradient.data();
    g[SpinInput::Tp].sums = r.tp.data();
    g[SpinInput::Offset] = {r.offset.data(), 1, 0, nullptr, nullptr};
    g[SpinInput::T1] = {r.t1.data(), 1, 0, nullptr, nullptr};
    g[SpinInput::T2] = {r.t2.data(), 1, 0, nullptr, nullptr};
    g[SpinInput::B1Scale] = {r.scale.data(), 1, 0, nullptr, nullptr};
    g[SpinInput::Position] = {r.position.data(), 3, 1, nullptr, nullptr};
    g[SpinInput::M0] = {r.m0.data(), 3, 1, nullptr, nullptr};
    // One shared row has gradients summed over the spins, so it needs WindowSum slots, two per
    // channel. Rows per spin need no such sum and go to plain doubles, real and imaginary parts
    // apart.
    g[SpinInput::Transmit] = c.once ? sarvik::SpinGradientOutput{nullptr, 0, 0, r.shared.data(), nullptr}
                                    : sarvik::SpinGradientOutput{r.sRe.data(), c.channels, 1, nullptr, r.sIm.data()};
    return call;
}

// Spin k alone through its channel's field, one channel, no sensitivities.
struct SpinAlone {
    std::vector<double> bx, by;  // the field it sees
    Result result;
};

// Works out the field that spin k sees, lets transmitCall build a call for one spin and one
// channel, then moves its input pointers to spin k and drops the sensitivities. The outputs stay
// at the start of the result, which has room for one spin.
SpinAlone runAlone(const Case& c, const Pulse& p, const Spins& s, std::int64_t k) {
    const Unit u = unitOf(c, k);
    SpinAlone a{{}, {}, Result(c.n, 1, 1, c.dims)};
    for (std::int64_t i = 0; i < c.n; ++i) {
        const double x = p.bx[static_cast<std::size_t>(i + u.channel * c.n)];
        const double y = p.by[static_cast<std::size_t>(i + u.channel * c.n)];
        // Multiplying by i takes x + iy to -y + ix: a channel field of (300, -500) reaches the
        // spin as (500, 300).
        a.bx.push_back(u.turned ? -y : x);
        a.by.push_back(u.turned ? x : y);
    }
    const auto at = static_cast<std::size_t>(k);
    // Only the two counts change; the samples, gradient dimensions and B1 scale must stay those of
    // the full call for the results to agree.
    Case one = c;
    one.spins = 1;
    one.channels = 1;
    Call call = transmitCall(one, p, s, a.result);
    call.pulse.bx = a.bx.data();
    call.pulse.by = a.by.data();
    call.pulse.channelStride = 0;
    // Only the data pointers move; the steps stay as they are, since with a count of 1 the row at
    // the pointer is the one that is read. Tables with three components per spin advance by 3 * k.
    sarvik::SpinSet& set = call.spins;
    set[SpinInput::Offset].data = &s.offset[at];
    set[SpinInput::T1].data = &s.t1[at];
    set[SpinInput::T2].data = &s.t2[at];
    set[SpinInput::M0].data = &s.m0[3 * at];
    // This condition and the next repeat those in transmitCall. Without them, a table that the
    // transmit call leaves unset would get a pointer here, and the two calls would no longer have
    // the same inputs.
    if (c.scale) {
        set[SpinInput::B1Scale].data = &s.scale[at];
    }
    if (c.dims > 0) {
        set[SpinInput::Position].data = &s.position[3 * at];
    }
    // The field in a.bx and a.by already contains the sensitivity. Left in place, the table would
    // still point at row 0 of the sensitivities, and its gradient output would still be bound.
    set[SpinInput::Transmit] = {};
    call.gradients[SpinInput::Transmit] = {};
    call.cotangent.data = &s.cotangent[3 * at];
    sarvik::SpinRunOptions options;
    // One fixed level serves as the reference, so a run at another level is compared across levels
    // as well as across the two kinds of call.
    options.level = SimdLevel::Portable;
    EXPECT_TRUE(sarvik::integrateSpinsVjp(call.pulse, call.spins, call.cotangent, {a.result.m.data(), false, 3, 0, 1},
                                          call.gradients, options)
                    .ran);
    return a;
}

// What the transmit call must give, from each spin's own call.
Result expected(const Case& c, const Pulse& p, const Spins& s) {
    Result e(c.n, c.channels, c.spins, c.dims);
    const auto spins = static_cast<std::size_t>(c.spins);
    // Per-spin terms of each shared sum, spin by spin, then summed in groups.
    std::vector<std::vector<double>> bxTerms(e.bx.size(), std::vector<double>(spins));
    std::vector<std::vector<double>> byTerms(bxTerms);
    std::vector<std::vector<double>> gradientTerms(e.gradient.size(), std::vector<double>(spins));
    std::vector<double> tpTerms(spins);
    std::vector<std::vector<double>> sharedTerms(e.shared.size(), std::vector<double>(spins));
    for (std::size_t k = 0; k < spins; ++k) {
        const SpinAlone a = runAlone(c, p, s, static_cast<std::int64_t>(k));
        const Result& r = a.result;
        for (std::size_t j = 0; j < 3; ++j) {
            e.m[3 * k + j] = r.m[j];
            e.position[3 * k + j] = r.position[j];
            e.m0[3 * k + j] = r.m0[j];
        }
        e.offset[k] = r.offset[0];
        e.t1[k] = r.t1[0];
        e.t2[k] = r.t2[0];
        e.scale[k] = r.scale[0];
        // The sum comes from a call with one spin, so its value is that spin's term. The same
        // holds for the gradient waveform and for gx and gy below.
        tpTerms[k] = sarvik::windowSumValue(r.tp[0]);
        for (std::size_t j = 0; j < e.gradient.size(); ++j) {
            gradientTerms[j][k] = sarvik::windowSumValue(r.gradient[j]);
        }
        const std::size_t row = c.once ? 0 : k;
        for (int ch = 0; ch < c.channels; ++ch) {
            const double re = s.sRe[row * static_cast<std::size_t>(c.channels) + static_cast<std::size_t>(ch)];
            const double im = s.sIm[row * static_cast<std::size_t>(c.channels) + static_cast<std::size_t>(ch)];
            double sumRe = 0.0;
            double sumIm = 0.0;
            // Runs from the last sample to the first because sumRe and sumIm are rounded at each
            // addition: the comparison is bit for bit, and adding the same terms in another order
            // can change the last bits.
            for (std::int64_t i = c.n - 1; i >= 0; --i) {
                // The transpose of the spin's field at sample i, after the scale.
                const double gx = sarvik::windowSumValue(r.bx[static_cast<std::size_t>(i)]);
                const double gy = sarvik::windowSumValue(r.by[static_cast<std::size_t>(i)]);
                const double x = p.bx[static_cast<std::size_t>(i + ch * c.n)];
                const double y = p.by[static_cast<std::size_t>(i + ch * c.n)];
                const auto at = static_cast<std::size_t>(i * c.channels + ch);
                // The spin sees re * x - im * y and re * y + im * x, and these lines are the
                // transpose of that. With re = 0, im = 1, gx = 2 and gy = 3, the term for bx is 3
                // and the one for by is -2. The B1 scale does not appear, since the spin's own
                // call has already put it into gx and gy.
                bxTerms[at][k] = re * gx + im * gy;
                byTerms[at][k] = re * gy - im * gx;
                // These use the channel's waveform and not its sensitivity, so a channel whose
                // sensitivity is 0 can still have a nonzero gradient here. The parentheses matter:
                // the two products are added together before they join the running sum, and
                // another grouping could round differently.
                sumRe = sumRe + (x * gx + y * gy);
                sumIm = sumIm + (x * gy - y * gx);
            }
            e.sRe[k * static_cast<std::size_t>(c.channels) + static_cast<std::size_t>(ch)] = sumRe;
            e.sIm[k * static_cast<std::size_t>(c.channels) + static_cast<std::size_t>(ch)] = sumIm;
            // Each channel takes two neighbouring slots, real part first: channel 2 has slots 4
            // and 5.
            sharedTerms[2 * static_cast<std::size_t>(ch)][k] = sumRe;
            sharedTerms[2 * static_cast<std::size_t>(ch) + 1][k] = sumIm;
        }
    }
    // Each terms[j] must hold exactly one term per spin, in spin order, because c.spins is passed
    // as its length.
    auto sum = [&](std::vector<WindowSum>& sums, const std::vector<std::vector<double>>& terms) {
        for (std::size_t j = 0; j < sums.size(); ++j) {
            sarvik::windowSumAddGroups(sums[j], terms[j].data(), c.spins);
        }
    };
    sum(e.bx, bxTerms);
    sum(e.by, byTerms);
    sum(e.gradient, gradientTerms);
    sarvik::windowSumAddGroups(e.tp[0], tpTerms.data(), c.spins);
    if (c.once) {
        sum(e.shared, sharedTerms);
    }
    return e;
}

// Also compares two transmit runs with each other, not just a run with the derived values. With
// sensitivities given once, only the shared sums are compared: expected still fills in sRe and sIm
// per spin, but the call has no output bound to them.
void expectSame(const Result& got, const Result& want, const Case& c) {
    EXPECT_TRUE(sameBits(got.m, want.m)) << "final vectors";
    EXPECT_TRUE(sameBits(got.offset, want.offset)) << "offset";
    EXPECT_TRUE(sameBits(got.t1, want.t1)) << "T1";
    EXPECT_TRUE(sameBits(got.t2, want.t2)) << "T2";
    EXPECT_TRUE(sameBits(got.m0, want.m0)) << "start vectors";
    if (c.scale) {
        EXPECT_TRUE(sameBits(got.scale, want.scale)) << "B1 scale";
    }
    if (c.dims > 0) {
        EXPECT_TRUE(sameBits(got.position, want.position)) << "position";
        EXPECT_TRUE(sameSums(got.gradient, want.gradient)) << "gradient waveform";
    }
    EXPECT_TRUE(sameSums(got.tp, want.tp)) << "Tp";
    EXPECT_TRUE(sameSums(got.bx, want.bx)) << "B1X per channel";
    EXPECT_TRUE(sameSums(got.by, want.by)) << "B1Y per channel";
    if (c.once) {
        EXPECT_TRUE(sameSums(got.shared, want.shared)) << "sensitivities given once";
    } else {
        EXPECT_TRUE(sameBits(got.sRe, want.sRe)) << "sensitivities, real parts";
        EXPECT_TRUE(sameBits(got.sIm, want.sIm)) << "sensitivities, imaginary parts";
    }
}

class Transmit : public ::testing::TestWithParam<Case> {};

// The expected values are derived once, before the loops, and each level and thread count is held
// to them: first the reverse call with all its gradients, then the forward pass by itself, then a
// reverse call that asks for one gradient.
TEST_P(Transmit, UnitSensitivitiesGiveTheirChannelsCallAndTheGradientsDerivedFromIt) {
    const Case c = GetParam();
    const Pulse p = makePulse(c);
    const Spins s = makeSpins(c);
    const Result want = expected(c, p, s);
    // A long pulse's levels are the reverse pass's own tests: the widest here.
    const std::vector<SimdLevel> levels = c.n > 1000 ? std::vector<SimdLevel>{SimdLevel::Auto} : availableLevels();
    for (SimdLevel level : levels) {
        for (int threads : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << sarvik::simdLevelName(level) << ", " << threads << " threads");
            sarvik::SpinRunOptions options;
            options.level = level;
            options.threads = threads;
            // New for each run, so that the sums start empty and nothing written at one level or
            // thread count can make the next one pass.
            Result got(c.n, c.channels, c.spins, c.dims);
            const Call call = transmitCall(c, p, s, got);
            ASSERT_TRUE(sarvik::integrateSpinsVjp(call.pulse, call.spins, call.cotangent,
                                                  {got.m.data(), false, 3, 0, 1}, call.gradients, options)
                            .ran);
            expectSame(got, want, c);

            std::vector<double> forward(got.m.size());
            sarvik::integrateSpins(call.pulse, call.spins, {forward.data(), false, 3, 0, 1}, options);
            EXPECT_TRUE(sameBits(forward, want.m)) << "the forward pass";

            // The sensitivities' gradients alone: the same bits, nothing else computed.
            Result alone(c.n, c.channels, c.spins, c.dims);
            Call only = transmitCall(c, p, s, alone);
            // The other outputs keep their pointers, so it is this mask alone that must stop them
            // from being written; the B1X sums are checked against those of an untouched Result
            // below.
            only.gradients.wanted = gradientBit(SpinInput::Transmit);
            ASSERT_TRUE(sarvik::integrateSpinsVjp(only.pulse, only.spins, only.cotangent,
                                                  {alone.m.data(), false, 3, 0, 1}, only.gradients, options)
                            .ran);
            EXPECT_TRUE(c.once ? sameSums(alone.shared, got.shared)
                               : sameBits(alone.sRe, got.sRe) && sameBits(alone.sIm, got.sIm))
                << "asked for alone";
            EXPECT_TRUE(sameSums(alone.bx, Result(c.n, c.channels, c.spins, c.dims).bx)) << "B1X not asked for";
        }
    }
}

// Sensitivities of any value: the same bits at every level and thread
// count, and through a kept forward pass.
TEST_P(Transmit, AnySensitivitiesGiveTheSameBitsAtEveryLevelAndThroughAKeptForwardPass) {
    const Case c = GetParam();
    const Pulse p = makePulse(c);
    Spins s = makeSpins(c);
    // A spin now sees a mix of channels, so no one-channel waveform from unitOf matches its field
    // and expected cannot be used. The runs are compared with each other instead.
    for (std::size_t j = 0; j < s.sRe.size(); ++j) {
        s.sRe[j] = std::cos(0.7 * static_cast<double>(j)) * (0.5 + 0.01 * static_cast<double>(j % 13));
        s.sIm[j] = std::sin(1.3 * static_cast<double>(j)) * 0.4;
    }
    Result first(c.n, c.channels, c.spins, c.dims);
    bool haveFirst = false;
    const std::vector<SimdLevel> levels = c.n > 1000 ? std::vector<SimdLevel>{SimdLevel::Auto} : availableLevels();
    for (SimdLevel level : levels) {
        for (int threads : {1, 2}) {
            SCOPED_TRACE(::testing::Message() << sarvik::simdLevelName(level) << ", " << threads << " threads");
            sarvik::SpinRunOptions options;
            options.level = level;
            options.threads = threads;
            Result got(c.n, c.channels, c.spins, c.dims);
            const Call call = transmitCall(c, p, s, got);
            ASSERT_TRUE(sarvik::integrateSpinsVjp(call.pulse, call.spins, call.cotangent,
                                                  {got.m.data(), false, 3, 0, 1}, call.gradients, options)
                            .ran);
            // The first run, with one thread, is only recorded, and later ones are compared with
            // it. A long pulse has a single level in the list, which leaves one comparison: two
            // threads against one.
            if (!haveFirst) {
                first = got;
                haveFirst = true;
                continue;
            }
            expectSame(got, first, c);
        }
    }
    // One forward pass, reversed: what the single call gives.
    Result reversed(c.n, c.channels, c.spins, c.dims);
    // The forward and reverse calls below take their default options, while the recorded run had
    // its level and thread count set explicitly.
    const Call call = transmitCall(c, p, s, reversed);
    const sarvik::SpinForward kept = sarvik::integrateSpinsForward(call.pulse, call.spins);
    ASSERT_TRUE(kept.complete());
    ASSERT_TRUE(sarvik::integrateSpinsReverse(kept, call.cotangent, call.gradients).ran);
    // The reverse call is given no place for final vectors, so they are copied from the kept
    // forward pass, three per spin, to let expectSame check them too.
    reversed.m.assign(kept.finalVectors(), kept.finalVectors() + 3 * c.spins);
    expectSame(reversed, first, c);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Channels, Transmit, ::testing::Values(
    //   name                     N     C   K    D  scale  once
    Case{"one_channel",           90,   1,  5,   0, false, false},
    Case{"three_per_spin",        120,  3,  21,  2, true,  false},
    Case{"three_given_once",      100,  3,  13,  1, false, true},
    Case{"forty_channels",        40,   40, 70,  0, true,  false},
    Case{"long_pulse_segments",   7400, 2,  9,   1, false, false}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });
// clang-format on

}  // namespace
