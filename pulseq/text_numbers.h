#ifndef SARVIK_PULSEQ_TEXT_NUMBERS_H
#define SARVIK_PULSEQ_TEXT_NUMBERS_H

// Numbers in and out of the file's text, independent of the locale (a host
// such as Octave may have set a decimal comma).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sarvik::pulseq::detail {

// A finite decimal number filling the whole token, or nothing.
std::optional<double> parseReal(std::string_view token);
// An integer filling the whole token: digits with an optional sign.
std::optional<std::int64_t> parseInteger(std::string_view token);

// value printed with `digits` significant digits in the shortest of %g's
// forms ("%.{digits}g"), appended to out.
void appendReal(std::string& out, double value, int digits);
void appendInteger(std::string& out, std::int64_t value);

}  // namespace sarvik::pulseq::detail

#endif
