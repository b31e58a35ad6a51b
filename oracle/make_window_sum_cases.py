#!/usr/bin/env python3
"""Writes the table of order-independent sums: lists of doubles with the
reference model's window_sum and reproducible_sum of each
(bloch_spins_vjp.py).

The lists probe what the integer window can get wrong: signed zeros, single
values at the ends of the range, exact cancellation, values across many
anchors (the anchor rising after smaller values went in, values falling
below the window), results that round (ties built on purpose, just above and
below half), subnormal results, overflow to an infinity from finite values,
NaN and infinities, and long random lists.

Format: one line per list, '#' lines are comments:
    sum NAME WINDOW REPRODUCIBLE COUNT V1 ... VCOUNT
every double as the 16 hex digits of its IEEE-754 bit pattern; WINDOW is
window_sum of the values, REPRODUCIBLE their reproducible_sum (groups of
eight in list order).

Usage: make_window_sum_cases.py OUTPUT_FILE
"""
import math
import random
import struct
import sys

from bloch_spins_vjp import reproducible_sum, window_sum
from make_cases import INF, NAN, TINY, hexbits

MAX = sys.float_info.max
MIN_NORMAL = 2.0 ** -1022
LARGEST_SUBNORMAL = MIN_NORMAL - TINY


def p2(e):
    return 2.0 ** e


def from_bits(text):
    return struct.unpack(">d", bytes.fromhex(text))[0]


def same(a, b):
    return (a != a and b != b) or hexbits(a) == hexbits(b)


