"""Reference model of the batch reverse pass: many spins through one pulse.

Each spin's gradients are bloch_rkf4_vjp.spin_vjp's. What spins share is
summed over spins with reproducible_sum: the pulse's samples (b1x, b1y,
gradient), its duration (tp), and every per-spin input given once for all
spins. The C++ core computes these sums in integer digits (WindowSum); here
they are computed from the definition, with exact rationals.
"""
import math
from fractions import Fraction

from bloch_rkf4_vjp import spin_vjp

GROUP = 8
WINDOW_BITS = 96


def _anchor(x):
    """The multiple of 32 at or above e, for 2^(e-1) <= |x| < 2^e."""
    e = math.frexp(x)[1]
    return -((-e) // 32) * 32


def window_sum(values):
    """Every nonzero finite value truncated toward zero to a multiple of
    2^(A - 96), A the largest anchor; the exact sum of those, rounded once
    to the nearest double (ties to even, overflow to an infinity). No
    nonzero value: +0. A NaN or infinities of both signs: NaN; else an
    infinity: that infinity."""
    values = list(values)
    if any(v != v for v in values):
        return float("nan")
    pos = any(v == math.inf for v in values)
    neg = any(v == -math.inf for v in values)
    if pos and neg:
        return float("nan")
    if pos:
        return math.inf
    if neg:
        return -math.inf
    nonzero = [v for v in values if v != 0.0]
    if not nonzero:
        return 0.0
    base = max(_anchor(v) for v in nonzero) - WINDOW_BITS
    unit = Fraction(2) ** base
    total = 0
    for v in nonzero:
        t = math.floor(abs(Fraction(v)) / unit)
        total += t if v > 0 else -t
    if total == 0:
        return 0.0
    exact = total * unit
    try:
        return float(exact)
    except OverflowError:
        return math.inf if exact > 0 else -math.inf


def group_of_eight(values):
    """((v0+v1)+(v2+v3)) + ((v4+v5)+(v6+v7)), missing values as +0."""
    c = list(values) + [0.0] * (GROUP - len(values))
    return ((c[0] + c[1]) + (c[2] + c[3])) + ((c[4] + c[5]) + (c[6] + c[7]))


def reproducible_sum(values):
    """The sum over spins: spins [8g, 8g + 8) added in the fixed tree, each
    group's double into window_sum."""
    values = list(values)
    return window_sum(group_of_eight(values[g:g + GROUP]) for g in range(0, len(values), GROUP))


def _spin_count(*inputs):
    return max(len(v) for v in inputs if v is not None)


def spins_vjp(tp, bx, by, offset, t1, t2, m0, cotangent, scale=None, gradient=None, position=None,
              transmit=None, offset_rate=None, substeps=1):
    """The batch call backwards.

    offset, t1, t2, scale, offset_rate: lists of K values or of one value for every spin;
    m0, cotangent: lists of K rows of 3 or of one row; gradient: N rows of D;
    position: K rows of D or one row; transmit: K rows or one row of C
    (re, im) pairs, bx and by then N rows of C; substeps: steps per sample
    (a sample's sums over spins then take every step's share of every group
    of eight spins, exactly). Returns (m, grads): the K final
    vectors, and the gradients of L = sum_k cotangent_k . m_k keyed like
    spin_vjp's, each shaped like its input (lists of rows for m0, gradient,
    position); an input of one value or row gets the sum over spins.
    """
    # The inputs set the spins; the cotangent has one row for all or one per spin.
    k_count = _spin_count(offset, t1, t2, m0, scale, position, transmit, offset_rate)
    assert len(cotangent) in (1, k_count)

    def at(values, k):
        return None if values is None else values[0 if len(values) == 1 else k]

    ms, shares = [], []
    for k in range(k_count):
        m, g = spin_vjp(tp, bx, by, at(offset, k), at(t1, k), at(t2, k), at(m0, k), at(cotangent, k),
                        scale=at(scale, k), gradient=gradient, position=at(position, k),
                        transmit=at(transmit, k), offset_rate=at(offset_rate, k), substeps=substeps)
        ms.append(m)
        shares.append(g)

    def summed(get):
        return reproducible_sum(get(g) for g in shares)

    def summed_steps(get):
        """A sample's sum over spins and its steps: get(g, j) is step j's share."""
        groups = [shares[k:k + GROUP] for k in range(0, len(shares), GROUP)]
        return window_sum(group_of_eight([get(g, j) for g in group]) for group in groups for j in range(substeps))

    def per_spin(values, key):
        if len(values) == 1:
            return [summed(lambda g: g[key])]
        return [g[key] for g in shares]

    def per_spin_rows(values, key, width):
        if len(values) == 1:
            return [[summed(lambda g, c=c: g[key][c]) for c in range(width)]]
        return [list(g[key]) for g in shares]

    n = len(bx)

    def pulse_sums(key):
        if transmit is None:
            return [summed_steps(lambda g, j, i=i: g[key][i * substeps + j]) for i in range(n)]
        return [[summed_steps(lambda g, j, i=i, c=c: g[key][i * substeps + j][c]) for c in range(len(transmit[0]))]
                for i in range(n)]

    grads = {
        "b1x": pulse_sums("b1x"),
        "b1y": pulse_sums("b1y"),
        "tp": summed(lambda g: g["tp"]),
        "offset": per_spin(offset, "offset"),
        "t1": per_spin(t1, "t1"),
        "t2": per_spin(t2, "t2"),
        "m0": per_spin_rows(m0, "m0", 3),
    }
    if scale is not None:
        grads["b1_scale"] = per_spin(scale, "b1_scale")
    if gradient is not None:
        dims = len(position[0])
        grads["gradient"] = [[summed_steps(lambda g, j, i=i, d=d: g["gradient"][i * substeps + j][d])
                              for d in range(dims)] for i in range(n)]
        grads["position"] = per_spin_rows(position, "position", dims)
    if offset_rate is not None:
        grads["offset_rate"] = per_spin(offset_rate, "offset_rate")
    if transmit is not None:
        channels = len(transmit[0])
        if len(transmit) == 1:
            grads["transmit"] = [[[summed(lambda g, c=c, j=j: g["transmit"][c][j]) for j in range(2)]
                                  for c in range(channels)]]
        else:
            grads["transmit"] = [[list(pair) for pair in g["transmit"]] for g in shares]
    return ms, grads
