"""The batch model of the reverse pass against the forward model in extended
precision, and the sum over spins it uses for shared inputs.

Every gradient spins_vjp returns is compared, one input group at a time,
with Richardson-extrapolated central differences of the batch loss
L = sum_k cotangent_k . m_k, evaluated with the forward model in
numpy.longdouble, over random batches with per-spin and broadcast inputs."""
import math
import os
import random
import struct
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bloch_rkf4 import integrate_spin  # noqa: E402
from bloch_spins_vjp import GROUP, group_of_eight, reproducible_sum, spins_vjp  # noqa: E402

LD = np.longdouble
TOLERANCE = LD(1e-8)
INF = math.inf

# Inputs that are given per spin: K values (rows) or one for every spin.
PER_SPIN = ("offset", "t1", "t2", "scale", "m0", "cotangent", "position", "transmit", "offset_rate")
# The input each gradient belongs to.
SOURCE = {"b1x": "bx", "b1y": "by", "tp": "tp", "offset": "offset", "t1": "t1", "t2": "t2", "m0": "m0",
          "b1_scale": "scale", "gradient": "gradient", "position": "position", "transmit": "transmit",
          "offset_rate": "offset_rate"}


def at(values, k):
    """Spin k's value of a per-spin input; a single value serves every spin."""
    return None if values is None else values[0 if len(values) == 1 else k]


def spin_count(p):
    return max(len(p[key]) for key in PER_SPIN if p[key] is not None)


def spin_inputs(p, k):
    return {"tp": p["tp"], "bx": p["bx"], "by": p["by"], "w": at(p["offset"], k), "t1": at(p["t1"], k),
            "t2": at(p["t2"], k), "m0": at(p["m0"], k), "scale": at(p["scale"], k),
            "gradient": p["gradient"], "position": at(p["position"], k), "transmit": at(p["transmit"], k),
            "offset_rate": at(p["offset_rate"], k), "substeps": p["substeps"]}


def call_model(p):
    return spins_vjp(p["tp"], p["bx"], p["by"], p["offset"], p["t1"], p["t2"], p["m0"], p["cotangent"],
                     scale=p["scale"], gradient=p["gradient"], position=p["position"], transmit=p["transmit"],
                     offset_rate=p["offset_rate"], substeps=p["substeps"])


def nested(values, convert):
    """A number, a list or a list of rows, every number converted."""
    if values is None:
        return None
    if isinstance(values, list):
        return [nested(v, convert) for v in values]
    return convert(values)


def slots(values):
    """Index paths of every number in a number, a list or a list of rows."""
    if not isinstance(values, list):
        return [()]
    return [(i,) + rest for i, v in enumerate(values) for rest in slots(v)]


def pick(values, path):
    for i in path:
        values = values[i]
    return values


def replaced(p, key, path, value):
    """A copy of problem p with one number of input `key` replaced."""
    q = dict(p)
    q[key] = nested(p[key], lambda v: v)
    if not path:
        q[key] = value
        return q
    holder = q[key]
    for i in path[:-1]:
        holder = holder[i]
    holder[path[-1]] = value
    return q


def loss_change(up, down):
    """L(up) - L(down) in long double; spins whose inputs are the same in
    both contribute exactly zero and are not integrated."""
    total = LD(0)
    for k in range(spin_count(up)):
        a, b = spin_inputs(up, k), spin_inputs(down, k)
        if a == b:
            continue
        w = at(up["cotangent"], k)
        ma, mb = integrate_spin(**a), integrate_spin(**b)
        total += ((w[0] * ma[0] + w[1] * ma[1]) + w[2] * ma[2]) - ((w[0] * mb[0] + w[1] * mb[1]) + w[2] * mb[2])
    return total


def derivative(q, key, path):
    """dL/dx for one number x of q (a long-double problem): central
    differences at h and h/2, extrapolated; an infinite T has derivative 0
    (r = 1/T is 0 and dr/dT = -1/T^2 vanishes)."""
    x = pick(q[key], path)
    if x == INF:
        return LD(0)
    h = LD(1e-4) * max(abs(x), LD(1e-3))

    def central(step):
        up, down = replaced(q, key, path, x + step), replaced(q, key, path, x - step)
        return loss_change(up, down) / ((x + step) - (x - step))

    return (4 * central(h / 2) - central(h)) / 3


