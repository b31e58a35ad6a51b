// sarvik_kept_forward (the module behind the class sarvik_spins_forward)
// through the stand-in host: over every case of the reference model's
// reverse-pass table its M is the model's, and each reverse pass over one
// kept forward pass gives the bits of [M, D] = sarvik_spins(..., 'Adjoint',
// W), also after the caller's arrays are gone; the handles of freed passes,
// of reused slots and of other loads name nothing; a host out of memory gets
// sarvik:tooLarge.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kept_handle_table.h"
#include "oracle_cases.h"
#include "renamed_entries.h"
#include "spin_vjp_case_call.h"
#include "spins_test_support.h"

namespace {

// What one call of the module did. After "forward" the outputs are the handle, M and a size in
// bytes; after "reverse" the first one is D.
struct KeptOutcome {
    bool raised = false;
    std::string identifier;
    std::string error;
    mxArray* outputs[3] = {nullptr, nullptr, nullptr};
};

// Runs one command of the module, whose first input is the command's name. The inputs are taken by
// value, so putting the name in front leaves the caller's vector as it was and the same call can
// be used again.
KeptOutcome callKept(const std::string& command, std::vector<mxArray*> inputs, int nlhs) {
    inputs.insert(inputs.begin(), text(command));
    KeptOutcome outcome;
    try {
        sarvikKeptForwardMexFunction(nlhs, outcome.outputs, static_cast<int>(inputs.size()),
                                     const_cast<const mxArray**>(inputs.data()));
    } catch (const standin::MexError& e) {
        outcome.raised = true;
        outcome.identifier = e.identifier;
        outcome.error = e.what();
    }
    return outcome;
}

// The same bits element by element, NaN matching NaN (whose bits no build promises).
bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    // Checked first, since the loop reads b at a's indexes.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!sameDouble(a[i], b[i])) {
            return false;
        }
    }
    return true;
}

// Equal shapes, classes and bits (real and imaginary parts).
bool sameArrays(const mxArray* a, const mxArray* b) {
    // Null counts as a difference, so a missing output or field fails the comparison instead of
    // being read.
    if (a == nullptr || b == nullptr || dimsOf(a) != dimsOf(b) || mxIsComplex(a) != mxIsComplex(b)) {
        return false;
    }
    const std::vector<double> ra = standin::valuesOf(a), rb = standin::valuesOf(b);
    // Imaginary parts are read only where they exist. Both arrays are complex or neither is by
    // now, so for real ones two empty vectors compare equal.
    const std::vector<double> ia = mxIsComplex(a) ? standin::imaginaryOf(a) : std::vector<double>{};
    const std::vector<double> ib = mxIsComplex(b) ? standin::imaginaryOf(b) : std::vector<double>{};
    return sameBits(ra, rb) && sameBits(ia, ib);
}

// Field names are compared as lists, so their order counts too, and the fields are then compared
// one by one.
bool sameStructs(const mxArray* a, const mxArray* b) {
    if (a == nullptr || b == nullptr || standin::fieldNamesOf(a) != standin::fieldNamesOf(b)) {
        return false;
    }
    for (const std::string& name : standin::fieldNamesOf(a)) {
        if (!sameArrays(standin::fieldOf(a, name), standin::fieldOf(b, name))) {
            return false;
        }
    }
    return true;
}

class KeptForward : public SpinsGatewayTest {
protected:
    std::vector<SpinVjpCase> cases_ = loadSpinVjpCases(SARVIK_SPIN_VJP_CASES_FILE);
};

