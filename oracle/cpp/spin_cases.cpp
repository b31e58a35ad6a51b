/*
 * Parses a text table of spin cases and turns each case into the pulse, spin set and output layout
 * of the batch core. Loading pulls lines from one shared stream, so the reads must follow the
 * order of the table's lines. A loaded case holds only its own numbers. Views into them are built
 * on demand by running the shared call assembly again, which also checks the case and yields its
 * spin count.
 */
#include "spin_cases.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "oracle_cases.h"
#include "sarvik/spin_call.h"

namespace {

// Skips blank lines and '#' lines; the keyword is not compared here, it only names the missing
// line in the error.
std::string nextLine(std::istream& in, const char* keyword) {
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') {
            return line;
        }
    }
    throw std::runtime_error(std::string("spin case table: missing '") + keyword + "' line");
}

// "KEYWORD rest": returns rest, checking the keyword.
std::istringstream fieldsAfter(std::istream& in, const char* keyword) {
    const std::string line = nextLine(in, keyword);
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    if (word != keyword) {
        throw std::runtime_error(std::string("spin case table: expected '") + keyword + "', got '" + line + "'");
    }
    return fields;
}

// Whether the next line is `keyword`'s, reading nothing: an option's line
// may be left out (a table written before the option existed).
bool nextKeywordIs(std::istream& in, const std::string& keyword) {
    const std::istream::pos_type at = in.tellg();
    std::string line;
    while (std::getline(in, line) && (line.empty() || line[0] == '#')) {
    }
    // The added space keeps a keyword from matching a longer one that starts with it. At the end
    // of the file the line left over is empty or a '#' line, so the answer is false.
    const bool is = line.compare(0, keyword.size() + 1, keyword + " ") == 0;
    // Looking ahead to the end of the file sets the fail bit, and seekg does nothing while that is
    // set, so the state is cleared first.
    in.clear();
    in.seekg(at);
    return is;
}

SpinArray readArray(std::istream& in, const std::string& name, bool optional) {
    const char* keyword = name.c_str();
    std::istringstream fields = fieldsAfter(in, keyword);
    SpinArray a;
    std::string word;
    if (!(fields >> word)) {
        throw std::runtime_error(std::string("spin case table: '") + keyword + "' without dimensions");
    }
    // "none" stands in place of the first dimension, which is why that field is read as a word and
    // converted only below.
    if (word == "none") {
        if (!optional) {
            throw std::runtime_error(std::string("spin case table: '") + keyword + "' must be given");
        }
        return a;
    }
    a.present = true;
    a.dims[0] = std::stoll(word);
    if (!(fields >> a.dims[1] >> a.dims[2])) {
        throw std::runtime_error(std::string("spin case table: '") + keyword + "' needs three dimensions");
    }
    while (fields >> word) {
        a.values.push_back(fromHexBits(word));
    }
    // A line with dimensions 2 3 1 needs exactly six values; if a dimension is 0, it needs none.
    if (static_cast<std::int64_t>(a.values.size()) != a.dims[0] * a.dims[1] * a.dims[2]) {
        throw std::runtime_error(std::string("spin case table: '") + keyword + "' holds the wrong number of values");
    }
    return a;
}

// The array as the shared assembly of a call sees a MATLAB array.
sarvik::ArrayView viewOf(const SpinArray& a) {
    if (!a.present) {
        return sarvik::ArrayView();
    }
    // MATLAB drops trailing dimensions of 1, so 4 x 3 x 1 is passed as two-dimensional and 4 x 3 x
    // 2 as three-dimensional.
    return sarvik::columnMajorView(a.values.data(), a.rows(), a.columns(), a.dims[2], a.dims[2] > 1 ? 3 : 2);
}

// The case's sarvik_spins call, checked and assembled exactly as the MEX
// function does it.
sarvik::SpinsCall assembled(const SpinCase& c) {
    sarvik::SpinCallInputs in;
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        // Rows that are not case arrays keep their default view; Tp gets its view separately
        // below.
        if (isCaseArray(sarvik::kSpinInputs[i])) {
            in.views[i] = viewOf(c.inputs[i]);
        }
    }
    double tp = c.tp;
    in.tp = sarvik::columnMajorView(&tp, 1, 1);
    in.timeResolved = c.timeResolved;
    sarvik::SpinCallConventions conventions;
    // The largest limit, so that the output size is no ground for rejecting a case.
    conventions.maxOutputElements = UINT64_MAX;
    sarvik::SpinsCall call;
    sarvik::CallError error;
    if (!sarvik::assembleSpinsCall(in, conventions, call, error)) {
        throw std::runtime_error("spin case " + c.name + " is not a valid call: " + error.message.text);
    }
    // Tp was read from the local copy; point at the case's own value.
    call.pulse.duration = c.tp;
    return call;
}

}  // namespace

