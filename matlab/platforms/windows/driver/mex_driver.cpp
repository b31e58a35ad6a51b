// Calls the module the way a host does, on every reference case and on a set
// of malformed calls, and prints each result as bits and each error as text.
// A NaN result prints as "nan": only its being NaN is guaranteed, not its
// sign or payload, which may depend on the compiler's operand order.
// The same source runs natively on Linux (module linked in) and as a Windows
// program under Wine (module loaded with LoadLibrary), so their outputs can
// be compared line for line.
//
// With SPINS_MODULE and SPIN_CASES_FILE it also runs sarvik_spins on the batch
// cases (spins_driver.cpp), with SPIN_VJP_CASES_FILE its reverse call on
// the batch reverse-pass cases (spins_adjoint_driver.cpp), and with
// PULSEQ_MODULE sarvik_pulseq's commands (pulseq_driver.cpp).
//
// Usage: mex_driver MODULE CASES_FILE [SPINS_MODULE SPIN_CASES_FILE [SPIN_VJP_CASES_FILE [PULSEQ_MODULE]]]
//        (the modules are ignored in the native build, which links them in)
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "oracle_cases.h"
#include "pulseq_driver.h"
#include "spins_adjoint_driver.h"
#include "spins_driver.h"
#include "standin_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include "renamed_entries.h"
#endif

namespace {

#if defined(_WIN32)
const MexEntry kLinkedSarvik = nullptr;
const MexEntry kLinkedSpins = nullptr;
const MexEntry kLinkedPulseq = nullptr;
#else
const MexEntry kLinkedSarvik = &mexFunction;
const MexEntry kLinkedSpins = &sarvikSpinsMexFunction;
const MexEntry kLinkedPulseq = &sarvikPulseqMexFunction;
#endif

MexEntry loadModule(const char* path, MexEntry linkedIn) {
#if defined(_WIN32)
    (void)linkedIn;
    HMODULE module = LoadLibraryA(path);
    if (module == nullptr) {
        std::printf("cannot load %s (error %lu)\n", path, GetLastError());
        return nullptr;
    }
    return reinterpret_cast<MexEntry>(reinterpret_cast<void*>(GetProcAddress(module, "mexFunction")));
#else
    (void)path;
    return linkedIn;
#endif
}

std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return out;
}

struct Call {
    std::string message;  // empty when the call returned
    std::string printed;
    const double* result = nullptr;
};

Call call(MexEntry entry, std::vector<mxArray*> inputs, int nlhs = 1) {
    const EntryCall r = callEntry(entry, nlhs, std::move(inputs));
    return {r.message, r.printed, r.outputs[0] != nullptr ? mxGetPr(r.outputs[0]) : nullptr};
}

std::vector<mxArray*> validInputs() {
    return {standin::makeScalar(2),   standin::makeDouble(2, 1, {100.0, 200.0}), standin::makeDouble(2, 1, {0.0, -50.0}),
            standin::makeScalar(1e-3), standin::makeScalar(10.0), standin::makeScalar(1.0), standin::makeScalar(0.1),
            standin::makeDouble(1, 3, {0.0, 0.0, 1.0})};
}

mxArray* ofClass(standin::ArrayClass cls, std::size_t rows, std::size_t cols) {
    standin::ArraySpec spec;
    spec.cls = cls;
    spec.rows = rows;
    spec.cols = cols;
    spec.real.assign(rows * cols, 1.0);
    return standin::makeArray(spec);
}

struct Malformed {
    const char* name;
    std::function<void(std::vector<mxArray*>&, int&)> change;
};

const std::vector<Malformed>& malformedCalls() {
    using standin::ArrayClass;
    static const std::vector<Malformed> calls = {
        {"seven_inputs", [](auto& in, int&) { in.pop_back(); }},
        {"no_output", [](auto&, int& nlhs) { nlhs = 0; }},
        {"n_cell", [](auto& in, int&) { in[0] = ofClass(ArrayClass::Cell, 1, 1); }},
        {"n_nan", [](auto& in, int&) { in[0] = standin::makeScalar(std::nan("")); }},
        // 2^31 rows read as INT32_MIN through the 32-bit interface.
        {"n_nan_columns_of_2pow31_rows",
         [](auto& in, int&) {
             in[0] = standin::makeScalar(std::nan(""));
             in[1] = standin::makeShapeOnlyColumn(std::size_t{1} << 31);
             in[2] = standin::makeShapeOnlyColumn(std::size_t{1} << 31);
         }},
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

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5 && argc != 6 && argc != 7) {
        std::printf("usage: mex_driver MODULE CASES_FILE [SPINS_MODULE SPIN_CASES_FILE [SPIN_VJP_CASES_FILE "
                    "[PULSEQ_MODULE]]]\n");
        return 2;
    }
    const MexEntry entry = loadModule(argv[1], kLinkedSarvik);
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
        for (int k = 0; same && k < 3; ++k) {
            same = sameDouble(r.result[k], c.expected[static_cast<std::size_t>(k)]);
        }
        if (r.result != nullptr) {
            bits = resultBits(r.result[0]) + " " + resultBits(r.result[1]) + " " + resultBits(r.result[2]);
        }
        std::printf("result %s %s %s\n", c.name.c_str(), same ? "reference" : "DIFFERS",
                    r.message.empty() ? bits.c_str() : r.message.c_str());
        same ? ++passed : ++failed;
        standin::reset();
    }
    for (const Malformed& m : malformedCalls()) {
        std::vector<mxArray*> inputs = validInputs();
        int nlhs = 1;
        m.change(inputs, nlhs);
        const Call r = call(entry, inputs, nlhs);
        std::printf("error %s: %s | printed: %s\n", m.name, r.message.c_str(), escaped(r.printed).c_str());
        r.message.empty() || r.message.rfind("unexpected", 0) == 0 ? ++failed : ++passed;
        standin::reset();
    }
    if (argc >= 5) {
        const MexEntry spins = loadModule(argv[3], kLinkedSpins);
        if (spins == nullptr) {
            std::printf("mexFunction not found in %s\n", argv[3]);
            return 1;
        }
        driveSpins(spins, argv[4], passed, failed);
        if (argc >= 6) {
            driveSpinsAdjoint(spins, argv[5], passed, failed);
        }
    }
    if (argc == 7) {
        const MexEntry pulseq = loadModule(argv[6], kLinkedPulseq);
        if (pulseq == nullptr) {
            std::printf("mexFunction not found in %s\n", argv[6]);
            return 1;
        }
        drivePulseq(pulseq, passed, failed);
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
