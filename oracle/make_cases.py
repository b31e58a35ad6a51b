#!/usr/bin/env python3
"""Writes the table of integrator cases with their expected results.

Each case holds the call's inputs as the MATLAB function receives them (N, the
two waveforms, Tp, OFFSET, T1, T2, MO), the derived step and rates, and the
final vector computed by the reference model. Doubles are written as the 16
hex digits of their IEEE-754 bit pattern so nothing is lost in text.

Format, one record per case:
    case NAME N
    param Tp OFFSET T1 T2 dt r1 r2
    initial x y z
    expected x y z
    bx b0 b1 ...
    by b0 b1 ...

Usage: make_cases.py OUTPUT_FILE
"""
import math
import random
import struct
import sys

from bloch_rkf4 import ieee_div, integrate

INF = float("inf")
NAN = float("nan")
TINY = 5e-324  # smallest subnormal


def hexbits(v):
    return struct.pack(">d", v).hex()


def log_uniform(rng, lo, hi):
    return math.exp(rng.uniform(math.log(lo), math.log(hi)))


def make_case(name, n, tp, w, t1, t2, initial, bx, by):
    dt = ieee_div(tp, float(n))
    r1 = ieee_div(1.0, t1)
    r2 = ieee_div(1.0, t2)
    expected = integrate(n, dt, bx, by, w, r1, r2, initial)
    return (name, n, (tp, w, t1, t2, dt, r1, r2), tuple(initial), expected, bx, by)


def named_cases():
    c = []
    # One step of a pure x field from equilibrium, and the quarter-turn pulses.
    c.append(make_case("x_field_one_step", 1, 0.1, 0.0, INF, INF, (0.0, 0.0, 1.0), [10.0], [0.0]))
    n = 400
    b = (math.pi / 2) / 1e-3
    c.append(make_case("x_quarter_turn", n, 1e-3, 0.0, INF, INF, (0.0, 0.0, 1.0), [b] * n, [0.0] * n))
    c.append(make_case("y_quarter_turn", n, 1e-3, 0.0, INF, INF, (0.0, 0.0, 1.0), [0.0] * n, [b] * n))
    c.append(make_case("offset_quarter_turn", n, 1e-3, b, INF, INF, (1.0, 0.0, 0.0), [0.0] * n, [0.0] * n))
    # No samples: the step Tp/0 is infinite and never used.
    c.append(make_case("zero_samples", 0, 2e-3, 100.0, 1.0, 0.1, (0.3, -0.4, 0.5), [], []))
    # Relaxation only, with and without a field.
    c.append(make_case("relaxation_only", 300, 3.0, 0.0, 1.0, 0.1, (1.0, 0.0, -1.0), [0.0] * 300, [0.0] * 300))
    c.append(make_case("inversion_with_relaxation", 500, 5e-3, 12.5, 0.8, 0.05, (0.0, 0.0, 1.0),
                       [math.pi / 5e-3] * 500, [0.0] * 500))
    # Zero times: infinite rates turn the result non-finite.
    c.append(make_case("t1_zero", 3, 1e-3, 0.0, 0.0, 1.0, (0.0, 0.0, 1.0), [1.0] * 3, [0.0] * 3))
    c.append(make_case("t2_zero", 3, 1e-3, 0.0, 1.0, 0.0, (1.0, 0.0, 0.0), [1.0] * 3, [0.0] * 3))
    c.append(make_case("t2_negative_zero", 2, 1e-3, 0.0, 1.0, -0.0, (1.0, 0.0, 0.0), [1.0] * 2, [0.0] * 2))
    # Negative times are used as given (growth instead of decay).
    c.append(make_case("negative_times", 50, 1e-2, 3.0, -0.5, -0.2, (0.5, 0.5, 0.5), [20.0] * 50, [-7.0] * 50))
    # Non-finite samples.
    c.append(make_case("nan_sample", 4, 1e-3, 0.0, 1.0, 0.1, (0.0, 0.0, 1.0), [1.0, NAN, 1.0, 1.0], [0.0] * 4))
    c.append(make_case("inf_sample", 4, 1e-3, 0.0, 1.0, 0.1, (0.0, 0.0, 1.0), [1.0, 1.0, 0.0, 0.0], [0.0, INF, 0.0, 0.0]))
    c.append(make_case("inf_offset", 2, 1e-3, -INF, INF, INF, (0.0, 0.0, 1.0), [1.0, 1.0], [0.0, 0.0]))
    # Subnormal and huge magnitudes.
    c.append(make_case("subnormal_everything", 20, TINY * 20, TINY, INF, INF, (TINY, -TINY, TINY),
                       [TINY * k for k in range(20)], [-TINY * k for k in range(20)]))
    c.append(make_case("subnormal_state_unit_field", 20, 1e-2, 3.0, 1e300, INF, (1e-310, 2e-310, -3e-310),
                       [1.0] * 20, [-1.0] * 20))
    c.append(make_case("huge_state", 10, 1e-3, 1e3, 2.0, 0.5, (1e300, -1e300, 1e300), [1e2] * 10, [1e2] * 10))
    c.append(make_case("overflowing_field", 5, 1e-2, 0.0, INF, INF, (0.0, 0.0, 1.0), [1e306] * 5, [1e306] * 5))
    c.append(make_case("huge_rates", 3, 1e-3, 0.0, 1e-300, 1e-300, (0.5, 0.5, 0.5), [0.0] * 3, [0.0] * 3))
    c.append(make_case("off_sphere_zero_vector", 100, 1e-3, 50.0, 1.5, 0.3, (0.0, 0.0, 0.0),
                       [300.0] * 100, [-200.0] * 100))
    return c


