// A reverse call asked for some of its gradients (Wrt, wrt=): the names
// each front end may use, the refusals, and a run through the shared call
// assembly that gives each gradient asked for the bits of the call asked
// for all of them, and no other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sarvik/spin_call.h"

namespace {

using sarvik::SpinInput;

// The expected masks are read from the input's row in the table rather than written as literals,
// so the cases below keep holding if bits are renumbered. For the cotangent this gives 0, which
// the name cases use to mean a refusal.
unsigned bitOf(SpinInput input) { return sarvik::spinInputRow(input).wantedBit(); }

TEST(WantedGradients, EveryInputWithAGradientHasABitOfItsOwnAndTheCotangentNone) {
    // Collects the bits of the rows already visited, so that each new row can be tested for
    // overlap with them.
    unsigned all = 0;
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        const unsigned bit = sarvik::kSpinInputs[i].wantedBit();
        // Clearing the lowest set bit of a one-bit value leaves nothing: 8 & 7 is 0, whereas 6 & 5
        // is 4 and would be reported.
        EXPECT_EQ(bit & (bit - 1), 0u) << sarvik::kSpinInputs[i].matlabName << " has more than one bit";
        EXPECT_EQ(all & bit, 0u) << sarvik::kSpinInputs[i].matlabName << " shares its bit";
        all |= bit;
    }
    // The union must equal the full mask, so a new bit in kGradAll needs a row among the
    // differentiable inputs, and a new row needs its bit in kGradAll.
    EXPECT_EQ(all, static_cast<unsigned>(sarvik::kGradAll));
    EXPECT_EQ(bitOf(SpinInput::Cotangent), 0u);
}

// One spelling tried in one dialect. The bit serves as both the expected verdict and the expected
// mask, since a refused name must leave the mask at 0.
struct NameCase {
    bool matlab;
    std::string name;  // may hold a NUL
    unsigned bit;      // 0: refused as no input's name
};

TEST(WantedGradients, NamesAreTheDialectsMatlabsInAnyCase) {
    // The two names holding a NUL are built with an explicit length of 4. From a plain literal
    // they would end at the NUL and become "b1x", which is accepted, and "b1", which has a case of
    // its own.
    const NameCase cases[] = {
        {true, "B1X", bitOf(SpinInput::B1X)},
        {true, "b1x", bitOf(SpinInput::B1X)},
        {true, "MO", bitOf(SpinInput::M0)},
        {true, "b1scale", bitOf(SpinInput::B1Scale)},
        {true, "POSITION", bitOf(SpinInput::Position)},
        {true, "b1_scale", 0},
        {true, "m0", 0},
        {true, "Adjoint", 0},  // the cotangent has no gradient
        {true, "Threads", 0},
        {false, "b1_scale", bitOf(SpinInput::B1Scale)},
        {false, "m0", bitOf(SpinInput::M0)},
        {false, "tp", bitOf(SpinInput::Tp)},
        {false, "gradient", bitOf(SpinInput::Gradient)},
        {false, "B1X", 0},  // Python's names are matched exactly
        {false, "cotangent", 0},
        {false, std::string("b1x\0", 4), 0},
        {false, std::string("b1\0x", 4), 0},
        {false, "b1", 0},
        {false, "b1xx", 0},
        {false, "", 0},
    };
    for (const NameCase& c : cases) {
        const sarvik::SpinCallNames& names = c.matlab ? sarvik::kMatlabSpinCallNames : sarvik::kPythonSpinCallNames;
        // The mask starts from 0 for each case, so afterwards it must hold exactly the one bit of
        // an accepted name, or still nothing after a refusal.
        unsigned wanted = 0;
        sarvik::CallError error;
        // The name goes in as pointer and length, so a NUL inside it takes part in the match. The
        // text to quote in a message is a separate argument; the fixed "shown" lets one expected
        // message per dialect serve every refused name, even those that hold a NUL or are empty.
        const bool added = sarvik::addWantedGradient(names, c.name.data(), c.name.size(), "shown", wanted, error);
        EXPECT_EQ(added, c.bit != 0) << c.name << (c.matlab ? " in MATLAB" : " in Python");
        EXPECT_EQ(wanted, c.bit) << c.name;
        if (!added) {
            EXPECT_EQ(error.kind, sarvik::CallErrorKind::BadOption);
            EXPECT_EQ(std::string(error.message.text),
                      c.matlab ? "Wrt names 'shown', which is no input with a gradient; those are B1X, B1Y, Tp, "
                                 "OFFSET, T1, T2, MO, B1Scale, Gradient, Position, Transmit and OffsetRate."
                               : "wrt names 'shown', which is no input with a gradient; those are b1x, b1y, tp, "
                                 "offset, t1, t2, m0, b1_scale, gradient, position, transmit and offset_rate.");
        }
    }
}

