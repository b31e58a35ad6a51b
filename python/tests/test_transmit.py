"""Transmit channels against the reference model: random calls with C
channels and complex sensitivities (per spin or one row for all, with and
without B1 scale and gradient), forward and reverse, bit for bit at every
SIMD level and thread count; the model's gradients of the sensitivities
against finite differences in extended precision; and the refusals of
malformed sensitivities."""
import numpy as np
import pytest

import bloch_spins_vjp
import sarvik
from conftest import assert_same_bits

LEVELS = sarvik.simd_levels()


def random_call(rng, n, channels, spins, once, scale, dims):
    b1x = 400.0 * rng.standard_normal((n, channels))
    b1y = 400.0 * rng.standard_normal((n, channels))
    rows = 1 if once else spins
    s = (0.3 + rng.random((rows, channels))) * np.exp(2j * np.pi * rng.random((rows, channels)))
    kwargs = dict(transmit=s[0] if once and rng.random() < 0.5 else s)
    if scale:
        kwargs["b1_scale"] = 0.7 + 0.6 * rng.random(spins)
    if dims:
        kwargs["gradient"] = 3.0e4 * rng.standard_normal((n, dims))
        kwargs["position"] = 0.01 * rng.standard_normal((spins, dims))
    args = (b1x, b1y, 1.0e-3, 500.0 * rng.standard_normal(spins), 0.5 + rng.random(spins),
            0.03 + 0.05 * rng.random(spins), rng.standard_normal((spins, 3)))
    cotangent = rng.standard_normal((spins, 3))
    return args, kwargs, cotangent


def model_of(args, kwargs, cotangent):
    b1x, b1y, tp, offset, t1, t2, m0 = args
    s = np.atleast_2d(kwargs["transmit"])
    return bloch_spins_vjp.spins_vjp(
        tp, b1x.tolist(), b1y.tolist(), offset.tolist(), t1.tolist(), t2.tolist(), m0.tolist(), cotangent.tolist(),
        scale=kwargs["b1_scale"].tolist() if "b1_scale" in kwargs else None,
        gradient=kwargs["gradient"].tolist() if "gradient" in kwargs else None,
        position=kwargs["position"].tolist() if "position" in kwargs else None,
        transmit=[[(z.real, z.imag) for z in row] for row in s])


CASES = [  # channels, spins, once, scale, dims
    (1, 5, False, False, 0),
    (2, 9, False, True, 1),
    (3, 17, True, False, 2),
    (5, 11, False, False, 3),
    (8, 20, True, True, 1),
]


@pytest.mark.parametrize("case", CASES, ids=["C%d_K%d%s%s_D%d" % (c[0], c[1], "_once" if c[2] else "",
                                                                 "_scale" if c[3] else "", c[4]) for c in CASES])
def test_every_level_and_thread_count_gives_the_models_bits(case):
    channels, spins, once, scale, dims = case
    rng = np.random.default_rng(1000 + channels * 7 + spins)
    args, kwargs, cotangent = random_call(rng, 23, channels, spins, once, scale, dims)
    model_m, model_grads = model_of(args, kwargs, cotangent)
    for level in LEVELS:
        for threads in (1, 2):
            what = "%s, %d threads" % (level, threads)
            assert_same_bits(sarvik.spins(*args, **kwargs, level=level, threads=threads), model_m, what + ": spins")
            m, grads = sarvik.spins_vjp(*args, cotangent, **kwargs, level=level, threads=threads)
            assert_same_bits(m, model_m, what + ": m")
            for key, value in grads.items():
                expected = np.asarray(model_grads[key])
                if key == "transmit":
                    # The model's parts as they are (forming a complex number could turn -0 into +0).
                    shape = np.shape(kwargs["transmit"])
                    assert value.dtype == np.complex128
                    assert_same_bits(value.real, expected[..., 0].reshape(shape), what + ": transmit, real parts")
                    assert_same_bits(value.imag, expected[..., 1].reshape(shape), what + ": transmit, imaginary parts")
                else:
                    assert_same_bits(value, expected.reshape(value.shape), what + ": " + key)


def test_the_models_sensitivity_gradients_match_finite_differences():
    # The model's reverse pass against central differences of its forward
    # pass, in extended precision where NumPy has it.
    import bloch_rkf4

    rng = np.random.default_rng(7)
    n, channels = 12, 3
    bx = (300.0 * rng.standard_normal((n, channels))).tolist()
    by = (300.0 * rng.standard_normal((n, channels))).tolist()
    s = [(0.8 * rng.random() + 0.2, 0.5 * rng.standard_normal()) for _ in range(channels)]
    a = rng.standard_normal(3)
    _, grads = bloch_spins_vjp.spins_vjp(1e-3, bx, by, [120.0], [0.9], [0.07], [[0.1, 0.2, 0.9]], [a.tolist()],
                                         transmit=[s])
    h = 1e-6

    def loss(pairs):
        m = bloch_rkf4.integrate_spin(1e-3, bx, by, 120.0, 0.9, 0.07, (0.1, 0.2, 0.9), transmit=pairs)
        return float(np.dot(np.asarray(m, dtype=np.longdouble), a.astype(np.longdouble)))

    for c in range(channels):
        for part in range(2):
            up = [list(p) for p in s]
            down = [list(p) for p in s]
            up[c][part] += h
            down[c][part] -= h
            numeric = (loss([tuple(p) for p in up]) - loss([tuple(p) for p in down])) / (2 * h)
            assert grads["transmit"][0][c][part] == pytest.approx(numeric, rel=1e-6, abs=1e-9), (c, part)


N, K, C = 6, 4, 2
B1 = np.ones((N, C))


@pytest.mark.parametrize("transmit, error, message", [
    (np.ones((K, 3), complex), ValueError,
     "transmit has 3 columns but b1x has 2: give one sensitivity per transmit channel."),
    (np.ones((3, C), complex), ValueError, "offset has 4 spins but transmit has 3: give one value or one per spin."),
    (np.ones((K, C, 1), complex), ValueError, "transmit must have at most 2 dimensions, it has 3."),
    (np.array(["a", "b"]), TypeError, "transmit must hold numbers that convert to complex128 without loss, not <U1."),
    (np.ones(70, complex), ValueError, "transmit has 70 columns but b1x has 2: give one sensitivity per transmit "
                                       "channel."),
])
def test_malformed_sensitivities_are_refused_naming_them(transmit, error, message):
    with pytest.raises(error) as refused:
        sarvik.spins(B1, B1, 1e-3, np.zeros(K), 1.0, 0.1, [0, 0, 1], transmit=transmit)
    assert str(refused.value) == message


def test_channels_without_sensitivities_are_refused():
    with pytest.raises(ValueError) as refused:
        sarvik.spins(B1, B1, 1e-3, np.zeros(K), 1.0, 0.1, [0, 0, 1])
    assert str(refused.value).startswith("b1x must be a 1-D array of N >= 1 samples; it is an array of shape (6, 2)")


def test_more_channels_than_the_core_drives_are_refused():
    wide = np.ones((N, 65))
    with pytest.raises(ValueError) as refused:
        sarvik.spins(wide, wide, 1e-3, np.zeros(K), 1.0, 0.1, [0, 0, 1], transmit=np.ones(65))
    assert str(refused.value) == "transmit has 65 channels; at most 64 transmit channels are supported."