bool inSpinCaseTables(sarvik::SpinInput input) {
    return sarvik::spinInputRow(input).elements == sarvik::InputElements::Real;
}

bool isCaseArray(const sarvik::SpinInputRow& row) {
    return row.gradient != sarvik::GradientKind::None && row.shape != sarvik::InputShape::Scalar &&
           inSpinCaseTables(row.input);
}

std::string spinCaseKeyword(const sarvik::SpinInputRow& row) {
    using sarvik::SpinInput;
    // Looked up before the Python name, so these three inputs never reach the underscore stripping
    // below.
    static const struct {
        SpinInput input;
        const char* keyword;
    } kShortKeywords[] = {{SpinInput::B1X, "bx"}, {SpinInput::B1Y, "by"}, {SpinInput::M0, "mo"}};
    for (const auto& k : kShortKeywords) {
        if (row.input == k.input) {
            return k.keyword;
        }
    }
    std::string keyword;
    for (const char* c = row.pythonName; *c != '\0'; ++c) {
        if (*c != '_') {
            keyword += *c;
        }
    }
    return keyword;
}

// Runs the whole assembly on each call, so it throws for a case that is not a valid call; keep the
// result rather than calling it in a loop.
std::int64_t SpinCase::spins() const { return assembled(*this).spins.count; }

std::vector<SpinCase> loadSpinCases(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open spin case table " + path);
    }
    std::vector<SpinCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream head(line);
        std::string keyword;
        SpinCase c;
        if (!(head >> keyword >> c.name) || keyword != "case") {
            throw std::runtime_error("spin case table: bad case line '" + line + "'");
        }
        std::string word;
        fieldsAfter(in, "tp") >> word;
        c.tp = fromHexBits(word);
        fieldsAfter(in, "timeresolved") >> word;
        c.timeResolved = word == "1";
        for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
            const sarvik::SpinInputRow& row = sarvik::kSpinInputs[i];
            // A required row is read without looking ahead, so its absence is an error naming it.
            // An option's line in the wrong place is not consumed here and fails the next keyword
            // check.
            if (isCaseArray(row) && (row.required || nextKeywordIs(in, spinCaseKeyword(row)))) {
                c.inputs[i] = readArray(in, spinCaseKeyword(row), !row.required);
            }
        }
        c.expected = readArray(in, "expected", false);
        using sarvik::SpinInput;
        const SpinArray& gradient = c[SpinInput::Gradient];
        // Both waveforms need the same N rows, and a gradient must come with positions, and
        // positions with a gradient.
        if (c[SpinInput::B1Y].rows() != c.samples() || gradient.present != c[SpinInput::Position].present ||
            (gradient.present && gradient.rows() != c.samples())) {
            throw std::runtime_error("spin case table: inconsistent shapes in " + c.name);
        }
        cases.push_back(std::move(c));
    }
    // A caller looping over the result therefore runs at least one case.
    if (cases.empty()) {
        throw std::runtime_error("spin case table " + path + " holds no case");
    }
    return cases;
}

sarvik::SpinPulse spinPulseOf(const SpinCase& c) { return assembled(c).pulse; }

sarvik::SpinSet spinSetOf(const SpinCase& c) { return assembled(c).spins; }

sarvik::SpinOutput spinOutputOf(const SpinCase& c, double* data) {
    sarvik::SpinOutput out;
    out.data = data;
    out.timeResolved = c.timeResolved;
    const auto n = static_cast<std::ptrdiff_t>(c.samples());
    // N x 3 x K in column-major order: with N = 4, sample 2 of component 1 of spin 1 is at 2 + 4 +
    // 12 = 18.
    if (c.timeResolved) {
        out.sampleStride = 1;
        out.componentStride = n;
        out.spinStride = 3 * n;
    } else {
        // K x 3 in column-major order: with K = 5, component 1 of spin 2 is at 2 + 5 = 7. There is
        // no sample axis, so sampleStride keeps its default.
        out.spinStride = 1;
        out.componentStride = static_cast<std::ptrdiff_t>(c.spins());
    }
    return out;
}
