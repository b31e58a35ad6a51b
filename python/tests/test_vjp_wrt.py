"""spins_vjp(..., wrt=names): only the gradients named, each the bits of the
call without wrt, in the local call, through Dask and as sarvik.torch asks
for them; the refusals, word for word the same locally and through Dask."""
import numpy as np
import pytest

import sarvik
from conftest import assert_same_bits
from sarvik import _core

GRADIENT_NAMES = [row["name"] for row in _core.inputs if row["gradient"] != "none"]
K, N, C = 19, 12, 3


def problem(seed=5, channels=C):
    """Every input given: offset, b1_scale, m0, the transmit sensitivities
    and the cotangent one per spin, t1, t2 and position once for every spin;
    b1x and b1y drive `channels` transmit channels. With channels None, one
    channel without transmit: every input but transmit given."""
    rng = np.random.default_rng(seed)
    p = dict(b1x=rng.uniform(-4e3, 4e3, N), b1y=rng.uniform(-1e3, 1e3, N), tp=2e-3,
             offset=rng.uniform(-5e3, 5e3, K), t1=0.9, t2=0.07, m0=rng.normal(0, 0.5, (K, 3)),
             b1_scale=rng.uniform(0.7, 1.3, K), gradient=rng.uniform(-2e5, 2e5, (N, 2)),
             position=rng.uniform(-0.01, 0.01, (1, 2)), offset_rate=rng.uniform(-2e5, 2e5, K),
             cotangent=rng.normal(0, 1, (K, 3)))
    if channels:
        p.update(b1x=rng.uniform(-3e3, 3e3, (N, channels)), b1y=rng.uniform(-3e3, 3e3, (N, channels)),
                 transmit=(0.5 + rng.random((K, channels))) * np.exp(2j * np.pi * rng.random((K, channels))))
    return p


# The names asked for, in the forms a user may give them.
MASKS = [
    ("b1x", "b1y", "gradient"),
    ["tp"],
    "offset",
    ("m0", "t1"),
    ("position", "b1_scale", "t2"),
    iter(["b1y", "offset", "position"]),
    {"gradient", "m0"},
    np.array(["b1x", "t2"]),
    (),
    "transmit",
    ("transmit", "b1y", "t1"),
]
MASK_IDS = ["pulse", "tp", "one str", "start and t1", "given once, reversed", "an iterator", "a set",
            "numpy strings", "none", "transmit", "transmit, b1y and t1"]


def names_of(mask):
    return [mask] if isinstance(mask, str) else [str(name) for name in mask]


def one_channel_masks():
    """The masks that name no transmit, for one channel without it."""
    return [(mask, id_) for mask, id_ in zip(MASKS, MASK_IDS)
            if hasattr(mask, "__next__") or "transmit" not in names_of(mask)]


# Each mask with transmit channels, and those that do not name transmit on
# one channel too (a fresh iterator for each).
MASK_CASES = ([(mask, C) for mask in MASKS] + [(mask if not hasattr(mask, "__next__") else iter(["b1y", "offset",
                                                                                                  "position"]), None)
                                               for mask, _ in one_channel_masks()])
MASK_CASE_IDS = ["%s, %d channels" % (id_, C) for id_ in MASK_IDS] + ["%s, one channel" % id_
                                                                     for _, id_ in one_channel_masks()]


@pytest.mark.parametrize("mask, channels", MASK_CASES, ids=MASK_CASE_IDS)
def test_each_gradient_asked_for_has_the_bits_of_the_full_call(mask, channels):
    p = problem(channels=channels)
    m_all, g_all, raw_all = sarvik.spins_vjp(**p, keep_sums=True)
    asked = names_of(mask) if not hasattr(mask, "__next__") else ["b1y", "offset", "position"]
    m, grads, raw = sarvik.spins_vjp(**p, wrt=mask, keep_sums=True)
    assert_same_bits(m, m_all, "m")
    assert list(grads) == [name for name in GRADIENT_NAMES if name in asked]  # in the table's order
    for name, value in grads.items():
        assert_same_bits(value, g_all[name], name)
    assert sorted(raw) == sorted(name for name in raw_all if name in asked)
    for name, words in raw.items():
        np.testing.assert_array_equal(words, raw_all[name], name)


