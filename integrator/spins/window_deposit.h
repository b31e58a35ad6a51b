#ifndef SARVIK_SPINS_WINDOW_DEPOSIT_H
#define SARVIK_SPINS_WINDOW_DEPOSIT_H

// Adding one double to a WindowSum (sarvik/window_sum.h), inline so that the
// reverse kernels add their sums without a call. Integer code only.
#include "../strict_floating_point.h"  // first: its floating-point rules hold for all that follows

#include <cstdint>
#include <cstring>

#include "sarvik/window_sum.h"

#if defined(_MSC_VER) && !defined(__clang__)
#define SARVIK_DEPOSIT_INLINE __forceinline
#else
#define SARVIK_DEPOSIT_INLINE inline __attribute__((always_inline))
#endif

namespace {

constexpr std::uint32_t kNaN = 1;
constexpr std::uint32_t kPositiveInfinity = 2;
constexpr std::uint32_t kNegativeInfinity = 4;
constexpr int kWindowBits = 96;

SARVIK_DEPOSIT_INLINE int bitLength(std::uint64_t v) {
    int n = 0;
    for (int step = 32; step > 0; step /= 2) {
        if (v >> step != 0) {
            v >>= step;
            n += step;
        }
    }
    return n + static_cast<int>(v);
}

// The state with its anchor raised: the lowest digits are dropped, which
// truncates every value added so far at the new window's end.
inline void raiseAnchor(sarvik::WindowSum& s, int anchor) {
    if (s.anchor != INT32_MIN) {
        const int drop = (anchor - s.anchor) / 32;
        for (int j = 0; j < 3; ++j) {
            s.digits[j] = j + drop < 3 ? s.digits[j + drop] : 0;
        }
    }
    s.anchor = anchor;
}

SARVIK_DEPOSIT_INLINE void windowDeposit(sarvik::WindowSum& s, double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const bool negative = (bits >> 63) != 0;
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    if (biased == 0x7ff) {
        s.flags |= m != 0 ? kNaN : (negative ? kNegativeInfinity : kPositiveInfinity);
        return;
    }
    int exponent;  // |x| = m * 2^exponent, and 2^(e-1) <= |x| < 2^e
    int e;
    if (biased != 0) {
        m |= std::uint64_t{1} << 52;
        exponent = biased - 1075;
        e = biased - 1022;
    } else {
        if (m == 0) {
            return;
        }
        exponent = -1074;
        e = bitLength(m) - 1074;
    }
    // The multiple of 32 at or above e (e + 2048 > 0, so the shift floors).
    const int anchor = (((e + 2048 + 31) >> 5) << 5) - 2048;
    if (anchor > s.anchor) {
        raiseAnchor(s, anchor);
    }
    // |x| / 2^(anchor - 96), truncated, as hi:lo (hi < 2^32).
    const int shift = exponent - (s.anchor - kWindowBits);
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    if (shift > 0 && shift < 64) {
        lo = m << shift;
        hi = m >> (64 - shift);
    } else if (shift >= 64) {
        hi = m << (shift - 64);
    } else if (shift > -64) {
        lo = m >> -shift;
    }
    // Signs are as likely as not: negate without a branch (d ^ -1) + 1.
    const std::int64_t flip = negative ? -1 : 0;
    s.digits[0] += (static_cast<std::int64_t>(lo & 0xffffffffu) ^ flip) - flip;
    s.digits[1] += (static_cast<std::int64_t>(lo >> 32) ^ flip) - flip;
    s.digits[2] += (static_cast<std::int64_t>(hi) ^ flip) - flip;
}

// Asks for `count` sums to be brought to the L1 cache before they are
// added to, which otherwise waits on their first read: a reverse kernel's
// sums of a sample (pushed out by the block's kept stages), or the call's
// sums that a long pulse's segments merge into.
SARVIK_DEPOSIT_INLINE void prefetchSums(const sarvik::WindowSum* sums, int count) {
#if defined(__GNUC__) || defined(__clang__)
    const char* first = reinterpret_cast<const char*>(sums);
    const char* end = reinterpret_cast<const char*>(sums + count);
    for (const char* line = first; line < end; line += 64) {
        __builtin_prefetch(line, 1, 3);
    }
#else
    (void)sums;
    (void)count;
#endif
}

// Up to eight values in the fixed tree ((v0+v1)+(v2+v3)) + ((v4+v5)+(v6+v7)),
// a missing value counting as +0.
SARVIK_DEPOSIT_INLINE double sumOfEight(const double* v, int count) {
    if (count == 8) {
        // A whole group, as nearly every one is: the tree without the copy,
        // which the compiler leaves a loop of its own.
        return ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7]));
    }
    double c[8];
    for (int j = 0; j < 8; ++j) {
        c[j] = j < count ? v[j] : 0.0;
    }
    return ((c[0] + c[1]) + (c[2] + c[3])) + ((c[4] + c[5]) + (c[6] + c[7]));
}

}  // namespace

#endif
