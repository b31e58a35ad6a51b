// libFuzzer target: decodes a call of sarvik or sarvik_spins from the input
// bytes (argument count, and per argument a class, a shape and values:
// special doubles, raw bit patterns, option names in any case) and runs it
// through the stand-in host. Every call must either return the documented
// output or raise one of the module's errors; anything else (a crash, a
// sanitizer report, a request the host would refuse, an unexpected output)
// stops the fuzzer. A reverse call ('Adjoint') must also return the struct of
// gradients shaped like the inputs (those 'Wrt' names, when given), and the
// same M as the call without them.
//
// Input layout, every read past the end giving 0:
//   byte 0     bit 0: module (0 sarvik, 1 sarvik_spins); bits 1-2: nlhs % 3;
//              bits 3-7: 0 means the host refuses outputs over 16 elements
//              (otherwise over 2^18, which also bounds the work per input)
//   byte 1     number of inputs % 32 (room for the required inputs and every
//              option)
//   per input  class, dimension count (2 or 3), dimensions, flags (complex,
//              sparse, option-name text, a cell of arrays), then a name's
//              index, the cell's elements in turn, or a fill mode and values
//
// The names come from the table of inputs (make_seeds.py, which writes the
// seed corpus, builds the same list; with SARVIK_FUZZER_NAMES=1 in the
// environment the fuzzer prints them and stops).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "renamed_entries.h"
#include "sarvik/spin_call.h"
#include "sarvik/spin_inputs.h"
#include "standin_host.h"

namespace {

using standin::ArrayClass;

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }
    double raw() {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits = (bits << 8) | next();
        }
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

const double kPalette[] = {0.0,   -0.0,   1.0,    -1.0,  2.0,     3.0,     4.0,      0.5,
                           7.0,   100.0,  1e-3,   NAN,   INFINITY, -INFINITY, 5e-324, 1e-310,
                           1e300, -1e300, 1024.0, 1025.0, 1e10,   2147483648.0, 4294967300.0, 65536.0};
constexpr std::size_t kPaletteSize = sizeof kPalette / sizeof kPalette[0];

std::string lowerCase(std::string text) {
    for (char& c : text) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return text;
}

std::string upperCase(std::string text) {
    for (char& c : text) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return text;
}

// The names an option's name (or a name in 'Wrt') is drawn from: two that
// name nothing, then for every input of the table and every other option
// of the call its name as written, in lower case, in upper case, one
// character short, with a trailing space, and four times over. Made on first
// use: the core's option names are set when its globals are.
const std::vector<std::string>& names() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> bases;
        for (const sarvik::SpinInputRow& row : sarvik::kSpinInputs) {
            bases.emplace_back(row.matlabName);
        }
        const sarvik::SpinCallNames& call = sarvik::kMatlabSpinCallNames;
        for (const char* option : {call.wrt, call.timeResolved, call.threads, call.substeps}) {
            bases.emplace_back(option);
        }
        std::vector<std::string> all = {"", "x"};
        for (const std::string& name : bases) {
            all.insert(all.end(), {name, lowerCase(name), upperCase(name), name.substr(0, name.size() - 1), name + " ",
                                   name + name + name + name});
        }
        return all;
    }();
    return list;
}

constexpr std::size_t kMaxElements = 1024;
constexpr std::size_t kMaxCellElements = 8;

const ArrayClass kClasses[] = {ArrayClass::Double, ArrayClass::Double, ArrayClass::Double, ArrayClass::Single,
                               ArrayClass::Int8,   ArrayClass::Int32,  ArrayClass::UInt64, ArrayClass::Logical,
                               ArrayClass::Char,   ArrayClass::Cell,   ArrayClass::Struct, ArrayClass::FunctionHandle};
constexpr std::size_t kClassCount = sizeof kClasses / sizeof kClasses[0];

std::size_t dimension(Bytes& in) {
    const std::uint8_t b = in.next();
    return b < 240 ? b % 12 : static_cast<std::size_t>(b - 239) * 16;
}