// Three names go into one mask. "Offset" differs from the earlier "offset" in case alone, so it
// finds a bit already set and is refused. The message quotes the table's spelling, OFFSET, not the
// one the caller used.
TEST(WantedGradients, ANameGivenTwiceIsRefusedWhateverItsCase) {
    unsigned wanted = 0;
    sarvik::CallError error;
    ASSERT_TRUE(sarvik::addWantedGradient(sarvik::kMatlabSpinCallNames, "offset", 6, "offset", wanted, error));
    ASSERT_TRUE(sarvik::addWantedGradient(sarvik::kMatlabSpinCallNames, "T1", 2, "T1", wanted, error));
    EXPECT_FALSE(sarvik::addWantedGradient(sarvik::kMatlabSpinCallNames, "Offset", 6, "Offset", wanted, error));
    EXPECT_EQ(error.kind, sarvik::CallErrorKind::BadOption);
    EXPECT_STREQ(error.message.text, "Wrt names 'OFFSET' more than once.");
    // The refusal leaves the mask as the two accepted names made it.
    EXPECT_EQ(wanted, bitOf(SpinInput::Offset) | bitOf(SpinInput::T1));
}

// A call of every input: N samples, K spins, OFFSET, B1Scale and MO one
// per spin, T1, T2 and Position given once, a 2-D gradient waveform.
constexpr std::int64_t kSamples = 9;
constexpr std::int64_t kSpins = 11;
// Fills outputs before a run, so that an element nobody wrote can be recognised. It is exactly
// representable, and a comparison with it needs no tolerance.
constexpr double kSentinel = -7.25;

// The views in `in` point into this object's own vectors and scalars. A copy's views would still
// point at the object it was copied from, so each test builds its Call in place and keeps it alive
// for as long as the views are used.
struct Call {
    std::vector<double> b1x, b1y, offset, scale, m0, gradient, w;
    double tp = 1e-3, t1 = 0.8, t2 = 0.05;
    double position[2] = {0.001, -0.002};
    sarvik::SpinCallInputs in;

    Call() {
        for (std::int64_t i = 0; i < kSamples; ++i) {
            b1x.push_back(1500.0 + 90.0 * static_cast<double>(i));
            b1y.push_back(-300.0 + 50.0 * static_cast<double>(i * i));
        }
        // The 18 values are read as a 9 x 2 column-major array: the first nine are the first
        // axis's waveform, the next nine the second's.
        for (std::int64_t i = 0; i < 2 * kSamples; ++i) {
            gradient.push_back(3.0e4 * std::cos(0.3 * static_cast<double>(i)));
        }
        for (std::int64_t k = 0; k < kSpins; ++k) {
            // kSpins is converted to double here, so f runs from 0 to 10/11; an integer quotient
            // would be 0 for each spin. Offsets then run from -400 to about 418 and scales from
            // 0.9 to about 1.08, giving each spin values of its own.
            const double f = static_cast<double>(k) / kSpins;
            offset.push_back(-400.0 + 900.0 * f);
            scale.push_back(0.9 + 0.2 * f);
        }
        // Components are the outer loop because the arrays are column-major, 11 x 3: component c
        // of spin k lands at k + 11 * c. The first and third cotangent components change sign at k
        // = 4, so the sums over spins mix both signs.
        for (std::int64_t c = 0; c < 3; ++c) {
            for (std::int64_t k = 0; k < kSpins; ++k) {
                m0.push_back(c == 2 ? 1.0 - 0.03 * static_cast<double>(k) : 0.01 * static_cast<double>(k + c));
                w.push_back(c == 1 ? 1.0 : 0.1 * static_cast<double>(k) - 0.4);
            }
        }
        using sarvik::columnMajorView;
        // The views are taken after the last push_back, since growing a vector may move its
        // elements and leave an earlier view dangling.
        in.b1x = columnMajorView(b1x.data(), kSamples, 1);
        in.b1y = columnMajorView(b1y.data(), kSamples, 1);
        in.tp = columnMajorView(&tp, 1, 1);
        in.offset = columnMajorView(offset.data(), kSpins, 1);
        in.t1 = columnMajorView(&t1, 1, 1);
        in.t2 = columnMajorView(&t2, 1, 1);
        in.m0 = columnMajorView(m0.data(), kSpins, 3);
        // Given as a 1 x 11 row where the other values per spin are columns, so the run also
        // covers an input whose spins lie along the second dimension.
        in[SpinInput::B1Scale] = columnMajorView(scale.data(), 1, kSpins);
        in.gradient = columnMajorView(gradient.data(), kSamples, 2);
        in.position = columnMajorView(position, 1, 2);
        in.cotangent = columnMajorView(w.data(), kSpins, 3);
        in.threadsGiven = true;
        in.threads = 2;
    }
};

