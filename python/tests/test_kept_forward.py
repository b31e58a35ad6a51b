"""sarvik.spins_forward: the kept forward pass and its reverse passes.
Each f.vjp is bit for bit spins_vjp's gradients (and f.m its vectors) for
the same inputs: across wrt sets, transmit channels, substeps, long pulses
that keep checkpoints, every SIMD level and thread counts; repeated and
concurrent calls agree; the kept pass owns its inputs; misuse is refused
with clear errors. Run by build/test-python/bin/python3 under pytest."""
import re
import threading
import time

import numpy as np
import pytest

import sarvik
from conftest import assert_same_bits
from sarvik import _core

K, N, C = 21, 14, 3


def problem(seed=3, n=N, channels=None, substeps=1):
    """Every input given, per spin where it can be (t1 and position once
    for every spin); with channels, transmit sensitivities over as many
    waveform columns."""
    rng = np.random.default_rng(seed)
    p = dict(b1x=rng.uniform(-4e3, 4e3, n), b1y=rng.uniform(-1e3, 1e3, n), tp=2e-3,
             offset=rng.uniform(-5e3, 5e3, K), t1=0.9, t2=rng.uniform(0.03, 0.1, K), m0=rng.normal(0, 0.5, (K, 3)),
             b1_scale=rng.uniform(0.7, 1.3, K), gradient=rng.uniform(-2e5, 2e5, (n, 2)),
             position=rng.uniform(-0.01, 0.01, (1, 2)), substeps=substeps)
    if channels:
        p.update(b1x=rng.uniform(-3e3, 3e3, (n, channels)), b1y=rng.uniform(-3e3, 3e3, (n, channels)),
                 transmit=(0.5 + rng.random((K, channels))) * np.exp(2j * np.pi * rng.random((K, channels))))
    return p


def cotangent(seed=11):
    return np.random.default_rng(seed).normal(0, 1, (K, 3))


def spins_vjp(p, w, **options):
    p = dict(p)
    required = [p.pop(name) for name in ("b1x", "b1y", "tp", "offset", "t1", "t2", "m0")]
    return sarvik.spins_vjp(*required, w, **p, **options)


def forward(p, **options):
    p = dict(p)
    required = [p.pop(name) for name in ("b1x", "b1y", "tp", "offset", "t1", "t2", "m0")]
    return sarvik.spins_forward(*required, **p, **options)


def assert_same_gradients(actual, expected, what):
    assert list(actual) == list(expected), what
    for name in expected:
        assert_same_bits(actual[name], expected[name], "%s, %s" % (what, name))


# (what, problem, wrt sets asked of one kept pass)
CASES = [
    ("one channel", problem(), [None, ("b1x", "b1y", "gradient"), "offset", ("m0", "t1", "position"), ()]),
    ("transmit", problem(channels=C), [None, "transmit", ("transmit", "b1y", "t2")]),
    ("substeps", problem(substeps=4), [None, ("tp", "b1_scale")]),
    # 9000 steps: the kept pass holds checkpoints at about every sqrt(N)-th step.
    ("checkpoints", problem(n=3000, substeps=3), [None, "b1x"]),
]


