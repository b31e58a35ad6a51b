#!/usr/bin/env python3
"""Writes the table of batch cases (many spins through one pulse) with the
results of the reference model's integrate_spin.

Each case is one call M = sarvik_spins(B1X, B1Y, Tp, OFFSET, T1, T2, MO,
NAME, VALUE, ..., 'TimeResolved', TR), its options (the lines b1scale to
position below that are not none) given by name, with every array in the
shape the call passes it (rows and columns matter: a per-spin input may be
a row or a column, a broadcast input has one row), and the expected output
in the shape the call returns it.

Format: one record per case, lines in this order, '#' lines are comments.
    case NAME
    tp HEX
    timeresolved 0|1
    bx       D1 D2 D3 HEX...   N x 1
    by       D1 D2 D3 HEX...   N x 1
    offset   D1 D2 D3 HEX...   1 x 1, K x 1 or 1 x K
    t1       D1 D2 D3 HEX...   likewise
    t2       D1 D2 D3 HEX...   likewise
    mo       D1 D2 D3 HEX...   1 x 3 or K x 3
    b1scale  none | D1 D2 D3 HEX...   1 x 1, K x 1 or 1 x K
    gradient none | D1 D2 D3 HEX...   N x D, D = 1, 2 or 3
    position none | D1 D2 D3 HEX...   1 x D or K x D
    expected D1 D2 D3 HEX...   K x 3; time-resolved N x 3 x K (N x 3 x 1 for K = 1)
D1 D2 D3 are the array's dimensions in decimal (D3 = 1 for a matrix), the
values follow in column-major order (MATLAB's), each double as the 16 hex
digits of its IEEE-754 bit pattern. Element (i, c, k) of the expected
time-resolved output is component c of spin k after sample i.

Usage: make_spin_cases.py OUTPUT_FILE
"""
import math
import random
import sys

from bloch_rkf4 import integrate_spin
from make_cases import INF, NAN, TINY, hexbits


class Array:
    """A MATLAB array: dims and column-major values."""

    def __init__(self, dims, values):
        assert len(dims) == 3 and dims[0] * dims[1] * dims[2] == len(values)
        self.dims = dims
        self.values = [float(v) for v in values]

    def line(self, keyword):
        return "%s %d %d %d %s" % (keyword, self.dims[0], self.dims[1], self.dims[2],
                                   " ".join(hexbits(v) for v in self.values))


def column(values):
    return Array((len(values), 1, 1), values)


def row(values):
    return Array((1, len(values), 1), values)


def matrix(rows):
    """Rows given as lists; stored column-major."""
    r, c = len(rows), len(rows[0])
    return Array((r, c, 1), [rows[i][j] for j in range(c) for i in range(r)])


def rows_of(a):
    """The rows of a matrix Array as lists."""
    r, c = a.dims[0], a.dims[1]
    return [[a.values[j * r + i] for j in range(c)] for i in range(r)]


def per_spin(a, k):
    """Value of spin k from a scalar or vector (one value broadcasts)."""
    return a.values[0] if len(a.values) == 1 else a.values[k]


def row_of(a, k):
    rows = rows_of(a)
    return rows[0] if len(rows) == 1 else rows[k]


def spin_count(offset, t1, t2, mo, scale, position):
    counts = [len(offset.values), len(t1.values), len(t2.values), mo.dims[0]]
    if scale is not None:
        counts.append(len(scale.values))
    if position is not None:
        counts.append(position.dims[0])
    k = max(counts)
    assert all(c in (1, k) for c in counts)
    return k


