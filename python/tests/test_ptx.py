"""sarvik.ptx: the pTx safety measures against direct sums, their gradients
against central differences, their refusals, and the same values from the
MATLAB/Octave functions sarvik_sar, sarvik_power and sarvik_peak."""
import os
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest

from sarvik import ptx

ROOT = Path(__file__).resolve().parents[2]


def waveforms(n, c, seed):
    rng = np.random.default_rng(seed)
    return rng.normal(size=(n, c)), rng.normal(size=(n, c))


def q_matrices(c, v, complex_q, seed, rank=None):
    """V random Hermitian PSD C x C matrices (rank-deficient with rank=)."""
    rng = np.random.default_rng(seed)
    k = rank or c
    a = rng.normal(size=(v, c, k)) + (1j * rng.normal(size=(v, c, k)) if complex_q else 0)
    return a @ np.conj(np.swapaxes(a, 1, 2)) / k


def direct_sar(x, y, tp, tr, q):
    """sum_t b(t)^H Q b(t) * dt / tr, one Python complex at a time."""
    n, c = x.shape
    total = 0j
    for t in range(n):
        b = [complex(x[t, i], y[t, i]) for i in range(c)]
        for i in range(c):
            for j in range(c):
                total += b[i].conjugate() * complex(q[i, j]) * b[j]
    assert abs(total.imag) <= 1e-12 * abs(total.real)
    return total.real * (tp / n) / tr


# (name, N, C, V: None for one global (C, C) matrix, complex Q)
CASES = [
    ("global real C=8", 7, 8, None, False),
    ("global complex C=8", 7, 8, None, True),
    ("3 VOPs complex C=8", 5, 8, 3, True),
    ("4 VOPs real C=3", 6, 3, 4, False),
    ("global C=1", 9, 1, None, False),
    ("2 VOPs complex C=1", 9, 1, 2, True),
]


def case_inputs(n, c, v, complex_q, seed=0):
    x, y = waveforms(n, c, seed)
    q = q_matrices(c, v or 1, complex_q, seed + 1)
    return x, y, (q[0] if v is None else q)


@pytest.mark.parametrize("name, n, c, v, complex_q", CASES, ids=[case[0] for case in CASES])
def test_sar_is_the_direct_sum_per_matrix(name, n, c, v, complex_q):
    x, y, q = case_inputs(n, c, v, complex_q)
    values = ptx.sar(x, y, 2e-3, 0.05, q)
    stack = q.reshape(-1, c, c)
    assert values.shape == (len(stack),) and values.dtype == np.float64
    expected = [direct_sar(x, y, 2e-3, 0.05, m) for m in stack]
    np.testing.assert_allclose(values, expected, rtol=1e-13, atol=0)


def test_power_and_peak_are_the_direct_sums_per_channel():
    x, y = waveforms(11, 5, 3)
    tp, tr = 1e-3, 0.02
    expected_power = [sum(abs(complex(x[t, c], y[t, c])) ** 2 for t in range(11)) * (tp / 11) / tr for c in range(5)]
    np.testing.assert_allclose(ptx.power(x, y, tp, tr), expected_power, rtol=1e-14, atol=0)
    # Power is SAR under each channel's unit matrix; the global unit matrix gives their sum.
    units = np.stack([np.diag(np.eye(5)[c]) for c in range(5)])
    np.testing.assert_allclose(ptx.sar(x, y, tp, tr, units), expected_power, rtol=1e-14, atol=0)
    np.testing.assert_allclose(ptx.sar(x, y, tp, tr, np.eye(5)), [sum(expected_power)], rtol=1e-14, atol=0)
    expected_peak = [max(abs(complex(x[t, c], y[t, c])) for t in range(11)) for c in range(5)]
    assert list(ptx.peak(x, y)) == expected_peak
    for p in (2.0, 7.5, 400.0):
        norm = [sum(abs(complex(x[t, c], y[t, c])) ** p for t in range(11)) ** (1 / p) for c in range(5)]
        np.testing.assert_allclose(ptx.peak(x, y, smooth=p), norm, rtol=1e-13, atol=0)
        assert np.all(ptx.peak(x, y, smooth=p) >= ptx.peak(x, y))