def random_batch(seed, k_count, n, dims, shared, scaled, infinite, channels=0, drift=False, substeps=1):
    """A batch of k_count spins and an n-sample pulse whose every sample turns
    the vector by up to about a radian. T1 and T2 run from half the pulse to
    10^5 pulses, so some gradients are tiny next to L: there a difference in
    double loses more than the tolerance to rounding. `shared` inputs get one
    value for every spin; the inputs in `infinite` are Inf for even spins.
    With `channels`, the pulse has that many channels and the spins their
    sensitivities, about 1 / channels each. With `drift`, the spins have
    drift rates that move their offsets by up to half the sample field over
    the pulse; `substeps` steps per sample."""
    rng = random.Random(seed)
    tp = rng.uniform(1e-3, 5e-3)
    field = max(n, 1) / tp

    def log_uniform(lo, hi):
        return math.exp(rng.uniform(math.log(lo), math.log(hi)))

    def per_spin(key, make):
        return [make() for _ in range(1 if key in shared else k_count)]

    def triple():
        return [rng.uniform(-1, 1) for _ in range(3)]

    def sample():
        if not channels:
            return rng.uniform(-field, field)
        return [rng.uniform(-field, field) for _ in range(channels)]

    def sensitivities():
        return [[rng.uniform(-1, 1) / channels, rng.uniform(-1, 1) / channels] for _ in range(channels)]

    p = {
        "tp": tp,
        "bx": [sample() for _ in range(n)],
        "by": [sample() for _ in range(n)],
        "transmit": per_spin("transmit", sensitivities) if channels else None,
        "offset": per_spin("offset", lambda: rng.uniform(-field / 2, field / 2)),
        "t1": per_spin("t1", lambda: log_uniform(tp / 2, 1e5 * tp)),
        "t2": per_spin("t2", lambda: log_uniform(tp / 2, 1e5 * tp)),
        "scale": per_spin("scale", lambda: rng.uniform(0.5, 1.5)) if scaled else None,
        "m0": per_spin("m0", triple),
        "cotangent": per_spin("cotangent", triple),
        # Gradient times position up to about half the sample field per axis.
        "gradient": [[rng.uniform(-25 * field, 25 * field) for _ in range(dims)] for _ in range(n)] if dims else None,
        "position": per_spin("position", lambda: [rng.uniform(-0.02, 0.02) for _ in range(dims)]) if dims else None,
        "offset_rate": per_spin("offset_rate", lambda: rng.uniform(-field / tp, field / tp) / 2) if drift else None,
        "substeps": substeps,
    }
    for key in infinite:
        p[key] = [INF if k % 2 == 0 else v for k, v in enumerate(p[key])]
    return p


# seed, K, N, D, inputs given once for every spin, B1 scales, inputs Inf for even spins
BATCHES = [
    (101, 1, 1, 0, (), False, ()),
    (102, 12, 12, 3, (), True, ("t2",)),
    (103, 7, 5, 1, ("offset", "t1", "t2", "scale", "m0", "cotangent"), True, ()),
    (104, 9, 12, 2, ("m0", "position", "cotangent"), False, ("t1",)),
    (105, 12, 3, 3, ("offset", "scale", "t2"), True, ("t1",)),
    (106, 5, 8, 0, ("t1", "cotangent"), True, ("t2",)),
    (107, 11, 1, 1, ("t2",), False, ("t2", "t1")),
    (108, 3, 10, 2, ("offset",), True, ()),
    (109, 6, 0, 2, ("m0",), True, ("t1",)),
]


# seed, K, N, D, inputs given once for every spin, B1 scales, inputs Inf for even spins, channels
TRANSMIT_BATCHES = [
    (121, 5, 6, 0, (), False, (), 1),
    (122, 9, 7, 2, ("transmit",), True, ("t2",), 3),
    (123, 4, 5, 1, ("offset", "m0"), True, (), 8),
    (124, 3, 0, 0, (), True, (), 2),
]


