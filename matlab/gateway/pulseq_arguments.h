#ifndef SARVIK_GATEWAY_PULSEQ_ARGUMENTS_H
#define SARVIK_GATEWAY_PULSEQ_ARGUMENTS_H

// The arguments of sarvik_pulseq(COMMAND, ...) read from the host's arrays
// into the Pulseq library's types. Each reader checks the array's class and
// shape and throws GatewayFailure with a message naming the argument as the
// .m front ends call it; the gateway turns that into the host's error.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mex.h"
#include "sarvik/pulseq/system.h"

namespace sarvik::pulseq_gateway {

// The identifiers of sarvik_pulseq's errors (docs/pulseq.md).
inline constexpr const char* kErrorNargs = "sarvik:nargs";
inline constexpr const char* kErrorBadInput = "sarvik:badInput";
inline constexpr const char* kErrorTooLarge = "sarvik:tooLarge";
inline constexpr const char* kErrorRead = "sarvik:pulseqRead";        // a file the reader refuses (its line)
inline constexpr const char* kErrorSelect = "sarvik:pulseqSelect";    // blocks, excitation or dt refused
inline constexpr const char* kErrorWrite = "sarvik:pulseqWrite";      // a design the file cannot hold exactly
inline constexpr const char* kErrorSystem = "sarvik:pulseqSystem";    // a scanner description refused

struct GatewayFailure {
    const char* identifier;
    std::string message;
};

[[noreturn]] void fail(const char* identifier, std::string message);

// "a 4x2 complex double array": what the user passed, for a message.
std::string describe(const mxArray* a);

// A char row's characters as ASCII (other characters become '?').
std::string asciiText(const mxArray* a, const char* name);
// A uint8 vector's bytes (a file's text, a UTF-8 path).
std::string bytesOf(const mxArray* a, const char* name);
bool isEmptyDouble(const mxArray* a);
double realScalar(const mxArray* a, const char* name);
bool logicalScalar(const mxArray* a, const char* name);
// A real double vector (row or column, N >= 1).
std::vector<double> realVector(const mxArray* a, const char* name);
// A real double rows x columns matrix (rows >= 1) in sample-major order:
// row i's columns side by side. columns is required; rows is returned.
std::vector<double> realRows(const mxArray* a, const char* name, std::size_t columns, std::size_t& rows);

// A double matrix, real or complex, as its column-major complex values.
struct ComplexMatrix {
    std::size_t rows = 0;
    std::size_t columns = 0;
    std::vector<std::complex<double>> values;  // column-major
};
ComplexMatrix complexMatrix(const mxArray* a, const char* name);

// The scanner description: [] for the defaults, or a 1x1 struct with every
// field of sarvik_seq_system's struct (and no other).
pulseq::SystemLimits systemOf(const mxArray* a);
// That struct made from a description, fields in the documented order.
mxArray* systemStruct(const pulseq::SystemLimits& system);

}  // namespace sarvik::pulseq_gateway

#endif