def test_smooth_peak_neither_overflows_nor_underflows():
    x = np.array([[1e200, 1e-200, 0.0], [3e200, 2e-200, 0.0]])
    values = ptx.peak(x, np.zeros_like(x), smooth=1000.0)
    np.testing.assert_allclose(values, [3e200 * (1 + 3.0 ** -1000) ** 1e-3, 2e-200 * (1 + 2.0 ** -1000) ** 1e-3, 0.0],
                               rtol=1e-15)


def central_differences(f, x, y, h):
    """d f / d x and d f / d y, entry by entry, of a scalar f(x, y)."""
    grads = []
    for which in (0, 1):
        g = np.zeros_like(x)
        for index in np.ndindex(x.shape):
            values = []
            for sign in (1, -1):
                a, b = x.copy(), y.copy()
                (a, b)[which][index] += sign * h
                values.append(f(a, b))
            g[index] = (values[0] - values[1]) / (2 * h)
        grads.append(g)
    return grads


def assert_gradients(result, f, x, y, h, rtol):
    values, grads = result
    assert set(grads) == {"b1x", "b1y"}
    dx, dy = central_differences(f, x, y, h)
    scale = max(np.abs(dx).max(), np.abs(dy).max())
    for name, expected in (("b1x", dx), ("b1y", dy)):
        assert grads[name].shape == x.shape and grads[name].dtype == np.float64
        np.testing.assert_allclose(grads[name], expected, rtol=0, atol=rtol * scale, err_msg=name)


@pytest.mark.parametrize("name, n, c, v, complex_q", CASES, ids=[case[0] for case in CASES])
def test_sar_gradient_is_the_central_difference(name, n, c, v, complex_q):
    x, y, q = case_inputs(n, c, v, complex_q, seed=5)
    w = np.linspace(1.0, -0.5, v or 1)
    result = ptx.sar(x, y, 2e-3, 0.05, q, weights=w)
    assert np.array_equal(result[0], ptx.sar(x, y, 2e-3, 0.05, q))
    # The values are quadratic: central differences are exact but for rounding.
    assert_gradients(result, lambda a, b: w @ ptx.sar(a, b, 2e-3, 0.05, q), x, y, 1e-2, 1e-9)


@pytest.mark.parametrize("c", [1, 8])
def test_power_gradient_is_the_central_difference(c):
    x, y = waveforms(6, c, 7)
    w = np.linspace(2.0, -1.0, c)
    result = ptx.power(x, y, 1e-3, 0.01, weights=w)
    assert_gradients(result, lambda a, b: w @ ptx.power(a, b, 1e-3, 0.01), x, y, 1e-2, 1e-9)


@pytest.mark.parametrize("c, smooth", [(1, None), (8, None), (1, 2.0), (8, 6.0), (3, 40.0)])
def test_peak_gradient_is_the_central_difference(c, smooth):
    # Random samples: each channel's maximum is unique and well apart from the next.
    x, y = waveforms(7, c, 11)
    w = np.linspace(1.5, 0.5, c)
    result = ptx.peak(x, y, weights=w, smooth=smooth)
    assert_gradients(result, lambda a, b: w @ ptx.peak(a, b, smooth=smooth), x, y, 1e-6, 1e-7)
    if smooth is None:
        # Nonzero at the peak sample of each channel alone.
        assert all(np.count_nonzero(result[1]["b1x"][:, k]) == 1 for k in range(c))