@pytest.mark.parametrize("what, p, masks", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("level", _core.simd_levels())
def test_vjp_gives_the_bits_of_spins_vjp(what, p, masks, level):
    f = forward(p, level=level, threads=2)
    for seed, wrt in enumerate(masks):
        w = cotangent(seed)
        m, expected = spins_vjp(p, w, wrt=wrt, threads=1)
        assert_same_bits(f.m, m, "%s, m" % what)
        for threads in (1, 3):
            assert_same_gradients(f.vjp(w, wrt=wrt, threads=threads), expected,
                                  "%s at %s, wrt=%r, %d threads" % (what, level, wrt, threads))
    # One row for every spin, and the first cotangent again after others.
    m, expected = spins_vjp(p, [0.2, -1.0, 0.5])
    assert_same_gradients(f.vjp([0.2, -1.0, 0.5]), expected, what + ", one row")
    assert_same_gradients(f.vjp(cotangent(0), wrt=masks[0]), spins_vjp(p, cotangent(0), wrt=masks[0])[1],
                          what + ", again")


def test_kept_pass_owns_its_inputs():
    p = problem(channels=C)
    w = cotangent()
    m, expected = spins_vjp(p, w)
    f = forward(p)
    for name, value in p.items():  # every array the caller gave, changed in place
        if isinstance(value, np.ndarray):
            value *= 1.5
    assert_same_bits(f.m, m, "m")
    assert not f.m.flags.writeable
    assert_same_gradients(f.vjp(w), expected, "after the caller changed the inputs")


def test_close_frees_it_and_later_calls_are_refused():
    p = problem()
    f = forward(p)
    assert f.nbytes >= K * 3 * 8 * 2  # the final vectors, twice (kept and f.m), and more
    m = np.array(f.m)
    f.close()
    assert f.closed and f.nbytes == 0
    assert_same_bits(f.m, m, "m after close")
    with pytest.raises(ValueError, match=r"^this SpinForward is closed \(close\(\) freed its kept forward pass\)"):
        f.vjp(cotangent())
    f.close()  # closing twice is harmless
    with forward(p) as g:
        g.vjp(cotangent(), wrt="b1x")
    assert g.closed


# Refusals of vjp: those of spins_vjp for the same cotangent and wrt, word for word.
VJP_REFUSALS = [
    (dict(cotangent=np.ones((K + 1, 3))), ValueError),
    (dict(cotangent=np.ones((K, 2))), ValueError),
    (dict(cotangent=np.ones((2, K, 3))), ValueError),
    (dict(cotangent=["x", "y", "z"]), TypeError),
    (dict(cotangent=np.ones(3), wrt=("b1x", "b1x")), ValueError),
    (dict(cotangent=np.ones(3), wrt=("transmit",)), ValueError),
    (dict(cotangent=np.ones(3), wrt="b1z"), ValueError),
    (dict(cotangent=np.ones(3), wrt=3), TypeError),
    (dict(cotangent=np.ones(3), threads=0), ValueError),
]


@pytest.mark.parametrize("arguments, error", VJP_REFUSALS)
def test_vjp_refuses_what_spins_vjp_refuses(arguments, error):
    p = problem()
    f = forward(p)
    arguments = dict(arguments)
    w = arguments.pop("cotangent")
    with pytest.raises(error) as expected:
        spins_vjp(p, w, **arguments)
    with pytest.raises(error) as actual:
        f.vjp(w, **arguments)
    assert str(actual.value) == str(expected.value)
    assert_same_gradients(f.vjp(np.ones(3)), spins_vjp(p, np.ones(3))[1], "after a refusal")


def test_spins_forward_refusals():
    p = problem()
    with pytest.raises(TypeError, match="time_resolved is not an argument of sarvik.spins_forward"):
        forward(p, time_resolved=True)
    f = forward(p)
    with pytest.raises(TypeError, match=r"^cotangent must be an array of shape \(3,\) or \(K, 3\), not None\.$"):
        f.vjp(None)
    # More spins than the machine holds (a zero-stride view of no cost): refused before anything is copied.
    big = dict(p, offset=np.broadcast_to(0.0, (2**31,)), t2=0.1, b1_scale=1.0, m0=[0.0, 0.0, 1.0])
    with pytest.raises(MemoryError, match=r"^This call needs [0-9.]+ [kMGT]?B \(outputs, gradients and working "
                                          r"memory\) but this machine can give [0-9.]+ [kMGT]?B\.$"):
        forward(big)


CLOSE_REFUSED = ("close() was called while vjp() runs over this SpinForward (on another thread, or reading its "
                 "arguments)")


def test_close_from_within_a_vjps_arguments_is_refused():
    """Reading the cotangent runs Python code, where close() may be called."""
    p = problem()
    f = forward(p)

    class Closing:
        def __array__(self, dtype=None, copy=None):
            f.close()
            return np.ones(3)

    with pytest.raises(ValueError, match=r"^cotangent cannot be read as an array of numbers: " + re.escape(
            CLOSE_REFUSED)):
        f.vjp(Closing())
    assert not f.closed
    assert_same_gradients(f.vjp(np.ones(3)), spins_vjp(p, np.ones(3))[1], "after the refused close")


def test_vjp_from_several_threads():
    """Reverse passes only read the kept pass: concurrent ones each give
    the bits; a close() meanwhile is refused (or, had it come first, the
    vjp is), never freeing a pass in use."""
    rng = np.random.default_rng(2)
    k, n = 4096, 1000
    p = dict(b1x=rng.uniform(-2e3, 2e3, n), b1y=np.zeros(n), tp=1e-3, offset=rng.uniform(-3e3, 3e3, k), t1=np.inf,
             t2=np.inf, m0=[0.0, 0.0, 1.0])
    w = rng.normal(0, 1, (k, 3))
    expected = spins_vjp({**p}, w, wrt="b1x")[1]
    seen = set()
    for attempt in range(5):  # until a close() has met a running vjp
        f = forward(p, threads=1)
        results, errors = [None] * 3, []

        def run(j):
            try:
                results[j] = f.vjp(w, wrt="b1x")
            except ValueError as error:
                errors.append(str(error))

        workers = [threading.Thread(target=run, args=(j,)) for j in range(3)]
        for t in workers:
            t.start()
        time.sleep(0.02)  # a vjp of this size takes some 50 ms or more
        try:
            f.close()
        except ValueError as error:
            seen.add("close refused")
            assert str(error).startswith(CLOSE_REFUSED)
            assert not f.closed
        for t in workers:
            t.join()
        for result in results:
            if result is not None:
                assert_same_gradients(result, expected, "a concurrent vjp")
                seen.add("ran")
        assert all(e.startswith("this SpinForward is closed") for e in errors)
        f.close()
        assert f.closed
        if "close refused" in seen:
            break
    assert seen == {"close refused", "ran"}


def torch_gradients(p, w, needed, **call):
    torch = pytest.importorskip("torch")
    import sarvik.torch

    t = {name: torch.tensor(value, dtype=torch.complex128 if np.iscomplexobj(value) else torch.float64,
                            requires_grad=name in needed) if isinstance(value, np.ndarray) else value
         for name, value in p.items() if name != "substeps"}
    m = sarvik.torch.spins(**t, substeps=p["substeps"], **call)
    m.backward(torch.from_numpy(w), retain_graph=True)
    first = {name: t[name].grad.clone() for name in needed}
    for name in needed:
        t[name].grad = None
    m.backward(torch.from_numpy(w))  # the kept pass serves a second backward of the graph
    for name in needed:
        assert_same_bits(t[name].grad.numpy(), first[name].numpy(), "second backward, " + name)
    return m, first


@pytest.mark.parametrize("keeps", [True, False], ids=["kept", "fused when keeping would not fit"])
def test_torch_backward_runs_no_forward_pass(monkeypatch, keeps):
    p = problem(channels=C, substeps=2)
    w = cotangent()
    needed = ("b1x", "transmit", "offset")
    m_expected, expected = spins_vjp(p, w, wrt=needed)
    calls = []
    local = {name: getattr(_core, name) for name in ("spins", "spins_vjp", "spins_forward")}

    def counted(name):
        def call(*args, **kwargs):
            calls.append(name)
            if name == "spins_forward" and not keeps:
                raise MemoryError("as when the kept pass would not fit")
            return local[name](*args, **kwargs)
        return call

    for name in local:
        monkeypatch.setattr(_core, name, counted(name))
    m, grads = torch_gradients(p, w, needed)
    assert_same_bits(m.detach().numpy(), m_expected, "m")
    for name in needed:
        assert_same_bits(grads[name].numpy(), expected[name], name)
    assert calls == (["spins_forward"] if keeps else ["spins_forward", "spins", "spins_vjp", "spins_vjp"])