mxArray* decodeArray(Bytes& in, int depth = 0) {
    standin::ArraySpec spec;
    spec.cls = kClasses[in.next() % kClassCount];
    const bool threeDims = in.next() % 4 == 0;
    spec.rows = dimension(in);
    spec.cols = dimension(in);
    std::size_t third = threeDims ? dimension(in) : 1;
    const std::uint8_t flags = in.next();
    if (spec.cls == ArrayClass::Char && (flags & 4) != 0) {
        const std::string& name = names()[in.next() % names().size()];
        spec.rows = name.empty() ? 0 : 1;
        spec.cols = name.size();
        for (char c : name) {
            spec.real.push_back(static_cast<double>(static_cast<unsigned char>(c)));
        }
        return standin::makeArray(spec);
    }
    if (spec.cls == ArrayClass::Cell && (flags & 8) != 0 && third == 1 && depth == 0) {
        // A cell array of arrays (as 'Wrt' takes names), each decoded in turn.
        while (spec.rows * spec.cols > kMaxCellElements) {
            if (spec.cols > 1) {
                spec.cols /= 2;
            } else {
                spec.rows /= 2;
            }
        }
        std::vector<mxArray*> elements;
        for (std::size_t k = 0; k < spec.rows * spec.cols; ++k) {
            elements.push_back(decodeArray(in, depth + 1));
        }
        return standin::makeCell(spec.rows, spec.cols, elements);
    }
    if (spec.cls == ArrayClass::FunctionHandle) {
        spec.rows = spec.cols = third = 1;
    }
    // Keep arrays small: shrink the last dimensions until they fit.
    while (spec.rows * spec.cols * third > kMaxElements) {
        if (third > 1) {
            third /= 2;
        } else if (spec.cols > 1) {
            spec.cols /= 2;
        } else {
            spec.rows /= 2;
        }
    }
    if (third != 1) {
        spec.higher = {third};
    }
    const std::size_t count = spec.rows * spec.cols * third;
    const bool numeric = spec.cls != ArrayClass::Char && spec.cls != ArrayClass::Logical && spec.cls != ArrayClass::Cell &&
                         spec.cls != ArrayClass::Struct && spec.cls != ArrayClass::FunctionHandle;
    spec.sparse = (flags & 2) != 0 && third == 1 && (spec.cls == ArrayClass::Double || spec.cls == ArrayClass::Logical);
    const bool complex = (flags & 1) != 0 && numeric;
    const std::uint8_t mode = in.next() % 4;
    const double constant = kPalette[in.next() % kPaletteSize];
    for (std::size_t i = 0; i < count; ++i) {
        double v = constant;
        if (mode == 0) {
            v = kPalette[in.next() % kPaletteSize];
        } else if (mode == 1) {
            v = in.raw();
        } else if (mode == 2) {
            v = static_cast<double>(i + 1) * constant;
        }
        if (spec.cls == ArrayClass::Logical) {
            v = v != 0.0 ? 1.0 : 0.0;
        }
        spec.real.push_back(v);
    }
    if (complex) {
        spec.imag.assign(count, 0.25);
    }
    return standin::makeArray(spec);
}

[[noreturn]] void finding(const char* module, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", module, what.c_str());
    std::abort();
}

bool oneOf(const std::string& id, std::initializer_list<const char*> ids) {
    for (const char* known : ids) {
        if (id == known) {
            return true;
        }
    }
    return false;
}

// The output of an accepted call: a real double of the documented shape.
void checkOutput(const char* module, const mxArray* out, bool spins) {
    if (out == nullptr) {
        finding(module, "returned without an output");
    }
    if (!mxIsDouble(out) || mxIsComplex(out)) {
        finding(module, "output is not a real double");
    }
    const mwSize ndims = mxGetNumberOfDimensions(out);
    const mwSize* dims = mxGetDimensions(out);
    if (!spins) {
        if (ndims != 2 || dims[0] != 1 || dims[1] != 3) {
            finding(module, "output is not 1x3");
        }
    } else if (dims[1] != 3 || ndims > 3 || dims[0] < 1 || (ndims == 3 && dims[2] < 2)) {
        finding(module, "output is not Kx3 or Nx3xK");
    }
}

constexpr std::size_t kRequiredSpinsInputs = sarvik::kRequiredInputCount;

// A char array's text in lower case, as option names are matched.
std::string lowerTextOf(const mxArray* a) {
    std::string text;
    if (!mxIsChar(a)) {
        return text;
    }
    const mxChar* chars = mxGetChars(a);
    const std::size_t count = mxGetM(a) * mxGetN(a);
    for (std::size_t i = 0; i < count; ++i) {
        const mxChar c = chars[i];
        text += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c < 128 ? static_cast<char>(c) : '?';
    }
    return text;
}

