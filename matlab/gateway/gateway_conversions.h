#ifndef SARVIK_GATEWAY_CONVERSIONS_H
#define SARVIK_GATEWAY_CONVERSIONS_H

#include <cstddef>
#include <cstdint>
#include <optional>

// The module speaks MATLAB's 32-bit array-dimension interface.

// N's value truncated toward zero. NaN, infinities and values whose
// truncation is negative or leaves the 32-bit range have no count at all: no
// sentinel value would do, since every 32-bit value is some array's reported
// row count (a column of 2^31 rows reports INT32_MIN, one of 2^32 - 3 rows
// reports -3). A plain cast of such a double is undefined behaviour in C++.
inline std::optional<std::int32_t> truncateSampleCount(double value) {
    if (value > -1.0 && value < 2147483648.0) {
        return static_cast<std::int32_t>(value);
    }
    return std::nullopt;
}

// A row or column count as the 32-bit signed value MATLAB's compatible
// array-dimension interface reports (the low 32 bits, two's complement).
inline std::int32_t dimension32(std::size_t count) {
    const auto low = static_cast<std::uint32_t>(count);
    return low <= 0x7fffffffu ? static_cast<std::int32_t>(low)
                              : static_cast<std::int32_t>(static_cast<std::int64_t>(low) - 0x100000000LL);
}

#endif