// For each case, sarvik_spins computes M and D in one call; then the same call without 'Adjoint'
// is kept, and reverse passes over it must give the same D. M is checked twice, against that call
// and against the table.
TEST_F(KeptForward, EveryReverseCaseGivesSarvikSpinsBitsOverOneKeptPass) {
    std::size_t compared = 0;
    for (const SpinVjpCase& c : cases_) {
        if (c.samples() == 0) {
            continue;  // B1X of no samples is refused before any pass
        }
        ++compared;
        const std::string what = c.name();
        std::vector<mxArray*> call = standinVjpCallOf(c);  // ..., 'Adjoint', W
        // Copied out as plain values, because each reverse pass below gets a W array of its own.
        const std::vector<double> w = standin::valuesOf(call.back());
        const std::size_t wRows = mxGetM(call.back());
        const SpinsOutcome spins = callSpins(call, 2);
        ASSERT_FALSE(spins.raised) << what << ": " << spins.error;

        // Drops 'Adjoint' and W, which the forward call refuses. The reverse passes below give no
        // Threads and so take the 2 set here.
        call.resize(call.size() - 2);
        call.insert(call.end(), {text("Threads"), standin::makeScalar(2)});
        const KeptOutcome forward = callKept("forward", call, 3);
        ASSERT_FALSE(forward.raised) << what << ": " << forward.error;
        ASSERT_TRUE(sameArrays(forward.outputs[1], spins.output)) << what << ": M";
        const std::vector<double> m = standin::valuesOf(forward.outputs[1]);
        ASSERT_EQ(m.size(), c.m.values.size()) << what;
        for (std::size_t i = 0; i < m.size(); ++i) {
            ASSERT_TRUE(sameDouble(m[i], c.m.values[i])) << what << ": M element " << i;
        }
        // The third output must cover at least M itself at 8 bytes a double: 24 for an M of three
        // values.
        EXPECT_GE(standin::valuesOf(forward.outputs[2]).at(0), 8.0 * static_cast<double>(m.size())) << what;
        const std::vector<double> handle = standin::valuesOf(forward.outputs[0]);
        const mxArray* d = spins.gradients;
        // Run twice because a reverse pass must neither use up nor alter what was kept.
        for (int pass = 0; pass < 2; ++pass) {
            const KeptOutcome reverse = callKept(
                "reverse", {standin::makeDouble(1, 3, handle), standin::makeDouble(wRows, 3, w)}, 1);
            ASSERT_FALSE(reverse.raised) << what << ": " << reverse.error;
            EXPECT_TRUE(sameStructs(reverse.outputs[0], d)) << what << ", pass " << pass;
        }
        // The kept pass belongs to the module and outlives the host's arrays, so resetting the
        // host alone would not release it.
        EXPECT_FALSE(callKept("free", {standin::makeDouble(1, 3, handle)}, 0).raised) << what;
        standin::reset();
    }
    // Guards against a table that is empty or mostly skipped, with which the loop would pass
    // without comparing anything.
    EXPECT_GE(compared, 70u) << "the reverse-pass table lost its cases";
}

TEST_F(KeptForward, PassesOutliveTheCallersArraysAndFreedHandlesNameNothing) {
    std::vector<mxArray*> call = validSpinsInputs(5, 3);
    std::vector<mxArray*> adjoint = call;
    adjoint.insert(adjoint.end(), {text("Adjoint"), standin::makeDouble(1, 3, {0.5, -1, 2})});
    const SpinsOutcome spins = callSpins(adjoint, 2);
    ASSERT_FALSE(spins.raised) << spins.error;
    std::vector<std::string> names = standin::fieldNamesOf(spins.gradients);
    // Held as values, since the reset below frees the gradients they come from.
    std::vector<std::vector<double>> expected;
    for (const std::string& name : names) {
        expected.push_back(standin::valuesOf(standin::fieldOf(spins.gradients, name)));
    }
    const KeptOutcome forward = callKept("forward", call, 2);
    ASSERT_FALSE(forward.raised) << forward.error;
    const std::vector<double> first = standin::valuesOf(forward.outputs[0]);
    standin::reset();  // every array of those calls freed, as a host frees them

    // Makes new arrays on every call, as the earlier ones are freed, with the same W as the
    // 'Adjoint' call so that D can be compared.
    auto reverse = [](const std::vector<double>& handle) {
        return callKept("reverse", {standin::makeDouble(1, 3, handle), standin::makeDouble(1, 3, {0.5, -1, 2})}, 1);
    };
    const KeptOutcome again = reverse(first);
    ASSERT_FALSE(again.raised) << again.error;
    ASSERT_EQ(standin::fieldNamesOf(again.outputs[0]), names);
    for (std::size_t f = 0; f < names.size(); ++f) {
        EXPECT_TRUE(sameBits(standin::valuesOf(standin::fieldOf(again.outputs[0], names[f])), expected[f]))
            << names[f];
    }

    // After this the handle names nothing: a reverse pass with it raises, while a second free is
    // accepted and does nothing.
    ASSERT_FALSE(callKept("free", {standin::makeDouble(1, 3, first)}, 0).raised);
    EXPECT_EQ(reverse(first).identifier, "sarvik:staleHandle");
    EXPECT_FALSE(callKept("free", {standin::makeDouble(1, 3, first)}, 0).raised) << "a stale handle frees nothing";
    // The slot taken again: the old handle still names nothing, the new one its pass.
    const KeptOutcome next = callKept("forward", validSpinsInputs(5, 3), 1);
    ASSERT_FALSE(next.raised) << next.error;
    const std::vector<double> second = standin::valuesOf(next.outputs[0]);
    // A handle is [load, slot, generation]. The freed slot is used again, so only the generation
    // tells the new pass from the old one; without it the first handle would reach a pass it was
    // never given for.
    EXPECT_EQ(second[1], first[1]);
    EXPECT_NE(second[2], first[2]);
    EXPECT_EQ(reverse(first).identifier, "sarvik:staleHandle");
    EXPECT_FALSE(reverse(second).raised);
    // Of another load of the module, or no handle at all.
    const std::vector<std::vector<double>> stale = {
        {second[0] + 1, second[1], second[2]}, {second[0], second[1] + 0.5, second[2]},
        {second[0], 1e9, second[2]},            {second[0], 0, second[2]},
        {second[0], second[1], second[2] + 1},  {std::nan(""), second[1], second[2]}};
    // Each row changes one element of a live handle: another load, a fractional slot, a slot far
    // past the table, slot 0, a generation not yet given and NaN. All must be refused as stale
    // before anything is looked up with them.
    for (const std::vector<double>& h : stale) {
        EXPECT_EQ(reverse(h).identifier, "sarvik:staleHandle") << h[0] << " " << h[1] << " " << h[2];
    }
    // Two elements are not a handle at all, so this is a bad input and not a stale handle. The
    // next two, a reverse pass without W and an unknown command, count as wrong numbers of inputs.
    EXPECT_EQ(callKept("reverse", {standin::makeDouble(1, 2, {1, 2}), standin::makeDouble(1, 3, {0, 0, 1})}, 1)
                  .identifier,
              "sarvik:badInput");
    EXPECT_EQ(callKept("reverse", {standin::makeDouble(1, 3, second)}, 1).identifier, "sarvik:nargs");
    EXPECT_EQ(callKept("sideways", {}, 1).identifier, "sarvik:nargs");
    EXPECT_FALSE(callKept("free", {standin::makeDouble(1, 3, second)}, 0).raised);
}