// What an accepted call of sarvik_spins gives (its inputs after the
// required ones are name-value pairs): each input of the table by row (null
// for an option left out), and where the names of 'Adjoint' (the cotangent)
// and 'Wrt' are (0 when not given).
struct GivenOptions {
    const mxArray* input[sarvik::kSpinInputCount] = {};
    std::size_t adjoint = 0;
    std::size_t wrt = 0;
};

GivenOptions givenOptionsOf(const std::vector<mxArray*>& inputs) {
    GivenOptions given;
    for (std::size_t k = 0; k < kRequiredSpinsInputs; ++k) {
        given.input[k] = inputs[k];  // the required rows come first, in the table's order
    }
    const int cotangent = sarvik::indexOf(sarvik::SpinInput::Cotangent);
    for (std::size_t k = kRequiredSpinsInputs; k + 1 < inputs.size(); k += 2) {
        const std::string name = lowerTextOf(inputs[k]);
        for (int i = 0; i < sarvik::kSpinInputCount; ++i) {
            if (!sarvik::kSpinInputs[i].required && name == lowerCase(sarvik::kSpinInputs[i].matlabName)) {
                given.input[i] = inputs[k + 1];
                given.adjoint = i == cotangent ? k : given.adjoint;
            }
        }
        if (name == lowerCase(sarvik::kMatlabSpinCallNames.wrt)) {
            given.wrt = k;
        }
    }
    return given;
}

// The gradients D holds, by row: every input with a gradient the call gives,
// or with 'Wrt' those of them it names (a char row or a cell array of them,
// in any case).
std::vector<bool> wantedOf(const std::vector<mxArray*>& inputs, const GivenOptions& given) {
    std::vector<bool> wanted(sarvik::kDifferentiableInputCount, given.wrt == 0);
    std::vector<const mxArray*> named;
    if (given.wrt != 0) {
        const mxArray* wrt = inputs[given.wrt + 1];
        if (mxIsCell(wrt)) {
            for (std::size_t k = 0; k < mxGetM(wrt) * mxGetN(wrt); ++k) {
                named.push_back(mxGetCell(wrt, static_cast<mwIndex>(k)));
            }
        } else {
            named.push_back(wrt);
        }
    }
    for (const mxArray* name : named) {
        for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
            if (name != nullptr && lowerTextOf(name) == lowerCase(sarvik::kSpinInputs[i].matlabName)) {
                wanted[static_cast<std::size_t>(i)] = true;
            }
        }
    }
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        if (given.input[i] == nullptr) {
            wanted[static_cast<std::size_t>(i)] = false;
        }
    }
    return wanted;
}

bool sameShape(const mxArray* a, const mxArray* b) {
    const mwSize ndims = mxGetNumberOfDimensions(a);
    if (ndims != mxGetNumberOfDimensions(b)) {
        return false;
    }
    for (mwSize d = 0; d < ndims; ++d) {
        if (mxGetDimensions(a)[d] != mxGetDimensions(b)[d]) {
            return false;
        }
    }
    return true;
}

bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// D: a 1x1 struct with a double field per gradient it holds (wantedOf), in
// the table's order, each shaped like its input and complex when its input
// is (a complex row of the table), real otherwise.
void checkGradients(const char* module, const mxArray* d, const std::vector<mxArray*>& inputs,
                    const GivenOptions& given) {
    if (d == nullptr) {
        finding(module, "returned without the gradients D");
    }
    if (standin::classOf(d) != ArrayClass::Struct || mxGetM(d) != 1 || mxGetN(d) != 1) {
        finding(module, "D is not a 1x1 struct");
    }
    const std::vector<bool> wanted = wantedOf(inputs, given);
    std::vector<int> expected;  // rows of the table
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        if (wanted[static_cast<std::size_t>(i)]) {
            expected.push_back(i);
        }
    }
    const std::vector<std::string> fields = standin::fieldNamesOf(d);
    if (fields.size() != expected.size()) {
        finding(module, "D has " + std::to_string(fields.size()) + " fields instead of " +
                            std::to_string(expected.size()));
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const sarvik::SpinInputRow& row = sarvik::kSpinInputs[expected[f]];
        if (fields[f] != row.matlabName) {
            finding(module, "D's field " + std::to_string(f + 1) + " is " + fields[f] + " instead of " +
                                row.matlabName);
        }
        const mxArray* gradient = standin::fieldOf(d, fields[f]);
        const bool complex = row.elements == sarvik::InputElements::Complex;
        if (gradient == nullptr || !mxIsDouble(gradient) || mxIsComplex(gradient) != complex ||
            !sameShape(gradient, given.input[expected[f]])) {
            finding(module, "D." + fields[f] + " is not a " + (complex ? "complex" : "real") + " double the size of " +
                                fields[f]);
        }
    }
}

