"""sarvik.pulse and sarvik.spins against the reference model, bit for bit."""
import doctest
import math
import os
import random
import threading
import time
import tracemalloc
from pathlib import Path

import numpy as np
import pytest

import bloch_rkf4
import oracle_tables
import sarvik
from conftest import assert_same_bits

INF = math.inf
NAN = math.nan


def test_the_module_under_test_is_the_build_being_tested():
    expected = os.environ.get("SARVIK_EXPECT_PACKAGE_DIR")
    if not expected:
        pytest.skip("SARVIK_EXPECT_PACKAGE_DIR is not set")
    assert Path(sarvik.__file__).resolve().parent == Path(expected).resolve()
    assert Path(sarvik._core.__file__).resolve().parent == Path(expected).resolve()


def test_pulse_reproduces_the_shared_single_spin_table(table_dir):
    cases = oracle_tables.pulse_cases(table_dir)
    assert len(cases) > 100
    for c in cases:
        m = sarvik.pulse(c["bx"], c["by"], c["tp"], c["offset"], c["t1"], c["t2"], c["m0"])
        assert m.dtype == np.float64
        assert_same_bits(m, c["expected"], c["name"])


@pytest.mark.parametrize("threads", [1, 2])
def test_spins_reproduces_the_shared_batch_table(table_dir, threads):
    cases = oracle_tables.spin_cases(table_dir)
    assert len(cases) > 20
    for c in cases:
        args, kwargs = oracle_tables.spins_arguments(c)
        m = sarvik.spins(*args, threads=threads, **kwargs)
        assert_same_bits(m, oracle_tables.expected_python(c), c["name"])


def per_spin_value(value, k):
    value = np.asarray(value, dtype=np.float64)
    return float(value) if value.ndim == 0 else float(value[k] if value.shape[0] > 1 else value[0])


def per_spin_row(value, k):
    value = np.asarray(value, dtype=np.float64)
    if value.ndim == 1:
        return value.tolist()
    return value[k if value.shape[0] > 1 else 0].tolist()


def model(b1x, b1y, tp, offset, t1, t2, m0, b1_scale=None, gradient=None, position=None,
          time_resolved=False):
    """integrate_spin over the spins of a sarvik.spins call."""
    counts = [np.size(offset), np.size(t1), np.size(t2), 1 if np.ndim(m0) == 1 else len(m0)]
    counts += [] if b1_scale is None else [np.size(b1_scale)]
    counts += [] if position is None else [len(position)]
    spins = max(counts)
    rows = None if gradient is None else np.asarray(gradient, dtype=np.float64).tolist()
    out = []
    for k in range(spins):
        out.append(bloch_rkf4.integrate_spin(
            float(tp), list(map(float, b1x)), list(map(float, b1y)), per_spin_value(offset, k),
            per_spin_value(t1, k), per_spin_value(t2, k), per_spin_row(m0, k),
            scale=None if b1_scale is None else per_spin_value(b1_scale, k), gradient=rows,
            position=None if position is None else per_spin_row(position, k), time_resolved=time_resolved))
    return np.array(out, dtype=np.float64).reshape((spins, len(b1x), 3) if time_resolved else (spins, 3))


def random_call(rng):
    """A random sarvik.spins call: K that leaves partial vectors, per-spin or
    broadcast inputs, gradients in 1 to 3 dimensions, time-resolved or not."""
    n = rng.choice([1, 2, 5, 13, 31, 64])
    k = rng.choice([1, 3, 7, 9, 15, 17, 23, 33])
    tp = n * 10 ** rng.uniform(-6, -4)
    amp = rng.uniform(-1, 1) * min(1e5, n / tp)
    b1x = np.array([amp * rng.uniform(-1, 1) for _ in range(n)])
    b1y = np.array([amp * rng.uniform(-1, 1) for _ in range(n)])

    def per_spin(lo, hi, inf_share=0.0):
        values = [INF if rng.random() < inf_share else rng.uniform(lo, hi) for _ in range(k)]
        return rng.choice([values[0], np.array(values), np.array(values[:1])])

    kwargs = dict(time_resolved=rng.random() < 0.3)
    if rng.random() < 0.5:
        kwargs["b1_scale"] = per_spin(-2, 2)
    if rng.random() < 0.7:
        d = rng.choice([1, 2, 3])
        kwargs["gradient"] = np.array([[rng.uniform(-3e5, 3e5) for _ in range(d)] for _ in range(n)])
        kwargs["position"] = np.array([[rng.uniform(-0.02, 0.02) for _ in range(d)]
                                       for _ in range(rng.choice([1, k]))])
    m0 = rng.choice([np.array([0.0, 0.0, 1.0]), np.array([[rng.gauss(0, 0.6) for _ in range(3)] for _ in range(k)])])
    offset = np.array([rng.uniform(-2e4, 2e4) for _ in range(k)])  # K is always reached
    args = (b1x, b1y, tp, offset, per_spin(1e-3, 3, 0.2), per_spin(1e-4, 0.3, 0.2), m0)
    return args, kwargs