// Lifts the ceiling on output elements and leaves the other conventions at their defaults. A test
// that needs MATLAB's names in its messages has to fill in the conventions itself.
bool assemble(const Call& c, sarvik::SpinsCall& call, sarvik::CallError& error) {
    sarvik::SpinCallConventions conventions;
    conventions.maxOutputElements = UINT64_MAX;
    return sarvik::assembleSpinsCall(c.in, conventions, call, error);
}

// M and every gradient array of a run; the gradients it does not compute
// get no array (null: the core must neither read nor write them).
struct Outcome {
    // Column-major, 11 x 3, as is the cotangent.
    std::vector<double> m;
    // Indexed like kSpinInputs; an entry stays empty where the call computes no gradient.
    std::vector<std::vector<double>> gradients;
};

// Gives each computed gradient an array of its input's size and lets the shared assembly run the
// call. The outer vector has its full length from the start and is not resized, so the pointers
// handed over stay valid during the run.
Outcome runReverse(const Call& c, const sarvik::SpinsCall& call) {
    Outcome r{std::vector<double>(3 * kSpins, kSentinel), std::vector<std::vector<double>>(sarvik::kDifferentiableInputCount)};
    sarvik::SpinGradientArrays arrays;
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        if (!sarvik::hasGradient(call, i)) {
            continue;
        }
        const sarvik::ArrayView& v = c.in.views[i];
        std::vector<double>& g = r.gradients[static_cast<std::size_t>(i)];
        g.assign(static_cast<std::size_t>(v.elements), kSentinel);
        arrays.arrays[i].data = g.data();
        arrays.arrays[i].strides[0] = 1;
        // The second stride is the input's number of rows. For the 11 x 3 start vectors element
        // (k, c) is at k + 11 * c; for the 1 x 11 scale it is 1, so its values are still
        // contiguous.
        arrays.arrays[i].strides[1] = static_cast<std::ptrdiff_t>(v.shape[0]);
    }
    sarvik::SpinOutput output;
    output.data = r.m.data();
    output.spinStride = 1;
    output.componentStride = kSpins;
    sarvik::SpinRunOptions options;
    options.threads = call.threads;
    std::vector<sarvik::WindowSum> sums;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_TRUE(sarvik::runReverseCall(c.in, call, arrays, output, options, sums));
    // The call sizes this vector itself. Its length must agree with reverseSumCount, the count by
    // which spin_call_memory_test.cpp works out a call's memory need.
    EXPECT_EQ(sums.size(), sarvik::reverseSumCount(call));
    return r;
}

