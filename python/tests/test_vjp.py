"""sarvik.spins_vjp against the reference model's reverse-pass table, bit for
bit at every SIMD level and thread count; its final vectors against
sarvik.spins; its unrounded sums over spins merged across parts; level= and
the argument errors."""
import doctest

import numpy as np
import pytest

import oracle_tables
import sarvik
from conftest import assert_same_bits
from sarvik import _core

LEVELS = sarvik.simd_levels()
LEVEL_NAMES = ("portable", "sse2", "avx2", "avx512", "neon")
# The inputs that give one value (or row) per spin, and their dimensions then.
PER_SPIN = {"offset": 1, "t1": 1, "t2": 1, "m0": 2, "b1_scale": 1, "position": 2, "cotangent": 2}
POSITIONAL = ("b1x", "b1y", "tp", "offset", "t1", "t2", "m0", "cotangent")


@pytest.fixture(scope="module")
def vjp_cases(table_dir):
    cases = oracle_tables.spin_vjp_cases(table_dir)
    assert cases and all(c["cotangent"] is not None for c in cases)
    return cases


def assert_vjp_bits(actual, expected, what):
    (m, grads), (m_expected, g_expected) = actual, expected
    assert_same_bits(m, m_expected, what + ": m")
    assert sorted(grads) == sorted(g_expected), what
    for name, value in g_expected.items():
        assert grads[name].dtype == np.float64, (what, name)
        assert_same_bits(grads[name], value, "%s: d%s" % (what, name))


@pytest.mark.parametrize("threads", [1, 2, 5])
@pytest.mark.parametrize("level", LEVELS)
def test_spins_vjp_reproduces_the_reverse_pass_table(vjp_cases, level, threads):
    checked = 0
    for case in vjp_cases:
        args, kwargs = oracle_tables.spins_vjp_arguments(case)
        if case["bx"].shape[0] == 0:
            # The table's pulses without samples: Python takes none (b1x needs N >= 1).
            with pytest.raises(ValueError) as refused:
                sarvik.spins_vjp(*args, **kwargs, threads=threads, level=level)
            assert str(refused.value) == "b1x must be a 1-D array of N >= 1 samples; it is an array of shape (0,).", \
                case["name"]
            continue
        result = sarvik.spins_vjp(*args, **kwargs, threads=threads, level=level)
        assert_vjp_bits(result, oracle_tables.expected_vjp_python(case), case["name"])
        checked += 1
    assert checked > 0


def test_every_broadcast_form_of_the_table_gives_the_same_bits(vjp_cases):
    """(1,) for a value and (1, 3) for a vector given once: the same sums,
    in arrays of those shapes."""
    for case in vjp_cases:
        if case["bx"].shape[0] == 0:
            continue
        args, kwargs = oracle_tables.spins_vjp_arguments(case)
        m, grads = oracle_tables.expected_vjp_python(case)
        inputs = dict(zip(POSITIONAL, args), **kwargs)
        reshaped = {name: np.reshape(inputs[name], (1,) + np.shape(inputs[name])) for name in inputs
                    if name in PER_SPIN and np.ndim(inputs[name]) == PER_SPIN[name] - 1}
        if not reshaped:
            continue
        inputs.update(reshaped)
        expected = {name: g.reshape(np.shape(inputs[name])) for name, g in grads.items()}
        assert_vjp_bits(sarvik.spins_vjp(**inputs), (m, expected), case["name"] + " " + ", ".join(reshaped))


def random_call(rng, k=None):
    """A random spins_vjp call as keyword arguments: every per-spin input
    given per spin, once as a scalar or (3,), or once as (1,) or (1, 3);
    offset always per spin, so that the call has k spins."""
    n = int(rng.choice([1, 2, 7, 16, 33]))
    k = int(rng.choice([1, 5, 8, 9, 17, 40, 131])) if k is None else k
    tp = n * 10 ** rng.uniform(-6, -4)
    amp = rng.uniform(-1, 1) * min(1e5, n / tp)

    def per_spin(values):
        form = rng.integers(3)
        if form == 0:
            return values
        return values[0] if form == 1 else values[:1]

    t1 = np.where(rng.random(k) < 0.2, np.inf, rng.uniform(1e-3, 3, k))
    t2 = np.where(rng.random(k) < 0.2, np.inf, rng.uniform(1e-4, 0.3, k))
    call = dict(b1x=amp * rng.uniform(-1, 1, n), b1y=amp * rng.uniform(-1, 1, n), tp=tp,
                offset=rng.uniform(-2e4, 2e4, k), t1=per_spin(t1), t2=per_spin(t2),
                m0=per_spin(rng.normal(0, 0.6, (k, 3))), cotangent=per_spin(rng.normal(0, 1, (k, 3))))
    if rng.random() < 0.5:
        call["b1_scale"] = per_spin(rng.uniform(-2, 2, k))
    if rng.random() < 0.7:
        d = int(rng.integers(1, 4))
        call["gradient"] = rng.uniform(-3e5, 3e5, (n, d))
        call["position"] = rng.uniform(-0.02, 0.02, (k, d))[: int(rng.choice([1, k]))]
    return call


