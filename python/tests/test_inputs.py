"""The table of inputs (_core.inputs) is what every Python front end takes:
the compiled functions' and the stubs' parameters, the keys of grads, the
front ends' lists."""
import ast
import inspect
import pathlib

import numpy as np
import pytest

import sarvik
from sarvik import _core

PACKAGE = pathlib.Path(__file__).resolve().parents[1] / "sarvik"
# Parameters that are no inputs of the table.
CONTROLS = {"time_resolved", "threads", "level", "substeps", "progress", "keep_sums", "chunks", "ctx", "wrt"}

REQUIRED = [row["name"] for row in _core.inputs if row["required"]]
DIFFERENTIABLE = [row["name"] for row in _core.inputs if row["gradient"] != "none"]
EVERY = [row["name"] for row in _core.inputs]


def stub_parameters(stub, function):
    """The input parameters of a function (or a class's method, "Class.method")
    of a .pyi stub, in their order."""
    tree = ast.parse((PACKAGE / stub).read_text())
    scope, _, name = function.rpartition(".")
    body = tree.body
    if scope:
        body = next(node.body for node in body if isinstance(node, ast.ClassDef) and node.name == scope)
    node = next(node for node in body if isinstance(node, ast.FunctionDef) and node.name == name)
    arguments = node.args.args + node.args.kwonlyargs
    return [a.arg for a in arguments if a.arg not in CONTROLS]


# (stub, function, the compiled or Python function, the table's inputs it takes)
FUNCTIONS = [
    ("_core.pyi", "pulse", _core.pulse, REQUIRED),
    ("_core.pyi", "spins", _core.spins, DIFFERENTIABLE),
    ("_core.pyi", "spins_vjp", _core.spins_vjp, EVERY),
    ("_core.pyi", "spins_forward", _core.spins_forward, DIFFERENTIABLE),
    ("_core.pyi", "check_spins", _core.check_spins, DIFFERENTIABLE),
    ("_core.pyi", "check_spins_vjp", _core.check_spins_vjp, EVERY),
    ("dask.pyi", "spins", "sarvik.dask.spins", DIFFERENTIABLE),
    ("dask.pyi", "spins_vjp", "sarvik.dask.spins_vjp", EVERY),
    ("torch.pyi", "spins", "sarvik.torch.spins", DIFFERENTIABLE),
    ("torch.pyi", "Spins.forward", None, DIFFERENTIABLE),
]


def in_python_order(names):
    """The required inputs, the cotangent (positional), then the options."""
    rows = {row["name"]: row for row in _core.inputs}
    return sorted(names, key=lambda name: (not rows[name]["required"], rows[name]["gradient"] != "none"))


@pytest.mark.parametrize("stub, function, _, inputs", FUNCTIONS, ids=[f[0] + ":" + f[1] for f in FUNCTIONS])
def test_stubs_name_exactly_the_tables_inputs(stub, function, _, inputs):
    expected = inputs if function == "Spins.forward" else in_python_order(inputs)
    assert stub_parameters(stub, function) == expected


@pytest.mark.parametrize("stub, function, callable_, inputs", [f for f in FUNCTIONS if f[2] is not None],
                         ids=[f[0] + ":" + f[1] for f in FUNCTIONS if f[2] is not None])
def test_functions_take_exactly_the_tables_inputs(stub, function, callable_, inputs):
    if isinstance(callable_, str):
        module, _, name = callable_.rpartition(".")
        callable_ = getattr(pytest.importorskip(module), name)
    if callable_ in (_core.check_spins, _core.check_spins_vjp):
        # No Python signature of their own: their parameters are those of
        # the call they check.
        callable_ = {_core.check_spins: sarvik.spins, _core.check_spins_vjp: sarvik.spins_vjp}[callable_]
    parameters = [name for name in inspect.signature(callable_).parameters if name not in CONTROLS]
    assert parameters == in_python_order(inputs)


def test_the_table_lists_each_input_once_required_first():
    for key in ("name", "matlab_name"):
        names = [row[key] for row in _core.inputs]
        assert len(set(names)) == len(names)
    required = [row["required"] for row in _core.inputs]
    assert required == sorted(required, reverse=True)
    assert {row["shape"] for row in _core.inputs} <= {"waveform", "pulse_matrix", "scalar", "per_spin",
                                                      "per_spin_rows", "start_vectors", "per_spin_channels"}
    assert {row["gradient"] for row in _core.inputs} <= {"pulse", "per_spin", "none"}
    assert {row["elements"] for row in _core.inputs} <= {"real", "complex"}


