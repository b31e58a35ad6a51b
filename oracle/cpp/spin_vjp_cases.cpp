/*
 * Turns the text table of reverse-pass cases into checked SpinVjpCase values, and each case into
 * the pointer-and-stride views the batch core takes. loadSpinVjpCases first groups the lines into
 * one keyword-to-text record per case; caseOf then decodes a record, derives N and K from the
 * decoded arrays and refuses shapes that do not fit them. The view builders at the end do no
 * checking of their own and rely on caseOf having done it.
 */
#include "spin_vjp_cases.h"

#include <cstddef>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "oracle_cases.h"

namespace {

// The lines of one record: keyword -> the rest of its line.
using Record = std::map<std::string, std::string>;

// The exception passes through caseOf and loadSpinVjpCases, so one bad record means no cases are
// returned at all.
[[noreturn]] void malformed(const std::string& name, const std::string& what) {
    throw std::runtime_error("spin reverse-pass case " + name + ": " + what);
}

// A missing line is an error here, so callers test r.count first for a line that may be left out.
// The reference points into the record.
const std::string& lineOf(const Record& r, const std::string& name, const char* keyword) {
    const auto it = r.find(keyword);
    if (it == r.end()) {
        malformed(name, std::string("no '") + keyword + "' line");
    }
    return it->second;
}

// "D1 D2 D3 HEX..." or "none" (allowed when `optional`).
SpinArray arrayOf(const Record& r, const std::string& name, const char* keyword, bool optional) {
    std::istringstream fields(lineOf(r, name, keyword));
    SpinArray a;
    std::string word;
    // Read as text first, because this field is either the word none or the first dimension.
    if (!(fields >> word)) {
        malformed(name, std::string("'") + keyword + "' without dimensions");
    }
    if (word == "none") {
        if (!optional) {
            malformed(name, std::string("'") + keyword + "' must be given");
        }
        return a;
    }
    a.present = true;
    a.dims[0] = std::stoll(word);
    if (!(fields >> a.dims[1] >> a.dims[2])) {
        malformed(name, std::string("'") + keyword + "' needs three dimensions");
    }
    while (fields >> word) {
        a.values.push_back(fromHexBits(word));
    }
    // Dimensions 2 3 1 need six values. A zero dimension needs none, which is how an N = 0 pulse
    // is written: 0 1 1 and nothing after it.
    if (static_cast<std::int64_t>(a.values.size()) != a.dims[0] * a.dims[1] * a.dims[2]) {
        malformed(name, std::string("'") + keyword + "' holds the wrong number of values");
    }
    return a;
}

double scalarOf(const Record& r, const std::string& name, const char* keyword) {
    std::istringstream fields(lineOf(r, name, keyword));
    std::string word;
    fields >> word;
    return fromHexBits(word);
}

// Counts elements whatever the orientation, so 1 x K and K x 1 both give K.
std::int64_t count(const SpinArray& a) { return static_cast<std::int64_t>(a.values.size()); }

// Presence is compared as well, so an option without its gradient does not match.
bool sameDims(const SpinArray& a, const SpinArray& b) { return a.present == b.present && a.dims == b.dims; }

// K: every per-spin input gives 1 or K spins, and some input gives K.
std::int64_t spinCountOf(const SpinCase& c) {
    std::int64_t k = 1;
    for (const sarvik::SpinInputRow& row : sarvik::kSpinInputs) {
        if (row.gradient != sarvik::GradientKind::PerSpin) {
            continue;
        }
        const SpinArray& a = c[row.input];
        // An absent option counts as 1 and so puts no constraint on K. Vectors are counted by
        // elements, matrices by rows.
        const std::int64_t n = !a.present ? 1 : row.shape == sarvik::InputShape::PerSpin ? count(a) : a.rows();
        // A 1 fits any K and is passed over. Inputs giving 1, 4, 1, 4 end with K = 4; 4 followed
        // by 3 is refused.
        if (n != 1) {
            if (k != 1 && n != k) {
                malformed(c.name, "per-spin inputs disagree on K");
            }
            k = n;
        }
    }
    return k;
}

// The keywords a record may hold: tp, timeresolved, substeps, the call's
// arrays (every input with a gradient but Tp, and expected), cotangent, m,
// and a gradient per input. An option's lines may be left out (a table
// written before the option existed): the call then has none.
bool knownKeyword(const std::string& keyword) {
    static const char* const kFixed[] = {"tp", "timeresolved", "substeps", "expected", "cotangent", "m"};
    for (const char* k : kFixed) {
        if (keyword == k) {
            return true;
        }
    }
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        const sarvik::SpinInputRow& row = sarvik::kSpinInputs[i];
        // The plain keyword is accepted only for inputs that are arrays of the case. Tp's value is
        // a scalar under the fixed keyword tp, so only its gradient line is matched here.
        if (inSpinCaseTables(row.input) &&
            (keyword == "d" + spinCaseKeyword(row) || (isCaseArray(row) && keyword == spinCaseKeyword(row)))) {
            return true;
        }
    }
    return false;
}

}  // namespace

