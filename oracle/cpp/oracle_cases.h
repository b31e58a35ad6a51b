#ifndef SARVIK_ORACLE_CASES_H
#define SARVIK_ORACLE_CASES_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// One call of the module with the result the Python reference model computed.
struct OracleCase {
    std::string name;
    std::int32_t n = 0;
    // As the MATLAB function receives them.
    double tp = 0, offset = 0, t1 = 0, t2 = 0;
    // Derived as the gateway derives them: Tp / n, 1 / T1, 1 / T2.
    double dt = 0, r1 = 0, r2 = 0;
    std::array<double, 3> initial{};
    std::array<double, 3> expected{};
    std::vector<double> bx;
    std::vector<double> by;
};

// Reads the table written by oracle/make_cases.py; throws std::runtime_error
// on a malformed file.
std::vector<OracleCase> loadOracleCases(const std::string& path);

// The double whose IEEE-754 bit pattern the 16 lower-case hex digits give;
// throws std::runtime_error on other text.
double fromHexBits(const std::string& text);

// Equal bit patterns, or both NaN (the sign and payload of a NaN are not
// fixed by IEEE arithmetic across targets).
bool sameDouble(double a, double b);

// A result as the drivers print it: the 16 hex digits of its bit pattern, or
// "nan" for any NaN (only NaN-ness is guaranteed, not sign or payload).
std::string resultBits(double v);

// "0x3ff0000000000000 (1)" style text for failure messages.
std::string describeDouble(double v);

#endif