@pytest.mark.parametrize("per_spin", [False, True], ids=["given_once", "one_per_spin"])
def test_grads_and_raw_sums_are_keyed_by_the_table(per_spin):
    """Every input given: grads holds one array per input with a gradient, of
    its input's shape and elements (complex128 for complex ones); the
    unrounded sums those summed over spins (the pulse's always, a per-spin
    input's when given once for every spin), a complex one's as its real and
    imaginary parts."""
    n, k, c = 5, 8 if per_spin else 1, 2
    values = {
        "b1x": np.full((n, c), 300.0), "b1y": np.linspace(0.0, 50.0, n * c).reshape(n, c), "tp": 1e-3,
        "offset": np.linspace(-40.0, 40.0, k), "t1": np.full(k, 1.0), "t2": np.full(k, 0.1),
        "m0": np.tile([0.0, 0.0, 1.0], (k, 1)), "b1_scale": np.full(k, 0.9),
        "gradient": np.ones((n, 2)), "position": np.zeros((k, 2)),
        "transmit": np.tile([0.8 + 0.3j, -0.2 + 0.9j], (k, 1)), "offset_rate": np.linspace(-1e4, 2e4, k),
        "cotangent": np.tile([0.0, 1.0, 0.0], (k, 1)),
    }
    assert sorted(values) == sorted(EVERY)
    if not per_spin:
        values.update(offset=20.0, t1=1.0, t2=0.1, m0=[0.0, 0.0, 1.0], b1_scale=0.9, position=np.zeros((1, 2)),
                      transmit=np.array([0.8 + 0.3j, -0.2 + 0.9j]), offset_rate=1e4, cotangent=[0.0, 1.0, 0.0])
    positional = [values[name] for name in in_python_order(EVERY) if name in REQUIRED or name == "cotangent"]
    options = {name: values[name] for name in DIFFERENTIABLE if name not in REQUIRED}
    _, grads, raw = _core.spins_vjp(*positional, **options, keep_sums=True)
    assert list(grads) == DIFFERENTIABLE
    rows = {row["name"]: row for row in _core.inputs}
    for name, grad in grads.items():
        assert grad.shape == np.shape(values[name]), name
        assert grad.dtype == (np.complex128 if rows[name]["elements"] == "complex" else np.float64), name
    summed = [name for name in DIFFERENTIABLE if rows[name]["gradient"] == "pulse" or not per_spin]
    assert sorted(raw) == sorted(summed)
    for name in summed:
        value = _core.window_sum_values(raw[name])
        grad = grads[name]
        if rows[name]["elements"] == "complex":
            assert raw[name].shape == (grad.size, 2, 4), name
            grad = np.stack([grad.real, grad.imag], axis=-1)
        np.testing.assert_array_equal(value.reshape(grad.shape), grad)


def test_front_ends_list_the_tables_inputs():
    assert sarvik._SPINS_ARRAYS == tuple(DIFFERENTIABLE)
    assert sorted(sarvik._SPINS_ARRAYS + sarvik._COTANGENT) == sorted(EVERY)
    torch = pytest.importorskip("sarvik.torch")
    assert torch._INPUT_NAMES == tuple(DIFFERENTIABLE)


def one_axis_call(k):
    """A call with a gradient and positions of one coordinate, as 1-D arrays
    (gradient (N,), position (K,)) and as their 2-D columns."""
    n = 40
    t = np.arange(n) / n
    flat = dict(b1x=800.0 * np.sin(5 * t) + 200.0, b1y=300.0 * t, tp=1e-3, offset=np.linspace(-50.0, 50.0, k),
                t1=1.0, t2=0.1, m0=[0.0, 0.0, 1.0], gradient=2000.0 * np.cos(3 * t) - 500.0,
                position=np.linspace(-0.02, 0.03, k))
    columns = dict(flat, gradient=flat["gradient"][:, None], position=flat["position"][:, None])
    return flat, columns


@pytest.mark.parametrize("k", [1, 7], ids=["one_spin", "spins"])
def test_one_axis_gradient_and_position_are_their_columns_in_every_front_end(k):
    """A 1-D gradient and position are one coordinate: every front end gives
    the bits of the call with their (N, 1) and (K, 1) columns, and their
    gradients come back in the shape given."""
    import dask
    import dask.array as da
    import torch
    import sarvik.dask
    import sarvik.torch
    from conftest import assert_same_bits

    flat, columns = one_axis_call(k)
    cotangent = [0.3, -1.0, 0.5]
    assert_same_bits(sarvik.spins(**flat), sarvik.spins(**columns), "spins")
    assert_same_bits(sarvik.spins(**flat, time_resolved=True), sarvik.spins(**columns, time_resolved=True),
                     "time resolved")
    m, grads = sarvik.spins_vjp(**flat, cotangent=cotangent)
    m2, grads2 = sarvik.spins_vjp(**columns, cotangent=cotangent)
    assert_same_bits(m, m2, "spins_vjp m")
    for name in ("gradient", "position"):
        assert grads[name].shape == flat[name].shape, name
        assert_same_bits(grads[name], grads2[name].reshape(flat[name].shape), name)
    assert_same_bits(grads["b1x"], grads2["b1x"], "b1x")

    chunked = dict(flat, offset=da.from_array(flat["offset"], chunks=3), position=da.from_array(flat["position"],
                                                                                              chunks=3))
    assert_same_bits(sarvik.dask.spins(**chunked).compute(), m, "dask spins")
    dm, dgrads = dask.compute(*sarvik.dask.spins_vjp(**chunked, cotangent=cotangent))
    assert_same_bits(dm, m, "dask m")
    for name in ("gradient", "position"):
        assert_same_bits(dgrads[name], grads[name], "dask " + name)

    tensors = {name: torch.tensor(flat[name], requires_grad=True) for name in ("b1x", "gradient", "position")}
    tm = sarvik.torch.spins(**dict(flat, **tensors))
    (tm * torch.tensor(cotangent, dtype=torch.float64)).sum().backward()
    assert_same_bits(tm.detach().numpy(), m, "torch m")
    for name, tensor in tensors.items():
        assert tensor.grad.shape == tensor.shape, name
        assert_same_bits(tensor.grad.numpy(), grads[name], "torch " + name)