namespace {

// Every gradient of an input array has that array's shape (and is there
// when it is).
bool gradientsFit(const SpinVjpCase& v) {
    // Tp has no array to compare with; caseOf checks its gradient as 1 x 1 instead.
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        if (isCaseArray(sarvik::kSpinInputs[i]) && !sameDims(v.gradients[i], v.call.inputs[i])) {
            return false;
        }
    }
    return true;
}

SpinVjpCase caseOf(const std::string& name, const Record& r) {
    // Done before any decoding, so that a misspelt optional line is an error and does not pass for
    // an option left out.
    for (const auto& line : r) {
        if (!knownKeyword(line.first)) {
            malformed(name, "an unknown line '" + line.first + "'");
        }
    }
    SpinVjpCase v;
    SpinCase& c = v.call;
    c.name = name;
    c.tp = scalarOf(r, name, "tp");
    if (lineOf(r, name, "timeresolved") != "0") {
        malformed(name, "the reverse pass has no time-resolved output");
    }
    // Without this line v.substeps keeps its default of 1.
    if (r.count("substeps") != 0) {
        v.substeps = std::stoll(lineOf(r, name, "substeps"));
    }
    // The table's inputs and their gradients ("d" and the input's keyword).
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        const sarvik::SpinInputRow& row = sarvik::kSpinInputs[i];
        if (!inSpinCaseTables(row.input)) {
            continue;
        }
        const std::string keyword = spinCaseKeyword(row);
        const bool optional = !row.required;
        // An option is skipped only when both its lines are missing. With one of the two, lineOf
        // fails on the other, so half an option cannot pass.
        if (optional && r.count(keyword) == 0 && r.count("d" + keyword) == 0) {
            continue;
        }
        if (isCaseArray(row)) {
            c.inputs[i] = arrayOf(r, name, keyword.c_str(), optional);
        }
        v.gradients[i] = arrayOf(r, name, ("d" + keyword).c_str(), optional);
    }
    c.expected = arrayOf(r, name, "expected", false);
    // The keyword comes from the input table, while knownKeyword holds it as a literal; the two
    // must agree or the line is refused as unknown.
    v.cotangent = arrayOf(r, name, spinCaseKeyword(sarvik::spinInputRow(sarvik::SpinInput::Cotangent)).c_str(), false);
    v.m = arrayOf(r, name, "m", false);

    // N and K are read from the arrays stored above, so this must stay after them.
    const std::int64_t n = c.samples();
    v.spins = spinCountOf(c);
    const std::int64_t k = v.spins;
    // An absent array never matches, not even for zero rows.
    const auto is = [](const SpinArray& a, std::int64_t rows, std::int64_t columns) {
        return a.present && a.dims[0] == rows && a.dims[1] == columns && a.dims[2] == 1;
    };
    using sarvik::SpinInput;
    const SpinArray& gradient = c[SpinInput::Gradient];
    const SpinArray& position = c[SpinInput::Position];
    // The cotangent may have one row shared by the spins, but m and expected need all K. Gradient
    // and position come together or not at all, with equal column counts: an N x 2 gradient needs
    // two-column positions.
    const bool shapesAgree =
        is(c[SpinInput::B1X], n, 1) && is(c[SpinInput::B1Y], n, 1) && c[SpinInput::M0].columns() == 3 &&
        gradient.present == position.present &&
        (!gradient.present || (gradient.rows() == n && position.columns() == gradient.columns())) &&
        (v.cotangent.rows() == 1 || v.cotangent.rows() == k) && v.cotangent.columns() == 3 && is(v.m, k, 3) &&
        is(c.expected, k, 3) && is(v.gradientOf(sarvik::SpinInput::Tp), 1, 1) && gradientsFit(v);
    if (!shapesAgree) {
        malformed(name, "arrays whose shapes do not fit N = " + std::to_string(n) + ", K = " + std::to_string(k));
    }
    if (n > 0 && spinSetOf(c).count != k) {
        malformed(name, "K differs from the shared assembly's");
    }
    return v;
}

