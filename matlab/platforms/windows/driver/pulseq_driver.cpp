/*
 * Calls the entry with a fixed sequence of commands and prints what comes back in a form that can
 * be compared exactly: uint8 output as a length and digest, doubles as their bit patterns. No
 * value is checked here; a call passes when it succeeds or is refused as expected. The written
 * texts are fed to later "read" calls, so the order matters: each text is copied into a
 * std::string before standin::reset() frees the arrays it came from.
 */
#include "pulseq_driver.h"

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "standin_host.h"

namespace {

using standin::ArrayClass;

mxArray* text(const char* chars) { return standin::makeText(chars); }
mxArray* none() { return standin::makeDouble(0, 0, {}); }
mxArray* scalar(double value) { return standin::makeScalar(value); }

// Makes a 1 x n uint8 row, the class report() digests. The array keeps its class from the spec,
// while the values travel as doubles because ArraySpec stores all data that way.
mxArray* bytes(const std::string& value) {
    standin::ArraySpec spec;
    spec.cls = ArrayClass::UInt8;
    spec.rows = 1;
    spec.cols = value.size();
    for (const char c : value) {
        // Going through unsigned char keeps bytes above 127 positive where char is signed: 0xFF
        // becomes 255, not -1.
        spec.real.push_back(static_cast<double>(static_cast<unsigned char>(c)));
    }
    return standin::makeArray(spec);
}

// Shows a double as 16 hex digits, so 1.0 gives 3ff0000000000000 and -0.0 differs from 0.0, which
// a decimal print could hide. The 16 digits and the NUL fit in out.
std::string bitsOf(double value) {
    std::uint64_t word = 0;
    std::memcpy(&word, &value, sizeof word);
    char out[20];
    std::snprintf(out, sizeof out, "%016" PRIx64, word);
    return out;
}

// Every value of a double array (real, then imaginary parts) as bits.
std::string valuesLine(const mxArray* a) {
    // mxGetN folds any dimensions after the second into the column count, so an N-D array prints
    // as M x (product of the rest).
    std::string line = std::to_string(mxGetM(a)) + "x" + std::to_string(mxGetN(a));
    for (const double v : standin::valuesOf(a)) {
        line += " " + bitsOf(v);
    }
    for (const double v : standin::imaginaryOf(a)) {
        line += " i" + bitsOf(v);
    }
    return line;
}

std::string textOf(const mxArray* a) {
    std::string out;
    for (const double b : standin::valuesOf(a)) {
        out.push_back(static_cast<char>(static_cast<unsigned char>(b)));
    }
    return out;
}

// XORs the byte in first and multiplies after, which is the FNV-1a order; the product wraps modulo
// 2^64, as unsigned arithmetic defines. Empty data returns the starting value.
std::uint64_t fnv1a(const std::string& data) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : data) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return hash;
}

// A P x C complex matrix, column-major, of fixed values.
mxArray* amplitudes(std::size_t rows, std::size_t cols) {
    standin::ArraySpec spec;
    spec.rows = rows;
    spec.cols = cols;
    for (std::size_t k = 0; k < rows * cols; ++k) {
        // Element 0 is 700 + 0i; both parts are pushed for every element because makeArray rejects
        // parts of different lengths.
        spec.real.push_back(600.0 * std::cos(0.7 * static_cast<double>(k)) + 100.0);
        spec.imag.push_back(500.0 * std::sin(1.3 * static_cast<double>(k)));
    }
    return standin::makeArray(spec);
}

// Prints a call's outputs, or its error; a refusal expected or not.
void report(const char* name, const EntryCall& r, int outputs, bool refusal, int& passed, int& failed) {
    // An empty message is how a successful call is told from a failed one, so outputs are read
    // only past this block.
    if (!r.message.empty()) {
        std::printf("pulseq_error %s: %s %s\n", name, r.identifier.c_str(), r.message.c_str());
        // A message beginning with "unexpected" counts as a failure even where a refusal was
        // wanted, so only other errors satisfy a refusal case.
        refusal && r.message.rfind("unexpected", 0) != 0 ? ++passed : ++failed;
        return;
    }
    for (int k = 0; k < outputs; ++k) {
        const mxArray* out = r.outputs[k];
        if (standin::classOf(out) == ArrayClass::UInt8) {
            const std::string t = textOf(out);
            std::printf("pulseq %s %zu bytes, digest %016" PRIx64 "\n", name, t.size(), fnv1a(t));
        } else if (standin::classOf(out) == ArrayClass::Struct) {
            for (const std::string& field : standin::fieldNamesOf(out)) {
                const mxArray* value = standin::fieldOf(out, field);
                const ArrayClass cls = standin::classOf(value);
                std::printf("pulseq %s.%s %s\n", name, field.c_str(),
                            cls == ArrayClass::Double ? valuesLine(value).c_str() : "(not double)");
            }
        } else {
            std::printf("pulseq %s %s\n", name, valuesLine(out).c_str());
        }
    }
    // One count per call, however many outputs were printed; a call that should have been refused
    // but succeeded is a failure.
    refusal ? ++failed : ++passed;
}

}  // namespace

