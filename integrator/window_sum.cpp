// The order-independent sum: deposits split into signed 32-bit digits of a
// 96-bit window below the largest anchor, and one correct rounding at the
// end, in a few word operations: the digits' exact sum as two words and a
// sign, its leading 64 bits found with one count of leading zeros, and the
// double's bits built from them.
#include "strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include "sarvik/window_sum.h"

#include "spins/window_deposit.h"

#include <cmath>
#include <cstring>

namespace sarvik {

namespace {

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

// Digit j + drop of d, or 0 past the top: the digits of a sum whose anchor
// rises by `drop` digits (0 to 3), without a branch on it.
std::int64_t digitAbove(const std::int64_t d[3], int j, int drop) {
    const int at = j + drop;
    return at == 0 ? d[0] : at == 1 ? d[1] : at == 2 ? d[2] : 0;
}

// The digits a merge drops from a sum raised to `anchor`: 3 (all of them)
// for one 96 bits or more below.
int dropTo(std::int32_t anchor, std::int32_t own) {
    const int drop = (anchor - own) / 32;
    return drop < 3 ? drop : 3;
}

SARVIK_DEPOSIT_INLINE int leadingZeros(std::uint64_t v) {  // v != 0
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_clzll(v);
#else
    return 64 - bitLength(v);
#endif
}

// The IEEE bits of a magnitude whose leading 64 bits are h (bit 63 set),
// the bits below them l, and whose leading bit has weight 2^e: rounded to
// nearest, ties to even, beyond the largest double to an infinity. A normal
// result keeps h's top 53 bits; a subnormal one fewer, those at or above
// 2^-1074.
SARVIK_DEPOSIT_INLINE std::uint64_t roundedBits(std::uint64_t h, std::uint64_t l, int e) {
    if (static_cast<unsigned>(e + 1022) <= 2045u) {
        // A normal result (-1022 <= e <= 1023), as nearly every one is. q
        // holds its leading bit at 2^52, which adds one to the exponent
        // field; a carry out of q rounds into the next binade, past the
        // largest double to the infinity's bits.
        const std::uint64_t q = h >> 11;
        const std::uint64_t half = (h >> 10) & 1;
        const std::uint64_t sticky = ((h & 0x3ff) | l) != 0 ? 1 : 0;
        return (static_cast<std::uint64_t>(e + 1022) << 52) + q + (half & (sticky | (q & 1)));
    }
    if (e > 1023) {
        return std::uint64_t{0x7ff} << 52;  // an infinity
    }
    // Subnormal: h's bits below 2^-1074 dropped, more than 11 of them.
    const int dropped = 11 + (-1022 - e);
    if (dropped > 64) {
        return 0;  // below half the smallest subnormal
    }
    const std::uint64_t q = dropped == 64 ? 0 : h >> dropped;
    const std::uint64_t half = (h >> (dropped - 1)) & 1;
    const std::uint64_t sticky = ((h & ((std::uint64_t{1} << (dropped - 1)) - 1)) | l) != 0 ? 1 : 0;
    return q + (half & (sticky | (q & 1)));  // a carry out of q gives the smallest normal
}

}  // namespace

void windowSumAdd(WindowSum& s, double x) { windowDeposit(s, x); }

bool windowSumMerge(WindowSum& s, const WindowSum& other) {
    std::int64_t digits[3] = {0, 0, 0};
    if (other.anchor == s.anchor || s.anchor == INT32_MIN) {
        // The same window (a reverse pass's sums nearly always are), or an
        // empty sum taking other's: digit by digit, without a branch on
        // their signs.
        bool fits = addDigits(s.digits[0], other.digits[0], digits[0]);
        fits &= addDigits(s.digits[1], other.digits[1], digits[1]);
        fits &= addDigits(s.digits[2], other.digits[2], digits[2]);
        if (fits) {
            s.digits[0] = digits[0];
            s.digits[1] = digits[1];
            s.digits[2] = digits[2];
            s.anchor = other.anchor;
            s.flags |= other.flags;
        }
        return fits;
    }
    if (other.anchor == INT32_MIN) {
        s.flags |= other.flags;
        return true;
    }
    // Both raised to the larger anchor; digits added, and checked against
    // the bound, where `other` has any after its drop (a digit of s above
    // all of other's stays as it is).
    const std::int32_t anchor = s.anchor > other.anchor ? s.anchor : other.anchor;
    const int ownDrop = dropTo(anchor, s.anchor);
    const int otherDrop = dropTo(anchor, other.anchor);
    bool fits = true;
    for (int j = 0; j < 3; ++j) {
        const std::int64_t mine = digitAbove(s.digits, j, ownDrop);
        digits[j] = mine;
        const bool within = addDigits(mine, digitAbove(other.digits, j, otherDrop), digits[j]);
        fits &= within || j + otherDrop >= 3;
    }
    if (!fits) {
        return false;
    }
    s.digits[0] = digits[0];
    s.digits[1] = digits[1];
    s.digits[2] = digits[2];
    s.anchor = anchor;
    s.flags |= other.flags;
    return true;
}

double windowSumValue(const WindowSum& s) {
    if ((s.flags & (kNaN | kPositiveInfinity | kNegativeInfinity)) != 0) {
        const bool positiveInfinity = (s.flags & kPositiveInfinity) != 0;
        const bool negativeInfinity = (s.flags & kNegativeInfinity) != 0;
        if ((s.flags & kNaN) != 0 || (positiveInfinity && negativeInfinity)) {
            return std::nan("");
        }
        return positiveInfinity ? HUGE_VAL : -HUGE_VAL;
    }
    if (s.anchor == INT32_MIN) {
        return 0.0;
    }
    // The digits' exact sum T = d0 + d1 2^32 + d2 2^64. Its sign: the part
    // from 2^96 up, from 32-bit limbs (each digit split into its low 32
    // bits and the rest, the carries taken up) in signed words that cannot
    // overflow. Its low 128 bits: two words that wrap. Each |digit| <= 2^63,
    // so |T| < 2^128 and those 128 bits negated where T < 0 are |T|. No
    // branch: carries and signs are as likely as not. `>>` of a negative
    // word is the arithmetic shift on every compiler the core builds with
    // (and in C++20).
    constexpr std::int64_t kLow = 0xffffffff;
    const std::int64_t d0 = s.digits[0];
    const std::int64_t d1 = s.digits[1];
    const std::int64_t d2 = s.digits[2];
    const std::int64_t l1 = (d0 >> 32) + (d1 & kLow);
    const std::int64_t l2 = (d1 >> 32) + (d2 & kLow) + (l1 >> 32);
    const std::int64_t above96 = (d2 >> 32) + (l2 >> 32);
    const auto negative = static_cast<std::uint64_t>(above96) >> 63;
    const std::uint64_t shifted1 = static_cast<std::uint64_t>(d1) << 32;
    const std::uint64_t low = static_cast<std::uint64_t>(d0) + shifted1;
    const std::uint64_t high = static_cast<std::uint64_t>(d0 >> 63) + static_cast<std::uint64_t>(d1 >> 32) +
                               static_cast<std::uint64_t>(d2) + (low < shifted1 ? 1 : 0);
    const std::uint64_t flip = 0 - negative;
    const std::uint64_t w0 = (low ^ flip) + negative;
    const std::uint64_t w1 = (high ^ flip) + (negative & (w0 == 0 ? 1 : 0));
    if ((w0 | w1) == 0) {
        return 0.0;  // an exact cancellation: +0
    }
    // The leading 64 bits h (bit 63 set) and the rest l: w1:w0 shifted up
    // by its leading zeros, a whole word first where w1 is zero (as a mask:
    // which word leads is data).
    const std::uint64_t highEmpty = 0 - static_cast<std::uint64_t>(w1 == 0);
    std::uint64_t h = (w1 & ~highEmpty) | (w0 & highEmpty);
    std::uint64_t l = w0 & ~highEmpty;
    const int r = leadingZeros(h);
    h = (h << r) | ((l >> 1) >> (63 - r));
    l <<= r;
    // Bit 127 of the shifted w1:w0 weighs 2^(anchor - 96 + 127 - shift).
    const int e = s.anchor + 31 - static_cast<int>(highEmpty & 64) - r;
    const std::uint64_t bits = roundedBits(h, l, e) | (negative << 63);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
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