// Compares bytes, not values: 0.0 and -0.0 differ here though == calls them equal, and a NaN
// equals one of the same bits. The sizes are compared first, so memcmp stays within both arrays.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(WantedGradients, EachGradientAskedForHasTheBitsOfTheFullCallAndNoOtherIsComputed) {
    Call full;
    sarvik::SpinsCall fullCall;
    sarvik::CallError error;
    ASSERT_TRUE(assemble(full, fullCall, error)) << error.message.text;
    // Every input but the transmit sensitivities and the drift rate (their
    // own tests cover them).
    ASSERT_EQ(fullCall.wanted, static_cast<unsigned>(sarvik::kGradAll) &
                                   ~sarvik::gradientBit(sarvik::SpinInput::Transmit) &
                                   ~sarvik::gradientBit(sarvik::SpinInput::OffsetRate));
    const Outcome all = runReverse(full, fullCall);

    // The empty mask is a case too: the call then asks for no gradient and must still give the
    // same M.
    const std::vector<std::vector<const char*>> masks = {
        {"b1x"},
        {"tp"},
        {"t1", "position"},
        {"b1_scale", "gradient", "m0"},
        {"offset", "t2", "b1y"},
        {"b1x", "b1y", "gradient"},
        {},
    };
    for (const std::vector<const char*>& names : masks) {
        Call c;
        // Set apart from the mask itself, since a mask of 0 with this flag means that no gradient
        // is wanted, while without the flag the call gets the gradients of the inputs it gives.
        c.in.wrtGiven = true;
        std::string what = "wrt=(";
        for (const char* name : names) {
            ASSERT_TRUE(sarvik::addWantedGradient(sarvik::kPythonSpinCallNames, name, std::strlen(name), name,
                                                  c.in.wanted, error));
            what += std::string(name) + " ";
        }
        what += ")";
        sarvik::SpinsCall call;
        ASSERT_TRUE(assemble(c, call, error)) << what << ": " << error.message.text;
        EXPECT_EQ(call.wanted, c.in.wanted) << what;
        // Asking for less must not raise the memory need; equality is allowed.
        EXPECT_LE(sarvik::spinsCallBytes(c.in, call), sarvik::spinsCallBytes(full.in, fullCall)) << what;
        const Outcome r = runReverse(c, call);
        EXPECT_TRUE(sameBits(r.m, all.m)) << what << ": M";
        for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
            const char* name = sarvik::kSpinInputs[i].pythonName;
            const auto at = static_cast<std::size_t>(i);
            if (sarvik::hasGradient(call, i)) {
                EXPECT_TRUE(sameBits(r.gradients[at], all.gradients[at])) << what << ": " << name;
            }
        }
    }
}

// The gradients of a reverse call over a kept forward pass (as the front
// ends' kept handles run it), into arrays as runReverse makes them.
std::vector<std::vector<double>> runKeptReverse(const Call& c, const sarvik::SpinsCall& call,
                                                const sarvik::SpinForward& forward, bool& ran) {
    // Takes no output for M, because the final vectors already belong to the kept pass. `ran` is
    // handed back instead of being checked here, as one caller expects a refusal.
    std::vector<std::vector<double>> gradients(sarvik::kDifferentiableInputCount);
    sarvik::SpinGradientArrays arrays;
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        if (sarvik::hasGradient(call, i)) {
            const sarvik::ArrayView& v = c.in.views[i];
            std::vector<double>& g = gradients[static_cast<std::size_t>(i)];
            g.assign(static_cast<std::size_t>(v.elements), kSentinel);
            arrays.arrays[i].data = g.data();
            arrays.arrays[i].strides[0] = 1;
            arrays.arrays[i].strides[1] = static_cast<std::ptrdiff_t>(v.shape[0]);
        }
    }
    sarvik::SpinRunOptions options;
    options.threads = call.threads;
    std::vector<sarvik::WindowSum> sums;
    ran = sarvik::runKeptReverseCall(c.in, call, forward, arrays, options, sums);
    return gradients;
}

