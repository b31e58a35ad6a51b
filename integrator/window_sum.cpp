// The order-independent sum: deposits split into signed 32-bit digits of a
// 96-bit window below the largest anchor, and one correct rounding at the end.
#include "strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "sarvik/window_sum.h"

#include "spins/window_deposit.h"

#include <cmath>
#include <cstring>

namespace sarvik {

namespace {

// 192-bit two's complement words, least significant first.
struct Wide {
    std::uint64_t w[3];
};

void addShifted(Wide& a, std::int64_t d, int words, int bits) {
    // d * 2^(64 * words + bits), sign-extended, added to a.
    const std::uint64_t fill = d < 0 ? ~std::uint64_t{0} : 0;
    std::uint64_t part[3] = {static_cast<std::uint64_t>(d), fill, fill};
    if (bits != 0) {
        part[2] = (part[2] << bits) | (part[1] >> (64 - bits));
        part[1] = (part[1] << bits) | (part[0] >> (64 - bits));
        part[0] <<= bits;
    }
    for (int j = 2; j >= 0; --j) {
        part[j] = j - words >= 0 ? part[j - words] : 0;
    }
    std::uint64_t carry = 0;
    for (int j = 0; j < 3; ++j) {
        const std::uint64_t t = a.w[j] + carry;
        const std::uint64_t c1 = t < carry ? 1 : 0;
        a.w[j] = t + part[j];
        carry = c1 + (a.w[j] < part[j] ? 1 : 0);
    }
}

// sum = a + b when that lies within the digits' bound; false otherwise, for
// any 64-bit a and b. Without a branch: the digits' signs are as likely as
// not, and a merge adds three of them.
bool addDigits(std::int64_t a, std::int64_t b, std::int64_t& sum) {
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    const std::uint64_t total = ua + ub;  // wraps where the signed sum overflows
    const bool overflow = (((ua ^ total) & (ub ^ total)) >> 63) != 0;
    const auto bound = static_cast<std::uint64_t>(kWindowDigitBound);
    const bool within = total + bound <= 2 * bound;  // -bound <= total <= bound, as two's complement
    sum = within && !overflow ? static_cast<std::int64_t>(total) : sum;
    return within && !overflow;
}

bool bitAt(const Wide& a, int j) { return ((a.w[j / 64] >> (j % 64)) & 1) != 0; }

}  // namespace

void windowSumAdd(WindowSum& s, double x) { windowDeposit(s, x); }

bool windowSumMerge(WindowSum& s, const WindowSum& other) {
    if (other.anchor == s.anchor) {
        // The same window (a reverse pass's sums nearly always are): digit
        // by digit, without a branch on their signs.
        std::int64_t digits[3];
        bool fits = true;
        for (int j = 0; j < 3; ++j) {
            digits[j] = 0;
            fits &= addDigits(s.digits[j], other.digits[j], digits[j]);
        }
        if (fits) {
            for (int j = 0; j < 3; ++j) {
                s.digits[j] = digits[j];
            }
            s.flags |= other.flags;
        }
        return fits;
    }
    WindowSum merged = s;
    merged.flags |= other.flags;
    if (other.anchor != INT32_MIN) {
        if (other.anchor > merged.anchor) {
            raiseAnchor(merged, other.anchor);
        }
        const int drop = (merged.anchor - other.anchor) / 32;
        for (int j = 0; j + drop < 3; ++j) {
            if (!addDigits(merged.digits[j], other.digits[j + drop], merged.digits[j])) {
                return false;
            }
        }
    }
    s = merged;
    return true;
}

double windowSumValue(const WindowSum& s) {
    const bool positiveInfinity = (s.flags & kPositiveInfinity) != 0;
    const bool negativeInfinity = (s.flags & kNegativeInfinity) != 0;
    if ((s.flags & kNaN) != 0 || (positiveInfinity && negativeInfinity)) {
        return std::nan("");
    }
    if (positiveInfinity) {
        return HUGE_VAL;
    }
    if (negativeInfinity) {
        return -HUGE_VAL;
    }
    if (s.anchor == INT32_MIN) {
        return 0.0;
    }
    Wide a{{0, 0, 0}};
    addShifted(a, s.digits[0], 0, 0);
    addShifted(a, s.digits[1], 0, 32);
    addShifted(a, s.digits[2], 1, 0);
    const bool negative = (a.w[2] >> 63) != 0;
    if (negative) {  // magnitude: -a
        std::uint64_t carry = 1;
        for (int j = 0; j < 3; ++j) {
            a.w[j] = ~a.w[j] + carry;
            carry = carry != 0 && a.w[j] == 0 ? 1 : 0;
        }
    }
    int top = -1;  // index of the leading bit
    for (int j = 2; j >= 0 && top < 0; --j) {
        if (a.w[j] != 0) {
            top = 64 * j + bitLength(a.w[j]) - 1;
        }
    }
    if (top < 0) {
        return 0.0;
    }
    const int base = s.anchor - kWindowBits;  // weight of bit 0
    int lowest = base + top - 52;             // weight of the last bit kept
    if (lowest < -1074) {
        lowest = -1074;
    }
    const int dropped = lowest - base;
    double magnitude;
    if (dropped <= 0) {
        magnitude = std::ldexp(static_cast<double>(a.w[0]), base);  // at most 53 bits: exact
    } else {
        std::uint64_t q = 0;  // the kept bits (at most 53 of them)
        for (int j = top; j >= dropped; --j) {
            q = (q << 1) | (bitAt(a, j) ? 1 : 0);
        }
        const bool half = bitAt(a, dropped - 1);
        bool sticky = false;
        for (int j = dropped - 2; j >= 0 && !sticky; --j) {
            sticky = bitAt(a, j);
        }
        if (half && (sticky || (q & 1) != 0)) {
            ++q;
        }
        magnitude = std::ldexp(static_cast<double>(q), lowest);  // exact, or an infinity past the range
    }
    return negative ? -magnitude : magnitude;
}

void windowSumToWords(const WindowSum& s, std::int64_t words[4]) {
    for (int j = 0; j < 3; ++j) {
        words[j] = s.digits[j];
    }
    const std::uint64_t packed = (static_cast<std::uint64_t>(s.flags) << 32) | static_cast<std::uint32_t>(s.anchor);
    words[3] = static_cast<std::int64_t>(packed);
}

bool windowSumFromWords(const std::int64_t words[4], WindowSum& s) {
    // Digits a merge can take; anchors of doubles.
    for (int j = 0; j < 3; ++j) {
        if (words[j] > kWindowDigitBound || words[j] < -kWindowDigitBound) {
            return false;
        }
        s.digits[j] = words[j];
    }
    const auto packed = static_cast<std::uint64_t>(words[3]);
    s.anchor = static_cast<std::int32_t>(static_cast<std::uint32_t>(packed & 0xffffffffu));
    s.flags = static_cast<std::uint32_t>(packed >> 32);
    const bool empty = s.anchor == INT32_MIN && s.digits[0] == 0 && s.digits[1] == 0 && s.digits[2] == 0;
    const bool anchored = s.anchor >= -1056 && s.anchor <= 1024 && s.anchor % 32 == 0;
    return (empty || anchored) && s.flags <= (kNaN | kPositiveInfinity | kNegativeInfinity);
}

double groupOfEight(const double* values, int count) { return sumOfEight(values, count); }

void windowSumAddGroups(WindowSum& s, const double* values, std::int64_t count, std::ptrdiff_t stride) {
    double group[kSumGroup];
    for (std::int64_t g = 0; g < count; g += kSumGroup) {
        const int n = count - g < kSumGroup ? static_cast<int>(count - g) : kSumGroup;
        for (int j = 0; j < n; ++j) {
            group[j] = values[(g + j) * stride];
        }
        windowSumAdd(s, groupOfEight(group, n));
    }
}

}  // namespace sarvik
