"""sarvik.torch.spins: gradients that match finite differences of the
forward pass and are the bits of sarvik.spins_vjp, for every input, the
complex transmit sensitivities too."""
import importlib
import math
import sys

import numpy as np
import pytest

import sarvik
from conftest import assert_same_bits

torch = pytest.importorskip("torch")
import sarvik.torch  # noqa: E402  (only with torch installed)

NAMES = ("b1x", "b1y", "tp", "offset", "t1", "t2", "m0", "b1_scale", "gradient", "position", "transmit",
         "offset_rate")
K, N = 3, 6


def problem(broadcast, seed=11, channels=None):
    """A small pulse on K spins in units where every input matters (fields of
    a few rad per unit time over a pulse of one unit); `broadcast` names the
    inputs given once for every spin. With `channels`, b1x and b1y drive
    that many transmit channels through complex sensitivities."""
    rng = np.random.default_rng(seed)
    p = dict(b1x=rng.uniform(-3, 3, N), b1y=rng.uniform(-3, 3, N), tp=np.array(1.0),
             offset=rng.uniform(-2, 2, K), t1=rng.uniform(0.5, 2.0, K), t2=rng.uniform(0.3, 1.0, K),
             m0=rng.normal(0, 0.6, (K, 3)), b1_scale=rng.uniform(0.8, 1.2, K),
             gradient=rng.uniform(-3, 3, (N, 2)), position=rng.uniform(-0.5, 0.5, (K, 2)))
    if channels:
        p.update(b1x=rng.uniform(-3, 3, (N, channels)), b1y=rng.uniform(-3, 3, (N, channels)),
                 transmit=(0.5 + rng.random((K, channels))) * np.exp(2j * np.pi * rng.random((K, channels))))
    for name in broadcast:
        p[name] = p[name][0] if name not in ("position",) else p[name][:1]
    return p


def tensors(p, requires_grad=True):
    return {name: torch.tensor(value, dtype=torch.complex128 if np.iscomplexobj(value) else torch.float64,
                               requires_grad=requires_grad) for name, value in p.items()}


def run(t):
    return sarvik.torch.spins(*(t[name] for name in NAMES[:7]), b1_scale=t.get("b1_scale"),
                              gradient=t.get("gradient"), position=t.get("position"), transmit=t.get("transmit"))


# (the inputs given once for every spin, transmit channels)
PROBLEMS = [(("t2", "m0", "position"), None), (("offset", "t1", "b1_scale"), None),
            (("t1", "m0"), 2), (("offset", "position", "transmit"), 3)]
PROBLEM_IDS = ["one m0, t2 and position", "one offset, t1 and b1_scale", "two channels, one t1 and m0",
               "three channels, one offset, position and transmit"]


@pytest.mark.parametrize("broadcast, channels", PROBLEMS, ids=PROBLEM_IDS)
def test_gradients_match_finite_differences_for_every_input(broadcast, channels):
    # Complex sensitivities as gradcheck takes them: their gradient checked
    # against differences along the real and the imaginary parts, in the
    # convention torch defines for complex inputs of a real function.
    t = tensors(problem(broadcast, channels=channels))
    names = [name for name in NAMES if name in t]
    assert torch.autograd.gradcheck(lambda *inputs: run(dict(zip(names, inputs))), tuple(t[n] for n in names))


@pytest.mark.parametrize("broadcast, channels", PROBLEMS, ids=PROBLEM_IDS)
def test_gradients_are_the_bits_of_spins_vjp(broadcast, channels):
    p = problem(broadcast, channels=channels)
    t = tensors(p)
    cotangent = np.random.default_rng(2).normal(0, 1, (K, 3))
    m = run(t)
    assert m.dtype == torch.float64 and m.shape == (K, 3)
    m.backward(torch.from_numpy(cotangent))
    m_local, g_local = sarvik.spins_vjp(**p, cotangent=cotangent)
    assert_same_bits(m.detach().numpy(), m_local, "m")
    assert list(t) == list(g_local)
    for name in t:
        assert t[name].grad.shape == t[name].shape and t[name].grad.dtype == t[name].dtype, name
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
    # (Autograd runs it without recording, as here, unless create_graph.)
    with torch.no_grad():
        returned = m.grad_fn.apply(cotangent)
    assert len(returned) == len(NAMES) + 2  # and none for threads and substeps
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
    ("transmit", lambda v: v.to(torch.complex64), TypeError,
     "transmit must be a complex128 tensor (or float64 for real values), not complex64: convert it with "
     ".to(torch.complex128)."),
    ("transmit", lambda v: v.real.float(), TypeError,
     "transmit must be a complex128 tensor (or float64 for real values), not float32: convert it with "
     ".to(torch.complex128)."),
    ("transmit", lambda v: v[:, :1], ValueError, None),
], ids=["float32 b1x", "float32 m0", "float32 position", "int64", "device", "spin count", "complex64 transmit",
        "float32 transmit", "transmit columns"])
