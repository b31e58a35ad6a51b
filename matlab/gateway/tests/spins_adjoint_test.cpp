// [M, D] = sarvik_spins(..., 'Adjoint', W) through the stand-in host: every
// case of the reference model's reverse-pass table gives the model's final
// vectors and gradients bit for bit, D's fields in their order and each the
// size of its input, on any thread count; with one output the call is the
// forward call. With 'Wrt', D holds the fields it names alone, the same bits.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "oracle_cases.h"
#include "spin_vjp_case_call.h"
#include "spins_test_support.h"

namespace {

// The elements that differ from the expected bits (NaN matches NaN): how
// many and the first; empty when none does.
std::string firstDifference(const mxArray* out, const std::vector<double>& expected) {
    // Reads as many elements as expected holds, so the caller must have checked the dimensions of
    // out first.
    const double* m = mxGetPr(out);
    std::size_t count = 0;
    std::string first;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The counter advances only when the bits differ, and its old value of 0 marks the first
        // one. Differences at elements 3 and 7 give "2 differ, first element 3".
        if (!sameDouble(m[i], expected[i]) && count++ == 0) {
            first = "element " + std::to_string(i) + ": " + describeDouble(m[i]) + " expected " +
                    describeDouble(expected[i]);
        }
    }
    return count == 0 ? std::string() : std::to_string(count) + " differ, first " + first;
}

std::vector<long long> dimsOfCase(const SpinArray& a) { return {a.dims[0], a.dims[1]}; }

// Copies the data of the double inputs, so they can be compared after the call. Other classes,
// such as the option names, leave an empty entry that keeps the positions in step with inputs.
std::vector<std::vector<double>> valuesOf(const std::vector<mxArray*>& inputs) {
    std::vector<std::vector<double>> values;
    for (const mxArray* a : inputs) {
        values.push_back(mxIsDouble(a) ? std::vector<double>(mxGetPr(a), mxGetPr(a) + mxGetM(a) * mxGetN(a))
                                       : std::vector<double>{});
    }
    return values;
}

class Adjoint : public SpinsGatewayTest {
protected:
    // Each test gets a new fixture object and so loads the table again; no test can see changes
    // that another made to the cases.
    std::vector<SpinVjpCase> cases_ = loadSpinVjpCases(SARVIK_SPIN_VJP_CASES_FILE);
};

