"""The off-resonance drift rate offset_rate= through every Python front end,
against an independent construction: spin k's rate r_k adds r_k * t_i to
its off-resonance during sample i (t_i the sample's middle, (i + 1/2) tp/N),
which is the field of a one-coordinate gradient waveform g_i = t_i at
position r_k, formed in the same operations (offset + r_k * t_i). So the
values, and every gradient but tp's and the rate's own, are that call's bit
for bit; the rate's gradient is the position's and tp's gains the gradient
waveform's along dt_i/dtp = (i + 1/2)/N, both up to rounding (the rate's
sums (i + 1/2) before scaling by tp/N). A rate of zeros
gives the bits of the call without one; sarvik.dask and sarvik.torch give
the local call's bits. Run by build/test-python/bin/python3 (ctest
python.offset_rate)."""
import numpy as np
import pytest

import sarvik
from conftest import assert_same_bits

N, K = 37, 11
TP = 2.0e-3


def call(rng, spins=K, once=False):
    args = (400.0 * rng.standard_normal(N), 300.0 * rng.standard_normal(N), TP,
            300.0 * rng.standard_normal(spins), 0.5 + rng.random(spins), 0.03 + 0.05 * rng.random(spins),
            rng.standard_normal((spins, 3)))
    rate = 2.0e5 * rng.standard_normal(1 if once else spins)
    return args, (float(rate[0]) if once else rate), rng.standard_normal((spins, 3))


def sample_times():
    return (np.arange(N) + 0.5) * (TP / N)


def as_gradient(rate, spins=K):
    """The rate's field as a gradient waveform at positions: g_i = t_i, x_k = r_k."""
    position = np.broadcast_to(np.asarray(rate, dtype=float), (spins,)).reshape(spins, 1)
    return dict(gradient=sample_times().reshape(N, 1), position=np.ascontiguousarray(position))


CLOSE = dict(rtol=1e-11, atol=1e-13)


@pytest.mark.parametrize("substeps", [1, 3])
def test_values_are_the_gradient_waveforms_of_the_sample_times(substeps):
    args, rate, _ = call(np.random.default_rng(5))
    m = sarvik.spins(*args, offset_rate=rate, substeps=substeps)
    expected = sarvik.spins(*args, **as_gradient(rate), substeps=substeps)
    assert_same_bits(m, expected, "m")
    assert not np.allclose(m, sarvik.spins(*args, substeps=substeps), rtol=1e-6), "the rate changed nothing"
    history = sarvik.spins(*args, offset_rate=rate, time_resolved=True)
    assert_same_bits(history, sarvik.spins(*args, **as_gradient(rate), time_resolved=True), "history")


@pytest.mark.parametrize("once", [False, True], ids=["per_spin", "given_once"])
def test_gradients_are_the_constructions_with_tp_through_the_sample_times(once):
    args, rate, cotangent = call(np.random.default_rng(6 + once), once=once)
    m, grads = sarvik.spins_vjp(*args, cotangent, offset_rate=rate)
    m_g, grads_g = sarvik.spins_vjp(*args, cotangent, **as_gradient(rate))
    assert_same_bits(m, m_g, "m")
    assert list(grads) == ["b1x", "b1y", "tp", "offset", "t1", "t2", "m0", "offset_rate"]
    for name in ("b1x", "b1y", "offset", "t1", "t2", "m0"):
        assert_same_bits(grads[name], grads_g[name], name)
    by_position = grads_g["position"][:, 0]
    if once:
        assert np.shape(grads["offset_rate"]) == ()
        np.testing.assert_allclose(grads["offset_rate"], by_position.sum(), **CLOSE)
    else:
        assert grads["offset_rate"].shape == (K,)
        np.testing.assert_allclose(grads["offset_rate"], by_position, **CLOSE)
    through_times = np.dot(grads_g["gradient"][:, 0], (np.arange(N) + 0.5) / N)
    np.testing.assert_allclose(grads["tp"], grads_g["tp"] + through_times, **CLOSE)
    assert abs(through_times) > 1e-6 * abs(grads_g["tp"]), "the rate's term of tp's gradient is too small to see"


def test_a_rate_of_zeros_gives_the_bits_of_the_call_without_one():
    args, _, cotangent = call(np.random.default_rng(7))
    assert_same_bits(sarvik.spins(*args, offset_rate=np.zeros(K)), sarvik.spins(*args), "m")
    m, grads = sarvik.spins_vjp(*args, cotangent, offset_rate=0.0, wrt=["b1x", "tp", "offset"])
    m0, grads0 = sarvik.spins_vjp(*args, cotangent, wrt=["b1x", "tp", "offset"])
    assert_same_bits(m, m0, "m")
    for name in grads0:
        assert_same_bits(grads[name], grads0[name], name)


def test_wrt_and_the_kept_forward_take_the_rate():
    args, rate, cotangent = call(np.random.default_rng(8))
    _, grads = sarvik.spins_vjp(*args, cotangent, offset_rate=rate)
    _, only = sarvik.spins_vjp(*args, cotangent, offset_rate=rate, wrt="offset_rate")
    assert list(only) == ["offset_rate"]
    assert_same_bits(only["offset_rate"], grads["offset_rate"], "offset_rate")
    with sarvik.spins_forward(*args, offset_rate=rate) as kept:
        again = kept.vjp(cotangent)
        assert_same_bits(kept.m, sarvik.spins(*args, offset_rate=rate), "m")
    for name in grads:
        assert_same_bits(again[name], grads[name], name)


def test_dask_and_torch_give_the_local_bits():
    args, rate, cotangent = call(np.random.default_rng(9), spins=20)
    m, grads = sarvik.spins_vjp(*args, cotangent, offset_rate=rate)
    import dask
    import dask.array as da

    names = ("b1x", "b1y", "tp", "offset", "t1", "t2", "m0")
    inputs = dict(zip(names, args))
    inputs["offset"] = da.from_array(inputs["offset"], chunks=8)
    lazy_m, lazy_grads = sarvik.dask.spins_vjp(**inputs, cotangent=cotangent,
                                               offset_rate=da.from_array(rate, chunks=8))
    dask_m, dask_grads = dask.compute(lazy_m, lazy_grads)
    assert_same_bits(dask_m, m, "dask m")
    for name in grads:
        assert_same_bits(dask_grads[name], grads[name], "dask " + name)
    assert_same_bits(sarvik.dask.spins(**inputs, offset_rate=rate).compute(),
                     sarvik.spins(*args, offset_rate=rate), "dask spins")

    import torch

    tensor = torch.tensor(rate, requires_grad=True)
    out = sarvik.torch.spins(*args, offset_rate=tensor)
    assert_same_bits(out.detach().numpy(), m, "torch m")
    (out * torch.from_numpy(cotangent)).sum().backward()
    assert_same_bits(tensor.grad.numpy(), grads["offset_rate"], "torch offset_rate")


@pytest.mark.parametrize("value, error, words", [
    (np.zeros((K, 1)), ValueError, "offset_rate must be a scalar or a 1-D array of one value per spin"),
    (np.zeros(K - 1), ValueError, "offset has 11 spins but offset_rate has 10"),
    (np.zeros(K, dtype=complex), TypeError, "offset_rate"),
])
def test_refusals_name_offset_rate(value, error, words):
    args, _, _ = call(np.random.default_rng(10))
    with pytest.raises(error, match=words.replace("(", r"\(")):
        sarvik.spins(*args, offset_rate=value)