def test_spins_matches_the_model_on_random_calls():
    rng = random.Random(1013)
    for i in range(24):
        args, kwargs = random_call(rng)
        expected = model(*args, **kwargs)
        for threads in (1, 2):
            assert_same_bits(sarvik.spins(*args, threads=threads, **kwargs), expected, "random call %d" % i)


def test_spins_without_options_equals_pulse_per_spin():
    rng = np.random.default_rng(5)
    n, k = 77, 19
    b1x, b1y = rng.uniform(-3e3, 3e3, n), rng.uniform(-3e3, 3e3, n)
    offset, t1, t2 = rng.uniform(-1e4, 1e4, k), rng.uniform(0.1, 2, k), rng.uniform(0.01, 0.2, k)
    m0 = rng.normal(0, 0.5, (k, 3))
    m = sarvik.spins(b1x, b1y, 2e-3, offset, t1, t2, m0)
    for s in range(k):
        assert_same_bits(m[s], sarvik.pulse(b1x, b1y, 2e-3, offset[s], t1[s], t2[s], m0[s]), "spin %d" % s)


def strided_views():
    """One call in contiguous float64, and the same numbers given as strided
    views, broadcasts, other dtypes and byte orders, and plain lists."""
    rng = np.random.default_rng(11)
    n, k = 29, 21
    base = dict(b1x=rng.uniform(-4e3, 4e3, n), b1y=rng.uniform(-4e3, 4e3, n), tp=1e-3,
                offset=rng.integers(-5000, 5000, k).astype(np.float64), t1=np.full(k, 0.7),
                t2=rng.uniform(0.01, 0.1, k), m0=rng.normal(0, 0.5, (k, 3)), b1_scale=rng.uniform(0.5, 1.5, k),
                gradient=rng.uniform(-2e5, 2e5, (n, 3)), position=rng.uniform(-0.01, 0.01, (k, 3)))
    reversed_view = lambda a: a[::-1].copy()[::-1]  # noqa: E731  (negative strides)
    views = [
        ("b1x", np.repeat(base["b1x"], 2)[::2]),                      # stride of two doubles
        ("b1x", base["b1x"].tolist()),                                # a list
        ("b1y", reversed_view(base["b1y"])),
        ("offset", base["offset"].astype(np.int32)),                  # integers, converted once
        ("offset", reversed_view(base["offset"])),
        ("t1", np.broadcast_to(np.float64(0.7), (k,))),               # stride 0
        ("t2", base["t2"].astype(">f8")),                             # other byte order
        ("t2", np.frombuffer(b"\0" + base["t2"].tobytes(), dtype=np.float64, offset=1)),  # misaligned
        ("m0", np.asfortranarray(base["m0"])),                        # column-major
        ("m0", reversed_view(base["m0"])),
        ("b1_scale", base["b1_scale"].tolist()),
        ("b1_scale", reversed_view(base["b1_scale"])),
        ("gradient", np.ascontiguousarray(base["gradient"].T).T),     # transposed view
        ("gradient", reversed_view(base["gradient"])[:, ::-1][:, ::-1]),
        ("position", np.concatenate([base["position"], base["position"]], axis=1)[:, :3]),  # row stride 6
        ("position", np.asfortranarray(reversed_view(base["position"]))),
    ]
    return base, views