void drivePulseq(MexEntry entry, int& passed, int& failed) {
    report("system", callEntry(entry, 1, {text("system"), none()}), 1, false, passed, failed);
    // Arrays live until the reset, so it has to follow report(), which still reads the outputs.
    standin::reset();

    // kT-points: 3 sub-pulses on 4 channels, 20 samples of 2 us, two blips.
    const EntryCall kt = callEntry(entry, 1, {text("write_kt"), amplitudes(3, 4), standin::makeDouble(20, 1, std::vector<double>(20, 1.0)),
                                              scalar(2e-6), standin::makeDouble(2, 3, {30, -20, 5, 0, 10, 0}), none(), none(), none()});
    report("write_kt", kt, 1, false, passed, failed);
    // Copies the text out before the reset below. When the write failed this is empty, and the
    // reads that depend on it get a 1x0 array.
    const std::string ktText = kt.message.empty() ? textOf(kt.outputs[0]) : std::string();
    standin::reset();
    // Requests three outputs, of which report() prints the first.
    const EntryCall read = callEntry(entry, 3, {text("read"), bytes(ktText), bytes("kt.seq"), text("rf"), scalar(1), scalar(1),
                                                scalar(2e-6), none()});
    report("read_kt", read, 1, false, passed, failed);
    standin::reset();

    // A pulse of 60 samples of 2 us under a gradient on z with 105 us ramps.
    std::vector<double> b1x, b1y, g(180, 0.0);
    for (int i = 0; i < 60; ++i) {
        // Sample midpoints: i = 0 gives 1 us and i = 59 gives 119 us of the 120 us pulse.
        const double t = (i + 0.5) * 2e-6;
        b1x.push_back(2000.0 * std::sin(3.14159265358979 * t / 120e-6));
        b1y.push_back(300.0 * std::cos(0.1 * i));
        // The 60 x 3 array is column-major, so the third column occupies elements 120 to 179 and
        // the first two stay zero. The value is 5e4 times the distance to the nearer end over 45
        // us, capped at 1: about 1111 at t = 1 us, and 5e4 from 45 to 75 us.
        g[static_cast<std::size_t>(120 + i)] = 5e4 * std::fmin(1.0, std::fmin(t, 120e-6 - t) / 45e-6);
    }
    const EntryCall pulse = callEntry(entry, 1, {text("write_pulse"), standin::makeDouble(60, 1, b1x), standin::makeDouble(60, 1, b1y),
                                                 scalar(2e-6), standin::makeDouble(60, 3, g), none()});
    report("write_pulse", pulse, 1, false, passed, failed);
    const std::string pulseText = pulse.message.empty() ? textOf(pulse.outputs[0]) : std::string();
    standin::reset();
    report("read_pulse", callEntry(entry, 1, {text("read"), bytes(pulseText), bytes("p.seq"), text("excitation"), scalar(1), scalar(1),
                                              none(), none()}), 1, false, passed, failed);
    standin::reset();
    report("blip", callEntry(entry, 1, {text("blip"), standin::makeDouble(1, 3, {40, 0, -10}), none(), none()}), 1, false, passed, failed);
    standin::reset();
    // Both outputs are requested and printed, each on lines of its own under the same name.
    report("timing", callEntry(entry, 2, {text("timing"), scalar(3e-4), none()}), 2, false, passed, failed);
    standin::reset();

    // Refused: a damaged file, a dt off the raster, an unknown command.
    std::string damaged = ktText.substr(0, ktText.size() / 2);
    report("read_damaged", callEntry(entry, 1, {text("read"), bytes(damaged), bytes("kt.seq"), text("rf"), scalar(1), scalar(1), none(),
                                                none()}), 1, true, passed, failed);
    standin::reset();
    report("dt_off_raster", callEntry(entry, 1, {text("write_pulse"), standin::makeDouble(2, 1, {1, 1}), standin::makeDouble(2, 1, {0, 0}),
                                                 scalar(1.5e-6), none(), none()}), 1, true, passed, failed);
    standin::reset();
    report("unknown_command", callEntry(entry, 1, {text("rewrite")}), 1, true, passed, failed);
    standin::reset();
}