TEST_F(KeptForward, ReversePassesCheckWAndTheirOptionsAsSarvikSpinsDoes) {
    const std::vector<mxArray*> call = validSpinsInputs(4, 3);
    const KeptOutcome forward = callKept("forward", call, 1);
    ASSERT_FALSE(forward.raised) << forward.error;
    const std::vector<double> handle = standin::valuesOf(forward.outputs[0]);
    // W of the wrong shape or class: sarvik_spins's identifier and message.
    for (mxArray* w : {doubles({2, 3}), doubles({3, 2}), text("abc"), doubles({3, 3, 2}),
                       arrayOf(standin::ArrayClass::Single, {1, 3})}) {
        // The same W goes to sarvik_spins and to the reverse pass, and both must refuse it with
        // the same identifier and text. Comparing the two calls keeps the messages out of this
        // test.
        std::vector<mxArray*> adjoint = call;
        adjoint.insert(adjoint.end(), {text("Adjoint"), w});
        const SpinsOutcome spins = callSpins(adjoint, 2);
        const KeptOutcome kept = callKept("reverse", {standin::makeDouble(1, 3, handle), w}, 1);
        ASSERT_TRUE(spins.raised);
        EXPECT_EQ(kept.identifier, spins.identifier);
        EXPECT_EQ(kept.error, spins.error);
    }
    // In order: an option that belongs to the forward call, Wrt given twice in different case, a
    // name without a value, an unknown input to differentiate by, zero threads, and a number where
    // a name is due.
    const struct {
        std::vector<mxArray*> options;
        const char* identifier;
    } refused[] = {
        {{text("B1Scale"), standin::makeScalar(2)}, "sarvik:badOption"},
        {{text("Wrt"), text("B1X"), text("wrt"), text("B1Y")}, "sarvik:badOption"},
        {{text("Wrt")}, "sarvik:badOption"},
        {{text("Wrt"), text("B1Z")}, "sarvik:badOption"},
        {{text("Threads"), standin::makeScalar(0)}, "sarvik:badOption"},
        {{standin::makeScalar(1), standin::makeScalar(2)}, "sarvik:badOption"},
    };
    for (const auto& r : refused) {
        // The handle and W are valid, so only the options can cause the error.
        std::vector<mxArray*> inputs = {standin::makeDouble(1, 3, handle), standin::makeDouble(1, 3, {0, 0, 1})};
        inputs.insert(inputs.end(), r.options.begin(), r.options.end());
        EXPECT_EQ(callKept("reverse", inputs, 1).identifier, r.identifier) << r.options.size() << " option values";
    }
    // The forward call refuses what belongs to reverse passes.
    for (const char* option : {"Adjoint", "Wrt", "TimeResolved"}) {
        std::vector<mxArray*> inputs = call;
        // Each value is well formed for its option, so the refusal must come from the name.
        mxArray* value = std::string(option) == "Wrt" ? text("B1X")
                         : std::string(option) == "Adjoint" ? standin::makeDouble(1, 3, {0, 0, 1})
                                                            : logicalScalar(true);
        inputs.insert(inputs.end(), {text(option), value});
        EXPECT_EQ(callKept("forward", inputs, 1).identifier, "sarvik:badOption") << option;
    }
    EXPECT_FALSE(callKept("free", {standin::makeDouble(1, 3, handle)}, 0).raised);
}

