"""The model's reverse pass against the model's forward pass in extended
precision: Richardson-extrapolated central differences of L = a . m in
numpy.longdouble, for every input of a spin, over random problems."""
import os
import random
import sys

import numpy as np
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from bloch_rkf4 import integrate_spin  # noqa: E402
from bloch_rkf4_vjp import spin_vjp  # noqa: E402

LD = np.longdouble


def loss(p, a):
    m = integrate_spin(p["tp"], p["bx"], p["by"], p["w"], p["t1"], p["t2"], p["m0"], scale=p["scale"],
                       gradient=p["gradient"], position=p["position"])
    return (a[0] * m[0] + a[1] * m[1]) + a[2] * m[2]


def in_long_double(p):
    q = dict(p)
    for key in ("tp", "w", "t1", "t2", "scale"):
        q[key] = None if p[key] is None else LD(p[key])
    for key in ("bx", "by", "m0", "position"):
        q[key] = None if p[key] is None else [LD(v) for v in p[key]]
    q["gradient"] = None if p["gradient"] is None else [[LD(v) for v in row] for row in p["gradient"]]
    return q


def derivative(p, a, get, put):
    """d loss / d x by central differences at h and h/2, extrapolated."""
    x = get(p)
    h = LD(1e-5) * max(abs(x), LD(1e-3))

    def central(step):
        up, down = dict(p), dict(p)
        put(up, x + step)
        put(down, x - step)
        return (loss(up, a) - loss(down, a)) / (2 * step)

    return (4 * central(h / 2) - central(h)) / 3


def entries(p):
    """(name, getter, setter, index into the vjp's result) for every scalar input."""
    def scalar(key):
        return (lambda q: q[key]), (lambda q, v: q.__setitem__(key, v))

    def element(key, i):
        def put(q, v):
            q[key] = list(q[key])
            q[key][i] = v
        return (lambda q: q[key][i]), put

    def cell(key, i, d):
        def put(q, v):
            q[key] = [list(r) for r in q[key]]
            q[key][i][d] = v
        return (lambda q: q[key][i][d]), put

    out = [("tp", *scalar("tp"), lambda g: g["tp"]), ("offset", *scalar("w"), lambda g: g["offset"]),
           ("t1", *scalar("t1"), lambda g: g["t1"]), ("t2", *scalar("t2"), lambda g: g["t2"])]
    if p["scale"] is not None:
        out.append(("b1_scale", *scalar("scale"), lambda g: g["b1_scale"]))
    for c in range(3):
        out.append(("m0[%d]" % c, *element("m0", c), lambda g, c=c: g["m0"][c]))
    for i in range(len(p["bx"])):
        out.append(("b1x[%d]" % i, *element("bx", i), lambda g, i=i: g["b1x"][i]))
        out.append(("b1y[%d]" % i, *element("by", i), lambda g, i=i: g["b1y"][i]))
    if p["gradient"] is not None:
        for d in range(len(p["position"])):
            out.append(("position[%d]" % d, *element("position", d), lambda g, d=d: g["position"][d]))
            for i in range(len(p["bx"])):
                out.append(("gradient[%d,%d]" % (i, d), *cell("gradient", i, d),
                            lambda g, i=i, d=d: g["gradient"][i][d]))
    return out


def random_problem(rng, dims, scaled, relax):
    n = rng.randint(1, 12)
    tp = rng.uniform(2e-4, 2e-3)
    return {
        "tp": tp,
        "bx": [rng.uniform(-3e3, 3e3) for _ in range(n)],
        "by": [rng.uniform(-3e3, 3e3) for _ in range(n)],
        "w": rng.uniform(-2e3, 2e3),
        "t1": rng.uniform(1e-3, 5e-2) if relax else float("inf"),
        "t2": rng.uniform(5e-4, 2e-2) if relax else float("inf"),
        "m0": [rng.uniform(-1, 1) for _ in range(3)],
        "scale": rng.uniform(0.5, 1.5) if scaled else None,
        "gradient": [[rng.uniform(-1e4, 1e4) for _ in range(dims)] for _ in range(n)] if dims else None,
        "position": [rng.uniform(-0.05, 0.05) for _ in range(dims)] if dims else None,
    }


@pytest.mark.parametrize("seed, dims, scaled, relax", [(1, 0, False, True), (2, 1, True, True), (3, 2, False, True),
                                                       (4, 3, True, True), (5, 1, True, False), (6, 0, True, True)])
def test_every_gradient_matches_extended_precision_differences(seed, dims, scaled, relax):
    rng = random.Random(seed)
    p = random_problem(rng, dims, scaled, relax)
    a = [rng.uniform(-1, 1) for _ in range(3)]
    _, g = spin_vjp(p["tp"], p["bx"], p["by"], p["w"], p["t1"], p["t2"], p["m0"], a, scale=p["scale"],
                    gradient=p["gradient"], position=p["position"])
    q = in_long_double(p)
    ad = [LD(v) for v in a]
    for name, get, put, pick in entries(q):
        if not relax and name in ("t1", "t2"):
            assert pick(g) == 0.0, name  # no relaxation: T does not matter
            continue
        reference = derivative(q, ad, get, put)
        # Relative to the input group's scale, so that a near-zero entry is
        # judged against its neighbours, not against itself.
        assert abs(LD(pick(g)) - reference) <= LD(1e-8) * max(abs(reference), LD(1e-6)), (name, pick(g), reference)
