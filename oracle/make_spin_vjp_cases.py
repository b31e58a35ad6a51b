#!/usr/bin/env python3
"""Writes the table of batch reverse-pass cases: many spins through one
pulse, a cotangent W on their final vectors, and the reference model's
spins_vjp results (bloch_spins_vjp.py): the final vectors and the gradient
of L = sum_k W_k . M_k with respect to every input.

Format: one record per case, lines in this order, '#' lines are comments.
First the lines of a batch case exactly as make_spin_cases.py writes them
(`case` to `expected`; timeresolved is always 0, expected is the forward
result, K x 3), then:
    cotangent D1 D2 D3 HEX...   1 x 3 (one row for every spin) or K x 3
    m         D1 D2 D3 HEX...   K x 3, the final vectors of the reverse pass
    dbx       D1 D2 D3 HEX...   N x 1
    dby       D1 D2 D3 HEX...   N x 1
    dtp       D1 D2 D3 HEX...   1 x 1
    doffset   D1 D2 D3 HEX...   shaped like offset
    dt1       D1 D2 D3 HEX...   shaped like t1
    dt2       D1 D2 D3 HEX...   shaped like t2
    dmo       D1 D2 D3 HEX...   shaped like mo
    db1scale  none | D1 D2 D3 HEX...   shaped like b1scale
    dgradient none | D1 D2 D3 HEX...   N x D, shaped like gradient
    dposition none | D1 D2 D3 HEX...   shaped like position
Arrays as in make_spin_cases.py: dimensions in decimal, then the values in
column-major order, each double as the 16 hex digits of its bit pattern.
N may be 0 (the waveforms and the gradient have no rows). An input with one
value or row (broadcast to every spin) has for gradient the sum over spins
(reproducible_sum, spins in groups of eight from the first); an input with
K values or rows has each spin's own. K is set by the inputs, never by the
cotangent alone.

Usage: make_spin_vjp_cases.py OUTPUT_FILE
"""
import math
import random
import sys

from bloch_spins_vjp import spins_vjp
from make_cases import INF, NAN, TINY, hexbits
from make_spin_cases import Array, column, make_case, matrix, named_cases, row, rows_of, sinc_pulse, spin_count

CASE_KEYS = ("bx", "by", "offset", "t1", "t2", "mo", "b1scale", "gradient", "position", "expected")
GRADIENT_KEYS = ("dbx", "dby", "dtp", "doffset", "dt1", "dt2", "dmo", "db1scale", "dgradient", "dposition")
# The case tables' keyword of each of the model's inputs: its name without
# underscores, but for the short ones of the waveforms and start vectors.
SHORT_KEYWORDS = {"b1x": "bx", "b1y": "by", "m0": "mo"}


def keyword(name):
    return SHORT_KEYWORDS.get(name, name.replace("_", ""))


def shaped_like(given, values):
    """A gradient as an Array of its input's shape: a scalar's 1 x 1, a
    matrix's from its rows (there may be none), a vector's as it is."""
    if not isinstance(given, Array):
        return row([values])
    if values and isinstance(values[0], list):
        return column_major(given.dims, values)
    return Array(given.dims, values)


def column_major(dims, rows):
    """An Array of the given dims from its rows (there may be none)."""
    return Array(dims, [rows[i][j] for j in range(dims[1]) for i in range(dims[0])])


def same(a, b):
    return (a != a and b != b) or hexbits(a) == hexbits(b)


def with_reverse(case, cotangent):
    """The forward case of make_spin_cases.make_case with a cotangent, and
    the model's reverse pass of it."""
    assert not case["time_resolved"]
    scale, gradient, position = case["b1scale"], case["gradient"], case["position"]
    k = spin_count(case["offset"], case["t1"], case["t2"], case["mo"], scale, position)
    assert cotangent.dims[1] == 3 and cotangent.dims[0] in (1, k), case["name"]
    m, g = spins_vjp(case["tp"], case["bx"].values, case["by"].values, case["offset"].values,
                     case["t1"].values, case["t2"].values, rows_of(case["mo"]), rows_of(cotangent),
                     scale=None if scale is None else scale.values,
                     gradient=None if gradient is None else rows_of(gradient),
                     position=None if position is None else rows_of(position))
    out = dict(case)
    out["cotangent"] = cotangent
    out["m"] = column_major((k, 3, 1), m)
    # The reverse pass's final vectors are the forward pass's.
    assert all(same(a, b) for a, b in zip(out["m"].values, case["expected"].values)), case["name"]
    # A gradient for each input the call gives (the options it leaves out: none).
    for key in GRADIENT_KEYS:
        out[key] = None
    for name, values in g.items():
        out["d" + keyword(name)] = shaped_like(case[keyword(name)], values)
    return out


def random_rows(rng, count, width, sigma=1.0):
    return matrix([[rng.gauss(0.0, sigma) for _ in range(width)] for _ in range(count)])


