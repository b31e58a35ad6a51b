#ifndef SARVIK_WINDOW_SUM_H
#define SARVIK_WINDOW_SUM_H

#include <cstddef>
#include <cstdint>

// A sum of doubles whose result depends only on which values were added,
// never on their order or on how they were split between partial sums: the
// sums over spins of the reverse pass, the same bits for every thread count,
// lane width and chunking of the spins.
//
// The rule: every nonzero finite x is truncated toward zero to a multiple of
// 2^(A - 96), where A is the largest of the values' anchors (the anchor of x
// is the multiple of 32 at or above e, for 2^(e-1) <= |x| < 2^e); the
// truncated values are added exactly, in integers, and the exact sum is
// rounded once to the nearest double (ties to even, beyond the largest
// double to an infinity). The largest value therefore keeps at least 64 bits
// below its leading bit. Zeros add nothing, and a sum of no nonzero value is
// +0. A NaN, or infinities of both signs, make the sum NaN; otherwise an
// infinity makes it that infinity.
//
// The integer parts are three signed 32-bit digits held in 64-bit words, so
// fewer than 2^31 values may go into one sum. Raising the anchor drops whole
// digits, which is truncation again, so the state after any sequence of adds
// and merges is the same function of the values added. Digits are never
// carried into each other (a carry would survive a later drop that the
// values' own digits do not), so a merge that would take a digit past
// kWindowDigitBound is refused instead: at most 2^30 values of any size, or
// 2^62 units of the lowest digit, fit under it.

namespace sarvik {

struct WindowSum {
    // digits[j] holds the sum of digit j (bits [32j, 32j + 32) of each
    // value's truncated magnitude, with its sign) in units of 2^(anchor - 96).
    std::int64_t digits[3] = {0, 0, 0};
    std::int32_t anchor = INT32_MIN;  // INT32_MIN: nothing nonzero added yet
    std::uint32_t flags = 0;          // NaN, +Inf and -Inf seen
};

constexpr std::int64_t kWindowDigitBound = std::int64_t{1} << 62;

void windowSumAdd(WindowSum& sum, double x);
// Adds everything `other` holds to `sum` and returns true, or returns false
// and leaves `sum` as it was when a digit of the merged sum would leave
// [-kWindowDigitBound, kWindowDigitBound] (never for the sums of fewer than
// 2^30 values each, such as a reverse pass's of fewer than 2^31 spins).
bool windowSumMerge(WindowSum& sum, const WindowSum& other);
// The rounded value of the sum.
double windowSumValue(const WindowSum& sum);

// The state as four 64-bit words (three digits, then the anchor and the
// flags), for handing a sum unrounded to another process, and back; false
// for words no sum can have (a sum is refused rather than misread), digits
// beyond kWindowDigitBound included.
void windowSumToWords(const WindowSum& sum, std::int64_t words[4]);
bool windowSumFromWords(const std::int64_t words[4], WindowSum& sum);

// Values that belong to consecutive items (spins) are first added in groups
// of eight: items [8g, 8g + 8) in the fixed tree ((v0+v1)+(v2+v3)) +
// ((v4+v5)+(v6+v7)), a missing item counting as +0, and each group's double
// goes into the sum. A split of the items into parts that each start at a
// multiple of eight gives the same sum as the whole.
constexpr int kSumGroup = 8;
double groupOfEight(const double* values, int count);
// Adds items [0, count) of values[i * stride] in groups of eight.
void windowSumAddGroups(WindowSum& sum, const double* values, std::int64_t count, std::ptrdiff_t stride = 1);

}  // namespace sarvik

#endif
