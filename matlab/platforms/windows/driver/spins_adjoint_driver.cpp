#include "spins_adjoint_driver.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "oracle_cases.h"
#include "spin_vjp_case_call.h"
#include "standin_host.h"

namespace {

mxArray* text(const char* chars) { return standin::makeText(chars); }

// Appends " | NAME RxC bits..." to `line`; true when `a` is a real double
// array of the expected shape holding the expected bits.
bool printAndCompare(const std::string& name, const mxArray* a, const SpinArray& expected, std::string& line) {
    line += " | " + name;
    if (a == nullptr) {
        line += " missing";
        return false;
    }
    // Has to come before mxGetPr, which raises HostMisuse for any class but full double.
    if (!mxIsDouble(a) || mxIsComplex(a)) {
        line += std::string(" of class ") + mxGetClassName(a) + (mxIsComplex(a) ? " (complex)" : "");
        return false;
    }
    const mwSize ndims = mxGetNumberOfDimensions(a);
    const mwSize* dims = mxGetDimensions(a);
    // Only a two-dimensional result can match, so an expected array with a third dimension other
    // than 1 fails here.
    bool same = ndims == 2 && expected.dims[2] == 1;
    std::size_t count = 1;
    for (mwSize d = 0; d < ndims; ++d) {
        line += (d == 0 ? " " : "x") + std::to_string(dims[d]);
        // The d > 1 test comes first so that only the first two dimensions are looked up in
        // expected.dims.
        same = same && (d > 1 || dims[d] == expected.dims[static_cast<std::size_t>(d)]);
        count *= static_cast<std::size_t>(dims[d]);
    }
    // Also guards the loop below: expected.values is indexed only while same holds. If 9 values
    // arrive where 6 are expected, all 9 are printed and none is compared.
    same = same && count == expected.values.size();
    const double* values = mxGetPr(a);
    for (std::size_t i = 0; i < count; ++i) {
        line += " " + resultBits(values[i]);
        same = same && sameDouble(values[i], expected.values[i]);
    }
    return same;
}

bool printAndCompareGradients(const mxArray* d, const SpinVjpCase& v, std::string& line) {
    // The null test must stay first, since classOf reads through the pointer.
    if (d == nullptr || standin::classOf(d) != standin::ArrayClass::Struct || mxGetM(d) != 1 || mxGetN(d) != 1) {
        line += d == nullptr ? " | D missing" : " | D is not a 1x1 struct";
        return false;
    }
    // The fields in their order, each the model's gradient.
    const std::vector<GradientField> expected = gradientFieldsOf(v);
    const std::vector<std::string> names = standin::fieldNamesOf(d);
    // A field missing at the end is caught by this count alone; the loop walks only the names that
    // did arrive.
    bool same = names.size() == expected.size();
    for (std::size_t f = 0; f < names.size(); ++f) {
        // Names are matched by position, so two swapped fields are both reported as unexpected
        // even though each exists in the struct.
        if (f >= expected.size() || names[f] != expected[f].name) {
            line += " | unexpected field " + names[f];
            same = false;
            continue;
        }
        // The comparison stands left of && so that it runs, and prints its field, even after an
        // earlier field has failed.
        same = printAndCompare(names[f], standin::fieldOf(d, names[f]), *expected[f].expected, line) && same;
    }
    return same;
}

// Appends the Threads pair behind the case's own inputs, so the thread count varies while the rest
// of the call stays the same.
std::vector<mxArray*> reverseCallOf(const SpinVjpCase& v, double threads) {
    std::vector<mxArray*> in = standinVjpCallOf(v);
    in.insert(in.end(), {text("Threads"), standin::makeScalar(threads)});
    return in;
}

// Prints the verdict and then either the collected values or, if the call raised, its identifier
// and text. Each use counts exactly one pass or failure.
void report(const char* kind, const std::string& name, bool same, const EntryCall& r, const std::string& line,
            int& passed, int& failed) {
    std::printf("%s %s %s%s\n", kind, name.c_str(), same ? "reference" : "DIFFERS",
                r.message.empty() ? line.c_str() : (" | " + r.identifier + " " + r.message).c_str());
    same ? ++passed : ++failed;
    // Frees all arrays, the call's inputs and outputs included, and lifts any creation limit, so
    // the next call starts from a fresh host.
    standin::reset();
}

// One altered call: change edits a valid input list in place, and the call is then made with nlhs
// outputs under createLimit.
struct MalformedReverse {
    const char* name;
    int nlhs;
    // The most elements the host grants to a new numeric array; a larger request gets NULL, as
    // when memory runs out.
    std::size_t createLimit;
    const char* identifier;  // the one the module must raise
    std::function<void(std::vector<mxArray*>&)> change;
};

// Fills the array with ones, and with 0.5 as imaginary parts when complex, so only the class,
// shape or complexity can be the reason for a refusal.
mxArray* cotangentOfClass(standin::ArrayClass cls, std::size_t rows, std::size_t columns, bool complex) {
    standin::ArraySpec spec;
    spec.cls = cls;
    spec.rows = rows;
    spec.cols = columns;
    spec.real.assign(rows * columns, 1.0);
    if (complex) {
        spec.imag.assign(rows * columns, 0.5);
    }
    return standin::makeArray(spec);
}

// The list is built once, but the lambdas make their arrays when called. That matters because the
// host is reset between calls, which would leave arrays stored in the list dangling.
const std::vector<MalformedReverse>& malformedReverseCalls() {
    using standin::ArrayClass;
    using standin::kNoLimit;
    // The calls below start from three spins and W = [1 1 1] as the last input.
    static const std::vector<MalformedReverse> calls = {
        {"two_outputs_without_adjoint", 2, kNoLimit, "sarvik:nargs", [](auto& in) { in.resize(7); }},
        {"three_outputs", 3, kNoLimit, "sarvik:nargs", [](auto&) {}},
        {"with_time_resolved", 2, kNoLimit, "sarvik:badOption",
         [](auto& in) { in.insert(in.end(), {text("TimeResolved"), standin::makeScalar(1.0, ArrayClass::Logical)}); }},
        {"w_without_value", 2, kNoLimit, "sarvik:badOption", [](auto& in) { in.pop_back(); }},
        {"w_single", 2, kNoLimit, "sarvik:badOption",
         [](auto& in) { in.back() = cotangentOfClass(ArrayClass::Single, 1, 3, false); }},
        {"w_complex", 1, kNoLimit, "sarvik:badOption",
         [](auto& in) { in.back() = cotangentOfClass(ArrayClass::Double, 1, 3, true); }},
        {"w_column", 2, kNoLimit, "sarvik:badOption",
         [](auto& in) { in.back() = cotangentOfClass(ArrayClass::Double, 3, 1, false); }},
        {"w_rows_disagree", 2, kNoLimit, "sarvik:sizeMismatch",
         [](auto& in) { in.back() = cotangentOfClass(ArrayClass::Double, 2, 3, false); }},
        {"host_refuses_m", 2, 2, "sarvik:tooLarge", [](auto&) {}},
        // One spin (M has 3 elements) and 12 samples: the host takes M and
        // refuses the gradient of B1X.
        {"host_refuses_a_gradient", 2, 4, "sarvik:tooLarge",
         [](auto& in) {
             // One offset makes this a single spin, so M needs 3 elements and passes the limit of
             // 4, while a 12-element gradient exceeds it.
             in[0] = standin::makeDouble(12, 1, std::vector<double>(12, 100.0));
             in[1] = standin::makeDouble(12, 1, std::vector<double>(12, -50.0));
             in[3] = standin::makeScalar(10.0);
         }},
    };
    return calls;
}

}  // namespace