def cotangent_for(rng, k, broadcast):
    return random_rows(rng, 1 if broadcast else k, 3)


def gradient_waveform(n, d):
    rows = [[2e5 * math.cos(0.4 * i), -1.5e5 * math.sin(0.25 * i), 1e5 - 5e3 * i][:d] for i in range(n)]
    return column_major((n, d, 1), rows)


def spin_values(rng, k, lo, hi, as_row=False):
    values = [rng.uniform(lo, hi) for _ in range(k)]
    return row(values) if as_row else column(values)


def special_cases(rng):
    """Cases for what the table of forward cases does not ask of the reverse pass."""
    c = []
    eq = row([0.0, 0.0, 1.0])
    one = row([1.0])
    n, tp = 32, 2e-3
    bx = sinc_pulse(n, 2000.0)
    by = [300.0 * math.cos(0.2 * i) for i in range(n)]

    def add(name, cotangent_broadcast=False, **kw):
        kw.setdefault("tp", tp)
        kw.setdefault("bx", bx)
        kw.setdefault("by", by)
        case = make_case(name, kw.pop("tp"), kw.pop("bx"), kw.pop("by"), kw.pop("offset"), kw.pop("t1"),
                         kw.pop("t2"), kw.pop("mo"), **kw)
        k = spin_count(case["offset"], case["t1"], case["t2"], case["mo"], case["b1scale"], case["position"])
        c.append(with_reverse(case, cotangent_for(rng, k, cotangent_broadcast)))

    # B1 scale per spin and once for every spin.
    add("b1scale_per_spin_k20", offset=spin_values(rng, 20, -2e3, 2e3), t1=one, t2=row([0.05]), mo=eq,
        scale=spin_values(rng, 20, 0.2, 1.8, as_row=True))
    add("b1scale_broadcast_k20", offset=spin_values(rng, 20, -2e3, 2e3), t1=one, t2=row([0.05]), mo=eq,
        scale=row([0.8]))
    # Gradients in 1, 2 and 3 dimensions, positions per spin and broadcast.
    for d, k in ((1, 13), (2, 11), (3, 9)):
        g = gradient_waveform(n, d)
        add("gradient_%dd_positions_per_spin_k%d" % (d, k), offset=row([10.0]), t1=one, t2=row([0.08]), mo=eq,
            gradient=g, position=random_rows(rng, k, d, 0.004))
        add("gradient_%dd_position_broadcast_k%d" % (d, k), offset=spin_values(rng, k, -500.0, 500.0), t1=one,
            t2=row([0.08]), mo=eq, gradient=g, position=random_rows(rng, 1, d, 0.004), cotangent_broadcast=True)
    # Each per-spin input once for every spin while the others are per spin.
    k = 10
    per = dict(offset=spin_values(rng, k, -1e3, 1e3), t1=spin_values(rng, k, 0.2, 2.0, as_row=True),
               t2=spin_values(rng, k, 0.01, 0.2), mo=random_rows(rng, k, 3, 0.6),
               scale=spin_values(rng, k, 0.5, 1.5), position=random_rows(rng, k, 2, 0.003))
    once = dict(offset=row([150.0]), t1=row([0.9]), t2=row([0.07]), mo=row([0.1, -0.2, 0.95]), scale=row([1.1]),
                position=row([0.001, -0.002]))
    g2 = gradient_waveform(n, 2)
    add("every_input_per_spin_k10", gradient=g2, **per)
    for name in once:
        inputs = dict(per)
        inputs[name] = once[name]
        add("only_%s_broadcast_k10" % name, gradient=g2, **inputs)
    add("only_cotangent_broadcast_k10", gradient=g2, cotangent_broadcast=True, **per)
    add("everything_broadcast_k1", gradient=g2, **once)
    add("one_spin_without_options", offset=row([-75.0]), t1=row([0.7]), t2=row([0.04]), mo=row([0.3, 0.4, 0.5]))
    # No samples: only the start vectors have a gradient (the cotangent).
    empty_g = Array((0, 3, 1), [])
    add("no_samples_k5", tp=1e-3, bx=[], by=[], offset=spin_values(rng, 5, -1e3, 1e3), t1=one,
        t2=spin_values(rng, 5, 0.01, 0.1), mo=random_rows(rng, 5, 3), scale=row([0.5]), gradient=empty_g,
        position=random_rows(rng, 5, 3, 0.01))
    add("no_samples_k3_broadcast_start", tp=-2e-3, bx=[], by=[], offset=column([1.0, -0.0, 2.0]), t1=one,
        t2=one, mo=row([0.2, -0.3, 0.9]), cotangent_broadcast=True)
    add("no_samples_k1", tp=0.0, bx=[], by=[], offset=row([3.0]), t1=one, t2=one, mo=row([1.0, -0.0, 0.0]))
    # One sample, K across a group of eight.
    add("one_sample_k9", tp=1e-4, bx=[2500.0], by=[-800.0], offset=spin_values(rng, 9, -3e3, 3e3), t1=one,
        t2=row([0.02]), mo=random_rows(rng, 9, 3, 0.5), scale=spin_values(rng, 9, 0.5, 1.5),
        gradient=matrix([[1e5, -3e4]]), position=random_rows(rng, 9, 2, 0.01))
    # No field at all, with and without relaxation; no relaxation (T = Inf).
    zeros = [0.0] * 16
    add("zero_fields_equilibrium", bx=zeros, by=zeros, offset=column([0.0] * 9), t1=row([INF]), t2=row([INF]),
        mo=eq)
    add("zero_fields_relaxing", bx=zeros, by=zeros, offset=column([0.0] * 9), t1=row([0.5]), t2=row([0.05]),
        mo=random_rows(rng, 9, 3, 0.5))
    add("no_relaxation_k12", offset=spin_values(rng, 12, -2e3, 2e3), t1=row([INF]), t2=row([INF]),
        mo=random_rows(rng, 12, 3, 0.5), scale=row([0.9]))
    add("no_relaxation_per_spin_k12", offset=row([0.0]), t1=column([INF] * 12), t2=row([INF] * 12),
        mo=random_rows(rng, 12, 3, 0.5))
    # Signed zeros everywhere: per spin, and summed (a sum of zeros is +0).
    z = [0.0, -0.0]
    zk = 11
    add("signed_zeros_per_spin", tp=1e-3, bx=[0.0, -0.0, 0.0], by=[-0.0, -0.0, 0.0],
        offset=column([z[k % 2] for k in range(zk)]), t1=row([INF]), t2=column([-INF if k % 3 else INF for k in range(zk)]),
        mo=matrix([[z[k % 2], z[(k // 2) % 2], z[(k // 4) % 2]] for k in range(zk)]),
        scale=column([z[(k + 1) % 2] for k in range(zk)]), gradient=matrix([[-0.0], [0.0], [-0.0]]),
        position=matrix([[z[k % 3 % 2]] for k in range(zk)]))
    add("signed_zeros_broadcast", tp=-0.0, bx=[1000.0, -0.0], by=[-0.0, 0.0], offset=row([-0.0]), t1=row([INF]),
        t2=row([-INF]), mo=matrix([[-0.0, 0.0, -0.0]] * 9), scale=row([-0.0]), gradient=matrix([[-0.0], [0.0]]),
        position=row([-0.0]), cotangent_broadcast=True)
    # NaN and infinities in one spin's inputs: the other spins' own gradients stay finite.
    add("nan_and_inf_in_some_spins", offset=column([0.0, NAN, 10.0, INF, -INF, 20.0, 30.0, 40.0, 50.0]),
        t1=column([1.0, 1.0, NAN, 1.0, 1.0, -INF, 1.0, 1.0, 1.0]), t2=row([0.1]),
        mo=matrix([[0.0, 0.0, 1.0]] * 6 + [[INF, 0.0, 0.0], [0.0, NAN, 0.0], [0.0, 0.0, 1.0]]))
    add("nan_and_inf_in_the_pulse", tp=1e-3, bx=[100.0, NAN, 100.0, 200.0], by=[0.0, 0.0, INF, 0.0],
        offset=spin_values(rng, 9, -100.0, 100.0), t1=one, t2=one, mo=eq, scale=row([2.0]),
        gradient=matrix([[1e3], [1e3], [1e3], [-INF]]), position=random_rows(rng, 9, 1, 0.01))
    add("nan_and_inf_in_scale_and_position", offset=row([0.0]), t1=one, t2=one, mo=eq,
        scale=column([1.0, NAN, INF, 1.0, 1.0, 1.0, -INF, 1.0, 1.0, 1.0]),
        gradient=g2, position=matrix([[0.001, 0.0]] * 4 + [[NAN, 0.0], [0.0, INF]] + [[0.002, 0.001]] * 4))
    for name, cot in (("inf_in_the_cotangent", matrix([[1.0, 0.0, 0.0]] * 3 + [[INF, 0.0, 0.0]] + [[0.0, 1.0, 0.0]] * 6)),
                      ("nan_in_the_cotangent", matrix([[0.5, 0.5, 0.5]] * 8 + [[0.0, NAN, 0.0], [1.0, 1.0, 1.0]])),
                      ("inf_in_a_broadcast_cotangent", row([0.0, -INF, 1.0]))):
        case = make_case(name, tp, bx, by, spin_values(rng, 10, -1e3, 1e3), one, row([0.05]), eq,
                         gradient=g2, position=random_rows(rng, 10, 2, 0.003))
        c.append(with_reverse(case, cot))
    # Subnormal and huge cotangents and start vectors.
    add("tiny_and_huge_values", offset=column([TINY, -1e-310, 1e300, 0.0, 5.0, 6.0, 7.0, 8.0, 9.0]), t1=one,
        t2=one, mo=matrix([[TINY, 0.0, 1.0], [0.0, 1e-310, 1.0], [1e150, -1e150, 1.0]] * 3))
    # Several blocks of spins (K beyond 128, not a multiple of 8), and one
    # large enough for the work to be shared by several threads.
    add("k131_several_blocks", tp=1e-3, bx=sinc_pulse(20, 4000.0), by=[100.0] * 20,
        offset=spin_values(rng, 131, -5e3, 5e3), t1=row([0.8]), t2=spin_values(rng, 131, 0.02, 0.2), mo=eq,
        scale=row([1.05]))
    add("k300_gradient_2d", tp=3e-3, bx=sinc_pulse(40, 1500.0), by=[0.0] * 40, offset=row([0.0]), t1=one,
        t2=row([0.1]), mo=eq, scale=spin_values(rng, 300, 0.8, 1.2), gradient=gradient_waveform(40, 2),
        position=random_rows(rng, 300, 2, 0.005), cotangent_broadcast=True)
    add("k1031_threads", tp=2e-3, bx=sinc_pulse(80, 2500.0), by=[50.0] * 80,
        offset=spin_values(rng, 1031, -4e3, 4e3), t1=one, t2=row([0.06]), mo=eq, gradient=gradient_waveform(80, 1),
        position=row([0.002]))
    return c


def random_case(rng, index):
    n = rng.choice([1, 2, 3, 5, 8, 17, 40, 64])
    k = rng.choice([1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 129, 200])
    tp = n * math.exp(rng.uniform(math.log(1e-6), math.log(1e-4)))
    amp = rng.uniform(-1.0, 1.0) * min(1e5, 1.5 * n / tp)
    bx = [amp * rng.uniform(-1.0, 1.0) for _ in range(n)]
    by = [amp * rng.uniform(-1.0, 1.0) if rng.random() < 0.6 else 0.0 for _ in range(n)]

    def per_spin_input(lo, hi, times=False):
        values = [INF if times and rng.random() < 0.2 else rng.uniform(lo, hi) for _ in range(rng.choice([1, k]))]
        return rng.choice([row, column])(values)

    offset = per_spin_input(-2e4, 2e4)
    t1 = per_spin_input(1e-3, 3.0, times=True)
    t2 = per_spin_input(1e-4, 0.3, times=True)
    mo = random_rows(rng, rng.choice([1, k]), 3, 0.6)
    scale = per_spin_input(-2.0, 2.0) if rng.random() < 0.5 else None
    gradient = position = None
    if rng.random() < 0.6:
        d = rng.choice([1, 2, 3])
        gradient = matrix([[rng.uniform(-5e5, 5e5) for _ in range(d)] for _ in range(n)])
        position = matrix([[rng.uniform(-0.02, 0.02) for _ in range(d)] for _ in range(rng.choice([1, k]))])
    if spin_count(offset, t1, t2, mo, scale, position) != k:
        offset = column([rng.uniform(-2e4, 2e4) for _ in range(k)])
    case = make_case("random_%02d" % index, tp, bx, by, offset, t1, t2, mo, scale=scale, gradient=gradient,
                     position=position)
    cotangent = matrix([[rng.gauss(0.0, 1.0) * 10.0 ** rng.uniform(-3, 3) for _ in range(3)]
                        for _ in range(rng.choice([1, k]))])
    return with_reverse(case, cotangent)


def write(cases, path):
    with open(path, "w") as out:
        out.write("# generated by make_spin_vjp_cases.py; doubles as IEEE-754 bit patterns in hex\n")
        for case in cases:
            out.write("case %s\n" % case["name"])
            out.write("tp %s\n" % hexbits(case["tp"]))
            out.write("timeresolved 0\n")
            for key in CASE_KEYS + ("cotangent", "m") + GRADIENT_KEYS:
                a = case[key]
                out.write(("%s none" % key if a is None else a.line(key)) + "\n")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_spin_vjp_cases.py OUTPUT_FILE")
    rng = random.Random(20261216)
    cases = []
    for index, case in enumerate(c for c in named_cases() if not c["time_resolved"]):
        k = spin_count(case["offset"], case["t1"], case["t2"], case["mo"], case["b1scale"], case["position"])
        cases.append(with_reverse(case, cotangent_for(rng, k, broadcast=index % 3 == 0)))
    cases += special_cases(rng)
    cases += [random_case(rng, i) for i in range(20)]
    names = [c["name"] for c in cases]
    assert len(set(names)) == len(names)
    write(cases, sys.argv[1])


if __name__ == "__main__":
    main()