TEST_F(Adjoint, EveryReverseCaseGivesTheModelsMAndGradientsOnAnyThreadCount) {
    std::size_t compared = 0;
    for (const SpinVjpCase& c : cases_) {
        if (c.samples() == 0) {
            continue;  // B1X of no samples is refused before any pass: no call to compare
        }
        ++compared;
        const std::vector<GradientField> fields = gradientFieldsOf(c);
        std::vector<std::string> names;
        for (const GradientField& f : fields) {
            names.push_back(f.name);
        }
        // Thread count and spelling vary together, so three runs cover both without trying every
        // pairing.
        const struct {
            double threads;
            const char* spelling;  // the option's name is read in any case
        } runs[] = {{1, "Adjoint"}, {2, "adjoint"}, {5, "ADJOINT"}};
        for (const auto& run : runs) {
            std::vector<mxArray*> inputs = standinVjpCallOf(c);
            // The call ends with the option name and W, so the name is second from last. This must
            // happen before Threads is appended, or the wrong name would be replaced.
            inputs[inputs.size() - 2] = text(run.spelling);
            inputs.insert(inputs.end(), {text("Threads"), standin::makeScalar(run.threads)});
            // Taken after the last input is added, so the copy covers the whole argument list.
            const std::vector<std::vector<double>> before = valuesOf(inputs);
            const std::string what = c.name() + " with " + std::to_string(static_cast<int>(run.threads)) + " threads";

            const SpinsOutcome outcome = callSpins(inputs, 2);
            ASSERT_FALSE(outcome.raised) << what << ": " << outcome.error;
            ASSERT_NE(outcome.output, nullptr) << what;
            ASSERT_NE(outcome.gradients, nullptr) << what;
            EXPECT_TRUE(mxIsDouble(outcome.output) && !mxIsComplex(outcome.output)) << what;
            // Stops the test on a wrong shape, because firstDifference below would otherwise read
            // past the end of a smaller M.
            ASSERT_EQ(dimsOf(outcome.output), dimsOfCase(c.m)) << what;
            EXPECT_EQ(firstDifference(outcome.output, c.m.values), "") << what << ": M";

            ASSERT_EQ(standin::classOf(outcome.gradients), standin::ArrayClass::Struct) << what;
            EXPECT_EQ(dimsOf(outcome.gradients), (std::vector<long long>{1, 1})) << what;
            // Comparing the ordered lists checks three things at once: no field is missing, none
            // is extra, and their order is that of the table.
            ASSERT_EQ(standin::fieldNamesOf(outcome.gradients), names) << what;
            for (const GradientField& f : fields) {
                const mxArray* d = standin::fieldOf(outcome.gradients, f.name);
                ASSERT_NE(d, nullptr) << what << ": D." << f.name << " unset";
                EXPECT_TRUE(mxIsDouble(d) && !mxIsComplex(d) && !mxIsSparse(d)) << what << ": D." << f.name;
                // The option inputs come at the end, so f.input still points at the array that
                // this gradient belongs to.
                ASSERT_EQ(dimsOf(d), dimsOf(inputs[f.input])) << what << ": D." << f.name << " against its input";
                ASSERT_EQ(dimsOf(d), dimsOfCase(*f.expected)) << what << ": D." << f.name;
                EXPECT_EQ(firstDifference(d, f.expected->values), "") << what << ": D." << f.name;
            }
            const std::vector<std::vector<double>> after = valuesOf(inputs);
            for (std::size_t k = 0; k < inputs.size(); ++k) {
                ASSERT_EQ(before[k].size(), after[k].size()) << what << ": input " << k + 1;
                if (!before[k].empty()) {
                    // Comparing bytes also catches a change from 0 to -0, and a NaN that was left
                    // alone counts as unchanged, which == would deny.
                    EXPECT_EQ(std::memcmp(before[k].data(), after[k].data(), before[k].size() * sizeof(double)), 0)
                        << what << ": input " << k + 1 << " was modified";
                }
            }
            standin::reset();
        }
    }
    // Skipped cases pass silently, so a table that is empty or much shortened would otherwise
    // leave the test green.
    EXPECT_GE(compared, 70u) << "the reverse-pass table lost its cases";
}

// Handles the letters A to Z only and ignores the locale, so the same name is passed on every
// machine.
std::string lowerCase(std::string name) {
    for (char& c : name) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return name;
}

