/*
 * Parses whole tokens into numbers and appends numbers to a string, using from_chars and to_chars
 * so that the process locale plays no part. A parse yields nothing unless the entire token is a
 * number in range, which leaves the wording of an error to the caller.
 */
#include "text_numbers.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace sarvik::pulseq::detail {

std::optional<double> parseReal(std::string_view token) {
    const char* begin = token.data();
    const char* end = begin + token.size();
    if (begin != end && *begin == '+') {
        ++begin;  // from_chars takes no plus sign; C's strtod does, and so do writers that print one
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value, std::chars_format::general);
    // Covers an empty token or a lone plus, a value out of range, trailing characters, and the
    // "inf" and "nan" that from_chars accepts.
    if (begin == end || ec != std::errc() || ptr != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::int64_t> parseInteger(std::string_view token) {
    const char* begin = token.data();
    const char* end = begin + token.size();
    if (begin != end && *begin == '+') {
        ++begin;
    }
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (begin == end || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

void appendReal(std::string& out, double value, int digits) {
    char buffer[64];
    // Negative zero compares equal to 0.0 and is replaced, so "-0" is never printed.
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value == 0.0 ? 0.0 : value,
                                         std::chars_format::general, digits);
    (void)ec;  // 64 characters hold any double at up to 17 digits
    out.append(buffer, ptr);
}

void appendInteger(std::string& out, std::int64_t value) {
    char buffer[32];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec;
    out.append(buffer, ptr);
}

}  // namespace sarvik::pulseq::detail