def named_cases():
    """(name, values, expected window_sum or None): where a case was built to
    give a particular result, the model must give it, or the case does not
    test what its name says."""
    c = []
    # Nothing nonzero: +0 whatever the zeros' signs.
    c.append(("empty", [], 0.0))
    c.append(("plus_zero", [0.0], 0.0))
    c.append(("minus_zero", [-0.0], 0.0))
    c.append(("signed_zeros", [-0.0, 0.0, -0.0, -0.0, 0.0, -0.0, -0.0, -0.0, -0.0], 0.0))
    # One value comes back unchanged, at every end of the range and on both
    # sides of an anchor step (2^31 has anchor 32, 2^32 anchor 64).
    for name, v in (("one", 1.0), ("minus_pi", -math.pi), ("smallest_subnormal", TINY),
                    ("minus_smallest_subnormal", -TINY), ("largest_subnormal", LARGEST_SUBNORMAL),
                    ("smallest_normal", MIN_NORMAL), ("largest", MAX), ("minus_largest", -MAX),
                    ("two_to_31", p2(31)), ("two_to_32", p2(32)), ("below_two_to_32", from_bits("41efffffffffffff")),
                    ("two_to_minus_32", p2(-32)), ("two_to_minus_33", -p2(-33)),
                    ("full_mantissa_small", from_bits("800fedcba9876543"))):
        c.append(("single_" + name, [v], v))
    # Exact cancellation: truncation toward zero keeps x and -x opposite.
    c.append(("cancel_one", [1.0, -1.0], 0.0))
    c.append(("cancel_largest", [MAX, -MAX], 0.0))
    c.append(("cancel_smallest", [TINY, -TINY], 0.0))
    spread = [1.2345e-200, -3.5e-20, 7.25, 1.0 / 3.0, -6.02e23, 9.9e300, -math.e * 1e-310]
    c.append(("cancel_spread", spread + [-v for v in reversed(spread)], 0.0))
    c.append(("cancel_to_small_remainder", [p2(40), -(p2(40) - p2(-10))], p2(-10)))
    # The exact sum of the doubles, not their rounded float sum.
    c.append(("exact_tenths", [0.1, 0.2, -0.3], None))
    # Anchors: 1.0 has anchor 32, so the window's lowest bit is 2^-64.
    c.append(("lowest_bit_of_window_kept", [1.0, p2(-64), -1.0], p2(-64)))
    c.append(("below_window_dropped", [1.0, p2(-65), -1.0], 0.0))
    c.append(("small_first_then_anchor_rises", [p2(-70), p2(-40), p2(-100), 1.0, -1.0], p2(-40)))
    c.append(("subnormal_below_window_of_one", [TINY, 1.0, -1.0], 0.0))
    c.append(("subnormal_inside_small_window", [p2(-1000), TINY, -p2(-1000)], TINY))
    # 2^40 has anchor 64 (window unit 2^-32): each magnitude is truncated
    # toward zero, the negative one too.
    c.append(("truncated_toward_zero_positive",
              [p2(40), p2(-30) + p2(-33) + p2(-35), -p2(40)], p2(-30)))
    c.append(("truncated_toward_zero_negative",
              [p2(40), -(p2(-30) + p2(-33) + p2(-35)), -p2(40)], -p2(-30)))
    # A ladder: each value raises the anchor by one digit; after the top
    # cancels, what survives is the part of the ladder inside its window.
    ladder = [1.5 * p2(e) for e in range(-100, 70, 32)]
    c.append(("anchor_ladder_up", ladder + [-ladder[-1]], None))
    c.append(("anchor_ladder_down", list(reversed(ladder)) + [-ladder[-1]], None))
    c.append(("every_anchor", [(1.0 + j / 64.0) * p2(e) * (-1.0 if j % 3 == 0 else 1.0)
                                for j, e in enumerate(range(-1074, 1024, 29))], None))
    # Rounding to nearest, ties to even.
    c.append(("tie_even_down", [1.0, p2(-53)], 1.0))
    c.append(("tie_even_up", [1.0 + p2(-52), p2(-53)], 1.0 + p2(-51)))
    c.append(("tie_even_up_negative", [-(1.0 + p2(-52)), -p2(-53)], -(1.0 + p2(-51))))
    c.append(("just_above_half", [1.0, p2(-53), p2(-60)], 1.0 + p2(-52)))
    c.append(("just_above_half_negative", [-1.0, -p2(-53), -p2(-60)], -(1.0 + p2(-52))))
    c.append(("just_below_half", [1.0, p2(-53), -p2(-60)], 1.0))
    c.append(("tie_from_many_small", [1.0] + [p2(-61)] * 256, 1.0))
    c.append(("above_tie_from_many_small", [p2(-61)] * 257 + [1.0], 1.0 + p2(-52)))
    # 2^62 has anchor 64: the half bit sits in the middle digit, the sticky
    # bit at the window's bottom (kept) or just below it (dropped: a tie).
    c.append(("sticky_bit_at_window_bottom", [p2(62), p2(9), p2(-32)], p2(62) + p2(10)))
    c.append(("sticky_bit_below_window", [p2(62), p2(9), p2(-33)], p2(62)))
    c.append(("rounding_carries_into_next_binade", [p2(53) - 1.0, 0.5], p2(53)))
    # 2^62 - 1.5 * 2^61 = 2^60, whose half ulp is 2^7: rounding after cancellation.
    c.append(("cancellation_then_tie", [p2(62), p2(7), -1.5 * p2(61)], p2(60)))
    c.append(("cancellation_then_above_half", [p2(62), p2(7), -1.5 * p2(61), p2(-32)], p2(60) + p2(8)))
    # Subnormal results are exact: every double is a multiple of 2^-1074.
    c.append(("largest_subnormal_result", [MIN_NORMAL, -TINY], LARGEST_SUBNORMAL))
    c.append(("subnormals_reach_normal", [LARGEST_SUBNORMAL, TINY], MIN_NORMAL))
    c.append(("three_smallest", [TINY, TINY, TINY], 3 * TINY))
    c.append(("subnormal_after_cancellation", [p2(-1000), 3 * TINY, -p2(-1000), -TINY], 2 * TINY))
    # Overflow of an exact sum of finite values.
    c.append(("overflow_positive", [MAX, MAX], INF))
    c.append(("overflow_negative", [-MAX, -MAX], -INF))
    c.append(("overflow_on_a_tie", [MAX, p2(970)], INF))
    c.append(("below_overflow_tie", [MAX, p2(969)], MAX))
    c.append(("overflow_tie_despite_negative_below_window", [MAX, p2(970), -TINY], INF))
    c.append(("large_intermediate_no_overflow", [MAX, MAX, -MAX], MAX))
    c.append(("large_values_cancel", [MAX, MAX, -MAX, -MAX], 0.0))
    # NaN and infinities.
    c.append(("nan", [NAN], NAN))
    c.append(("nan_among_values", [1.0, NAN, -1.0, 2.0], NAN))
    c.append(("negative_nan", [from_bits("fff8000000000000"), 3.0], NAN))
    c.append(("nan_with_payload", [from_bits("7ff0000000000001"), 3.0], NAN))
    c.append(("plus_infinity", [1.0, INF, -MAX], INF))
    c.append(("minus_infinity", [-INF, MAX, MAX], -INF))
    c.append(("infinities_of_one_sign", [INF, 5.0, INF], INF))
    c.append(("infinities_of_both_signs", [INF, 1.0, -INF], NAN))
    c.append(("nan_and_infinity", [INF, NAN], NAN))
    c.append(("infinities_in_different_groups", [INF] + [1.0] * 7 + [-INF], NAN))
    # Groups of eight round on their own: these differ from the window sum.
    c.append(("group_rounds_first", [1.0, p2(-53), p2(-53)], 1.0 + p2(-52)))
    c.append(("group_overflows", [MAX, MAX, -MAX], MAX))
    c.append(("lengths_across_groups_9", [1.0 + k * p2(-52) for k in range(9)], None))
    c.append(("lengths_across_groups_17", [p2(-53) * (-1) ** k + (k % 3) for k in range(17)], None))
    # Many values whose digits are all large: the digit words carry far.
    c.append(("full_mantissa_copies", [from_bits("41efffffffffffff")] * 1000 + [-p2(-20)] * 999, None))
    return c