def forward(call):
    return {name: value for name, value in call.items() if name != "cotangent"}


def test_final_vectors_are_those_of_spins_on_random_calls():
    rng = np.random.default_rng(2027)
    for i in range(30):
        call = random_call(rng)
        threads, level = int(rng.choice([1, 2, 5])), str(rng.choice(LEVELS))
        m, grads = sarvik.spins_vjp(**call, threads=threads, level=level)
        assert_same_bits(m, sarvik.spins(**forward(call)), "random call %d" % i)
        for name in set(POSITIONAL[:-1]) | ({"b1_scale", "gradient", "position"} & set(call)):
            assert grads[name].shape == np.shape(call[name]), (i, name)


def part_of(call, start, stop, k):
    """The spins [start, stop) of a call of k spins: inputs given per spin sliced."""
    return {name: value[start:stop] if name in PER_SPIN and np.ndim(value) == PER_SPIN[name]
            and np.shape(value)[0] == k else value for name, value in call.items()}


def summed_inputs(call, k):
    """The inputs whose gradient is a sum over spins: the pulse and every input given once."""
    once = {name for name in PER_SPIN if name in call and name != "cotangent"
            and not (np.ndim(call[name]) == PER_SPIN[name] and np.shape(call[name])[0] == k)}
    return {"b1x", "b1y", "tp"} | ({"gradient"} if "gradient" in call else set()) | once


@pytest.mark.parametrize("seed", [1, 2, 3, 4])
def test_sums_kept_by_parts_merge_into_the_whole_calls_sums(seed):
    rng = np.random.default_rng(seed)
    k = int(rng.choice([41, 67, 131]))
    call = random_call(rng, k)
    m, grads = sarvik.spins_vjp(**call)
    summed = summed_inputs(call, k)

    m_kept, g_kept, whole_raw = sarvik.spins_vjp(**call, keep_sums=True, threads=2)
    assert_same_bits(m_kept, m, "m with keep_sums")
    for name in set(grads) - summed:
        assert_same_bits(g_kept[name], grads[name], name + " with keep_sums")
    assert set(whole_raw) == summed
    for name in summed:
        # Four words per sum; an input given once as (1,), (1, 3) or (1, D) has no spin axis in its sums.
        shape = np.shape(call[name])
        shape = shape[1:] if name in PER_SPIN and len(shape) == PER_SPIN[name] else shape
        assert whole_raw[name].dtype == np.int64 and whole_raw[name].shape == shape + (4,), name
        assert_same_bits(_core.window_sum_values(whole_raw[name]), grads[name].reshape(shape), "whole call " + name)

    # No part of a single spin: such a call takes its per-spin inputs as given once.
    multiples = list(range(8, k - 1, 8))
    cuts = [0] + sorted(rng.choice(multiples, size=int(rng.integers(1, 4)), replace=False).tolist()) + [k]
    parts = [sarvik.spins_vjp(**part_of(call, a, b, k), keep_sums=True, threads=int(rng.choice([1, 2])),
                              level=str(rng.choice(LEVELS)))
             for a, b in zip(cuts[:-1], cuts[1:])]
    assert_same_bits(np.concatenate([p[0] for p in parts]), m, "m of the parts %s" % cuts)
    for name in set(grads) - summed:
        assert_same_bits(np.concatenate([p[1][name] for p in parts]), grads[name], "%s of the parts %s" % (name, cuts))
    for name in summed:
        forwards, backwards = parts[0][2][name], parts[-1][2][name]
        for p in parts[1:]:
            forwards = _core.merge_window_sums(forwards, p[2][name])
        for p in parts[-2::-1]:
            backwards = _core.merge_window_sums(p[2][name], backwards)
        for merged in (forwards, backwards):
            assert_same_bits(_core.window_sum_values(merged).reshape(grads[name].shape), grads[name],
                             "%s merged from the parts %s" % (name, cuts))