def test_peak_gradient_takes_the_first_of_tied_samples_and_is_zero_where_the_peak_is_zero():
    x = np.array([[0.0, 3.0, 0.0], [0.0, 0.0, 3.0], [0.0, -3.0, 0.0]])
    y = np.array([[0.0, 4.0, 0.0], [0.0, 0.0, 4.0], [0.0, -4.0, 0.0]])
    values, grads = ptx.peak(x, y, weights=[2.0, 2.5, 1.25])
    assert list(values) == [0.0, 5.0, 5.0]
    assert grads["b1x"].tolist() == [[0.0, 1.5, 0.0], [0.0, 0.0, 0.75], [0.0, 0.0, 0.0]]
    assert grads["b1y"].tolist() == [[0.0, 2.0, 0.0], [0.0, 0.0, 1.0], [0.0, 0.0, 0.0]]
    values, grads = ptx.peak(x, y, weights=[1.0, 1.0, 1.0], smooth=4.0)
    assert values[0] == 0.0 and not grads["b1x"][:, 0].any() and not grads["b1y"][:, 0].any()


X, Y = waveforms(4, 2, 0)
GOOD_Q = q_matrices(2, 3, True, 1)
NOT_HERMITIAN = GOOD_Q.copy()
NOT_HERMITIAN[2, 0, 1] += 1e-4 * np.abs(GOOD_Q[2]).max()
INDEFINITE = GOOD_Q.copy()
INDEFINITE[1] = np.diag([1.0, -1e-5])
ROUNDED_LOW_RANK = q_matrices(2, 3, True, 4, rank=1).astype(np.complex64)  # eigenvalue 0 rounded: passes
# (function, arguments replaced in a good call, exception, message pattern)
GOOD = dict(b1x=X, b1y=Y, tp=1e-3, tr=0.01, q=GOOD_Q)
ERRORS = [
    ("sar", dict(b1x=X[:, 0]), ValueError,
     r"^b1x must be a 2-D array of N >= 1 samples by C >= 1 channels; it is an array of shape \(4,\)\.$"),
    ("sar", dict(b1x=np.zeros((0, 2)), b1y=np.zeros((0, 2))), ValueError, r"^b1x must be a 2-D array .* \(0, 2\)\.$"),
    ("sar", dict(b1x=X + 0j), TypeError, r"^b1x must hold real numbers \(a float64 array .*\), not complex128\.$"),
    ("sar", dict(b1y=np.full((4, 2), "a")), TypeError, r"^b1y must hold real numbers .* not <U1\.$"),
    ("sar", dict(b1y=None), TypeError, r"^b1y must be a float64 array of N samples by C channels, not None\.$"),
    ("sar", dict(b1y=Y[:3]), ValueError,
     r"^b1y has shape \(3, 2\) but b1x has \(4, 2\): the two fields need one value per sample and channel each\.$"),
    ("sar", dict(b1x=np.where(np.arange(8).reshape(4, 2) == 5, np.nan, X)), ValueError,
     r"^b1x must be finite; b1x\[2, 1\] is nan\.$"),
    ("power", dict(b1y=np.full((4, 2), np.inf)), ValueError, r"^b1y must be finite; b1y\[0, 0\] is inf\.$"),
    ("sar", dict(tp=0.0), ValueError, r"^tp must be positive and finite \(the pulse duration\); it is 0\.0\.$"),
    ("sar", dict(tp=[1e-3]), ValueError, r"^tp must be a scalar \(the pulse duration\); it is an array of shape \(1,\)\.$"),
    ("power", dict(tr=-1.0), ValueError, r"^tr must be positive and finite \(the repetition time\); it is -1\.0\.$"),
    ("power", dict(tr=np.inf), ValueError, r"^tr must be positive and finite .* it is inf\.$"),
    ("power", dict(tr="1"), TypeError, r"^tr must hold real numbers"),
    ("sar", dict(q=np.eye(3)), ValueError,
     r"^q must be an array of shape \(C, C\) or \(V, C, C\) with C = 2 \(the channels of b1x\); it is an array of "
     r"shape \(3, 3\)\.$"),
    ("sar", dict(q=np.ones((2, 2, 2, 2))), ValueError, r"^q must be an array of shape .* \(2, 2, 2, 2\)\.$"),
    ("sar", dict(q=np.ones((0, 2, 2))), ValueError, r"^q must be an array of shape .* \(0, 2, 2\)\.$"),
    ("sar", dict(q=np.full((2, 2), "x")), TypeError, r"^q must hold real or complex numbers .* not <U1\.$"),
    ("sar", dict(q=np.where(np.eye(2) > 0, np.nan, 0.0)), ValueError, r"^q must be finite; q\[0, 0\] is nan\.$"),
    ("sar", dict(q=NOT_HERMITIAN), ValueError,
     r"^q\[2\] is not Hermitian: max \|Q - Q\^H\| is [0-9.e-]+, more than 1e-06 times its largest entry"),
    ("sar", dict(q=NOT_HERMITIAN[2]), ValueError, r"^q is not Hermitian: "),
    ("sar", dict(q=np.array([[1.0, 1j], [1j, 1.0]])), ValueError, r"^q is not Hermitian: "),
    ("sar", dict(q=INDEFINITE), ValueError,
     r"^q\[1\] is not positive semi-definite: its smallest eigenvalue is -1e-05, below -1e-06 times its largest "
     r"\(1\)\.$"),
    ("sar", dict(q=-np.eye(2)), ValueError, r"^q is not positive semi-definite: its smallest eigenvalue is -1"),
    ("sar", dict(weights=np.ones(2)), ValueError,
     r"^weights must be a 1-D array of 3 values \(one per Q matrix\); it is an array of shape \(2,\)\.$"),
    ("sar", dict(weights=1.0), ValueError, r"^weights must be a 1-D array of 3 values .* it is a scalar\.$"),
    ("sar", dict(weights=np.ones(3) * 1j), TypeError, r"^weights must hold real numbers"),
    ("sar", dict(weights=[1.0, np.nan, 1.0]), ValueError, r"^weights must be finite; weights\[1\] is nan\.$"),
    ("power", dict(weights=np.ones(3)), ValueError, r"^weights must be a 1-D array of 2 values \(one per channel\)"),
    ("peak", dict(weights=np.ones((2, 1))), ValueError, r"^weights must be a 1-D array of 2 values \(one per channel\)"),
    ("peak", dict(smooth=1.5), ValueError,
     r"^smooth must be a finite real scalar p >= 2 \(the exponent of the p-norm\); it is 1\.5\.$"),
    ("peak", dict(smooth=np.inf), ValueError, r"^smooth must be a finite real scalar p >= 2 .* it is inf\.$"),
    ("peak", dict(smooth=[4.0]), ValueError, r"^smooth must be .* it is an array of shape \(1,\)\.$"),
]
PARAMETERS = {"sar": ("b1x", "b1y", "tp", "tr", "q", "weights"), "power": ("b1x", "b1y", "tp", "tr", "weights"),
              "peak": ("b1x", "b1y", "weights", "smooth")}


