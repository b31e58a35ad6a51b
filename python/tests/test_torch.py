"""sarvik.torch.spins: gradients that match finite differences of the
forward pass and are the bits of sarvik.spins_vjp, for every input."""
import importlib
import math
import sys

import numpy as np
import pytest

import sarvik
from conftest import assert_same_bits

torch = pytest.importorskip("torch")
import sarvik.torch  # noqa: E402  (only with torch installed)

NAMES = ("b1x", "b1y", "tp", "offset", "t1", "t2", "m0", "b1_scale", "gradient", "position")
K, N = 3, 6


def problem(broadcast, seed=11):
    """A small pulse on K spins in units where every input matters (fields of
    a few rad per unit time over a pulse of one unit); `broadcast` names the
    inputs given once for every spin."""
    rng = np.random.default_rng(seed)
    p = dict(b1x=rng.uniform(-3, 3, N), b1y=rng.uniform(-3, 3, N), tp=np.array(1.0),
             offset=rng.uniform(-2, 2, K), t1=rng.uniform(0.5, 2.0, K), t2=rng.uniform(0.3, 1.0, K),
             m0=rng.normal(0, 0.6, (K, 3)), b1_scale=rng.uniform(0.8, 1.2, K),
             gradient=rng.uniform(-3, 3, (N, 2)), position=rng.uniform(-0.5, 0.5, (K, 2)))
    for name in broadcast:
        p[name] = p[name][0] if name not in ("position",) else p[name][:1]
    return p


def tensors(p, requires_grad=True):
    return {name: torch.tensor(value, dtype=torch.float64, requires_grad=requires_grad) for name, value in p.items()}


def run(t):
    return sarvik.torch.spins(*(t[name] for name in NAMES[:7]), b1_scale=t.get("b1_scale"),
                              gradient=t.get("gradient"), position=t.get("position"))


PROBLEMS = [("t2", "m0", "position"), ("offset", "t1", "b1_scale")]
PROBLEM_IDS = ["one m0, t2 and position", "one offset, t1 and b1_scale"]


@pytest.mark.parametrize("broadcast", PROBLEMS, ids=PROBLEM_IDS)
def test_gradients_match_finite_differences_for_every_input(broadcast):
    t = tensors(problem(broadcast))
    assert torch.autograd.gradcheck(lambda *inputs: run(dict(zip(NAMES, inputs))), tuple(t[n] for n in NAMES))


@pytest.mark.parametrize("broadcast", PROBLEMS, ids=PROBLEM_IDS)
def test_gradients_are_the_bits_of_spins_vjp(broadcast):
    p = problem(broadcast)
    t = tensors(p)
    cotangent = np.random.default_rng(2).normal(0, 1, (K, 3))
    m = run(t)
    assert m.dtype == torch.float64 and m.shape == (K, 3)
    m.backward(torch.from_numpy(cotangent))
    m_local, g_local = sarvik.spins_vjp(**p, cotangent=cotangent)
    assert_same_bits(m.detach().numpy(), m_local, "m")
    for name in NAMES:
        assert t[name].grad.shape == t[name].shape, name
        assert_same_bits(t[name].grad.numpy(), g_local[name], name)


def test_python_numbers_and_lists_are_constants():
    p = problem(("t2", "m0", "position"))
    b1x = torch.tensor(p["b1x"], requires_grad=True)
    m = sarvik.torch.spins(b1x, p["b1y"], 1.0, torch.tensor(p["offset"]), 0.7, math.inf, list(p["m0"]))
    local = dict(b1x=p["b1x"], b1y=p["b1y"], tp=1.0, offset=p["offset"], t1=0.7, t2=math.inf, m0=list(p["m0"]))
    assert_same_bits(m.detach().numpy(), sarvik.spins(**local), "m")
    m[:, 0].sum().backward()
    _, g_local = sarvik.spins_vjp(**local, cotangent=[1.0, 0.0, 0.0])
    assert_same_bits(b1x.grad.numpy(), g_local["b1x"], "b1x")


def test_only_inputs_that_require_grad_get_one():
    p = problem(("t2",))
    t = tensors(p, requires_grad=False)
    wanted = ("b1y", "t2", "position")
    for name in wanted:
        t[name].requires_grad_(True)
    t["tp"] = 1.0  # a constant beside tensors
    m = run(t)
    cotangent = torch.ones(K, 3, dtype=torch.float64)
    # What backward hands autograd: a gradient exactly where one is wanted.
    returned = m.grad_fn.apply(cotangent)
    assert len(returned) == len(NAMES) + 1  # and none for threads
    assert [name for name, g in zip(NAMES, returned) if g is not None] == list(wanted)
    _, g_local = sarvik.spins_vjp(**dict(p, tp=1.0), cotangent=cotangent.numpy())
    for name, g in zip(NAMES, returned):
        if g is not None:
            assert_same_bits(g.numpy(), g_local[name], name)
    assert returned[-1] is None
    # With none wanted, m is a constant.
    assert not run(tensors(p, requires_grad=False)).requires_grad


def test_an_input_changed_before_backward_is_an_error():
    t = tensors(problem(()))
    offset = t["offset"] * 1.0  # not a leaf: may be changed in place
    m = run(dict(t, offset=offset))
    offset.add_(1.0)
    with pytest.raises(RuntimeError, match="modified by an inplace operation"):
        m.sum().backward()


@pytest.mark.parametrize("name, make, error, message", [
    ("b1x", lambda v: v.float(), TypeError, "b1x must be a float64 tensor, not float32: convert it with .double()."),
    ("m0", lambda v: v.float(), TypeError, "m0 must be a float64 tensor, not float32: convert it with .double()."),
    ("position", lambda v: v.float(), TypeError,
     "position must be a float64 tensor, not float32: convert it with .double()."),
    ("offset", lambda v: v.long(), TypeError, "offset must be a float64 tensor, not int64: convert it with .double()."),
    ("t1", lambda v: torch.empty(v.shape, dtype=torch.float64, device="meta"), TypeError,
     "t1 must be a tensor on the CPU, not on meta: move it with .cpu()."),
    ("t2", lambda v: v[:2], ValueError, None),
], ids=["float32 b1x", "float32 m0", "float32 position", "int64", "device", "spin count"])
def test_refusals(name, make, error, message):
    p = problem(())
    t = tensors(p, requires_grad=False)
    t[name] = make(t[name])
    with pytest.raises(error) as raised:
        run(t)
    if message is None:  # a check of sarvik.spins, with its message
        with pytest.raises(error) as local:
            sarvik.spins(**dict(p, **{name: t[name].numpy()}))
        message = str(local.value)
    assert str(raised.value) == message


def test_without_torch_the_module_says_so(monkeypatch):
    monkeypatch.setitem(sys.modules, "torch", None)  # import torch fails
    monkeypatch.delitem(sys.modules, "sarvik.torch")
    with pytest.raises(ImportError, match=r"sarvik\.torch needs PyTorch \(the torch package\)"):
        importlib.import_module("sarvik.torch")
