/*
 * Reads a text table of reference cases into OracleCase values, with each double carried as the
 * hex digits of its bit pattern, so no decimal rounding comes between writer and reader. A case is
 * a fixed run of lines: loadOracleCases takes the case line, then readRow consumes the param,
 * initial, expected, bx and by lines from the same stream in that order. A wrong keyword or count
 * throws, so a caller gets the whole table or nothing. The remaining functions compare and print
 * doubles by the same bits.
 */
#include "oracle_cases.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

double fromHexBits(const std::string& text) {
    if (text.size() != 16) {
        throw std::runtime_error("oracle table: bad double '" + text + "'");
    }
    std::uint64_t bits = 0;
    for (char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else {
            throw std::runtime_error("oracle table: bad double '" + text + "'");
        }
        // The most significant digit comes first: 3ff0000000000000 shifts in 3, f, f and then
        // zeros, ending as the bits of 1.0. Sixteen digits of four bits fill the 64 exactly, so
        // none is shifted out.
        bits = (bits << 4) | static_cast<std::uint64_t>(digit);
    }
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

namespace {

std::vector<double> readRow(std::istream& in, const char* keyword) {
    std::string line;
    // Takes the very next line, unlike the loop over case lines: a blank or # line inside a case
    // fails the keyword check below.
    if (!std::getline(in, line)) {
        throw std::runtime_error(std::string("oracle table: missing '") + keyword + "' row");
    }
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    if (word != keyword) {
        throw std::runtime_error(std::string("oracle table: expected '") + keyword + "', got '" + word + "'");
    }
    std::vector<double> values;
    while (fields >> word) {
        values.push_back(fromHexBits(word));
    }
    return values;
}

std::array<double, 3> triple(const std::vector<double>& v) {
    if (v.size() != 3) {
        throw std::runtime_error("oracle table: a vector needs three values");
    }
    return {v[0], v[1], v[2]};
}

}  // namespace

std::vector<OracleCase> loadOracleCases(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open oracle table " + path);
    }
    std::vector<OracleCase> cases;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream head(line);
        std::string keyword;
        OracleCase c;
        long long n = 0;
        if (!(head >> keyword >> c.name >> n) || keyword != "case") {
            throw std::runtime_error("oracle table: bad case line '" + line + "'");
        }
        c.n = static_cast<std::int32_t>(n);
        const std::vector<double> p = readRow(in, "param");
        if (p.size() != 7) {
            throw std::runtime_error("oracle table: 'param' needs seven values");
        }
        c.tp = p[0];
        c.offset = p[1];
        c.t1 = p[2];
        c.t2 = p[3];
        c.dt = p[4];
        c.r1 = p[5];
        c.r2 = p[6];
        c.initial = triple(readRow(in, "initial"));
        c.expected = triple(readRow(in, "expected"));
        c.bx = readRow(in, "bx");
        c.by = readRow(in, "by");
        // A negative n becomes a huge size_t in the cast and is rejected here too; n = 0 passes
        // with two empty rows.
        if (c.bx.size() != static_cast<std::size_t>(n) || c.by.size() != static_cast<std::size_t>(n)) {
            throw std::runtime_error("oracle table: waveform length differs from N in " + c.name);
        }
        cases.push_back(std::move(c));
    }
    if (cases.empty()) {
        throw std::runtime_error("oracle table " + path + " holds no case");
    }
    return cases;
}

bool sameDouble(double a, double b) {
    if (std::isnan(a) && std::isnan(b)) {
        return true;
    }
    std::uint64_t ba;
    std::uint64_t bb;
    std::memcpy(&ba, &a, sizeof a);
    std::memcpy(&bb, &b, sizeof b);
    // Stricter than ==: 0.0 and -0.0 differ in the sign bit and so count as different.
    return ba == bb;
}

std::string describeDouble(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    char text[64];
    std::snprintf(text, sizeof text, "0x%016llx (%.17g)", static_cast<unsigned long long>(bits), v);
    return text;
}

std::string resultBits(double v) {
    if (std::isnan(v)) {
        return "nan";
    }
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof v);
    char text[20];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}