def make_case(name, tp, bx, by, offset, t1, t2, mo, scale=None, gradient=None, position=None,
              time_resolved=False):
    n = len(bx)
    k_count = spin_count(offset, t1, t2, mo, scale, position)
    g_rows = rows_of(gradient) if gradient is not None else None
    results = []
    for k in range(k_count):
        results.append(integrate_spin(
            tp, bx, by, per_spin(offset, k), per_spin(t1, k), per_spin(t2, k), row_of(mo, k),
            scale=None if scale is None else per_spin(scale, k),
            gradient=g_rows, position=None if position is None else row_of(position, k),
            time_resolved=time_resolved))
    if time_resolved:
        values = [results[k][i][c] for k in range(k_count) for c in range(3) for i in range(n)]
        expected = Array((n, 3, k_count), values)
    else:
        expected = Array((k_count, 3, 1), [results[k][c] for c in range(3) for k in range(k_count)])
    return dict(name=name, tp=tp, time_resolved=time_resolved, bx=column(bx), by=column(by),
                offset=offset, t1=t1, t2=t2, mo=mo, b1scale=scale, gradient=gradient,
                position=position, expected=expected)


def sinc_pulse(n, amp):
    out = []
    for i in range(n):
        t = 6.0 * (i + 0.5) / n - 3.0
        out.append(amp * math.sin(math.pi * t) / (math.pi * t))
    return out