def test_strided_and_converted_inputs_give_the_same_bits():
    base, views = strided_views()
    for time_resolved in (False, True):
        expected = model(**base, time_resolved=time_resolved)
        assert_same_bits(sarvik.spins(**base, time_resolved=time_resolved), expected, "contiguous")
        all_views = dict(base, **dict(views))
        assert_same_bits(sarvik.spins(**all_views, time_resolved=time_resolved), expected, "all views at once")
        for name, view in views:
            assert np.array_equal(np.asarray(view, dtype=np.float64), base[name])
            one = dict(base, **{name: view})
            assert_same_bits(sarvik.spins(**one, time_resolved=time_resolved), expected, name)


def test_broadcast_forms_of_one_spin_are_equivalent():
    rng = np.random.default_rng(3)
    n, k = 10, 9
    b1x, b1y = rng.uniform(-5e3, 5e3, n), np.zeros(n)
    g = rng.uniform(-1e5, 1e5, (n, 2))
    offsets = rng.uniform(-1e3, 1e3, k)
    position = np.array([[0.004, -0.002]])
    expected = model(b1x, b1y, 1e-3, offsets, 1.0, 0.1, [0, 0, 1], b1_scale=0.8, gradient=g, position=position)
    forms = [
        dict(t1=1.0, t2=0.1, m0=[0, 0, 1], b1_scale=0.8, position=position),
        dict(t1=[1.0], t2=np.array([0.1]), m0=[[0, 0, 1]], b1_scale=[0.8], position=np.repeat(position, k, 0)),
        dict(t1=np.full(k, 1.0), t2=np.full(k, 0.1), m0=np.tile([0.0, 0, 1], (k, 1)), b1_scale=np.full(k, 0.8),
             position=position),
    ]
    for form in forms:
        m = sarvik.spins(b1x, b1y, 1e-3, offsets, gradient=g, **form)
        assert_same_bits(m, expected, str(form))


def test_contiguous_float64_inputs_are_read_in_place():
    # Inputs far larger than the output: a copy of any of them would show.
    n, k = 1, 200_000
    inputs = [np.linspace(-1e3, 1e3, k), np.full(k, 1.0), np.full(k, 0.1), np.tile([0.0, 0.0, 1.0], (k, 1)),
              np.ones(k), np.zeros((k, 1))]
    output_bytes = k * 3 * 8
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        before = tracemalloc.get_traced_memory()[0]
        m = sarvik.spins([1.0] * n, [0.0] * n, 1e-3, inputs[0], inputs[1], inputs[2], inputs[3],
                         b1_scale=inputs[4], gradient=[[1.0]], position=inputs[5], threads=1)
        peak = tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()
    assert m.shape == (k, 3)
    assert output_bytes <= peak < output_bytes + 64 * 1024, peak


def test_the_gil_is_released_while_the_core_runs():
    n, k = 500, 20000
    b1 = np.full(n, 100.0)
    times = {}

    def run():
        times["start"] = time.perf_counter()
        sarvik.spins(b1, b1, 1e-3, np.linspace(-1e3, 1e3, k), 1.0, 0.1, [0, 0, 1], threads=1)
        times["end"] = time.perf_counter()

    worker = threading.Thread(target=run)
    ticks = []
    worker.start()
    while worker.is_alive():
        ticks.append(time.perf_counter())
    worker.join()
    inside = [t for t in ticks if times["start"] < t < times["end"]]
    assert times["end"] - times["start"] > 0.005
    # With the GIL held for the whole call this thread could not run at all.
    assert len(inside) > 100, (len(inside), times["end"] - times["start"])


def test_docstring_examples_run_as_shown():
    for function in (sarvik.pulse, sarvik.spins):
        finder = doctest.DocTestFinder()
        runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
        test = finder.find(function.__doc__, function.__name__, globs={})[0]
        result = runner.run(test)
        assert result.attempted > 0 and result.failed == 0, function.__name__
    assert "rad/s" in sarvik.spins.__doc__ and "rad/s" in sarvik.pulse.__doc__