def random_waveform(rng, n, amp):
    shape = rng.choice(["noise", "sinc", "constant", "chirp"])
    if shape == "noise":
        return [rng.uniform(-amp, amp) for _ in range(n)]
    if shape == "constant":
        return [amp] * n
    if shape == "chirp":
        return [amp * math.cos(0.5 * k * k / max(n, 1)) for k in range(n)]
    out = []
    for k in range(n):
        t = 8.0 * (k + 0.5) / n - 4.0
        out.append(amp if t == 0.0 else amp * math.sin(math.pi * t) / (math.pi * t))
    return out


def random_time(rng, dt):
    kind = rng.random()
    if kind < 0.2:
        return INF
    if kind < 0.23:
        return 1e-300  # a rate of 1e300: overflows within the first step
    if kind < 0.33:
        return dt * log_uniform(rng, 0.4, 4.0)  # fast relaxation, near the stability edge
    return log_uniform(rng, 1e-4, 1e4)


def random_cases(rng, count):
    cases = []
    for i in range(count):
        n = int(log_uniform(rng, 1, 3000))
        dt = log_uniform(rng, 1e-7, 1e-2)
        tp = dt * n
        # Most cases keep the rotation per step (amp * dt) within the scheme's
        # stability range; the rest may grow until they overflow.
        top = 1e5 if rng.random() < 0.15 else min(1e5, 2.0 / dt)
        amp = log_uniform(rng, 1e-3, top) * rng.choice([1.0, -1.0])
        bx = random_waveform(rng, n, amp)
        by = random_waveform(rng, n, rng.uniform(-1.0, 1.0) * amp) if rng.random() < 0.7 else [0.0] * n
        w = rng.choice([0.0, rng.uniform(-1e4, 1e4), log_uniform(rng, 1e-3, min(1e5, 2.0 / dt))])
        radius = rng.uniform(0.0, 2.0)
        initial = tuple(radius * rng.gauss(0.0, 1.0) for _ in range(3))
        cases.append(make_case("random_%03d" % i, n, tp, w, random_time(rng, dt), random_time(rng, dt),
                               initial, bx, by))
    return cases


def write(cases, path):
    with open(path, "w") as out:
        out.write("# generated by make_cases.py; doubles as IEEE-754 bit patterns in hex\n")
        for name, n, params, initial, expected, bx, by in cases:
            out.write("case %s %d\n" % (name, n))
            out.write("param %s\n" % " ".join(hexbits(v) for v in params))
            out.write("initial %s\n" % " ".join(hexbits(v) for v in initial))
            out.write("expected %s\n" % " ".join(hexbits(v) for v in expected))
            out.write("bx %s\n" % " ".join(hexbits(v) for v in bx))
            out.write("by %s\n" % " ".join(hexbits(v) for v in by))


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_cases.py OUTPUT_FILE")
    rng = random.Random(20261213)
    write(named_cases() + random_cases(rng, 160), sys.argv[1])


if __name__ == "__main__":
    main()
