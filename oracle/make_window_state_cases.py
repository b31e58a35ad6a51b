#!/usr/bin/env python3
"""Writes the table of order-independent sums' states and their rounded
values: three signed digits, an anchor and flags (sarvik/window_sum.h), and
the double the state stands for, from exact rational arithmetic.

A state's value is (D0 + D1 2^32 + D2 2^64) 2^(ANCHOR - 96), rounded once
to the nearest double (ties to even, beyond the largest double to an
infinity; a negative value that rounds to zero gives -0); no nonzero digit,
or no anchor, gives +0. FLAGS: 1 a NaN was added, 2 +Inf, 4 -Inf; a NaN, or
both infinities, give NaN; else an infinity gives that infinity. Python's
int / int division is correctly rounded (ties to even, subnormals
included), and raises OverflowError where the rounded value would be
infinite: that is the reference, independent of how the C++ finds it.

The states probe what a rounding by words can get wrong: the digits'
carries and signs (digits of any sign up to the 64-bit ends, summing to
the same total in different ways), every anchor, leading bits in each
word, ties and near ties at every place of the kept bits, subnormal
results and the rounding into and out of them, totals that round to zero,
overflow on a tie and just below it, carries into the next binade, and
many random states.

Format: one line per state, '#' lines are comments:
    state NAME D0 D1 D2 ANCHOR FLAGS VALUE
digits, anchor and flags in decimal (ANCHOR -2147483648: nothing added),
VALUE as the 16 hex digits of its IEEE-754 bit pattern.

Usage: make_window_state_cases.py OUTPUT_FILE
"""
import random
import sys
from fractions import Fraction

from make_cases import hexbits

NO_ANCHOR = -(2 ** 31)
LOWEST_ANCHOR = -1056
HIGHEST_ANCHOR = 1024
INT64_MIN = -(2 ** 63)
INT64_MAX = 2 ** 63 - 1
NAN_FLAG, PLUS_INF, MINUS_INF = 1, 2, 4


def value(d0, d1, d2, anchor, flags):
    """The double the state stands for."""
    if flags & NAN_FLAG or (flags & PLUS_INF and flags & MINUS_INF):
        return float("nan")
    if flags & PLUS_INF:
        return float("inf")
    if flags & MINUS_INF:
        return float("-inf")
    if anchor == NO_ANCHOR:
        return 0.0
    total = d0 + d1 * 2 ** 32 + d2 * 2 ** 64
    if total == 0:
        return 0.0
    exact = total * Fraction(2) ** (anchor - 96)
    try:
        rounded = float(exact)
    except OverflowError:
        return float("inf") if total > 0 else float("-inf")
    return -0.0 if rounded == 0.0 and total < 0 else rounded


def digits_of(total, rng=None):
    """Digits d0 + d1 2^32 + d2 2^64 = total, each a 64-bit integer: the
    plain split, or (with rng) moved between digits by random multiples,
    with borrows and signs a deposit or merge could leave."""
    d0 = total % 2 ** 32
    rest = (total - d0) // 2 ** 32
    d1 = rest % 2 ** 32
    d2 = (rest - d1) // 2 ** 32
    if rng is not None:
        t = rng.randint(-(2 ** 29), 2 ** 29)
        u = rng.randint(-(2 ** 29), 2 ** 29)
        borrow = rng.randint(0, 1)
        moved = (d0 + t * 2 ** 32 - borrow * 2 ** 32, d1 - t + u * 2 ** 32 + borrow, d2 - u)
        if all(INT64_MIN <= d <= INT64_MAX for d in moved):
            d0, d1, d2 = moved
    assert d0 + d1 * 2 ** 32 + d2 * 2 ** 64 == total
    assert all(INT64_MIN <= d <= INT64_MAX for d in (d0, d1, d2)), total
    return d0, d1, d2


def base_of(anchor):
    return anchor - 96


def total_for(mantissa, exponent, anchor):
    """The integer total whose value is mantissa 2^exponent in the window of
    `anchor` (exact: the exponent must lie at or above the window's base)."""
    shift = exponent - base_of(anchor)
    assert shift >= 0
    return mantissa << shift


