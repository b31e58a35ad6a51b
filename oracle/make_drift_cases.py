#!/usr/bin/env python3
"""Writes the table of cases with off-resonance drift rates: many spins
through one pulse, each spin's offset drifting at its rate (rad/s^2) over
the pulse, with and without the other options and substeps, and the
reference model's forward and reverse results (bloch_rkf4.integrate_spin,
bloch_spins_vjp.spins_vjp).

Format: that of make_spin_vjp_cases.py, every record with three lines more:
    substeps  M                   the steps per sample (decimal), after timeresolved
    offsetrate D1 D2 D3 HEX...    1 x 1 (every spin), K x 1 or 1 x K, after position
    doffsetrate D1 D2 D3 HEX...   shaped like offsetrate, after dposition
and `expected` the forward pass's K x 3 result with the drift and substeps.

Usage: make_drift_cases.py OUTPUT_FILE
"""
import math
import random
import sys

from bloch_rkf4 import integrate_spin
from bloch_spins_vjp import spins_vjp
from make_cases import INF, NAN, hexbits
from make_spin_cases import Array, column, matrix, per_spin, row, row_of, rows_of, sinc_pulse
from make_spin_vjp_cases import column_major, gradient_waveform, random_rows, shaped_like, spin_values

CASE_KEYS = ("bx", "by", "offset", "t1", "t2", "mo", "b1scale", "gradient", "position", "offsetrate", "expected")
GRADIENT_KEYS = ("dbx", "dby", "dtp", "doffset", "dt1", "dt2", "dmo", "db1scale", "dgradient", "dposition",
                 "doffsetrate")
KEYWORDS = {"b1x": "bx", "b1y": "by", "tp": "tp", "offset": "offset", "t1": "t1", "t2": "t2", "m0": "mo",
            "b1_scale": "b1scale", "gradient": "gradient", "position": "position", "offset_rate": "offsetrate"}


def drift_case(name, tp, bx, by, offset, t1, t2, mo, rate, cotangent, scale=None, gradient=None, position=None,
               substeps=1):
    """A case and the model's forward and reverse passes of it."""
    dims = 0 if gradient is None else gradient.dims[1]
    counts = [len(offset.values), len(t1.values), len(t2.values), mo.dims[0], len(rate.values)]
    counts += [len(scale.values)] if scale is not None else []
    counts += [position.dims[0]] if position is not None else []
    k = max(counts)
    assert all(c in (1, k) for c in counts), name
    g_rows = rows_of(gradient) if gradient is not None else None
    forward = [integrate_spin(tp, bx, by, per_spin(offset, kk), per_spin(t1, kk), per_spin(t2, kk), row_of(mo, kk),
                              scale=None if scale is None else per_spin(scale, kk), gradient=g_rows,
                              position=None if position is None else row_of(position, kk),
                              offset_rate=per_spin(rate, kk), substeps=substeps)
               for kk in range(k)]
    m, g = spins_vjp(tp, bx, by, offset.values, t1.values, t2.values, rows_of(mo), rows_of(cotangent),
                     scale=None if scale is None else scale.values, gradient=g_rows,
                     position=None if position is None else rows_of(position), offset_rate=rate.values,
                     substeps=substeps)
    assert [[hexbits(v) for v in a] for a in m] == [[hexbits(v) for v in a] for a in forward], name
    assert dims == (0 if position is None else position.dims[1]), name
    case = dict(name=name, tp=tp, substeps=substeps, bx=column(bx), by=column(by), offset=offset, t1=t1, t2=t2,
                mo=mo, b1scale=scale, gradient=gradient, position=position, offsetrate=rate,
                expected=column_major((k, 3, 1), forward), cotangent=cotangent, m=column_major((k, 3, 1), m))
    for key in GRADIENT_KEYS:
        case[key] = None
    for name_, values in g.items():
        keyword = KEYWORDS[name_]
        case["d" + keyword] = shaped_like(case[keyword] if keyword != "tp" else tp, values)
    return case