# seed, K, N, D, inputs given once for every spin, B1 scales, channels, substeps: with drift rates
DRIFT_BATCHES = [
    (131, 4, 6, 0, (), False, 0, 1),
    (132, 9, 7, 2, ("offset_rate",), True, 0, 1),
    (133, 5, 5, 1, ("m0",), True, 3, 1),
    (134, 3, 4, 3, (), True, 2, 3),
    (135, 2, 3, 0, ("offset_rate", "t2"), False, 0, 2),
    (136, 3, 0, 1, (), False, 0, 1),
]


def bits(values):
    return [struct.pack("<d", v) for v in (pick(values, s) for s in slots(values))]


@pytest.mark.parametrize("seed, k_count, n, dims, shared, scaled, infinite, channels, drift, substeps",
                         [b + (0, False, 1) for b in BATCHES] + [b + (False, 1) for b in TRANSMIT_BATCHES] +
                         [b[:6] + ((), b[6], True, b[7]) for b in DRIFT_BATCHES])
def test_every_gradient_matches_extended_precision_differences(seed, k_count, n, dims, shared, scaled, infinite,
                                                               channels, drift, substeps):
    p = random_batch(seed, k_count, n, dims, shared, scaled, infinite, channels, drift, substeps)
    ms, grads = call_model(p)

    # The forward replay is the forward model's, bit for bit.
    assert [bits(list(m)) for m in ms] == [bits(list(integrate_spin(**spin_inputs(p, k)))) for k in range(k_count)]

    expected = {"b1x", "b1y", "tp", "offset", "t1", "t2", "m0"}
    expected |= {"b1_scale"} if scaled else set()
    expected |= {"gradient", "position"} if dims else set()
    expected |= {"transmit"} if channels else set()
    expected |= {"offset_rate"} if p["offset_rate"] is not None else set()
    assert set(grads) == expected

    q = {key: v if key == "substeps" else nested(v, LD) for key, v in p.items()}
    for name, got in grads.items():
        key = SOURCE[name]
        paths = slots(p[key])
        assert slots(got) == paths, name  # shaped like its input
        values = [LD(pick(got, s)) for s in paths]
        reference = [derivative(q, key, s) for s in paths]
        for s, v in zip(paths, values):
            if pick(p[key], s) == INF:
                assert v == 0, (name, s, v)
        scale = math.sqrt(sum(r * r for r in reference))
        error = math.sqrt(sum((v - r) * (v - r) for v, r in zip(values, reference)))
        if scale == 0:
            assert all(v == 0 for v in values), (name, values)
        else:
            assert error <= TOLERANCE * scale, (name, float(error / scale))


@pytest.mark.parametrize("seed, k_count, n, dims, shared, scaled, infinite, channels, drift, substeps",
                         [b + (0, False, 1) for b in BATCHES if b[4] and b[1] > 1] +
                         [b + (False, 1) for b in TRANSMIT_BATCHES if b[4]] +
                         [b[:6] + ((), b[6], True, b[7]) for b in DRIFT_BATCHES if b[4] and b[1] > 1])
def test_broadcast_gradients_are_the_sums_of_the_per_spin_ones(seed, k_count, n, dims, shared, scaled, infinite,
                                                               channels, drift, substeps):
    p = random_batch(seed, k_count, n, dims, shared, scaled, infinite, channels, drift, substeps)
    spread = dict(p)
    for key in PER_SPIN:
        if p[key] is not None and len(p[key]) == 1:
            spread[key] = [p[key][0]] * k_count
    ms, grads = call_model(p)
    spread_ms, spread_grads = call_model(spread)

    assert [bits(list(m)) for m in ms] == [bits(list(m)) for m in spread_ms]
    for name, got in grads.items():
        key = SOURCE[name]
        if key in shared:
            per_spin = spread_grads[name]
            if name == "transmit":
                total = [[[reproducible_sum(row[c][j] for row in per_spin) for j in range(2)]
                          for c in range(len(got[0]))]]
            elif isinstance(got[0], list):
                total = [[reproducible_sum(row[c] for row in per_spin) for c in range(len(got[0]))]]
            else:
                total = [reproducible_sum(per_spin)]
            assert bits(got) == bits(total), name
        else:
            assert bits(got) == bits(spread_grads[name]), name