TEST_F(Adjoint, WrtGivesTheFieldsItNamesInTheTablesOrderWithTheModelsBits) {
    // Which of the case's fields a call names, by their place among them
    // (k of count); `alone`: the one name as a char row rather than in a cell.
    const struct {
        const char* what;
        // Plain function pointers suffice because none of the lambdas captures anything. Given
        // three fields, "every other" picks only k = 1 and "all but the first" picks 1 and 2.
        bool (*names)(std::size_t k, std::size_t count);
        bool alone;
    } choices[] = {
        {"the first alone", [](std::size_t k, std::size_t) { return k == 0; }, true},
        {"the last", [](std::size_t k, std::size_t count) { return k + 1 == count; }, false},
        {"every other", [](std::size_t k, std::size_t) { return k % 2 == 1; }, false},
        {"all but the first", [](std::size_t k, std::size_t) { return k != 0; }, false},
        {"none", [](std::size_t, std::size_t) { return false; }, false},
    };
    std::size_t compared = 0;
    for (const SpinVjpCase& c : cases_) {
        if (c.samples() == 0) {
            continue;
        }
        ++compared;
        const std::vector<GradientField> fields = gradientFieldsOf(c);
        for (const auto& choice : choices) {
            std::vector<std::string> names;
            std::vector<mxArray*> named;
            // The test of k comes before the decrement, so the unsigned index runs from the last
            // field down to 0 and stops there.
            for (std::size_t k = fields.size(); k-- > 0;) {  // in reverse, some in lower case
                if (choice.names(k, fields.size())) {
                    // Inserting at the front restores the table's order while named keeps the
                    // reversed one. With fields 1 and 2 chosen, the call names 2, 1 and the result
                    // must list 1, 2.
                    names.insert(names.begin(), fields[k].name);
                    named.push_back(text(k % 3 == 0 ? lowerCase(fields[k].name) : fields[k].name));
                }
            }
            std::vector<mxArray*> inputs = standinVjpCallOf(c);
            inputs.push_back(text("Wrt"));
            // A lone name is passed as text and the rest as a 1 x n cell. For "none" the cell is 1
            // x 0, and D must then be a struct without fields.
            inputs.push_back(choice.alone ? named.at(0) : standin::makeCell(1, named.size(), named));
            const std::string what = c.name() + ", Wrt " + choice.what;

            const SpinsOutcome outcome = callSpins(inputs, 2);
            ASSERT_FALSE(outcome.raised) << what << ": " << outcome.error;
            ASSERT_EQ(dimsOf(outcome.output), dimsOfCase(c.m)) << what;
            // M does not depend on the choice of gradients, so it is held to the full expected
            // bits for each one.
            EXPECT_EQ(firstDifference(outcome.output, c.m.values), "") << what << ": M";
            ASSERT_EQ(standin::fieldNamesOf(outcome.gradients), names) << what;
            for (const GradientField& f : fields) {
                // Fields that were not named need no check of their own, as the comparison of
                // field names has already shown them absent.
                if (std::find(names.begin(), names.end(), f.name) == names.end()) {
                    continue;
                }
                const mxArray* d = standin::fieldOf(outcome.gradients, f.name);
                ASSERT_NE(d, nullptr) << what << ": D." << f.name << " unset";
                ASSERT_EQ(dimsOf(d), dimsOfCase(*f.expected)) << what << ": D." << f.name;
                EXPECT_EQ(firstDifference(d, f.expected->values), "") << what << ": D." << f.name;
            }
            standin::reset();
        }
    }
    EXPECT_GE(compared, 70u) << "the reverse-pass table lost its cases";
}

// Takes the call without the Adjoint option as the yardstick, itself checked against the model
// first, and then repeats it with the option but without a second output.
TEST_F(Adjoint, WithOneOutputOrNoneTheCallIsTheForwardCall) {
    for (const SpinVjpCase& c : cases_) {
        if (c.samples() == 0) {
            continue;  // no sarvik_spins call
        }
        const SpinsOutcome forward = callSpins(standinCallOf(c.call), 1);
        ASSERT_FALSE(forward.raised) << c.name() << ": " << forward.error;
        ASSERT_EQ(dimsOf(forward.output), dimsOfCase(c.call.expected)) << c.name();
        EXPECT_EQ(firstDifference(forward.output, c.call.expected.values), "") << c.name() << ": forward M";
        // A copy of M, so the later comparisons do not depend on what the host does with the first
        // output during further calls.
        const std::vector<double> m(mxGetPr(forward.output), mxGetPr(forward.output) + c.call.expected.values.size());
        // M must be set for nlhs 0 as well, since the host then shows it as the unassigned result.
        for (int nlhs : {0, 1}) {
            const SpinsOutcome outcome = callSpins(standinVjpCallOf(c), nlhs);
            ASSERT_FALSE(outcome.raised) << c.name() << ": " << outcome.error;
            ASSERT_NE(outcome.output, nullptr) << c.name();
            EXPECT_EQ(outcome.gradients, nullptr) << c.name() << " with " << nlhs << " outputs";
            ASSERT_EQ(dimsOf(outcome.output), dimsOf(forward.output)) << c.name();
            // Stricter than firstDifference, which lets NaN match NaN: here even the bits of a NaN
            // must agree between the two calls.
            EXPECT_EQ(std::memcmp(mxGetPr(outcome.output), m.data(), m.size() * sizeof(double)), 0)
                << c.name() << " with " << nlhs << " outputs: M differs from the call without Adjoint";
        }
        // The reset waits until both calls are done, because forward.output is still read inside
        // the loop.
        standin::reset();
    }
}

}  // namespace
