#ifndef SARVIK_TESTS_SAME_BITS_H
#define SARVIK_TESTS_SAME_BITS_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "sarvik/window_sum.h"

// Equality of results as the core fixes them: doubles bit for bit, sums by
// their unrounded state.

inline bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

inline bool sameSums(const std::vector<sarvik::WindowSum>& a, const std::vector<sarvik::WindowSum>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t j = 0; j < a.size(); ++j) {
        std::int64_t x[4];
        std::int64_t y[4];
        sarvik::windowSumToWords(a[j], x);
        sarvik::windowSumToWords(b[j], y);
        if (std::memcmp(x, y, sizeof x) != 0) {
            return false;
        }
    }
    return true;
}

#endif