def test_refusals(name, make, error, message):
    p = problem((), channels=2 if name == "transmit" else None)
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


SECOND_DERIVATIVE = "sarvik.torch.spins does not support second derivatives"


def test_second_derivatives_are_refused_never_taken_as_constants():
    rng = np.random.default_rng(1)
    b1y = torch.tensor(rng.normal(0, 1, 6))
    offset = torch.tensor([0.3, -0.5, 1.0], dtype=torch.float64)

    def f(b):
        return sarvik.torch.spins(b, b1y, 1.0, offset, 2.0, 1.0, [0, 0, 1])[:, 1].sum()

    b1x = torch.tensor(rng.normal(0, 1, 6), requires_grad=True)
    f(b1x).backward()
    plain = b1x.grad.clone()
    # A gradient with create_graph is the same first derivative, usable as a value...
    b1x.grad = None
    value = f(b1x)
    g, = torch.autograd.grad(value, b1x, create_graph=True)
    assert_same_bits(g.detach().numpy(), plain.numpy(), "create_graph")
    # ...and differentiating it is an error, not a derivative that drops it.
    with pytest.raises(RuntimeError, match=SECOND_DERIVATIVE):
        (value + (g ** 2).sum()).backward()
    with pytest.raises(RuntimeError, match=SECOND_DERIVATIVE):
        torch.autograd.grad(g.sum(), b1x, allow_unused=True)
    with pytest.raises(RuntimeError, match=SECOND_DERIVATIVE):
        torch.autograd.gradgradcheck(f, (b1x,))
    # An incoming gradient that requires grad, too.
    w = torch.ones(3, dtype=torch.float64, requires_grad=True)
    g, = torch.autograd.grad(sarvik.torch.spins(b1x, b1y, 1.0, offset, 2.0, 1.0, [0, 0, 1])[:, 1], b1x, w,
                             create_graph=True)
    with pytest.raises(RuntimeError, match=SECOND_DERIVATIVE):
        torch.autograd.grad(g.sum(), w)


def test_constants_changed_after_forward_leave_its_gradient_alone():
    b1x = torch.tensor(np.linspace(-2, 2, 4), requires_grad=True)
    b1y, m0 = np.zeros(4), np.array([0.0, 0.0, 1.0])
    offset = [0.1, 0.2]
    m = sarvik.torch.spins(b1x, b1y, 1.0, offset, 1.0, 1.0, m0)
    b1y[:] = 500.0
    m0[:] = 0.0
    offset[0] = 7.0
    m[:, 1].sum().backward()
    _, g_local = sarvik.spins_vjp(b1x.detach().numpy(), np.zeros(4), 1.0, [0.1, 0.2], 1.0, 1.0, [0.0, 0.0, 1.0],
                                  [0.0, 1.0, 0.0])
    assert_same_bits(b1x.grad.numpy(), g_local["b1x"], "b1x")


def test_real_and_conjugate_sensitivities():
    p = problem((), channels=2)
    s = p["transmit"]
    cotangent = np.random.default_rng(4).normal(0, 1, (K, 3))
    # A float64 tensor of real sensitivities: m as for complex ones with no
    # imaginary part, and a float64 gradient, dL/dRe S.
    real = torch.tensor(s.real, requires_grad=True)
    m = run(dict(tensors(p, requires_grad=False), transmit=real))
    m.backward(torch.from_numpy(cotangent))
    m_local, g_local = sarvik.spins_vjp(**dict(p, transmit=s.real), cotangent=cotangent)
    assert_same_bits(m.detach().numpy(), m_local, "m of real sensitivities")
    assert real.grad.dtype == torch.float64
    assert_same_bits(real.grad.numpy(), g_local["transmit"].real, "real sensitivities")
    # A conjugate view is read as the values it stands for; its leaf gets the
    # conjugate gradient, by torch's own rule for conj().
    leaf = torch.tensor(s, requires_grad=True)
    m = run(dict(tensors(p, requires_grad=False), transmit=leaf.conj()))
    m.backward(torch.from_numpy(cotangent))
    m_local, g_local = sarvik.spins_vjp(**dict(p, transmit=np.conj(s)), cotangent=cotangent)
    assert_same_bits(m.detach().numpy(), m_local, "m of a conjugate view")
    assert_same_bits(leaf.grad.resolve_conj().numpy(), np.conj(g_local["transmit"]), "conjugate view")