@pytest.mark.parametrize("channels", [C, None], ids=["%d channels" % C, "one channel"])
def test_none_is_every_gradient(channels):
    p = problem(channels=channels)
    m_all, g_all = sarvik.spins_vjp(**p)
    m, grads = sarvik.spins_vjp(**p, wrt=None)
    assert_same_bits(m, m_all, "m")
    given = GRADIENT_NAMES if channels else [name for name in GRADIENT_NAMES if name != "transmit"]
    assert list(grads) == list(g_all) == given
    for name in given:
        assert_same_bits(grads[name], g_all[name], name)


# (change to problem(), exception, message)
UNKNOWN = ("wrt names '%s', which is no input with a gradient; those are b1x, b1y, tp, offset, t1, t2, m0, "
           "b1_scale, gradient, position, transmit and offset_rate.")
WRT_ERRORS = [
    (dict(wrt=("b1x", "b1z")), ValueError, UNKNOWN % "b1z"),
    (dict(wrt="B1X"), ValueError, UNKNOWN % "B1X"),
    (dict(wrt=["cotangent"]), ValueError, UNKNOWN % "cotangent"),
    (dict(wrt=["b1x\0"]), ValueError, UNKNOWN % "b1x\\x00"),
    (dict(wrt=[""]), ValueError, UNKNOWN % ""),
    (dict(wrt=["x" * 50]), ValueError, UNKNOWN % ("x" * 40 + "\u2026")),
    (dict(wrt=("t1", "offset", "t1")), ValueError, "wrt names 't1' more than once."),
    (dict(wrt=("tp",), b1_scale=None), None, None),  # accepted: the base of the next
    (dict(wrt=("tp", "b1_scale"), b1_scale=None), ValueError, "wrt names 'b1_scale', an input this call does not give."),
    (dict(problem(channels=None), transmit=None, wrt=("b1x", "transmit")), ValueError,
     "wrt names 'transmit', an input this call does not give."),
    (dict(wrt=("b1x", 2)), TypeError, "wrt[1] must be a str (an input's name), not int."),
    (dict(wrt=[b"b1x"]), TypeError, "wrt[0] must be a str (an input's name), not bytes."),
    (dict(wrt=b"b1x"), TypeError, "wrt must be a sequence of input names (str), one name, or None, not bytes."),
    (dict(wrt=3), TypeError, "wrt must be a sequence of input names (str), one name, or None, not int."),
    (dict(wrt=True), TypeError, "wrt must be a sequence of input names (str), one name, or None, not bool."),
    # The arguments' types first, then wrt's names, then the shapes; whether
    # the inputs named are given before the spin count.
    (dict(wrt="b1z", t1=np.zeros(3, dtype=complex)), TypeError,
     "t1 must hold real numbers that convert to float64 without loss, not complex128."),
    (dict(wrt="b1z", t1=np.ones(3)), ValueError, UNKNOWN % "b1z"),
    (dict(wrt="b1_scale", b1_scale=None, t1=np.ones(3)), ValueError,
     "wrt names 'b1_scale', an input this call does not give."),
    (dict(wrt="t1", t1=np.ones(3)), ValueError, "offset has 19 spins but t1 has 3: give one value or one per spin."),
]


@pytest.mark.parametrize("change, error, message", WRT_ERRORS)
def test_wrt_refusals(change, error, message):
    call = dict(problem(), **change)
    if error is None:
        sarvik.spins_vjp(**call)
        return
    with pytest.raises(error) as refused:
        sarvik.spins_vjp(**call)
    assert str(refused.value) == message