// Two transmit channels through complex sensitivities, read and written by
// their separate parts: M, D.B1X, D.B1Y and D.Transmit's real and imaginary
// parts as bits (the runner compares them with the native module's). Spin 1
// is 1 on channel 1 and spin 2 is 1i on channel 2: each M row must be its
// one-channel call's (channel 2 turned: [-B1Y, B1X]).
void driveTransmit(MexEntry entry, int& passed, int& failed) {
    const std::vector<double> x = {300.0, 250.0, 400.0, 350.0, 120.0, 180.0, 90.0, 60.0};  // 4 x 2
    const std::vector<double> y = {-500.0, -450.0, -520.0, -480.0, -200.0, -260.0, -230.0, -210.0};
    const std::vector<double> offset = {-100.0, 50.0, 200.0};
    // Completes a B1 pair with the inputs that all three calls share. The one-channel calls
    // therefore keep all three offsets, and row k means the same spin in each result.
    auto pulse = [&](std::vector<mxArray*> in) {
        in.insert(in.end(), {standin::makeScalar(1e-3), standin::makeDouble(3, 1, offset), standin::makeScalar(1.0),
                             standin::makeScalar(0.1), standin::makeDouble(1, 3, {0.0, 0.0, 1.0})});
        return in;
    };
    standin::ArraySpec sensitivities;
    sensitivities.rows = 3;
    sensitivities.cols = 2;
    // Rows are spins and columns are channels: elements 0 to 2 belong to channel 1 and 3 to 5 to
    // channel 2. The imaginary 1.0 at element 4 is therefore spin 2 on channel 2.
    sensitivities.real = {1.0, 0.0, 0.3, 0.0, 0.0, 0.7};  // column by column
    sensitivities.imag = {0.0, 0.0, -0.2, 0.0, 1.0, 0.1};
    std::vector<mxArray*> in = pulse({standin::makeDouble(4, 2, x), standin::makeDouble(4, 2, y)});
    in.insert(in.end(), {text("Transmit"), standin::makeArray(sensitivities), text("Adjoint"),
                         standin::makeDouble(1, 3, {0.4, -0.3, 0.2})});
    const EntryCall r = callEntry(entry, 2, in);
    std::string line;
    // The output slots are looked at only when no error was raised.
    bool same = r.message.empty() && r.outputs[0] != nullptr && r.outputs[1] != nullptr;
    if (same) {
        auto bits = [&](const char* name, const double* values, std::size_t count) {
            line += std::string(" | ") + name;
            for (std::size_t i = 0; i < count; ++i) {
                line += " " + resultBits(values[i]);
            }
        };
        const mxArray* transmit = standin::fieldOf(r.outputs[1], "Transmit");
        // Confirms a complex 3 x 2 field before its 6 values are read from each part; mxGetPi
        // would give null for a real array.
        same = transmit != nullptr && mxIsComplex(transmit) && mxGetM(transmit) == 3 && mxGetN(transmit) == 2;
        if (same) {
            bits("M", mxGetPr(r.outputs[0]), 9);
            bits("B1X", mxGetPr(standin::fieldOf(r.outputs[1], "B1X")), 8);
            bits("B1Y", mxGetPr(standin::fieldOf(r.outputs[1], "B1Y")), 8);
            bits("Transmit", mxGetPr(transmit), 6);
            bits("Transmit_imaginary", mxGetPi(transmit), 6);
        }
        // Spins 1 and 2 against their one-channel calls.
        const double* m = mxGetPr(r.outputs[0]);
        // Multiplying by 1i turns x + iy into -y + ix. The first sample of channel 2, 120 - 200i,
        // becomes 200 + 120i, so turnedX starts with 200 and turnedY with 120.
        const std::vector<double> turnedX = {-y[4], -y[5], -y[6], -y[7]};
        const std::vector<double> turnedY = {x[4], x[5], x[6], x[7]};
        const std::vector<double> firstX(x.begin(), x.begin() + 4);
        const std::vector<double> firstY(y.begin(), y.begin() + 4);
        const std::vector<double>* channels[2][2] = {{&firstX, &firstY}, {&turnedX, &turnedY}};
        // Covers the first two spins only. The third mixes both channels and has no one-channel
        // equivalent here, so its row is printed but not compared.
        for (int k = 0; k < 2 && same; ++k) {
            // No reset may happen inside this loop, as m still points into the two-channel result.
            const EntryCall one = callEntry(
                entry, 1, pulse({standin::makeDouble(4, 1, *channels[k][0]), standin::makeDouble(4, 1, *channels[k][1])}));
            const double* single = one.message.empty() ? mxGetPr(one.outputs[0]) : nullptr;
            for (int c = 0; c < 3 && single != nullptr; ++c) {
                // M is 3 x 3 and column-major, so spin k's components are at k, k + 3 and k + 6:
                // elements 1, 4 and 7 for the second spin.
                same = same && sameDouble(m[k + 3 * c], single[k + 3 * c]);
            }
            same = same && single != nullptr;
        }
    }
    report("spins_transmit", "two_channels", same, r, line, passed, failed);
}

