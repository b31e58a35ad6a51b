/*
 * Runs the forward entry over the table of reference cases, comparing every value of its output
 * bit for bit, and then over calls that are each wrong in one respect. A reference case passes
 * when the element count and all bits agree, a malformed one when the error identifier starts with
 * "sarvik:". The host is reset after each reference case, but not between malformed calls, because
 * those share one set of input arrays.
 */
#include "spins_driver.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "oracle_cases.h"
#include "spin_case_call.h"
#include "spin_cases.h"
#include "standin_host.h"

namespace {

mxArray* text(const char* chars) { return standin::makeText(chars); }

std::vector<mxArray*> inputsOf(const SpinCase& c, double threads) {
    std::vector<mxArray*> in = standinCallOf(c);
    in.insert(in.end(), {text("Threads"), standin::makeScalar(threads)});
    return in;
}

struct Malformed {
    const char* name;
    std::function<void(std::vector<mxArray*>&)> change;
};

// Each lambda changes one thing in an otherwise valid call. The last leaves the inputs alone and
// limits the host to new arrays of at most 2 elements instead.
const std::vector<Malformed>& malformedCalls() {
    static const std::vector<Malformed> calls = {
        {"six_inputs", [](auto& in) { in.resize(6); }},
        {"b1x_single", [](auto& in) { in[0] = standin::makeScalar(1.0, standin::ArrayClass::Single); }},
        {"offset_matrix", [](auto& in) { in[3] = standin::makeDouble(2, 2, {1.0, 2.0, 3.0, 4.0}); }},
        {"mo_rows_disagree", [](auto& in) { in[6] = standin::makeDouble(2, 3, {0.0, 0.0, 0.0, 0.0, 1.0, 1.0}); }},
        {"unknown_option", [](auto& in) { in.insert(in.end(), {text("Thread"), standin::makeScalar(1.0)}); }},
        {"threads_zero", [](auto& in) { in.insert(in.end(), {text("threads"), standin::makeScalar(0.0)}); }},
        {"gradient_alone", [](auto& in) { in.insert(in.end(), {text("Gradient"), standin::makeDouble(2, 1, {1.0, 2.0})}); }},
        {"host_refuses", [](auto&) { standin::setCreateLimit(2); }},
    };
    return calls;
}

}  // namespace

void driveSpins(MexEntry entry, const std::string& casesFile, int& passed, int& failed) {
    int index = 0;
    for (const SpinCase& c : loadSpinCases(casesFile)) {
        // Cases alternate between 1 and 2 threads by position: the first runs with 1, the second
        // with 2, the third with 1.
        const EntryCall r = callEntry(entry, 1, inputsOf(c, 1.0 + index++ % 2));
        std::string line;
        bool same = r.message.empty() && r.outputs[0] != nullptr;
        if (same) {
            const mwSize ndims = mxGetNumberOfDimensions(r.outputs[0]);
            const mwSize* dims = mxGetDimensions(r.outputs[0]);
            std::size_t count = 1;
            for (mwSize d = 0; d < ndims; ++d) {
                line += (d == 0 ? "" : "x") + std::to_string(dims[d]);
                count *= static_cast<std::size_t>(dims[d]);
            }
            // Compares the number of elements, not the shape, and keeps the loop below from
            // indexing past the expected values.
            same = count == c.expected.values.size();
            const double* m = mxGetPr(r.outputs[0]);
            for (std::size_t i = 0; i < count; ++i) {
                line += " " + resultBits(m[i]);
                same = same && sameDouble(m[i], c.expected.values[i]);
            }
        } else {
            line = r.identifier + " " + r.message;
        }
        std::printf("spins %s %s %s\n", c.name.c_str(), same ? "reference" : "DIFFERS", line.c_str());
        same ? ++passed : ++failed;
        standin::reset();
    }
    // These arrays serve every malformed call, so they must outlive the loop.
    const std::vector<mxArray*> valid = {
        standin::makeDouble(2, 1, {100.0, 200.0}), standin::makeDouble(2, 1, {0.0, -50.0}), standin::makeScalar(1e-3),
        standin::makeDouble(1, 3, {-10.0, 0.0, 10.0}), standin::makeScalar(1.0), standin::makeScalar(0.1),
        standin::makeDouble(1, 3, {0.0, 0.0, 1.0})};
    for (const Malformed& m : malformedCalls()) {
        // Copies only the pointers: a lambda that replaces or appends an input leaves the valid
        // list as it was.
        std::vector<mxArray*> inputs = valid;
        m.change(inputs);
        const EntryCall r = callEntry(entry, 1, inputs);
        std::printf("spins_error %s: %s | %s\n", m.name, r.identifier.c_str(), r.message.c_str());
        r.identifier.rfind("sarvik:", 0) == 0 ? ++passed : ++failed;
        // Lifts just the limit that a lambda may have set; a full reset() here would free the
        // shared inputs.
        standin::setCreateLimit(standin::kNoLimit);
    }
    standin::reset();
}
