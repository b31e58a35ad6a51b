// Calls the module the way a host does, on every reference case and on a set
// of malformed calls, and prints each result as bits and each error as text.
// The same source runs natively on Linux (module linked in) and as a Windows
// program under Wine (module loaded with LoadLibrary), so their outputs can
// be compared line for line.
//
// Usage: mex_driver MODULE CASES_FILE   (MODULE is ignored in the native build)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "oracle_cases.h"
#include "standin_host.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

using MexEntry = void (*)(int, mxArray*[], int, const mxArray*[]);

// Returns null when the module or its entry point is not found, and main then stops. The module is
// never unloaded, so the entry stays callable until the program ends.
MexEntry loadModule(const char* path) {
#if defined(_WIN32)
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        std::printf("cannot load %s (error %lu)\n", path, GetLastError());
        return nullptr;
    }
    // GetProcAddress returns a generic function pointer, which must be cast back to the real
    // signature before it is called. A missing export gives null.
    return reinterpret_cast<MexEntry>(reinterpret_cast<void*>(GetProcAddress(module, "mexFunction")));
#else
    (void)path;
    return &mexFunction;
#endif
}

// Shows the exact bit pattern, so 1.0 prints as 3ff0000000000000 and 0.0 differs from -0.0. The 16
// digits and the terminator fit in the 20 characters.
std::string hexBits(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// Keeps a message on one output line, which a line-by-line comparison of two runs depends on.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

// The result pointer is borrowed from the output array, so main reads it before it calls
// standin::reset().
struct Call {
    std::string message;  // empty when the call returned
    std::string printed;
    const double* result = nullptr;
};

// Runs the entry once and turns each way it can end, by return or by exception, into a Call, so
// one bad case does not stop the run.
Call call(MexEntry entry, std::vector<mxArray*> inputs, int nlhs = 1) {
    Call c;
    // One slot exists even when nlhs is 0, since a MEX function may still assign its first output
    // then.
    mxArray* outputs[1] = {nullptr};
    // Discards earlier text, so that c.printed holds what this call wrote.
    standin::takePrinted();
    try {
        entry(nlhs, outputs, static_cast<int>(inputs.size()), const_cast<const mxArray**>(inputs.data()));
        c.result = outputs[0] ? mxGetPr(outputs[0]) : nullptr;
    } catch (const standin::MexError& e) {
        c.message = e.what();
    } catch (const std::exception& e) {
        // main looks for the leading word unexpected to count a failure, so this text and the one
        // below must keep it.
        c.message = std::string("unexpected exception: ") + e.what();
    } catch (...) {
        c.message = "unexpected exception of unknown type";
    }
    c.printed = standin::takePrinted();
    return c;
}

// A valid two-sample call that each malformed case then alters by position. The order must match
// the list main builds: n, b1x, b1y, tp, offset, t1, t2, initial vector.
std::vector<mxArray*> validInputs() {
    return {standin::makeScalar(2),   standin::makeDouble(2, 1, {100.0, 200.0}), standin::makeDouble(2, 1, {0.0, -50.0}),
            standin::makeScalar(1e-3), standin::makeScalar(10.0), standin::makeScalar(1.0), standin::makeScalar(0.1),
            standin::makeDouble(1, 3, {0.0, 0.0, 1.0})};
}

// Fills the array with ones, for cases about an input's class or shape.
mxArray* ofClass(standin::ArrayClass cls, std::size_t rows, std::size_t cols) {
    standin::ArraySpec spec;
    spec.cls = cls;
    spec.rows = rows;
    spec.cols = cols;
    spec.real.assign(rows * cols, 1.0);
    return standin::makeArray(spec);
}

// The change edits the inputs and the output count in place, because a call can be wrong in
// either.
struct Malformed {
    const char* name;
    std::function<void(std::vector<mxArray*>&, int&)> change;
};

const std::vector<Malformed>& malformedCalls() {
    using standin::ArrayClass;
    // Several entries keep the values plausible and alter one property: b1x_row has two samples
    // but lies as a row, and tp_single keeps 1e-3 but changes the class. The names are printed, so
    // renaming one changes the output being compared.
    static const std::vector<Malformed> calls = {
        {"seven_inputs", [](auto& in, int&) { in.pop_back(); }},
        {"no_output", [](auto&, int& nlhs) { nlhs = 0; }},
        {"n_cell", [](auto& in, int&) { in[0] = ofClass(ArrayClass::Cell, 1, 1); }},
        {"n_nan", [](auto& in, int&) { in[0] = standin::makeScalar(std::nan("")); }},
        {"b1x_row", [](auto& in, int&) { in[1] = standin::makeDouble(1, 2, {1.0, 2.0}); }},
        {"b1x_single", [](auto& in, int&) { in[1] = ofClass(ArrayClass::Single, 2, 1); }},
        {"b1y_short", [](auto& in, int&) { in[2] = standin::makeDouble(1, 1, {1.0}); }},
        {"tp_single", [](auto& in, int&) { in[3] = standin::makeScalar(1e-3, ArrayClass::Single); }},
        {"offset_pair", [](auto& in, int&) { in[4] = standin::makeDouble(1, 2, {1.0, 2.0}); }},
        {"t1_int32", [](auto& in, int&) { in[5] = standin::makeScalar(1, ArrayClass::Int32); }},
        {"t2_logical", [](auto& in, int&) { in[6] = standin::makeScalar(1, ArrayClass::Logical); }},
        {"mo_column", [](auto& in, int&) { in[7] = standin::makeDouble(3, 1, {0.0, 0.0, 1.0}); }},
        {"mo_cell", [](auto& in, int&) { in[7] = ofClass(ArrayClass::Cell, 1, 3); }},
    };
    return calls;
}

}  // namespace