def named_cases(rng):
    c = []
    n, tp = 32, 2e-3
    bx = sinc_pulse(n, 2000.0)
    by = [300.0 * math.cos(0.2 * i) for i in range(n)]
    eq = row([0.0, 0.0, 1.0])
    one = row([1.0])
    # Up to some 2 kHz of drift over the pulse.
    rates = lambda k: spin_values(rng, k, -6e6, 6e6)  # noqa: E731

    def add(name, k, cotangent_once=False, **kw):
        kw.setdefault("tp", tp)
        kw.setdefault("bx", bx)
        kw.setdefault("by", by)
        kw.setdefault("t1", one)
        kw.setdefault("t2", row([0.05]))
        kw.setdefault("mo", eq)
        kw.setdefault("offset", spin_values(rng, k, -1e3, 1e3))
        cot = random_rows(rng, 1 if cotangent_once else k, 3)
        c.append(drift_case(name, kw.pop("tp"), kw.pop("bx"), kw.pop("by"), kw.pop("offset"), kw.pop("t1"),
                            kw.pop("t2"), kw.pop("mo"), kw.pop("rate"), cot, **kw))

    add("drift_alone_k13", 13, rate=rates(13))
    add("drift_once_for_every_spin_k20", 20, rate=row([3e6]))
    add("drift_as_a_row_k9", 9, rate=spin_values(rng, 9, -6e6, 6e6, as_row=True), cotangent_once=True)
    add("drift_scale_gradient_2d_k11", 11, rate=rates(11), scale=spin_values(rng, 11, 0.5, 1.5),
        gradient=gradient_waveform(n, 2), position=random_rows(rng, 11, 2, 0.004))
    add("drift_once_scale_once_gradient_3d_k10", 10, rate=row([-2e6]), scale=row([0.9]),
        gradient=gradient_waveform(n, 3), position=random_rows(rng, 1, 3, 0.003), mo=random_rows(rng, 10, 3, 0.6),
        cotangent_once=True)
    add("drift_gradient_1d_every_input_per_spin_k17", 17, rate=rates(17), t1=spin_values(rng, 17, 0.2, 2.0),
        t2=spin_values(rng, 17, 0.01, 0.2), mo=random_rows(rng, 17, 3, 0.6), scale=spin_values(rng, 17, 0.5, 1.5),
        gradient=gradient_waveform(n, 1), position=random_rows(rng, 17, 1, 0.003))
    for m in (2, 3):
        add("drift_substeps_%d_k9" % m, 9, rate=rates(9), substeps=m)
        add("drift_substeps_%d_scale_gradient_k12" % m, 12, rate=rates(12), substeps=m,
            scale=row([1.2]), gradient=gradient_waveform(n, 2), position=random_rows(rng, 12, 2, 0.004))
    add("drift_one_sample_k9", 9, tp=1e-4, bx=[2500.0], by=[-800.0], rate=rates(9))
    add("drift_no_samples_k5", 5, tp=1e-3, bx=[], by=[], rate=rates(5), mo=random_rows(rng, 5, 3))
    add("drift_no_samples_once_k3", 3, tp=-2e-3, bx=[], by=[], rate=row([1e6]), cotangent_once=True)
    add("drift_zero_duration_k4", 4, tp=0.0, rate=rates(4))
    add("drift_signed_zeros_k11", 11, rate=column([(0.0, -0.0)[k % 2] for k in range(11)]),
        offset=column([(-0.0, 0.0)[k % 2] for k in range(11)]))
    add("drift_nan_and_inf_in_some_spins_k9", 9, rate=column([0.0, NAN, 1e6, INF, -INF, 2e6, 3e6, 4e6, 5e6]))
    add("drift_huge_k8", 8, rate=column([1e300, -1e300, 1e-300, 5e-324, 1e15, -1e15, 1e9, -1e9]))
    add("drift_several_blocks_k131", 131, tp=1e-3, bx=sinc_pulse(20, 4000.0), by=[100.0] * 20, rate=rates(131),
        scale=row([1.05]))
    add("drift_threads_k1031", 1031, tp=2e-3, bx=sinc_pulse(40, 2500.0), by=[50.0] * 40, rate=rates(1031),
        gradient=gradient_waveform(40, 1), position=row([0.002]), cotangent_once=True)
    # Long enough for the reverse pass to cut it into segments: 8100 steps
    # of a block's kept stages pass the 8 MiB it keeps whole.
    long_n = 2700
    add("drift_segments_substeps_3_k9", 9, tp=2e-2, bx=sinc_pulse(long_n, 600.0),
        by=[40.0 * math.sin(0.01 * i) for i in range(long_n)], rate=spin_values(rng, 9, -1e5, 1e5), substeps=3,
        scale=row([0.95]))
    return c


def random_case(rng, index):
    n = rng.choice([1, 2, 3, 5, 8, 17, 40])
    k = rng.choice([1, 2, 3, 7, 8, 9, 15, 16, 17, 33, 65])
    tp = n * math.exp(rng.uniform(math.log(1e-6), math.log(1e-4)))
    amp = rng.uniform(-1.0, 1.0) * min(1e5, 1.5 * n / tp)
    bx = [amp * rng.uniform(-1.0, 1.0) for _ in range(n)]
    by = [amp * rng.uniform(-1.0, 1.0) if rng.random() < 0.6 else 0.0 for _ in range(n)]

    def per_spin_input(lo, hi):
        return rng.choice([row, column])([rng.uniform(lo, hi) for _ in range(rng.choice([1, k]))])

    offset = column([rng.uniform(-2e4, 2e4) for _ in range(k)])
    rate = per_spin_input(-1e4 / tp, 1e4 / tp)
    scale = per_spin_input(-2.0, 2.0) if rng.random() < 0.5 else None
    gradient = position = None
    if rng.random() < 0.6:
        d = rng.choice([1, 2, 3])
        gradient = matrix([[rng.uniform(-5e5, 5e5) for _ in range(d)] for _ in range(n)])
        position = matrix([[rng.uniform(-0.02, 0.02) for _ in range(d)] for _ in range(rng.choice([1, k]))])
    cotangent = matrix([[rng.gauss(0.0, 1.0) * 10.0 ** rng.uniform(-3, 3) for _ in range(3)]
                        for _ in range(rng.choice([1, k]))])
    return drift_case("drift_random_%02d" % index, tp, bx, by, offset, per_spin_input(1e-3, 3.0),
                      per_spin_input(1e-4, 0.3), random_rows(rng, rng.choice([1, k]), 3, 0.6), rate, cotangent,
                      scale=scale, gradient=gradient, position=position, substeps=rng.choice([1, 1, 2, 3]))


def write(cases, path):
    with open(path, "w") as out:
        out.write("# generated by make_drift_cases.py; doubles as IEEE-754 bit patterns in hex\n")
        for case in cases:
            out.write("case %s\n" % case["name"])
            out.write("tp %s\n" % hexbits(case["tp"]))
            out.write("timeresolved 0\n")
            out.write("substeps %d\n" % case["substeps"])
            for key in CASE_KEYS + ("cotangent", "m") + GRADIENT_KEYS:
                a = case[key]
                out.write(("%s none" % key if a is None else a.line(key)) + "\n")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_drift_cases.py OUTPUT_FILE")
    rng = random.Random(20270104)
    cases = named_cases(rng) + [random_case(rng, i) for i in range(16)]
    names = [c["name"] for c in cases]
    assert len(set(names)) == len(names)
    write(cases, sys.argv[1])


if __name__ == "__main__":
    main()