BOUND = 2 ** 62  # the largest digit a sum's words may hold


@pytest.mark.parametrize("a, b, merged", [
    ([BOUND, 0, 0, 0], [BOUND, 0, 0, 0], None),
    ([0, 0, -BOUND, 0], [0, 0, -1, 0], None),
    ([5, BOUND, 3, 0], [BOUND, 1, 2, 32], None),  # b's higher anchor shifts a's digits down first
    ([BOUND - 1, 5, 0, 0], [1, -5, 7, 0], [BOUND, 0, 7, 0]),
    ([BOUND, -BOUND, 0, 0], [-BOUND, BOUND, 0, 0], [0, 0, 0, 0]),
])
def test_crafted_sums_merge_exactly_or_are_refused(a, b, merged):
    """Words that each read as a sum either merge into words that read back,
    or the merge raises ValueError; no digit wraps around."""
    a, b = np.array([[0, 0, 0, 0], a], dtype=np.int64), np.array([[0, 0, 0, 0], b], dtype=np.int64)
    if merged is None:
        with pytest.raises(ValueError, match=r"^a and b cannot be merged: sum 1 of them would hold more than a sum "
                                             r"can \(a digit beyond 2\*\*62; "):
            _core.merge_window_sums(a, b)
        return
    words = _core.merge_window_sums(a, b)
    assert words[1].tolist() == merged
    _core.window_sum_values(words)  # reads back

def level_problem():
    """K = 131 (blocks of every width and a partial vector), a 3-D gradient,
    every input per spin; and the same with every input once."""
    rng = np.random.default_rng(17)
    n, k = 24, 131
    call = dict(b1x=rng.uniform(-4e3, 4e3, n), b1y=rng.uniform(-1e3, 1e3, n), tp=1e-3,
                offset=rng.uniform(-4e3, 4e3, k), t1=rng.uniform(0.1, 2, k), t2=rng.uniform(0.01, 0.2, k),
                m0=rng.normal(0, 0.5, (k, 3)), cotangent=rng.normal(0, 1, (k, 3)), b1_scale=rng.uniform(0.5, 1.5, k),
                gradient=rng.uniform(-2e5, 2e5, (n, 3)), position=rng.uniform(-0.01, 0.01, (k, 3)))
    once = dict(call, t1=0.8, t2=[0.05], m0=[0.0, 0.0, 1.0], cotangent=[[0.2, -0.5, 1.0]], b1_scale=1.1,
                position=[[0.001, -0.002, 0.003]])
    return call, once


def test_every_level_gives_the_same_bits():
    for call in level_problem():
        m_ref, g_ref = sarvik.spins_vjp(**call, level="portable", threads=1)
        forward_ref = [sarvik.spins(**forward(call), time_resolved=resolved, level="portable", threads=1)
                       for resolved in (False, True)]
        for level in [None, "auto"] + LEVELS:
            for threads in (1, 3):
                what = "level %s, %d threads" % (level, threads)
                assert_vjp_bits(sarvik.spins_vjp(**call, level=level, threads=threads), (m_ref, g_ref), what)
                for resolved, expected in zip((False, True), forward_ref):
                    m = sarvik.spins(**forward(call), time_resolved=resolved, level=level, threads=threads)
                    assert_same_bits(m, expected, what + (", time-resolved" if resolved else ""))


UNAVAILABLE = [name for name in LEVEL_NAMES if name not in LEVELS]
UNKNOWN = "level must be one of auto, portable, sse2, avx2, avx512 and neon; it is '%s'."
LEVEL_ERRORS = [
    ("fast", ValueError, UNKNOWN % "fast"),
    ("AVX2", ValueError, UNKNOWN % "AVX2"),
    ("", ValueError, UNKNOWN % ""),
    ("x" * 50, ValueError, UNKNOWN % ("x" * 40)),  # the name quoted up to 40 characters
    # A NUL does not end the name: what follows it is part of it.
    ("avx2\x00junk", ValueError, UNKNOWN % "avx2\\x00junk"),
    ("portable\x00", ValueError, UNKNOWN % "portable\\x00"),
    (UNAVAILABLE[0], ValueError,
     "level '%s' does not run on this machine, which runs %s." % (UNAVAILABLE[0], ", ".join(LEVELS))),
    (2, TypeError, "level must be a str or None, not int."),
    (b"avx2", TypeError, "level must be a str or None, not bytes."),
    (True, TypeError, "level must be a str or None, not bool."),
]