// A per-spin vector (any orientation): one value for every spin, or K.
sarvik::DoubleTable vectorTable(const SpinArray& a) {
    sarvik::DoubleTable t;
    if (a.present) {
        t.data = a.values.data();
        // Stride 0 makes every spin read the single value; stride 1 makes spin s read value s.
        t.rowStride = a.values.size() == 1 ? 0 : 1;
    }
    return t;
}

// A per-spin matrix, column-major: one row for every spin, or K rows.
sarvik::DoubleTable matrixTable(const SpinArray& a) {
    sarvik::DoubleTable t;
    if (a.present) {
        t.data = a.values.data();
        t.rowStride = a.rows() == 1 ? 0 : 1;
        // With 4 rows, spin 2 in column 1 is value 2 + 1 * 4 = 6. With one row the column stride
        // is 1 and the row stride 0.
        t.colStride = static_cast<std::ptrdiff_t>(a.rows());
    }
    return t;
}

}  // namespace

std::vector<SpinVjpCase> loadSpinVjpCases(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open spin reverse-pass case table " + path);
    }
    // Keeps the cases in file order and lets two of them share a name.
    std::vector<std::pair<std::string, Record>> records;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // When there is no space, find gives npos and the whole line becomes the keyword, with an
        // empty rest.
        const std::size_t space = line.find(' ');
        const std::string keyword = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (keyword == "case") {
            records.emplace_back(rest, Record());
        } else if (records.empty() || !records.back().second.emplace(keyword, rest).second) {
            throw std::runtime_error("spin reverse-pass case table: unexpected line '" + line.substr(0, 60) + "'");
        }
    }
    std::vector<SpinVjpCase> cases;
    for (const auto& [name, record] : records) {
        cases.push_back(caseOf(name, record));
    }
    // An empty table would otherwise let a loop over the cases finish without checking anything.
    if (cases.empty()) {
        throw std::runtime_error("spin reverse-pass case table " + path + " holds no case");
    }
    return cases;
}

sarvik::SpinPulse vjpPulseOf(const SpinVjpCase& c) {
    if (c.samples() > 0) {
        sarvik::SpinPulse pulse = spinPulseOf(c.call);
        // The assembly sees only c.call, and substeps is a field of the outer case, so it is set
        // afterwards.
        pulse.substeps = c.substeps;
        return pulse;
    }
    sarvik::SpinPulse pulse;
    pulse.substeps = c.substeps;
    pulse.samples = 0;
    pulse.duration = c.call.tp;
    using sarvik::SpinInput;
    // With no samples these vectors are empty and data() may be null, so the pointers must not be
    // dereferenced.
    pulse.bx = c.call[SpinInput::B1X].values.data();
    pulse.by = c.call[SpinInput::B1Y].values.data();
    pulse.gradientDims = static_cast<int>(c.dims());
    if (c.call[SpinInput::Gradient].present) {
        pulse.gradient.data = c.call[SpinInput::Gradient].values.data();
        pulse.gradient.rowStride = 1;
        pulse.gradient.colStride = 0;  // N = 0 rows
    }
    return pulse;
}

sarvik::SpinSet vjpSpinSetOf(const SpinVjpCase& c) {
    if (c.samples() > 0) {
        return spinSetOf(c.call);
    }
    sarvik::SpinSet spins;
    // K was fixed by caseOf, so it does not have to be derived again from the strides.
    spins.count = c.spins;
    for (int i = 0; i < sarvik::kDifferentiableInputCount; ++i) {
        const sarvik::SpinInputRow& row = sarvik::kSpinInputs[i];
        if (row.gradient == sarvik::GradientKind::PerSpin) {
            const SpinArray& a = c.call.inputs[i];
            // The same choice as in spinCountOf, so a table's stride agrees with how its spins
            // were counted.
            spins.inputs[i] = row.shape == sarvik::InputShape::PerSpin ? vectorTable(a) : matrixTable(a);
        }
    }
    return spins;
}

// A 1 x 3 cotangent gives row and column strides 0 and 1; K x 3 with K above 1 gives 1 and K.
sarvik::DoubleTable cotangentOf(const SpinVjpCase& c) { return matrixTable(c.cotangent); }
