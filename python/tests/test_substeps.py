"""substeps=m: m equal RKF4 steps per sample, the sample's field held over
them. Run by build/test-python/bin/python3 (CTest's python.substeps).

A call with substeps=m is bit for bit the call with every sample of b1x,
b1y and gradient repeated m times (np.repeat) and the same tp: its final and
time-resolved vectors (every m-th of the repeated call's), every per-spin
gradient and tp's; a sample's gradient is the exact sum of its m copies'
(the repeated call's unrounded sums, merged, then rounded once: for one
spin, math.fsum of the copies' gradients). Checked against the repeated
call at every SIMD level and thread count, against the reference model on
the repeated pulse, through sarvik.dask and sarvik.torch, and for what
substeps are for: a pulse turning spins by some 0.2 rad per sample."""
import math

import numpy as np
import pytest

import bloch_spins_vjp
import sarvik
from sarvik import _core
from conftest import assert_same_bits

LEVELS = sarvik.simd_levels()
PULSE_KEYS = ("b1x", "b1y", "gradient")


def random_call(rng, n, spins, channels=1, scale=False, dims=0):
    shape = (n, channels) if channels > 1 else (n,)
    kwargs = {}
    if channels > 1:
        kwargs["transmit"] = (0.3 + rng.random((spins, channels))) * np.exp(2j * np.pi * rng.random((spins, channels)))
    if scale:
        kwargs["b1_scale"] = 0.7 + 0.6 * rng.random(spins)
    if dims:
        kwargs["gradient"] = 5.0e4 * rng.standard_normal((n, dims))
        kwargs["position"] = 0.01 * rng.standard_normal((spins, dims))
    args = (2000.0 * rng.standard_normal(shape), 2000.0 * rng.standard_normal(shape), 1.0e-3,
            800.0 * rng.standard_normal(spins), 0.5 + rng.random(spins), 0.03 + 0.05 * rng.random(spins),
            rng.standard_normal((spins, 3)))
    return args, kwargs, rng.standard_normal((spins, 3))


def repeated(args, kwargs, m):
    """The same call with every sample repeated m times."""
    args = (np.repeat(args[0], m, axis=0), np.repeat(args[1], m, axis=0)) + tuple(args[2:])
    kwargs = dict(kwargs)
    if "gradient" in kwargs:
        kwargs["gradient"] = np.repeat(kwargs["gradient"], m, axis=0)
    return args, kwargs