@pytest.mark.parametrize("function, change, error, pattern", ERRORS, ids=[e[0] + ":" + e[3][1:40] for e in ERRORS])
def test_malformed_inputs_are_refused_naming_the_argument(function, change, error, pattern):
    arguments = {name: value for name, value in dict(GOOD, **change).items() if name in PARAMETERS[function]}
    with pytest.raises(error, match=pattern):
        getattr(ptx, function)(**arguments)


def test_matrices_within_the_tolerances_are_taken_as_their_hermitian_part():
    skewed = GOOD_Q.copy()
    skewed[0, 0, 1] += 1e-8 * np.abs(GOOD_Q[0]).max()
    hermitian = 0.5 * (skewed + np.conj(np.swapaxes(skewed, 1, 2)))
    np.testing.assert_allclose(ptx.sar(X, Y, 1e-3, 0.01, skewed), ptx.sar(X, Y, 1e-3, 0.01, hermitian), rtol=1e-15)
    assert ptx.sar(X, Y, 1e-3, 0.01, ROUNDED_LOW_RANK).shape == (3,)
    assert np.linalg.eigvalsh(ROUNDED_LOW_RANK.astype(np.complex128)).min() < 0  # the case is one that needs the tolerance


def masked(a):
    return np.ma.masked_array(a, mask=np.zeros(np.shape(a), dtype=bool))