@pytest.mark.parametrize("change, error, message", [e for e in WRT_ERRORS if e[1] is not None])
def test_wrt_refusals_through_dask_are_the_local_calls_word_for_word(change, error, message):
    da = pytest.importorskip("dask.array")
    pytest.importorskip("sarvik.dask")
    call = dict(problem(), **change)
    for name in ("offset", "m0", "cotangent"):
        call[name] = da.from_array(call[name], chunks=(8,) + np.shape(call[name])[1:])
    with pytest.raises(error) as refused:
        sarvik.dask.spins_vjp(**call)
    assert str(refused.value) == message


@pytest.mark.parametrize("mask", [("b1x", "b1y", "gradient"), ("offset", "t1", "position"), "m0", (), "transmit",
                                  ("transmit", "b1x", "tp")],
                         ids=["pulse", "per spin and once", "one str", "none", "transmit", "transmit and the pulse"])
def test_dask_gives_the_gradients_asked_for_with_the_local_bits(mask):
    dask = pytest.importorskip("dask")
    da = pytest.importorskip("dask.array")
    pytest.importorskip("sarvik.dask")
    p = problem()
    m_all, g_all = sarvik.spins_vjp(**p)
    call = dict(p)
    for name in ("offset", "b1_scale", "transmit", "cotangent"):
        call[name] = da.from_array(p[name], chunks=5)
    m, grads = sarvik.dask.spins_vjp(**call, wrt=mask, chunks=5)
    m, grads = dask.compute(m, grads, scheduler="synchronous")
    assert_same_bits(m, m_all, "m")
    assert list(grads) == [name for name in GRADIENT_NAMES if name in names_of(mask)]
    for name, value in grads.items():
        assert_same_bits(value, g_all[name], name)


def test_torch_asks_the_core_only_for_the_gradients_autograd_needs(monkeypatch):
    torch = pytest.importorskip("torch")
    import sarvik.torch

    p = problem()
    del p["cotangent"]
    cotangent = np.random.default_rng(3).normal(0, 1, (K, 3))
    _, g_all = sarvik.spins_vjp(**p, cotangent=cotangent)
    asked = []
    local = _core.spins_vjp

    def spins_vjp(*args, **kwargs):
        asked.append(kwargs.get("wrt"))
        return local(*args, **kwargs)

    # torch's backward runs the reverse pass over the forward pass it kept (the fused call only when
    # keeping would not fit).
    forward = _core.spins_forward

    class Kept:
        def __init__(self, kept):
            self.m = kept.m
            self.kept = kept

        def vjp(self, cotangent, **kwargs):
            asked.append(kwargs.get("wrt"))
            return self.kept.vjp(cotangent, **kwargs)

    monkeypatch.setattr(sarvik.torch._core, "spins_vjp", spins_vjp)
    monkeypatch.setattr(sarvik.torch._core, "spins_forward", lambda *args, **kwargs: Kept(forward(*args, **kwargs)))
    for needed in [("b1x",), ("t2", "position"), ("b1y", "m0", "b1_scale", "gradient"), ("transmit",),
                   ("tp", "transmit")]:
        t = {name: torch.tensor(value, dtype=torch.complex128 if np.iscomplexobj(value) else torch.float64,
                                requires_grad=name in needed) for name, value in p.items()}
        m = sarvik.torch.spins(*(t[name] for name in GRADIENT_NAMES[:7]), b1_scale=t["b1_scale"],
                               gradient=t["gradient"], position=t["position"], transmit=t["transmit"],
                               offset_rate=t["offset_rate"])
        m.backward(torch.from_numpy(cotangent))
        assert asked.pop() == tuple(name for name in GRADIENT_NAMES if name in needed)
        for name in GRADIENT_NAMES:
            if name in needed:
                assert_same_bits(t[name].grad.numpy(), g_all[name], name)
            else:
                assert t[name].grad is None, name