// A reverse call's M is the forward call's (without 'Adjoint' and 'Wrt'),
// bit for bit (a NaN as any NaN).
void checkForwardAgrees(const char* module, const mxArray* m, std::vector<mxArray*> inputs, const GivenOptions& given) {
    // The later pair first, so that the other stays where it is.
    for (const std::size_t at : {std::max(given.adjoint, given.wrt), std::min(given.adjoint, given.wrt)}) {
        if (at != 0) {
            const auto name = inputs.begin() + static_cast<std::ptrdiff_t>(at);
            inputs.erase(name, name + 2);
        }
    }
    mxArray* forward[1] = {nullptr};
    try {
        sarvikSpinsMexFunction(1, forward, static_cast<int>(inputs.size()), const_cast<const mxArray**>(inputs.data()));
    } catch (const standin::MexError& e) {
        finding(module, std::string("the call without 'Adjoint' fails: ") + e.what());
    }
    if (forward[0] == nullptr || !sameShape(forward[0], m)) {
        finding(module, "the call without 'Adjoint' gives M of another size");
    }
    const std::size_t count = mxGetM(m) * mxGetN(m);
    for (std::size_t i = 0; i < count; ++i) {
        if (!sameBits(mxGetPr(m)[i], mxGetPr(forward[0])[i])) {
            finding(module, "M of the reverse call differs from the call without 'Adjoint'");
        }
    }
}

// What an accepted call of sarvik_spins returns besides M: D exactly when
// 'Adjoint' is given and two outputs are asked for.
void checkReverse(const char* module, int nlhs, mxArray* const outputs[2], const std::vector<mxArray*>& inputs) {
    const GivenOptions given = givenOptionsOf(inputs);
    if (given.adjoint == 0) {
        if (nlhs == 2 || outputs[1] != nullptr) {
            finding(module, "returned D without 'Adjoint'");
        }
        return;
    }
    if (mxGetNumberOfDimensions(outputs[0]) != 2) {
        finding(module, "M of a reverse call is not Kx3");
    }
    if (nlhs == 2) {
        checkGradients(module, outputs[1], inputs, given);
    } else if (outputs[1] != nullptr) {
        finding(module, "wrote D with one output asked for");
    }
    checkForwardAgrees(module, outputs[0], inputs, given);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* print = std::getenv("SARVIK_FUZZER_NAMES");
    if (print != nullptr && std::strcmp(print, "1") == 0) {
        for (const std::string& name : names()) {
            std::printf("%s\n", name.c_str());
        }
        std::exit(0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    const std::uint8_t head = in.next();
    const bool spins = (head & 1) != 0;
    const int nlhs = ((head >> 1) & 3) % 3;
    standin::setCreateLimit((head >> 3) == 0 ? 16 : std::size_t{1} << 18);
    const int nrhs = in.next() % 32;
    std::vector<mxArray*> inputs;
    for (int k = 0; k < nrhs; ++k) {
        inputs.push_back(decodeArray(in));
    }
    const char* module = spins ? "sarvik_spins" : "sarvik";
    mxArray* outputs[2] = {nullptr, nullptr};
    try {
        (spins ? sarvikSpinsMexFunction : sarvikMexFunction)(nlhs, outputs, nrhs,
                                                             const_cast<const mxArray**>(inputs.data()));
        checkOutput(module, outputs[0], spins);
        if (spins) {
            checkReverse(module, nlhs, outputs, inputs);
        }
    } catch (const standin::MexError& e) {
        if (std::strlen(e.what()) == 0) {
            finding(module, "raised an empty message");
        }
        if (spins ? !oneOf(e.identifier, {"sarvik:nargs", "sarvik:badInput", "sarvik:badOption", "sarvik:sizeMismatch",
                                          "sarvik:tooLarge"})
                  : !e.identifier.empty()) {
            finding(module, "raised an unknown identifier '" + e.identifier + "': " + e.what());
        }
        if (outputs[0] != nullptr || outputs[1] != nullptr) {
            finding(module, "made an output and then raised an error");
        }
    } catch (const standin::HostMisuse& e) {
        finding(module, std::string("asked the host for something it would refuse: ") + e.what());
    }
    standin::reset();
    return 0;
}