// Exits with 2 for wrong usage, 1 when the module does not load or a check fails, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::printf("usage: mex_driver MODULE CASES_FILE\n");
        return 2;
    }
    const MexEntry entry = loadModule(argv[1]);
    if (entry == nullptr) {
        std::printf("mexFunction not found in %s\n", argv[1]);
        return 1;
    }
    int passed = 0;
    int failed = 0;
    for (const OracleCase& c : loadOracleCases(argv[2])) {
        const std::vector<double> initial(c.initial.begin(), c.initial.end());
        const Call r = call(entry, {standin::makeScalar(c.n), standin::makeDouble(c.bx.size(), 1, c.bx),
                                    standin::makeDouble(c.by.size(), 1, c.by), standin::makeScalar(c.tp),
                                    standin::makeScalar(c.offset), standin::makeScalar(c.t1),
                                    standin::makeScalar(c.t2), standin::makeDouble(1, 3, initial)});
        bool same = r.message.empty() && r.result != nullptr;
        std::string bits;
        // Testing same first stops at the first difference and also keeps a null result from being
        // read.
        for (int k = 0; same && k < 3; ++k) {
            same = sameDouble(r.result[k], c.expected[static_cast<std::size_t>(k)]);
        }
        if (r.result != nullptr) {
            bits = hexBits(r.result[0]) + " " + hexBits(r.result[1]) + " " + hexBits(r.result[2]);
        }
        // Prints the bits even when they differ from the reference, so the two values can be
        // compared; an error prints its message instead.
        std::printf("result %s %s %s\n", c.name.c_str(), same ? "reference" : "DIFFERS",
                    r.message.empty() ? bits.c_str() : r.message.c_str());
        same ? ++passed : ++failed;
        // Must follow the last use of r.result, which points into an array of the host.
        standin::reset();
    }
    for (const Malformed& m : malformedCalls()) {
        std::vector<mxArray*> inputs = validInputs();
        int nlhs = 1;
        m.change(inputs, nlhs);
        const Call r = call(entry, inputs, nlhs);
        std::printf("error %s: %s | printed: %s\n", m.name, r.message.c_str(), escaped(r.printed).c_str());
        // Here an error is the pass: a call that returns normally fails, and so does one that
        // ended in a foreign exception. rfind with position 0 matches at the start of the text
        // only.
        r.message.empty() || r.message.rfind("unexpected", 0) == 0 ? ++failed : ++passed;
        standin::reset();
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