# Every array argument of the three, masked (with nothing masked, so that only the refusal can fail the call).
MASKED = [("sar", "b1x"), ("sar", "b1y"), ("sar", "q"), ("sar", "weights"), ("power", "b1x"), ("power", "weights"),
          ("peak", "b1y"), ("peak", "weights")]


@pytest.mark.parametrize("function, name", MASKED, ids=["%s:%s" % case for case in MASKED])
def test_masked_arrays_are_refused_as_sarvik_spins_refuses_them(function, name):
    import sarvik
    with pytest.raises(TypeError) as spins_error:
        sarvik.spins(masked(np.zeros(4)), np.zeros(4), 1e-3, 0.0, np.inf, np.inf, [0.0, 0.0, 1.0])
    expected = str(spins_error.value).replace("b1x", name, 1)
    arguments = dict(GOOD, weights=np.ones(3 if function == "sar" else 2))
    arguments = {key: value for key, value in arguments.items() if key in PARAMETERS[function]}
    arguments[name] = masked(arguments[name])
    with pytest.raises(TypeError) as error:
        getattr(ptx, function)(**arguments)
    assert str(error.value) == expected and expected.startswith(name + " must not be a masked array")


@pytest.mark.parametrize("complex_q, single", [(False, False), (True, False), (True, True), (False, True)])
def test_a_vop_set_gives_the_bits_of_its_matrices_and_skips_their_check(complex_q, single, monkeypatch):
    x, y = waveforms(9, 4, 2)
    q = q_matrices(4, 5, complex_q, 3)
    q = q[0] if single else q
    w = np.linspace(1.0, 2.0, 1 if single else 5)
    vops = ptx.VopSet(q)
    assert len(vops) == (1 if single else 5) and vops.channels == 4 and not vops.matrices.flags.writeable
    expected = ptx.sar(x, y, 1e-3, 0.02, q, weights=w)
    # The check (an eigenvalue problem per matrix) was done once, by VopSet: sar does none.
    monkeypatch.setattr(np.linalg, "eigvalsh", lambda *a, **k: pytest.fail("sar checked a VopSet's matrices again"))
    import pickle
    for given in (vops, pickle.loads(pickle.dumps(vops))):
        values, grads = ptx.sar(x, y, 1e-3, 0.02, given, weights=w)
        assert values.tobytes() == expected[0].tobytes()
        assert all(grads[k].tobytes() == expected[1][k].tobytes() for k in grads)
        assert ptx.sar(x, y, 1e-3, 0.02, given).tobytes() == expected[0].tobytes()


@pytest.mark.parametrize("q", [NOT_HERMITIAN, INDEFINITE, masked(GOOD_Q), np.ones((2, 3)), 1e308 * np.eye(2)],
                         ids=["not Hermitian", "indefinite", "masked", "not square", "too large"])
def test_a_vop_set_refuses_what_sar_refuses_with_the_same_message(q):
    with pytest.raises((TypeError, ValueError)) as direct:
        ptx.sar(X, Y, 1e-3, 0.01, q)
    with pytest.raises(type(direct.value)) as error:
        ptx.VopSet(q)
    assert str(error.value) == str(direct.value).replace(" with C = 2 (the channels of b1x)", "")


def test_a_vop_set_of_other_channels_is_refused():
    with pytest.raises(ValueError, match=r"^q is a VopSet of C = 3 channels but b1x has 2 channels\.$"):
        ptx.sar(X, Y, 1e-3, 0.01, ptx.VopSet(np.eye(3)))


BIG = np.finfo(np.float64).max