def test_constant_sensitivities_keep_their_imaginary_parts():
    # Complex constants are copied when m is computed, as complex numbers.
    p = problem((), channels=3)
    s = p["transmit"].copy()
    b1x = torch.tensor(p["b1x"], requires_grad=True)
    m = sarvik.torch.spins(b1x, p["b1y"], 1.0, p["offset"], p["t1"], p["t2"], p["m0"], transmit=s)
    s[:] = 1.0
    m[:, 1].sum().backward()
    _, g_local = sarvik.spins_vjp(p["b1x"], p["b1y"], 1.0, p["offset"], p["t1"], p["t2"], p["m0"], [0.0, 1.0, 0.0],
                                  transmit=p["transmit"])
    assert_same_bits(b1x.grad.numpy(), g_local["b1x"], "b1x")


def _sparse(v):
    return v.to_sparse()


# Tensors of every kind given as b1x: (how it is made, what sarvik makes of it:
# None when its values are read, else the start of the TypeError's message).
TENSOR_KINDS = [
    ("sparse", _sparse, "b1x is a sparse_coo tensor: give a dense one (b1x.to_dense())."),
    ("negated view", lambda v: v._neg_view(), None),
    ("negated view of a column", lambda v: torch.stack([v, v], dim=1)[:, 0]._neg_view(), None),
    ("meta", lambda v: torch.empty(v.shape, dtype=v.dtype, device="meta"),
     "b1x must be a tensor on the CPU, not on meta: move it with .cpu()."),
]
NUMPY_LEVEL = [("sarvik.pulse", "pulse", 7), ("sarvik.spins", "spins", 7), ("sarvik.spins_vjp", "spins_vjp", 8)]
PULSE_CALL = (None, np.zeros(N), 1.0, 0.3, 1.0, 1.0, [0.0, 0.0, 1.0], [0.0, 1.0, 0.0])


@pytest.mark.parametrize("call, name, count", NUMPY_LEVEL, ids=[c[0] for c in NUMPY_LEVEL])
@pytest.mark.parametrize("kind, make, message", TENSOR_KINDS, ids=[k[0] for k in TENSOR_KINDS])
def test_tensors_are_read_or_refused_by_name(call, name, count, kind, make, message):
    values = np.linspace(-2.0, 3.0, N)
    function = getattr(sarvik, name)
    tensor = make(torch.tensor(values))
    args = PULSE_CALL[1:count]
    if message is None:
        assert_same_bits(function(tensor, *args)[0], function(-values, *args)[0], kind)
        return
    with pytest.raises(TypeError) as raised:
        function(tensor, *args)
    assert str(raised.value) == message
    if name == "spins":  # sarvik.torch.spins refuses it alike
        with pytest.raises(TypeError) as raised:
            sarvik.torch.spins(tensor, *args)
        assert str(raised.value) == message


@pytest.mark.parametrize("call, name, count", NUMPY_LEVEL, ids=[c[0] for c in NUMPY_LEVEL])
def test_tensors_that_require_grad_or_hold_complex_values(call, name, count):
    function = getattr(sarvik, name)
    args = PULSE_CALL[1:count]
    with pytest.raises(TypeError) as raised:
        function(torch.ones(N, dtype=torch.float64, requires_grad=True), *args)
    assert str(raised.value) == ("b1x is a tensor that requires grad, and %s carries no gradient: use "
                                 "sarvik.torch.spins, or pass b1x.detach() for its values alone." % call)
    # A conjugate view is of complex values, which no call takes.
    with pytest.raises(TypeError) as raised:
        function(torch.ones(N, dtype=torch.complex128).conj(), *args)
    assert str(raised.value) == "b1x must hold real numbers that convert to float64 without loss, not complex128."


def test_negated_views_are_read_by_sarvik_torch_as_their_values():
    values = np.linspace(-2.0, 3.0, N)
    b1x = torch.tensor(values, requires_grad=True)
    m = sarvik.torch.spins(b1x._neg_view(), np.zeros(N), 1.0, [0.3, 0.5], 1.0, 1.0, [0.0, 0.0, 1.0])
    assert_same_bits(m.detach().numpy(), sarvik.spins(-values, np.zeros(N), 1.0, [0.3, 0.5], 1.0, 1.0,
                                                      [0.0, 0.0, 1.0]), "m")
    m[:, 1].sum().backward()
    _, g = sarvik.spins_vjp(-values, np.zeros(N), 1.0, [0.3, 0.5], 1.0, 1.0, [0.0, 0.0, 1.0], [0.0, 1.0, 0.0])
    assert_same_bits(b1x.grad.numpy(), -g["b1x"], "b1x")