TEST_F(KeptForward, AHostOutOfMemoryGetsTooLargeAndLaterCallsWork) {
    const std::vector<mxArray*> call = validSpinsInputs(4, 3);
    standin::setCreateLimit(0);  // not even the 1x3 handle
    EXPECT_EQ(callKept("forward", call, 3).identifier, "sarvik:tooLarge");
    standin::setCreateLimit(standin::kNoLimit);
    // The same inputs work once the limit is lifted, so the failed call left nothing behind that
    // blocks a later one.
    const KeptOutcome forward = callKept("forward", call, 1);
    ASSERT_FALSE(forward.raised) << forward.error;
    const std::vector<double> handle = standin::valuesOf(forward.outputs[0]);
    standin::setCreateLimit(2);  // D's fields of K elements are refused
    EXPECT_EQ(callKept("reverse", {standin::makeDouble(1, 3, handle), standin::makeDouble(1, 3, {0, 0, 1})}, 1)
                  .identifier,
              "sarvik:tooLarge");
    // The handle is still good after the failed reverse pass: running out of memory for D must not
    // drop the kept pass.
    standin::setCreateLimit(standin::kNoLimit);
    EXPECT_FALSE(callKept("reverse", {standin::makeDouble(1, 3, handle), standin::makeDouble(1, 3, {0, 0, 1})}, 1)
                     .raised);
    EXPECT_FALSE(callKept("free", {standin::makeDouble(1, 3, handle)}, 0).raised);
}

// Tests the table by itself, with plain ints in place of kept passes: 7.0 is the load stamp that
// goes into every handle it gives out.
TEST(KeptHandleTable, SlotsAreReusedUnderNewGenerationsAndOtherLoadsFindNothing) {
    sarvik::KeptHandleTable<int> table(7.0);
    const sarvik::KeptHandle a = table.add(std::make_unique<int>(1));
    const sarvik::KeptHandle b = table.add(std::make_unique<int>(2));
    EXPECT_EQ(a.load, 7.0);
    EXPECT_EQ(*table.find(a), 1);
    EXPECT_EQ(*table.find(b), 2);
    EXPECT_TRUE(table.remove(a));
    // A second removal reports false, which is how a repeated free can be told from a first one.
    EXPECT_FALSE(table.remove(a));
    EXPECT_EQ(table.find(a), nullptr);
    const sarvik::KeptHandle c = table.add(std::make_unique<int>(3));
    // The freed slot is taken before a new one is opened, and the new generation keeps a from
    // finding the 3 stored there.
    EXPECT_EQ(c.slot, a.slot);
    EXPECT_NE(c.generation, a.generation);
    EXPECT_EQ(table.find(a), nullptr);
    EXPECT_EQ(*table.find(c), 3);
    // b and c are left; the removed entry no longer counts.
    EXPECT_EQ(table.count(), 2u);
    sarvik::KeptHandleTable<int> reloaded(8.0);
    // Gives the second table an entry, so the lookup does not fail merely because the table is
    // empty.
    reloaded.add(std::make_unique<int>(4));
    EXPECT_EQ(reloaded.find(c), nullptr) << "a handle of another load";
    // Two draws must differ, since the stamp is what sets the handles of one load apart from those
    // of another.
    EXPECT_NE(sarvik::drawLoadStamp(), sarvik::drawLoadStamp());
}

}  // namespace