TEST(WantedGradients, AKeptForwardPassGivesTheFusedCallsGradientsForEveryMaskAndAgain) {
    Call kept;
    kept.in.keepForward = true;
    kept.in.cotangent = sarvik::ArrayView();  // the kept pass is assembled without one
    sarvik::SpinsCall keptCall;
    sarvik::CallError error;
    ASSERT_TRUE(assemble(kept, keptCall, error)) << error.message.text;
    EXPECT_FALSE(keptCall.reverse);
    sarvik::SpinRunOptions options;
    // The kept pass runs on three threads and the reverse passes on two, so the bits must not
    // depend on the two steps sharing a thread count.
    options.threads = 3;
    const sarvik::SpinForward forward = sarvik::integrateSpinsForward(keptCall.pulse, keptCall.spins, options);
    ASSERT_TRUE(forward.complete());

    const std::vector<std::vector<const char*>> masks = {{}, {"b1x", "gradient"}, {"t1", "position", "m0"}, {}};
    for (std::size_t j = 0; j < masks.size(); ++j) {
        Call c;  // the same arrays' values, with the cotangent: one reverse pass
        // The first and last masks are both empty but mean opposite things: for j = 0 the flag is
        // set and no gradient is wanted, for j = 3 it is not and the call asks for those of the
        // inputs given.
        c.in.wrtGiven = j + 1 < masks.size();  // the last: every gradient
        for (const char* name : masks[j]) {
            ASSERT_TRUE(sarvik::addWantedGradient(sarvik::kPythonSpinCallNames, name, std::strlen(name), name,
                                                  c.in.wanted, error));
        }
        sarvik::SpinsCall call;
        ASSERT_TRUE(assemble(c, call, error)) << error.message.text;
        const Outcome fused = runReverse(c, call);
        std::vector<double> m(3 * kSpins);  // the kept final vectors in fused.m's layout
        for (std::int64_t k = 0; k < kSpins; ++k) {
            for (std::int64_t x = 0; x < 3; ++x) {
                // The kept vectors are stored spin by spin, fused.m component by component: for k
                // = 2 and x = 1 the value moves from 7 to 13.
                m[static_cast<std::size_t>(k + x * kSpins)] = forward.finalVectors()[3 * k + x];
            }
        }
        EXPECT_TRUE(sameBits(m, fused.m)) << "mask " << j << ": M";
        // The second pass shows that the first left the kept state as it was, so one forward pass
        // can serve repeated reverse passes.
        for (int pass = 0; pass < 2; ++pass) {
            bool ran = false;
            const std::vector<std::vector<double>> g = runKeptReverse(c, call, forward, ran);
            EXPECT_TRUE(ran);
            for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
                const auto at = static_cast<std::size_t>(i);
                if (sarvik::hasGradient(call, i)) {
                    EXPECT_TRUE(sameBits(g[at], fused.gradients[at])) << "mask " << j << ", pass " << pass << ": "
                                                                       << sarvik::kSpinInputs[i].pythonName;
                }
            }
        }
    }
    // Over a pass that was never run nothing is written.
    Call c;
    sarvik::SpinsCall call;
    ASSERT_TRUE(assemble(c, call, error)) << error.message.text;
    // Starts as true, so the false expected below can only come from the call.
    bool ran = true;
    const std::vector<std::vector<double>> g = runKeptReverse(c, call, sarvik::SpinForward(), ran);
    EXPECT_FALSE(ran);
    // Row 0 must be an input with kSamples elements for this comparison to hold; a reordered table
    // would need another index here.
    EXPECT_EQ(g[0], std::vector<double>(kSamples, kSentinel));
}

TEST(WantedGradients, WrtNeedsTheCotangentAndNamesOnlyInputsTheCallGives) {
    // Each row takes away one thing from an otherwise complete call, so its refusal has a single
    // cause.
    struct Refusal {
        const char* name;
        bool withoutCotangent;
        bool withoutScale;
        const char* message;
    } refusals[] = {
        {"offset", true, false,
         "Wrt chooses among the gradients of a reverse call, which Adjoint asks for: give Adjoint too."},
        {"b1scale", false, true, "Wrt names 'B1Scale', an input this call does not give."},
    };
    for (const Refusal& r : refusals) {
        Call c;
        c.in.wrtGiven = true;
        sarvik::CallError error;
        // Adding the name succeeds in both rows: at this point it is only matched against the
        // dialect's names. Whether the call has a cotangent and gives the named input is decided
        // later, by the assembly.
        ASSERT_TRUE(sarvik::addWantedGradient(sarvik::kMatlabSpinCallNames, r.name, std::strlen(r.name), r.name,
                                              c.in.wanted, error));
        if (r.withoutCotangent) {
            c.in.cotangent = sarvik::ArrayView();
        }
        if (r.withoutScale) {
            c.in[SpinInput::B1Scale] = sarvik::ArrayView();
        }
        sarvik::SpinsCall call;
        sarvik::SpinCallConventions conventions;
        conventions.maxOutputElements = UINT64_MAX;
        // The messages speak in the caller's dialect, so MATLAB's names must be set for Wrt,
        // Adjoint and B1Scale to appear as expected.
        conventions.names = &sarvik::kMatlabSpinCallNames;
        EXPECT_FALSE(sarvik::assembleSpinsCall(c.in, conventions, call, error)) << r.name;
        EXPECT_EQ(error.kind, sarvik::CallErrorKind::BadOption) << r.name;
        EXPECT_STREQ(error.message.text, r.message);
    }
}

}  // namespace