# (q, None where it is taken, else the start of the refusal): the checks hold at every scale of q.
SCALES = [
    (1e308 * np.eye(2), r"^q is too large: its largest entry is 1e\+308, and with C = 2 channels its eigenvalues may "
                        r"reach 2 times that, beyond float64's largest number \(1\.8e\+308\): scale it down"),
    (np.stack([np.eye(2), BIG / 1.9 * np.eye(2)]), r"^q\[1\] is too large: its largest entry is 9\.46e\+307"),
    (BIG / 2.1 * np.eye(2), None),
    (BIG * np.ones((1, 1)), None),
    (2.0 ** 1000 * GOOD_Q, None),
    (2.0 ** -1060 * GOOD_Q, None),
    (2.0 ** 1000 * INDEFINITE, r"^q\[1\] is not positive semi-definite: its smallest eigenvalue is -1\.07151e\+296"),
    (2.0 ** -1000 * INDEFINITE, r"^q\[1\] is not positive semi-definite: its smallest eigenvalue is -9\.33264e-307"),
    (2.0 ** 1000 * NOT_HERMITIAN, r"^q\[2\] is not Hermitian"),
    (2.0 ** -1040 * NOT_HERMITIAN, r"^q\[2\] is not Hermitian"),
    (np.array([[1e308, -1e308], [1e308, 1e308]]) / 2, r"^q is not Hermitian: max \|Q - Q\^H\| is 1e\+308"),
]


@pytest.mark.parametrize("q, refusal", SCALES, ids=[str(k) for k in range(len(SCALES))])
def test_huge_and_tiny_q_are_checked_like_any_other(q, refusal):
    scale = 1e-100 if np.abs(q).max() > 1 else 1e100  # waveforms that keep the values in range
    x, y = scale * X[:, :q.shape[-1]], scale * Y[:, :q.shape[-1]]
    if refusal is not None:
        with pytest.raises(ValueError, match=refusal):
            ptx.sar(x, y, 1e-3, 0.01, q)
        return
    values = ptx.sar(x, y, 1e-3, 0.01, q)
    assert np.all(np.isfinite(values)) and np.all(values > 0)
    if q.shape[-1] == 2 and abs(q).max() > 1e250:
        # A power of two scales every operation exactly.
        np.testing.assert_array_equal(values, 2.0 ** 1000 * ptx.sar(x, y, 1e-3, 0.01, q / 2.0 ** 1000))


def test_weights_go_by_position_and_a_scalar_weighs_one_value():
    x, y = waveforms(5, 1, 8)
    q = q_matrices(1, 1, True, 9)
    for function, fixed in ((ptx.sar, (1e-3, 0.01, q)), (ptx.power, (1e-3, 0.01)), (ptx.peak, ())):
        by_name = function(x, y, *fixed, weights=np.array([1.5]))
        for w in (1.5, np.float64(1.5), [1.5]):
            values, grads = function(x, y, *fixed, w)
            assert np.array_equal(values, by_name[0]) and all(np.array_equal(grads[k], by_name[1][k]) for k in grads)
    smooth = ptx.peak(x, y, 2.0, smooth=4.0)
    assert np.array_equal(smooth[1]["b1x"], ptx.peak(x, y, weights=[2.0], smooth=4.0)[1]["b1x"])


def tiny_peak_cases():
    """(b1x, b1y, smooth, expected grads b1x, b1y with weights 1): samples
    a * (3, 4), a * (-4, 3), 0 of one channel each, whose gradients are
    fixed by hand: of the maximum (3/5, 4/5) at the first sample (the
    first of the tie); of the p-norm 2^(1/p - 1) (3/5, 4/5) and
    2^(1/p - 1) (-4/5, 3/5) (two samples of one size, |b|^p summing to 2)."""
    cases = []
    for a in (2.0 ** -1070, 1e-309, 1e-310, 1e-200, 1.0, 1e200):
        x = np.array([[3.0 * a], [-4.0 * a], [0.0]])
        y = np.array([[4.0 * a], [3.0 * a], [0.0]])
        cases.append((x, y, None, [[0.6], [0.0], [0.0]], [[0.8], [0.0], [0.0]]))
        for p in (2.0, 4.0, 40.0):
            k = 2.0 ** (1.0 / p - 1.0)
            cases.append((x, y, p, [[0.6 * k], [-0.8 * k], [0.0]], [[0.8 * k], [0.6 * k], [0.0]]))
    return cases


@pytest.mark.parametrize("x, y, smooth, gx, gy", tiny_peak_cases(),
                         ids=["a=%g p=%s" % (abs(c[0][0, 0]) / 3, c[2]) for c in tiny_peak_cases()])