def named_cases():
    c = []
    n = 60
    tp = 2e-3
    bx = sinc_pulse(n, (math.pi / 2) / tp * 2.0)
    by = [0.0] * n
    eq = row([0.0, 0.0, 1.0])
    one = row([1.0])
    c.append(make_case("one_spin_all_scalars", tp, bx, by, row([300.0]), row([1.0]), row([0.1]), eq))
    c.append(make_case("one_sample", 1e-4, [1000.0], [-500.0], row([20.0]), row([0.5]), row([0.05]),
                       row([0.1, 0.2, 0.9])))
    # Offsets only, as a column and as a row, K not a multiple of any lane width.
    c.append(make_case("offsets_k7_column", tp, bx, by, column([-3e3 + 1e3 * k for k in range(7)]),
                       one, row([0.1]), eq))
    c.append(make_case("offsets_k37_row_per_spin_t1_t2_mo", tp, bx, by,
                       row([-4e3 + 2e3 * k / 9 for k in range(37)]),
                       row([0.2 + 0.05 * k for k in range(37)]), column([0.01 + 0.003 * k for k in range(37)]),
                       matrix([[0.01 * k, -0.02 * k, 1.0 - 0.01 * k] for k in range(37)])))
    rng = random.Random(9)
    k = 129
    c.append(make_case("k129_everything_per_spin", 1e-3, sinc_pulse(24, 3000.0), [200.0] * 24,
                       column([rng.uniform(-5e3, 5e3) for _ in range(k)]),
                       column([rng.choice([INF, rng.uniform(0.1, 2.0)]) for _ in range(k)]),
                       row([rng.choice([INF, rng.uniform(0.01, 0.2)]) for _ in range(k)]),
                       matrix([[rng.gauss(0, 0.5), rng.gauss(0, 0.5), rng.gauss(0, 0.5)] for _ in range(k)]),
                       scale=column([rng.uniform(0.5, 1.5) for _ in range(k)])))
    # B1 scale: per spin, broadcast, zero, negative.
    c.append(make_case("b1scale_k16_with_offsets", tp, bx, by, column([100.0 * k for k in range(16)]),
                       one, row([0.1]), eq, scale=row([0.25 * k - 1.0 for k in range(16)])))
    c.append(make_case("b1scale_one_value_for_k3", tp, bx, by, column([-50.0, 0.0, 50.0]), one, one, eq,
                       scale=row([0.9])))
    c.append(make_case("b1scale_gives_k", tp, bx, by, row([0.0]), one, one, eq,
                       scale=column([0.0, -0.0, 0.5, 1.0, 2.0])))
    # Gradients in 1, 2 and 3 dimensions.
    n = 40
    tp = 4e-3
    bx = sinc_pulse(n, 1500.0)
    g1 = [[2e5] for _ in range(n // 2)] + [[-2e5] for _ in range(n - n // 2)]
    c.append(make_case("gradient_1d_k37", tp, bx, [0.0] * n, row([0.0]), one, row([0.08]), eq,
                       gradient=matrix(g1), position=column([-0.01 + 0.02 * k / 36 for k in range(37)])))
    g2 = [[1e5 * math.cos(0.3 * i), 1e5 * math.sin(0.3 * i)] for i in range(n)]
    c.append(make_case("gradient_2d_k9_with_offsets", tp, bx, [50.0] * n, column([10.0 * k for k in range(9)]),
                       one, one, eq, gradient=matrix(g2),
                       position=matrix([[0.001 * (k % 3), -0.002 * (k // 3)] for k in range(9)])))
    g3 = [[3e4 * (i % 5), -2e4, 1e4 * math.sin(i)] for i in range(n)]
    c.append(make_case("gradient_3d_k8_scale_per_spin_t", tp, bx, [0.0] * n,
                       row([5.0]), column([0.5 + 0.1 * k for k in range(8)]), row([0.05 + 0.01 * k for k in range(8)]),
                       matrix([[0.0, 0.0, 1.0 - 0.1 * k] for k in range(8)]),
                       scale=column([1.0 - 0.05 * k for k in range(8)]), gradient=matrix(g3),
                       position=matrix([[0.001 * k, 0.002 * k, -0.001 * k] for k in range(8)])))
    c.append(make_case("gradient_position_broadcast_k4", tp, bx, [0.0] * n, column([0.0, 100.0, 200.0, 300.0]),
                       one, one, eq, gradient=matrix(g2), position=row([0.003, -0.001])))
    c.append(make_case("gradient_one_spin", tp, bx, [0.0] * n, row([0.0]), one, one, eq,
                       gradient=matrix(g3), position=row([0.002, 0.001, -0.003])))
    # Time-resolved output: one spin (N x 3) and several (N x 3 x K).
    c.append(make_case("time_resolved_one_spin", 1e-3, sinc_pulse(30, 2500.0), [0.0] * 30, row([100.0]),
                       row([0.8]), row([0.06]), eq, time_resolved=True))
    c.append(make_case("time_resolved_k5_gradient_2d", tp, bx, [20.0] * n, row([0.0]), one, one,
                       matrix([[0.0, 0.0, 1.0]] * 5), gradient=matrix(g2),
                       position=matrix([[0.001 * k, 0.0005 * k] for k in range(5)]), time_resolved=True))
    c.append(make_case("time_resolved_k17_scale", 1e-3, sinc_pulse(12, 4000.0), [0.0] * 12,
                       column([50.0 * k for k in range(17)]), one, one, eq,
                       scale=column([0.1 * k for k in range(17)]), time_resolved=True))
    # Special values: signed zeros, subnormals, NaN and infinities in fields,
    # times and start vectors; each spin on its own.
    c.append(make_case("signed_zeros", 1e-3, [0.0, -0.0, 0.0], [-0.0, 0.0, -0.0],
                       column([0.0, -0.0, 0.0, -0.0]), row([INF]), row([INF]),
                       matrix([[0.0, -0.0, 0.0], [-0.0, 0.0, -0.0], [0.0, 0.0, -0.0], [-0.0, -0.0, -0.0]]),
                       scale=column([-0.0, 0.0, -1.0, 1.0])))
    c.append(make_case("subnormals", TINY * 20, [TINY * i for i in range(6)], [-TINY] * 6,
                       column([TINY, -TINY, 1e-310, 0.0, 2.0]), row([INF]), column([INF, 1e300, INF, 1.0, INF]),
                       matrix([[TINY, -TINY, TINY], [1e-310, 2e-310, -3e-310], [0.0, 0.0, 1.0],
                               [TINY, 0.0, 1.0], [0.0, 1e-308, 0.0]]),
                       scale=column([TINY, 1.0, 1e-300, 1.0, 1e10])))
    c.append(make_case("non_finite_fields", 1e-3, [1.0, NAN, 1.0, INF, 1.0], [0.0, 0.0, -INF, 0.0, 0.0],
                       column([0.0, NAN, INF, -INF, 1.0, 2.0, 3.0]), row([1.0]), row([0.1]), eq))
    c.append(make_case("non_finite_start_vectors_and_times", 1e-3, [100.0] * 4, [0.0] * 4,
                       row([0.0]), column([INF, 0.0, -0.0, NAN, 1.0, INF, -1.0]),
                       column([INF, 1.0, 1.0, 1.0, 0.0, NAN, -INF]),
                       matrix([[NAN, 0.0, 1.0], [0.0, INF, 1.0], [0.0, 0.0, -INF], [1.0, 0.0, 0.0],
                               [0.0, 1.0, 0.0], [0.0, 0.0, 1.0], [1e300, -1e300, 1e300]])))
    c.append(make_case("non_finite_scale_gradient_position", 1e-3, [100.0] * 3, [0.0] * 3, row([0.0]), one, one, eq,
                       scale=column([NAN, INF, 1.0, 1.0, 1.0]),
                       gradient=matrix([[1e3, 0.0], [NAN, 1.0], [INF, 2.0]]),
                       position=matrix([[0.0, 0.0], [1.0, 0.0], [0.0, INF], [0.0, 0.0], [-0.0, NAN]])))
    c.append(make_case("zero_and_negative_duration", -1e-3, [100.0, 200.0], [5.0, 5.0], column([0.0, 10.0]),
                       one, one, eq))
    return c


def random_case(rng, index):
    n = rng.choice([1, 2, 3, 5, 8, 17, 40, 64, 100])
    k = rng.choice([1, 2, 3, 7, 15, 16, 17, 31, 33, 37, 64, 65, 129])
    tp = n * math.exp(rng.uniform(math.log(1e-6), math.log(1e-4)))
    amp = rng.uniform(-1.0, 1.0) * min(1e5, 1.5 * n / tp)
    bx = [amp * rng.uniform(-1.0, 1.0) for _ in range(n)]
    by = [amp * rng.uniform(-1.0, 1.0) if rng.random() < 0.6 else 0.0 for _ in range(n)]

    def per_spin_input(lo, hi, times=False):
        count = rng.choice([1, k])
        values = []
        for _ in range(count):
            if times and rng.random() < 0.2:
                values.append(INF)
            else:
                values.append(rng.uniform(lo, hi))
        return rng.choice([row, column])(values)

    offset = per_spin_input(-2e4, 2e4)
    t1 = per_spin_input(1e-3, 3.0, times=True)
    t2 = per_spin_input(1e-4, 0.3, times=True)
    mo_rows = rng.choice([1, k])
    mo = matrix([[rng.gauss(0.0, 0.6) for _ in range(3)] for _ in range(mo_rows)])
    scale = per_spin_input(-2.0, 2.0) if rng.random() < 0.5 else None
    gradient = position = None
    if rng.random() < 0.6:
        d = rng.choice([1, 2, 3])
        gradient = matrix([[rng.uniform(-5e5, 5e5) for _ in range(d)] for _ in range(n)])
        p_rows = rng.choice([1, k])
        position = matrix([[rng.uniform(-0.02, 0.02) for _ in range(d)] for _ in range(p_rows)])
    # Make sure K is reached by at least one input.
    if max(len(offset.values), len(t1.values), len(t2.values), mo.dims[0],
           len(scale.values) if scale else 1, position.dims[0] if position else 1) != k:
        offset = column([rng.uniform(-2e4, 2e4) for _ in range(k)])
    time_resolved = rng.random() < 0.3
    return make_case("random_%02d" % index, tp, bx, by, offset, t1, t2, mo, scale=scale,
                     gradient=gradient, position=position, time_resolved=time_resolved)


def write(cases, path):
    with open(path, "w") as out:
        out.write("# generated by make_spin_cases.py; doubles as IEEE-754 bit patterns in hex\n")
        for case in cases:
            out.write("case %s\n" % case["name"])
            out.write("tp %s\n" % hexbits(case["tp"]))
            out.write("timeresolved %d\n" % (1 if case["time_resolved"] else 0))
            for key in ("bx", "by", "offset", "t1", "t2", "mo", "b1scale", "gradient", "position", "expected"):
                a = case[key]
                out.write(("%s none" % key if a is None else a.line(key)) + "\n")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_spin_cases.py OUTPUT_FILE")
    rng = random.Random(20261214)
    write(named_cases() + [random_case(rng, i) for i in range(24)], sys.argv[1])


if __name__ == "__main__":
    main()