def random_mantissa_value(rng, e_lo, e_hi):
    """A random sign and 53-bit mantissa times 2^e, e uniform in [e_lo, e_hi]
    (log-uniform magnitude); below the normal range it rounds to a subnormal."""
    v = math.ldexp(1.0 + rng.getrandbits(52) / 2.0 ** 52, rng.randint(e_lo, e_hi))
    return -v if rng.random() < 0.5 else v


def random_cases(rng):
    c = []
    c.append(("random_whole_range_2000", [random_mantissa_value(rng, -1074, 1023) for _ in range(2000)]))
    c.append(("random_wide_range_3001", [random_mantissa_value(rng, -120, 60) for _ in range(3001)]))
    c.append(("random_narrow_range_1500", [random_mantissa_value(rng, -40, 40) for _ in range(1500)]))
    c.append(("random_subnormal_range_777", [random_mantissa_value(rng, -1100, -1000) for _ in range(777)]))
    c.append(("random_near_overflow_500", [random_mantissa_value(rng, 1000, 1023) for _ in range(500)]))
    positive = [abs(random_mantissa_value(rng, -60, 10)) for _ in range(700)]
    c.append(("random_one_sign_700", positive))
    # Pairs that nearly cancel: the result is far below the largest value.
    pairs = []
    for _ in range(400):
        v = random_mantissa_value(rng, -30, 30)
        pairs += [v, -v * (1.0 - rng.randint(1, 1 << 20) * p2(-52))]
    rng.shuffle(pairs)
    c.append(("random_near_cancelling_800", pairs))
    return c


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_window_sum_cases.py OUTPUT_FILE")
    rng = random.Random(20261215)
    cases = []
    for name, values, built_for in named_cases():
        w = window_sum(values)
        if built_for is not None and not same(w, built_for):
            sys.exit("case %s gives %r, not the %r it was built for" % (name, w, built_for))
        cases.append((name, values, w))
    cases += [(name, values, window_sum(values)) for name, values in random_cases(rng)]
    with open(sys.argv[1], "w") as out:
        out.write("# generated by make_window_sum_cases.py; doubles as IEEE-754 bit patterns in hex\n")
        for name, values, w in cases:
            out.write("sum %s %s %s %d %s\n" % (name, hexbits(w), hexbits(reproducible_sum(values)), len(values),
                                                " ".join(hexbits(v) for v in values)))


if __name__ == "__main__":
    main()