def named_states(rng):
    s = []

    def add(name, total, anchor, flags=0, spread=False):
        d0, d1, d2 = digits_of(total, rng if spread else None)
        s.append((name, d0, d1, d2, anchor, flags))

    # Flags decide whatever the digits hold.
    s.append(("empty", 0, 0, 0, NO_ANCHOR, 0))
    s.append(("nan_flag", 5, -7, 9, 0, NAN_FLAG))
    s.append(("nan_and_infinity", 5, -7, 9, 0, NAN_FLAG | PLUS_INF))
    s.append(("plus_infinity", -5, 7, -9, 64, PLUS_INF))
    s.append(("minus_infinity", 5, 7, 9, 64, MINUS_INF))
    s.append(("both_infinities", 0, 0, 0, 0, PLUS_INF | MINUS_INF))
    s.append(("infinity_without_digits", 0, 0, 0, NO_ANCHOR, MINUS_INF))
    # Zero totals: +0, from any split.
    s.append(("zero_digits", 0, 0, 0, 32, 0))
    s.append(("cancelling_digits", 2 ** 32, -1, 0, 32, 0))
    s.append(("cancelling_digits_negative", -(2 ** 32), 1, 0, 32, 0))
    s.append(("cancelling_across_two", 2 ** 62, -(2 ** 30), 0, 1024, 0))
    s.append(("cancelling_across_three", -(2 ** 32), 1 - 2 ** 32, 1, -1056, 0))
    for anchor in (LOWEST_ANCHOR, -1024, 0, 32, HIGHEST_ANCHOR):
        for sign in (1, -1):
            tag = "%s_anchor_%d" % ("plus" if sign > 0 else "minus", anchor)
            # A leading bit in each word, and at the ends of the words.
            for bit in (0, 1, 31, 32, 52, 53, 63, 64, 95, 96, 117, 126):
                add("%s_bit_%d" % (tag, bit), sign * 2 ** bit, anchor)
                add("%s_bit_%d_and_below" % (tag, bit), sign * (2 ** (bit + 1) - 1), anchor)
            # Ties and near ties where the leading bit sits at 2^b: the half
            # bit 53 places below it.
            for b in (53, 54, 63, 64, 65, 95, 96, 100, 126):
                for odd in (0, 1):
                    kept = (1 << 52) | rng.getrandbits(51) << 1 | odd
                    shift = b - 52
                    tie = (kept << shift) + (1 << (shift - 1))
                    add("%s_tie_%d_%s" % (tag, b, "odd" if odd else "even"), sign * tie, anchor)
                    add("%s_tie_%d_%s_above" % (tag, b, "odd" if odd else "even"), sign * (tie + 1), anchor)
                    add("%s_tie_%d_%s_below" % (tag, b, "odd" if odd else "even"), sign * (tie - 1), anchor)
            # All ones rounds into the next binade.
            add(tag + "_carry_into_next_binade", sign * (2 ** 80 - 1), anchor)
            add(tag + "_near_largest_total", sign * (2 ** 127 - 2 ** 70 - 3), anchor, spread=True)
    # Digits at the ends of the 64-bit range, as sums of 2^31 deposits can
    # hold them (beyond what a merge keeps).
    for d in ((INT64_MIN, INT64_MIN, INT64_MIN), (INT64_MAX, INT64_MAX, INT64_MAX), (INT64_MIN, INT64_MAX, INT64_MIN),
              (INT64_MAX, INT64_MIN, INT64_MAX), (INT64_MIN, 0, 0), (0, INT64_MIN, 0), (0, 0, INT64_MIN),
              (INT64_MAX, -1, 0), (-1, -1, -1), (1, -1, 1), (INT64_MIN, INT64_MAX, 0)):
        for anchor in (-1024, 0, HIGHEST_ANCHOR):
            s.append(("extreme_digits_%d_%d_%d_anchor_%d" % (d + (anchor,)),) + d + (anchor, 0))
    # Subnormal results: the smallest anchors put 2^-1074 at bit 78 (-1056)
    # or bit 46 (-1024) of the window.
    for anchor in (LOWEST_ANCHOR, -1024, -992):
        one = 2 ** (-1074 - base_of(anchor))  # the smallest subnormal as a total
        for sign in (1, -1):
            tag = "%s_subnormal_anchor_%d" % ("plus" if sign > 0 else "minus", anchor)
            for k in (1, 2, 3, 2 ** 40 + 7, 2 ** 51 + 5, 2 ** 52 - 1, 2 ** 52, 2 ** 52 + 1):
                if k * one < 2 ** 126:  # within the window
                    add("%s_%d_units" % (tag, k), sign * k * one, anchor)
            if 2 ** 52 * one < 2 ** 126:
                # The largest subnormal and half a unit: a tie to the smallest normal.
                add(tag + "_largest_subnormal_ties_up_to_normal", sign * (2 ** 52 * one - one // 2), anchor)
                add(tag + "_largest_subnormal_below_half", sign * (2 ** 52 * one - one // 2 - 1), anchor)
            if one > 2 ** 32:
                add(tag + "_half_unit_ties_to_zero", sign * (one // 2), anchor)
                add(tag + "_above_half_unit", sign * (one // 2 + 1), anchor)
                add(tag + "_below_half_unit", sign * (one // 2 - 1), anchor)
                add(tag + "_one_and_a_half_units_tie_up", sign * (3 * one // 2), anchor)
                add(tag + "_two_and_a_half_units_tie_down", sign * (5 * one // 2), anchor)
                add(tag + "_lowest_bit", sign, anchor)
                add(tag + "_lowest_bit_spread", sign * 3, anchor, spread=True)
    # Overflow: the largest double in the top window, and on either side of
    # the tie that rounds it to an infinity.
    largest = total_for(2 ** 53 - 1, 971, HIGHEST_ANCHOR)
    half_ulp = total_for(1, 970, HIGHEST_ANCHOR)
    for sign in (1, -1):
        tag = "plus" if sign > 0 else "minus"
        add(tag + "_largest", sign * largest, HIGHEST_ANCHOR)
        add(tag + "_largest_below_tie", sign * (largest + half_ulp - 1), HIGHEST_ANCHOR)
        add(tag + "_largest_tie_overflows", sign * (largest + half_ulp), HIGHEST_ANCHOR)
        add(tag + "_two_to_1024", sign * total_for(1, 1024, HIGHEST_ANCHOR), HIGHEST_ANCHOR)
        add(tag + "_far_beyond_largest", sign * (2 ** 127 - 12345), HIGHEST_ANCHOR, spread=True)
        add(tag + "_largest_of_the_next_window_down", sign * (2 ** 127 - 1), 992)
    return s


def random_states(rng):
    s = []
    anchors = list(range(LOWEST_ANCHOR, HIGHEST_ANCHOR + 1, 32))
    for j in range(3000):
        anchor = rng.choice(anchors)
        kind = j % 4
        if kind == 0:  # digits within the merge bound, any sizes
            d = [rng.randint(-(2 ** 62), 2 ** 62) >> rng.randint(0, 62) for _ in range(3)]
        elif kind == 1:  # as deposits leave them: mostly positive, 32 bits each, or mostly negative
            sign = rng.choice((1, -1))
            d = [sign * rng.randint(-(2 ** 20), rng.getrandbits(rng.randint(1, 40))) for _ in range(3)]
        elif kind == 2:  # near cancellation between the digits
            total = rng.choice((1, -1)) * rng.getrandbits(rng.randint(1, 70))
            d = list(digits_of(total, rng))
        else:  # a random total spread over the digits
            total = rng.choice((1, -1)) * rng.getrandbits(rng.randint(1, 127))
            d = list(digits_of(total, rng))
        s.append(("random_%d" % j, d[0], d[1], d[2], anchor, 0))
    return s


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_window_state_cases.py OUTPUT_FILE")
    rng = random.Random(20270104)
    states = named_states(rng) + random_states(rng)
    with open(sys.argv[1], "w") as out:
        out.write("# generated by make_window_state_cases.py; NAME D0 D1 D2 ANCHOR FLAGS VALUE (IEEE-754 bits)\n")
        for name, d0, d1, d2, anchor, flags in states:
            for d in (d0, d1, d2):
                assert INT64_MIN <= d <= INT64_MAX, (name, d)
            out.write("state %s %d %d %d %d %d %s\n" % (name, d0, d1, d2, anchor, flags,
                                                        hexbits(value(d0, d1, d2, anchor, flags))))


if __name__ == "__main__":
    main()