void driveSpinsAdjoint(MexEntry entry, const std::string& casesFile, int& passed, int& failed) {
    driveTransmit(entry, passed, failed);
    int index = 0;
    for (const SpinVjpCase& v : loadSpinVjpCases(casesFile)) {
        // sarvik_spins takes N >= 1 samples only; the table's N = 0 cases
        // are for the core and the Python module.
        if (v.samples() == 0) {
            continue;
        }
        // Both thread counts are held to the same stored bits, so a result that depends on how the
        // work is split fails.
        for (double threads : {1.0, 2.0}) {
            const EntryCall r = callEntry(entry, 2, reverseCallOf(v, threads));
            std::string line;
            bool same = r.message.empty() && printAndCompare("M", r.outputs[0], v.m, line);
            // The gradients are compared even when M differed, so the line shows both; after an
            // error neither output is touched.
            same = r.message.empty() && printAndCompareGradients(r.outputs[1], v, line) && same;
            report("spins_adjoint", v.name() + " threads=" + std::to_string(static_cast<int>(threads)), same, r,
                   line, passed, failed);
        }
        // With one output the call gives M alone.
        const EntryCall r = callEntry(entry, 1, reverseCallOf(v, 1.0 + index++ % 2));
        std::string line;
        // The second slot must still be null, which shows that nothing was returned beyond the one
        // output requested.
        const bool same = r.message.empty() && r.outputs[1] == nullptr && printAndCompare("M", r.outputs[0], v.m, line);
        report("spins_adjoint_m_only", v.name(), same, r, line, passed, failed);
    }
    // Without this, a table with no usable case would run no comparison and still look like a
    // success.
    if (index == 0) {
        std::printf("spins_adjoint: the table holds no case with samples\n");
        ++failed;
    }
    for (const MalformedReverse& m : malformedReverseCalls()) {
        // Made anew for every entry because the reset at the end of each pass frees the previous
        // arrays.
        std::vector<mxArray*> inputs = {
            standin::makeDouble(2, 1, {100.0, 200.0}), standin::makeDouble(2, 1, {0.0, -50.0}),
            standin::makeScalar(1e-3), standin::makeDouble(1, 3, {-10.0, 0.0, 10.0}), standin::makeScalar(1.0),
            standin::makeScalar(0.1), standin::makeDouble(1, 3, {0.0, 0.0, 1.0}), text("Adjoint"),
            standin::makeDouble(1, 3, {1.0, 1.0, 1.0})};
        m.change(inputs);
        standin::setCreateLimit(m.createLimit);
        const EntryCall r = callEntry(entry, m.nlhs, inputs);
        std::printf("spins_adjoint_error %s: %s | %s\n", m.name, r.identifier.c_str(), r.message.c_str());
        // The identifier must match exactly. A call that raises nothing has to fail too, as each
        // entry names the error it expects.
        r.identifier == m.identifier ? ++passed : ++failed;
        standin::reset();
    }
}