def merged_copies(raw, m):
    """A sample's sums of the repeated call's m copies (axis 0), merged and
    rounded once."""
    per_sample = raw.reshape((raw.shape[0] // m, m) + raw.shape[1:])
    merged = per_sample[:, 0]
    for s in range(1, m):
        merged = _core.merge_window_sums(merged, per_sample[:, s])
    return _core.window_sum_values(merged)


CASES = [  # samples, substeps, spins, channels, scale, dims
    (30, 4, 9, 1, False, 0),
    (25, 3, 13, 1, True, 2),
    (17, 5, 11, 3, True, 1),
    (12, 2, 1, 1, False, 3),
    (2600, 3, 9, 1, False, 1),  # more steps than a block keeps whole: segments of whole samples
]


@pytest.mark.parametrize("case", CASES, ids=["N%d_m%d_K%d_C%d%s_D%d" % (c[0], c[1], c[2], c[3],
                                                                       "_scale" if c[4] else "", c[5])
                                             for c in CASES])
def test_substeps_are_the_call_with_every_sample_repeated(case):
    n, m, spins, channels, scale, dims = case
    rng = np.random.default_rng(7 * n + m)
    args, kwargs, cotangent = random_call(rng, n, spins, channels, scale, dims)
    rep_args, rep_kwargs = repeated(args, kwargs, m)
    for level in LEVELS:
        for threads in (1, 2):
            what = "%s, %d threads" % (level, threads)
            options = dict(level=level, threads=threads)
            final = sarvik.spins(*rep_args, **rep_kwargs, **options)
            assert_same_bits(sarvik.spins(*args, **kwargs, **options, substeps=m), final, what + ": spins")
            history = sarvik.spins(*rep_args, **rep_kwargs, **options, time_resolved=True)
            assert_same_bits(sarvik.spins(*args, **kwargs, **options, substeps=m, time_resolved=True),
                             history[:, m - 1::m], what + ": time-resolved")
            got_m, got = sarvik.spins_vjp(*args, cotangent, **kwargs, **options, substeps=m)
            rep_m, rep, raw = sarvik.spins_vjp(*rep_args, cotangent, **rep_kwargs, **options, keep_sums=True)
            assert_same_bits(got_m, final, what + ": m")
            assert_same_bits(rep_m, final, what + ": the repeated call's m")
            assert got.keys() == rep.keys()
            for key in got:
                if key in PULSE_KEYS:
                    expected = merged_copies(raw[key], m)
                    assert_same_bits(got[key], expected, what + ": " + key + ", the sum of its copies")
                else:
                    assert_same_bits(got[key], rep[key], what + ": " + key)


def test_one_spins_sample_gradients_are_the_fsum_of_their_copies():
    rng = np.random.default_rng(5)
    m = 6
    args, kwargs, cotangent = random_call(rng, 40, 1, dims=2)
    rep_args, rep_kwargs = repeated(args, kwargs, m)
    _, got = sarvik.spins_vjp(*args, cotangent, **kwargs, substeps=m)
    _, rep = sarvik.spins_vjp(*rep_args, cotangent, **rep_kwargs)
    for key in PULSE_KEYS:
        copies = rep[key].reshape((-1, m) + rep[key].shape[1:])
        expected = np.apply_along_axis(math.fsum, 1, copies)
        assert_same_bits(got[key], expected, key)


def test_the_reference_model_on_the_repeated_pulse_gives_the_same_numbers():
    # The model (oracle/bloch_spins_vjp.py) takes the repeated pulse as it
    # is: m and every per-spin gradient bit for bit; a sample's gradient
    # over spins is the sum of the model's m copies, each rounded once, so
    # within a few ulps of the exact sum.
    rng = np.random.default_rng(11)
    m = 4
    args, kwargs, cotangent = random_call(rng, 20, 10, scale=True, dims=1)
    (b1x, b1y, tp, offset, t1, t2, m0), rep_kwargs = repeated(args, kwargs, m)
    model_m, model = bloch_spins_vjp.spins_vjp(
        tp, b1x.tolist(), b1y.tolist(), offset.tolist(), t1.tolist(), t2.tolist(), m0.tolist(), cotangent.tolist(),
        scale=kwargs["b1_scale"].tolist(), gradient=rep_kwargs["gradient"].tolist(),
        position=kwargs["position"].tolist())
    got_m, got = sarvik.spins_vjp(*args, cotangent, **kwargs, substeps=m)
    assert_same_bits(got_m, np.asarray(model_m), "m")
    for key, value in got.items():
        expected = np.asarray(model[key], dtype=np.float64)
        if key in PULSE_KEYS:
            summed = expected.reshape((-1, m) + value.shape[1:]).sum(axis=1)
            scale = np.abs(expected).reshape((-1, m) + value.shape[1:]).sum(axis=1)
            assert np.all(np.abs(value - summed) <= 1e-14 * scale), key
        else:
            assert_same_bits(value, expected.reshape(value.shape), key)


def test_substeps_shrink_the_error_of_strong_gradient_blips():
    # A blip turning the spins by up to 0.23 rad per sample: one step per
    # sample is off by some 3e-6 from the converged vectors, 4 steps by
    # some 250 times less (RKF4's error falls as m^-4).
    n, tp = 200, 2e-3
    dt = tp / n
    t = np.arange(n) / n
    gradient = (0.23 / dt / 0.01 * np.sin(2 * np.pi * 3 * t))[:, None]  # rad/s per m, |w| dt <= 0.23 at 1 cm
    b1x = np.full(n, (np.pi / 2) / tp)
    position = np.linspace(-0.01, 0.01, 41)[:, None]
    call = (b1x, np.zeros(n), tp, 0.0, np.inf, np.inf, [0, 0, 1])
    reference = sarvik.spins(*call, gradient=gradient, position=position, substeps=256)
    errors = {m: np.max(np.abs(sarvik.spins(*call, gradient=gradient, position=position, substeps=m) - reference))
              for m in (1, 2, 4)}
    assert 1e-7 < errors[1] < 1e-5
    assert errors[1] / 20 < errors[2] < errors[1] / 12
    assert errors[1] / 400 < errors[4] < errors[1] / 150


def test_dask_and_torch_take_substeps():
    da = pytest.importorskip("dask.array")
    torch = pytest.importorskip("torch")
    import sarvik.dask
    import sarvik.torch
    rng = np.random.default_rng(3)
    m = 3
    args, kwargs, cotangent = random_call(rng, 15, 20, dims=1)
    local = sarvik.spins(*args, **kwargs, substeps=m)
    offsets = da.from_array(args[3], chunks=7)
    dask_args = args[:3] + (offsets,) + args[4:]
    assert_same_bits(sarvik.dask.spins(*dask_args, **kwargs, substeps=m).compute(), local, "dask spins")
    local_m, local_grads = sarvik.spins_vjp(*args, cotangent, **kwargs, substeps=m)
    dask_m, dask_grads = sarvik.dask.spins_vjp(*dask_args, cotangent, **kwargs, substeps=m)
    assert_same_bits(dask_m.compute(), local_m, "dask m")
    for key, value in local_grads.items():
        assert_same_bits(np.asarray(dask_grads[key].compute() if hasattr(dask_grads[key], "compute")
                                    else dask_grads[key]), value, "dask " + key)

    b1x = torch.tensor(args[0], requires_grad=True)
    offset = torch.tensor(args[3], requires_grad=True)
    out = sarvik.torch.spins(b1x, args[1], args[2], offset, *args[4:], **kwargs, substeps=m)
    assert_same_bits(out.detach().numpy(), local, "torch spins")
    (out * torch.from_numpy(cotangent)).sum().backward()
    assert_same_bits(b1x.grad.numpy(), local_grads["b1x"], "torch b1x")
    assert_same_bits(offset.grad.numpy(), local_grads["offset"], "torch offset")


REFUSALS = [  # substeps, error, message
    (0, ValueError, "substeps must be a whole number from 1 to 1000."),
    (1001, ValueError, "substeps must be a whole number from 1 to 1000."),
    (-3, ValueError, "substeps must be a whole number from 1 to 1000."),
    (10 ** 30, ValueError, "substeps must be a whole number from 1 to 1000."),
    (True, TypeError, "substeps must be an integer, not bool."),
    (2.0, TypeError, "substeps must be an integer, not float."),
    (None, TypeError, "substeps must be an integer, not NoneType."),
    ("2", TypeError, "substeps must be an integer, not str."),
]


@pytest.mark.parametrize("substeps, error, message", REFUSALS, ids=[repr(r[0])[:12] for r in REFUSALS])
def test_substeps_out_of_range_or_not_an_integer_are_refused(substeps, error, message):
    call = (np.ones(4), np.zeros(4), 1e-3, 0.0, 1.0, 0.1, [0, 0, 1])
    for run in (lambda: sarvik.spins(*call, substeps=substeps),
                lambda: sarvik.spins_vjp(*call, [0, 0, 1], substeps=substeps)):
        with pytest.raises(error) as raised:
            run()
        assert str(raised.value) == message


def test_substeps_take_numpy_integers_and_one_is_the_default():
    call = (np.linspace(100, 900, 8), np.zeros(8), 1e-3, [0.0, 300.0], 1.0, 0.1, [0, 0, 1])
    assert_same_bits(sarvik.spins(*call, substeps=np.int16(1)), sarvik.spins(*call), "substeps=1")
    assert_same_bits(sarvik.spins(*call, substeps=np.int64(3)), sarvik.spins(*call, substeps=3), "numpy int")