def test_peak_gradient_of_tiny_and_subnormal_amplitudes_is_the_limit(x, y, smooth, gx, gy):
    # The peak is homogeneous of degree 1: its gradient does not depend on the scale a.
    with np.errstate(over="raise", invalid="raise", divide="raise"):  # subnormals underflow, as they must
        _, grads = ptx.peak(x, y, weights=[1.0], smooth=smooth)
    # a = 1e-309 and 1e-310 hold 3a and 4a only to the subnormals' absolute precision.
    rtol = 1e-15 if abs(x[0, 0]) > 1e-300 or abs(x[0, 0]) == 3 * 2.0 ** -1070 else 1e-12
    np.testing.assert_allclose(grads["b1x"], gx, rtol=rtol, atol=0)
    np.testing.assert_allclose(grads["b1y"], gy, rtol=rtol, atol=0)


def test_help_examples_run_as_shown():
    import doctest
    result = doctest.testmod(ptx, optionflags=doctest.NORMALIZE_WHITESPACE)
    assert result.attempted >= 20 and result.failed == 0


# ---------------------------------------------------------------------------
# The MATLAB/Octave functions on the same inputs.

OCTAVE = os.environ.get("SARVIK_OCTAVE_CLI") or shutil.which("octave-cli")


@pytest.mark.skipif(OCTAVE is None, reason="octave-cli is not installed")
def test_octave_functions_give_the_same_values_and_gradients(tmp_path):
    cases = [(n, c, v, complex_q, 4.0 + c) for _, n, c, v, complex_q in CASES] + [(40, 16, 25, True, 30.0)]
    records, expected = [np.array([float(len(cases))])], []
    for seed, (n, c, v, complex_q, p) in enumerate(cases):
        x, y = waveforms(n, c, seed)
        q = q_matrices(c, v or 1, complex_q, seed + 100)
        w, wc = np.linspace(1.0, -0.5, len(q)), np.linspace(0.5, 2.0, c)
        tp, tr = 1e-3 * (1 + seed), 0.01 * (2 + seed)
        matlab_q = np.transpose(q, (1, 2, 0))  # V x C x C as MATLAB's C x C x V
        records.append(np.concatenate([[n, c, len(q), tp, tr, p], x.ravel("F"), y.ravel("F"),
                                       matlab_q.real.ravel("F"), matlab_q.imag.ravel("F"), w, wc]))
        expected.append([ptx.sar(x, y, tp, tr, q, weights=w), ptx.power(x, y, tp, tr, weights=wc),
                         ptx.peak(x, y, weights=wc), ptx.peak(x, y, weights=wc, smooth=p)])
    calls, results = tmp_path / "cases.bin", tmp_path / "results.bin"
    np.concatenate(records).astype("=f8").tofile(calls)
    script = "addpath('%s'); addpath('%s'); run_ptx_cases('%s', '%s');" % (
        ROOT / "matlab" / "toolbox", ROOT / "python" / "tests" / "octave", calls, results)
    run = subprocess.run([OCTAVE, "--no-gui", "--norc", "--quiet", "--no-window-system", "--eval", script],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stdout + run.stderr
    data, at = np.fromfile(results, dtype="=f8"), 0
    for (n, c, v, _, _), python in zip(cases, expected):
        for name, (values, grads) in zip(("sar", "power", "peak", "smooth peak"), python):
            size = values.size + 2 * n * c
            octave = data[at:at + size]
            at += size
            label = "%s, N=%d C=%d" % (name, n, c)
            np.testing.assert_allclose(octave[:values.size], values, rtol=1e-13, atol=0, err_msg=label)
            for k, key in enumerate(("b1x", "b1y")):
                part = octave[values.size + k * n * c:values.size + (k + 1) * n * c].reshape((n, c), order="F")
                scale = np.abs(grads[key]).max()
                np.testing.assert_allclose(part, grads[key], rtol=0, atol=1e-13 * scale, err_msg=label + " " + key)
    assert at == data.size