def ulps_apart(a, b):
    return abs(a - b) / math.ulp(max(abs(a), abs(b)))


def spread_values(rng, count, low, high, signs):
    return [rng.choice(signs) * 10.0 ** rng.uniform(low, high) for _ in range(count)]


def small_groups():
    """1.0, then 4095 groups each 2^-60: together about 16 ulps of 1.0, each
    one lost when added to 1.0 in double."""
    return [1.0] + [0.0] * (GROUP - 1) + ([2.0 ** -60] + [0.0] * (GROUP - 1)) * 4095


@pytest.mark.parametrize("make", [
    # One sign, twelve decades.
    lambda rng: spread_values(rng, 203, -6, 6, (1.0,)),
    # Both signs, the positive ones larger: no catastrophic cancellation.
    lambda rng: [rng.uniform(-1.0, 3.0) for _ in range(97)],
    # A few items, less than one group.
    lambda rng: spread_values(rng, 5, -3, 3, (1.0, -1.0)) + [1e4],
    # Groups far below a double's precision of the largest, inside the window.
    lambda rng: small_groups(),
])
def test_reproducible_sum_is_within_two_ulps_of_the_exact_sum(make):
    values = make(random.Random(7))
    assert ulps_apart(reproducible_sum(values), math.fsum(values)) <= 2


def test_the_window_keeps_what_a_double_sum_of_the_groups_drops():
    values = small_groups()
    plain = 0.0
    for g in range(0, len(values), GROUP):
        plain += group_of_eight(values[g:g + GROUP])
    assert plain == 1.0
    assert reproducible_sum(values) == math.fsum(values) > plain


@pytest.mark.parametrize("seed, groups, tail", [(21, 13, 5), (22, 40, 0), (23, 3, 1)])
def test_reproducible_sum_does_not_depend_on_the_order_of_groups(seed, groups, tail):
    rng = random.Random(seed)
    values = spread_values(rng, GROUP * groups + tail, -10, 10, (1.0, -1.0))
    # The last, short group stands for a full one padded with +0.
    padded = values + [0.0] * (-len(values) % GROUP)
    blocks = [padded[g:g + GROUP] for g in range(0, len(padded), GROUP)]
    reference = struct.pack("<d", reproducible_sum(values))
    plain_sums = set()
    for _ in range(20):
        rng.shuffle(blocks)
        shuffled = [v for block in blocks for v in block]
        assert struct.pack("<d", reproducible_sum(shuffled)) == reference
        plain = 0.0
        for block in blocks:
            plain += group_of_eight(block)
        plain_sums.add(plain)
    # The same group values added one after another in double do depend on the order.
    assert len(plain_sums) > 1


@pytest.mark.parametrize("seed, k_count, n, dims, shared, scaled", [(131, 6, 9, 2, ("m0",), True),
                                                                    (132, 10, 4, 0, ("offset", "scale"), True),
                                                                    (133, 3, 7, 3, (), False)])
def test_one_channel_of_sensitivity_one_is_the_single_channel_call(seed, k_count, n, dims, shared, scaled):
    """Nonzero finite samples through one channel of sensitivity 1 + 0i: the
    same final vectors and gradients, bit for bit (zeros may change sign and
    infinite samples become NaN through the 0 * sample terms)."""
    p = random_batch(seed, k_count, n, dims, shared, scaled, ())
    one = dict(p, bx=[[v] for v in p["bx"]], by=[[v] for v in p["by"]], transmit=[[[1.0, 0.0]]])
    ms, grads = call_model(p)
    one_ms, one_grads = call_model(one)
    assert [bits(list(m)) for m in one_ms] == [bits(list(m)) for m in ms]
    assert set(one_grads) == set(grads) | {"transmit"}
    for name, got in grads.items():
        if name in ("b1x", "b1y"):
            assert bits(one_grads[name]) == bits([[v] for v in got]), name
        else:
            assert bits(one_grads[name]) == bits(got), name
