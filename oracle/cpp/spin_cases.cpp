#include "spin_cases.h"

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "oracle_cases.h"

namespace {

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

SpinArray readArray(std::istream& in, const char* keyword, bool optional) {
    std::istringstream fields = fieldsAfter(in, keyword);
    SpinArray a;
    std::string word;
    if (!(fields >> word)) {
        throw std::runtime_error(std::string("spin case table: '") + keyword + "' without dimensions");
    }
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
    if (static_cast<std::int64_t>(a.values.size()) != a.dims[0] * a.dims[1] * a.dims[2]) {
        throw std::runtime_error(std::string("spin case table: '") + keyword + "' holds the wrong number of values");
    }
    return a;
}

std::int64_t count(const SpinArray& a) { return a.dims[0] * a.dims[1] * a.dims[2]; }

// A scalar, row or column with one value per spin (or one for all).
sarvik::DoubleTable perSpin(const SpinArray& a) {
    return sarvik::DoubleTable{a.values.data(), count(a) == 1 ? 0 : 1, 0};
}

// The rows of a K x C (or 1 x C) matrix stored column by column.
sarvik::DoubleTable rowsOf(const SpinArray& a) {
    return sarvik::DoubleTable{a.values.data(), a.rows() == 1 ? 0 : 1, static_cast<std::ptrdiff_t>(a.rows())};
}

}  // namespace

std::int64_t SpinCase::spins() const {
    std::int64_t k = std::max({count(offset), count(t1), count(t2), mo.rows()});
    if (b1Scale.present) {
        k = std::max(k, count(b1Scale));
    }
    if (position.present) {
        k = std::max(k, position.rows());
    }
    return k;
}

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
        c.bx = readArray(in, "bx", false);
        c.by = readArray(in, "by", false);
        c.offset = readArray(in, "offset", false);
        c.t1 = readArray(in, "t1", false);
        c.t2 = readArray(in, "t2", false);
        c.mo = readArray(in, "mo", false);
        c.b1Scale = readArray(in, "b1scale", true);
        c.gradient = readArray(in, "gradient", true);
        c.position = readArray(in, "position", true);
        c.expected = readArray(in, "expected", false);
        if (c.by.rows() != c.samples() || c.gradient.present != c.position.present ||
            (c.gradient.present && c.gradient.rows() != c.samples())) {
            throw std::runtime_error("spin case table: inconsistent shapes in " + c.name);
        }
        cases.push_back(std::move(c));
    }
    if (cases.empty()) {
        throw std::runtime_error("spin case table " + path + " holds no case");
    }
    return cases;
}

sarvik::SpinPulse spinPulseOf(const SpinCase& c) {
    sarvik::SpinPulse pulse;
    pulse.samples = c.samples();
    pulse.duration = c.tp;
    pulse.bx = c.bx.values.data();
    pulse.by = c.by.values.data();
    if (c.gradient.present) {
        pulse.gradientDims = static_cast<int>(c.gradient.columns());
        pulse.gradient = sarvik::DoubleTable{c.gradient.values.data(), 1, static_cast<std::ptrdiff_t>(c.samples())};
    }
    return pulse;
}

sarvik::SpinSet spinSetOf(const SpinCase& c) {
    sarvik::SpinSet spins;
    spins.count = c.spins();
    spins.offset = perSpin(c.offset);
    spins.t1 = perSpin(c.t1);
    spins.t2 = perSpin(c.t2);
    spins.initial = rowsOf(c.mo);
    if (c.b1Scale.present) {
        spins.b1Scale = perSpin(c.b1Scale);
    }
    if (c.position.present) {
        spins.position = rowsOf(c.position);
    }
    return spins;
}

sarvik::SpinOutput spinOutputOf(const SpinCase& c, double* data) {
    sarvik::SpinOutput out;
    out.data = data;
    out.timeResolved = c.timeResolved;
    const auto n = static_cast<std::ptrdiff_t>(c.samples());
    if (c.timeResolved) {
        out.sampleStride = 1;
        out.componentStride = n;
        out.spinStride = 3 * n;
    } else {
        out.spinStride = 1;
        out.componentStride = static_cast<std::ptrdiff_t>(c.spins());
    }
    return out;
}