@pytest.mark.parametrize("function", ["spins", "spins_vjp"])
@pytest.mark.parametrize("level, error, message", LEVEL_ERRORS)
def test_a_level_this_machine_cannot_run_is_refused(function, level, error, message):
    call, _ = level_problem()
    if function == "spins":
        call = forward(call)
    with pytest.raises(error) as refused:
        getattr(sarvik, function)(**call, level=level)
    assert str(refused.value) == message


def test_simd_levels_names_runnable_levels_widest_first():
    assert LEVELS[-1] == "portable" and len(set(LEVELS)) == len(LEVELS)
    assert [name for name in ("avx512", "avx2", "sse2", "neon", "portable") if name in LEVELS] == LEVELS
    assert sarvik.simd_level() == LEVELS[0]


K = 9
COTANGENT_SHAPE = ("cotangent must be an array of shape (3,) or (K, 3) (the weights of x, y and z of each spin's "
                   "final vector); it is %s.")
VJP_ERRORS = [
    (dict(cotangent=np.zeros(4)), ValueError, COTANGENT_SHAPE % "an array of shape (4,)"),
    (dict(cotangent=np.zeros((K, 2))), ValueError, COTANGENT_SHAPE % "an array of shape (9, 2)"),
    (dict(cotangent=np.zeros((3, K))), ValueError, COTANGENT_SHAPE % "an array of shape (3, 9)"),
    (dict(cotangent=1.0), ValueError, COTANGENT_SHAPE % "a scalar"),
    (dict(cotangent=np.zeros((K, 3, 1))), ValueError, "cotangent must have at most 2 dimensions, it has 3."),
    (dict(cotangent=np.zeros((K + 1, 3))), ValueError,
     "offset has 9 spins but cotangent has 10: give one value or one per spin."),
    (dict(cotangent=np.zeros((0, 3))), ValueError, "cotangent must give at least one spin, it has none."),
    # The inputs set the spins: a cotangent cannot add spins of its own.
    (dict(offset=0.0), ValueError,
     "cotangent has 9 rows but the other inputs give one spin: give one row for every spin or one per spin."),
    (dict(cotangent=None), TypeError, "cotangent must be an array of shape (3,) or (K, 3), not None."),
    (dict(cotangent=np.zeros(3, dtype=complex)), TypeError,
     "cotangent must hold real numbers that convert to float64 without loss, not complex128."),
    # Checks shared with spins.
    (dict(gradient=np.zeros((5, 1))), ValueError, "gradient and position go together: position is missing."),
    (dict(threads=0), ValueError, "threads must be a whole number from 1 to 1024."),
    (dict(keep_sums=1), TypeError, "keep_sums must be True or False, not int."),
    # More spins than one array of final vectors may hold (a zero-stride view of no cost).
    (dict(offset=np.broadcast_to(0.0, (2**59,)), cotangent=[0.0, 1.0, 0.0]), MemoryError,
     "The output of 1 sample x 3 x 576460752303423488 spins is too large to allocate."),
]


@pytest.mark.parametrize("change, error, message", VJP_ERRORS)
def test_spins_vjp_refuses_bad_arguments(change, error, message):
    call = dict(b1x=np.full(5, 300.0), b1y=np.zeros(5), tp=1e-3, offset=np.linspace(-100, 100, K), t1=1.0, t2=0.1,
                m0=[0.0, 0.0, 1.0], cotangent=np.ones((K, 3)))
    sarvik.spins_vjp(**call)  # the call is good but for the change
    with pytest.raises(error) as refused:
        sarvik.spins_vjp(**dict(call, **change))
    assert str(refused.value) == message


def test_docstring_example_runs_as_shown():
    finder = doctest.DocTestFinder()
    runner = doctest.DocTestRunner(optionflags=doctest.NORMALIZE_WHITESPACE)
    test = finder.find(sarvik.spins_vjp.__doc__, "spins_vjp", globs={})[0]
    result = runner.run(test)
    assert result.attempted > 0 and result.failed == 0


def test_merging_sums_beyond_what_a_sum_holds_is_exact_or_refused():
    # Digits near their bound, each valid alone (2^62 units of 2^-96 under
    # anchor 0, that is 2^-34): the merge is the exact sum or a ValueError,
    # never a wrapped-around digit.
    a = np.array([[2**62, 0, 0, 0]], dtype=np.int64)
    assert _core.window_sum_values(a)[0] == 2.0**-34
    try:
        merged = _core.merge_window_sums(a, a)
    except ValueError as refused:
        assert str(refused).startswith("a and b cannot be merged")
        return
    assert _core.window_sum_values(merged)[0] == 2.0**-33
