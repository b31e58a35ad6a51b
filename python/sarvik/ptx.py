"""RF safety measures of a parallel-transmit (pTx) pulse on C channels, with
their exact gradients for pulse design (pure NumPy).

sar(b1x, b1y, tp, tr, q)   SAR of one Q matrix (global) or of V (VOPs)
VopSet(q)                  Q matrices checked once, for many sar() calls
power(b1x, b1y, tp, tr)    each channel's average power over the repetition time
peak(b1x, b1y)             each channel's peak amplitude max_t |b_c(t)|

The waveforms b1x, b1y are (N, C) arrays: sample t of channel c drives
b_c(t) = b1x[t, c] + 1j * b1y[t, c], held for dt = tp / N. With
weights=w each function returns (values, grads): grads["b1x"] and
grads["b1y"], (N, C) arrays, are the gradients of sum(w * values).

Units: the waveforms in any unit of the user's (volts at the coil plugs, or
a field in rad/s, ...); tp and tr in one unit of time. Q holds SAR per
waveform unit squared: a Q in W/kg/V^2 gives SAR in W/kg for waveforms in
volts. The MATLAB/Octave functions sarvik_sar, sarvik_power and sarvik_peak
give the same values (sarvik_vops is VopSet's twin).

Convention: SAR = (dt / tr) * sum_t b(t)^H Q b(t), b(t) the channels' complex
drive as a column. A Q written for the other convention, b^T Q conj(b), is
the transpose of this one, which for a Hermitian Q is its complex conjugate:
Hermitian and positive semi-definite as well, so no check can tell the two
apart (docs/ptx.md shows how to test a loaded set against a known drive).
"""
import numpy as np

__all__ = ["sar", "power", "peak", "VopSet", "HERMITIAN_TOLERANCE", "PSD_TOLERANCE"]

# How far a Q matrix may be from Hermitian, relative to its largest entry:
# max |Q - Q^H| <= HERMITIAN_TOLERANCE * max |Q|. Matrices rounded to single
# precision pass; a mislaid layout (matrices cut across the wrong axes) does
# not. The transpose of a Hermitian Q is its conjugate, Hermitian too, and
# passes: no check can detect it. The values and
# gradients use the Hermitian part (Q + Q^H) / 2, so each gradient is that of
# the values returned.
HERMITIAN_TOLERANCE = 1e-6
# How far below zero a Q matrix's smallest eigenvalue may be, relative to its
# largest: lambda_min >= -PSD_TOLERANCE * lambda_max. Low-rank matrices
# rounded to single precision pass; a Q under which some waveform has
# negative SAR by more than that does not.
PSD_TOLERANCE = 1e-6


def _describe(a):
    return "a scalar" if a.ndim == 0 else "an array of shape %s" % (a.shape,)


def _numbers(name, value, what, complex_ok=False):
    """VALUE as a float64 (or complex128) array, or a TypeError naming NAME."""
    if value is None:
        raise TypeError("%s must be %s, not None." % (name, what))
    if isinstance(value, np.ma.MaskedArray):
        raise TypeError("%s must not be a masked array (its mask would be ignored): fill it (.filled()) or keep "
                        "only its unmasked values." % name)
    try:
        a = np.asarray(value)
    except (ValueError, TypeError) as error:
        raise ValueError("%s cannot be read as an array of numbers: %s" % (name, error)) from None
    kinds = "iufc" if complex_ok else "iuf"
    if a.dtype.kind not in kinds:
        raise TypeError("%s must hold %s numbers (%s), not %s."
                        % (name, "real or complex" if complex_ok else "real", what, a.dtype))
    a = a.astype(np.complex128 if a.dtype.kind == "c" else np.float64)
    return a


def _finite(name, a):
    bad = ~np.isfinite(a)
    if bad.any():
        where = tuple(int(i) for i in np.argwhere(bad)[0])
        index = ", ".join(str(i) for i in where)
        raise ValueError("%s must be finite; %s[%s] is %s." % (name, name, index, a[where]))


def _waveforms(b1x, b1y):
    """The checked (N, C) fields as one complex array b = b1x + 1j * b1y."""
    what = "a float64 array of N samples by C channels"
    x = _numbers("b1x", b1x, what)
    y = _numbers("b1y", b1y, what)
    if x.ndim != 2 or x.shape[0] < 1 or x.shape[1] < 1:
        raise ValueError("b1x must be a 2-D array of N >= 1 samples by C >= 1 channels; it is %s." % _describe(x))
    if y.shape != x.shape:
        raise ValueError("b1y has shape %s but b1x has %s: the two fields need one value per sample and channel "
                         "each." % (y.shape, x.shape))
    _finite("b1x", x)
    _finite("b1y", y)
    return x + 1j * y


def _duty(tp, tr):
    """dt / tr, the weight of one sample in an average over the repetition time."""
    values = []
    for name, value, what in (("tp", tp, "the pulse duration"), ("tr", tr, "the repetition time")):
        a = _numbers(name, value, "a positive finite scalar: " + what)
        if a.ndim != 0:
            raise ValueError("%s must be a scalar (%s); it is %s." % (name, what, _describe(a)))
        if not (np.isfinite(a) and a > 0):
            raise ValueError("%s must be positive and finite (%s); it is %r." % (name, what, float(a)))
        values.append(float(a))
    return values[0], values[1]


def _q_array(q, channels=None):
    """q as a checked finite (C, C) or (V, C, C) array; C that of the waveforms when given."""
    a = _numbers("q", q, "one (C, C) matrix or (V, C, C) matrices", complex_ok=True)
    square = a.ndim in (2, 3) and a.shape[-1] == a.shape[-2] >= 1 and (a.ndim == 2 or a.shape[0] >= 1)
    if not square or (channels is not None and a.shape[-1] != channels):
        raise ValueError("q must be an array of shape (C, C) or (V, C, C)%s; it is %s."
                         % ("" if channels is None else " with C = %d (the channels of b1x)" % channels, _describe(a)))
    _finite("q", a)
    return a


def _hermitian_parts(name, stack, single):
    """The Hermitian parts (Q + Q^H) / 2 of the finite matrices stack (V, C, C),
    each checked Hermitian and positive semi-definite within the tolerances
    and within float64's range; a refusal names matrix v as NAME (single)
    or NAME[v]. The checks compare ratios, so that they hold alike at every
    scale of entry, subnormal to huge (LAPACK scales its eigenvalue problems
    itself)."""
    channels = stack.shape[-1]
    largest = np.abs(stack).max(axis=(1, 2))
    label = (lambda v: name) if single else (lambda v: "%s[%d]" % (name, v))
    # Every eigenvalue (the SAR of a drive of unit norm) is at most C times
    # the largest entry: beyond float64's range the values cannot be formed.
    for v in np.flatnonzero(largest > np.finfo(np.float64).max / channels):
        raise ValueError("%s is too large: its largest entry is %.3g, and with C = %d channels its eigenvalues may "
                         "reach %d times that, beyond float64's largest number (%.3g): scale it down (give the "
                         "waveforms in a larger unit; Q scales with its square)."
                         % (label(v), largest[v], channels, channels, np.finfo(np.float64).max))
    adjoint = np.conj(np.swapaxes(stack, 1, 2))
    with np.errstate(over="ignore"):  # one channel and an entry above half the range
        skew = np.abs(stack - adjoint).max(axis=(1, 2))
        hermitian = 0.5 * (stack + adjoint)
    # As a ratio: the tolerance times a subnormal largest entry would underflow.
    for v in np.flatnonzero(skew / np.where(largest > 0, largest, 1.0) > HERMITIAN_TOLERANCE):
        raise ValueError("%s is not Hermitian: max |Q - Q^H| is %.3g, more than %g times its largest entry (%.3g)."
                         % (label(v), skew[v], HERMITIAN_TOLERANCE, largest[v]))
    if not np.isfinite(hermitian).all():
        hermitian = 0.5 * stack + 0.5 * adjoint
    eigenvalues = np.linalg.eigvalsh(hermitian)  # ascending, per matrix
    lowest, highest = eigenvalues[:, 0], eigenvalues[:, -1]
    for v in np.flatnonzero(lowest < -PSD_TOLERANCE * np.maximum(highest, 0.0)):
        raise ValueError("%s is not positive semi-definite: its smallest eigenvalue is %.6g, below -%g times its "
                         "largest (%.6g)." % (label(v), lowest[v], PSD_TOLERANCE, highest[v]))
    return hermitian


class VopSet:
    """Q matrices (e.g. virtual observation points) checked once, for many
    calls of sar().

    VopSet(q) checks q as sar() does: shape (C, C) or (V, C, C), finite,
    each matrix Hermitian and positive semi-definite within the tolerances
    (one eigenvalue problem per matrix, the most costly part of a sar()
    call for many matrices). sar(b1x, b1y, tp, tr, vops) then takes the set
    in place of q and skips the check: the same values and gradients, bit
    for bit. The set keeps the matrices' Hermitian parts (read-only).

    Attributes
    ----------
    matrices : ndarray, (V, C, C), read-only
        The Hermitian parts (Q + Q^H) / 2 (float64 for a real q,
        complex128 for a complex one); (1, C, C) for a (C, C) q.
    channels : int
        C.

    Examples
    --------
    >>> import numpy as np
    >>> from sarvik import ptx
    >>> a = np.random.default_rng(0).normal(size=(721, 8, 8))
    >>> vops = ptx.VopSet(a @ np.swapaxes(a, 1, 2) * 1e-4)   # checked here, once
    >>> len(vops), vops.channels
    (721, 8)
    >>> b = np.ones((100, 8))
    >>> for step in range(3):                                 # each call skips the check
    ...     sar = ptx.sar(b, 0 * b, 1e-3, 0.02, vops)
    >>> sar.shape
    (721,)
    """

    __slots__ = ("_matrices",)

    def __init__(self, q):
        a = _q_array(q)
        matrices = _hermitian_parts("q", a.reshape(-1, a.shape[-1], a.shape[-1]), a.ndim == 2)
        matrices.setflags(write=False)
        self._matrices = matrices

    @property
    def matrices(self):
        return self._matrices

    @property
    def channels(self):
        return self._matrices.shape[-1]

    def __len__(self):
        return self._matrices.shape[0]

    def __repr__(self):
        return "VopSet(%d matrices of %d x %d)" % (len(self), self.channels, self.channels)

    def __getstate__(self):
        return self._matrices

    def __setstate__(self, matrices):
        matrices = np.array(matrices)
        matrices.setflags(write=False)
        self._matrices = matrices


def _q_matrices(q, channels):
    """The checked Q matrices (or a VopSet's) as a (V, C, C) array of their Hermitian parts."""
    if isinstance(q, VopSet):
        if q.channels != channels:
            raise ValueError("q is a VopSet of C = %d channels but b1x has %d channels." % (q.channels, channels))
        return q.matrices
    a = _q_array(q, channels)
    return _hermitian_parts("q", a.reshape(-1, channels, channels), a.ndim == 2)


def _weights(weights, count, what):
    """One real weight per value: a 1-D array of COUNT, or a scalar where COUNT is 1 (as MATLAB's W)."""
    w = _numbers("weights", weights, "one real weight per %s" % what)
    if w.ndim == 0 and count == 1:
        w = w.reshape(1)
    if w.shape != (count,):
        raise ValueError("weights must be a 1-D array of %d values (one per %s); it is %s." % (count, what, _describe(w)))
    _finite("weights", w)
    return w


def _grads(gradient):
    """grads of a complex (N, C) gradient d/db1x + 1j d/db1y."""
    return {"b1x": np.ascontiguousarray(gradient.real), "b1y": np.ascontiguousarray(gradient.imag)}


def sar(b1x, b1y, tp, tr, q, weights=None):
    """SAR of a pTx pulse under one Q matrix or V of them (e.g. VOPs).

    SAR_v = (dt / tr) * sum_t b(t)^H Q_v b(t), dt = tp / N: the pulse's
    energy under Q_v averaged over the repetition time, b(t) the column of
    the C channels' complex drive in sample t.

    Parameters
    ----------
    b1x, b1y : array_like, (N, C)
        Real and imaginary parts of the C channels' waveforms, N >= 1
        samples, finite.
    tp : float
        Pulse duration (positive); each sample lasts dt = tp / N.
    tr : float
        Repetition time (positive), in the unit of tp.
    q : array_like, (C, C) or (V, C, C), or VopSet
        Hermitian positive semi-definite matrices, real or complex, in SAR
        per waveform unit squared (W/kg/V^2 for waveforms in volts: convert
        with the channels' calibration). Checked: finite, max |Q - Q^H| <=
        1e-6 * max |Q| and smallest eigenvalue >= -1e-6 * largest, per
        matrix (HERMITIAN_TOLERANCE, PSD_TOLERANCE), and no entry above
        float64's largest number / C; the values use the Hermitian part
        (Q + Q^H) / 2. A VopSet(q), checked once when it was made, skips
        the check: build one for a set used in many calls.
        The transpose of a Hermitian Q (the convention b^T Q conj(b)) is
        its conjugate and passes every check: it is not detected.
    weights : array_like, (V,), optional
        Real weights w (a scalar for V = 1): also return the gradient of
        sum(w * values). Positional or by name.

    Returns
    -------
    values : ndarray, (V,)
        SAR_v, in the unit of Q (V = 1 for one (C, C) matrix).
    grads : dict, with weights only
        grads["b1x"], grads["b1y"], (N, C): with Qw = sum_v w_v Q_v,
        2 (dt / tr) Re(Qw b(t)) and 2 (dt / tr) Im(Qw b(t)).

    Cost: the C x C matrix R = sum_t b(t) b(t)^H once (N C^2), then C^2 per
    matrix; checking the matrices (one eigenvalue problem each) dominates
    for many VOPs, unless q is a VopSet.

    Examples
    --------
    Global SAR of 8 channels driven in the circularly polarised mode, and
    its gradient (the Q here is a random Hermitian PSD matrix):

    >>> import numpy as np
    >>> from sarvik import ptx
    >>> n, c = 1000, 8
    >>> t = (np.arange(n) + 0.5) / n
    >>> b = 50 * np.sin(np.pi * t)[:, None] * np.exp(2j * np.pi * np.arange(c) / c)   # volts
    >>> a = np.random.default_rng(0).normal(size=(c, c))
    >>> q = 1e-4 * a @ a.T / c                                                       # W/kg/V^2
    >>> sar, grads = ptx.sar(b.real, b.imag, 2e-3, 20e-3, q, 1.0)                    # W/kg, W/kg/V
    >>> sar.shape, grads["b1x"].shape
    ((1,), (1000, 8))
    """
    b = _waveforms(b1x, b1y)
    tp, tr = _duty(tp, tr)
    scale = (tp / b.shape[0]) / tr
    matrices = _q_matrices(q, b.shape[1])
    # b^H Q b = sum_ij conj(b_i) Q_ij b_j = sum_ij Q_ij conj(R_ij) with R_ij = sum_t b_i conj(b_j).
    r = b.T @ np.conj(b)
    values = scale * (matrices.reshape(len(matrices), -1) @ np.conj(r).ravel()).real
    if weights is None:
        return values
    w = _weights(weights, len(matrices), "Q matrix")
    combined = np.tensordot(w, matrices, axes=1)
    return values, _grads(2.0 * scale * (b @ combined.T))


def power(b1x, b1y, tp, tr, weights=None):
    """Each channel's average power over the repetition time.

    P_c = (dt / tr) * sum_t |b_c(t)|^2, dt = tp / N: the channel's mean
    squared amplitude over tr, in waveform units squared (V^2 for volts: a
    50-ohm line carries P_c / 50 watts). It is sar() with Q the unit matrix
    of channel c.

    Parameters
    ----------
    b1x, b1y : array_like, (N, C)
        Real and imaginary parts of the C channels' waveforms, finite.
    tp, tr : float
        Pulse duration and repetition time, positive, in one unit.
    weights : array_like, (C,), optional
        Real weights w (a scalar for C = 1): also return the gradient of
        sum(w * values). Positional or by name.

    Returns
    -------
    values : ndarray, (C,)
    grads : dict, with weights only
        grads["b1x"][t, c] = 2 (dt / tr) w_c b1x[t, c], grads["b1y"] alike.

    Examples
    --------
    >>> import numpy as np
    >>> from sarvik import ptx
    >>> t = (np.arange(1000) + 0.5) / 1000
    >>> x = 50 * np.sin(np.pi * t)[:, None] * [1, 0.5]
    >>> y = 20 * np.cos(np.pi * t)[:, None] * [1, -1]                  # volts
    >>> ptx.power(x, y, 2e-3, 20e-3).round(6)                          # V^2
    array([145.  ,  51.25])
    """
    b = _waveforms(b1x, b1y)
    tp, tr = _duty(tp, tr)
    scale = (tp / b.shape[0]) / tr
    values = scale * (b.real * b.real + b.imag * b.imag).sum(axis=0)
    if weights is None:
        return values
    w = _weights(weights, b.shape[1], "channel")
    return values, _grads(2.0 * scale * w * b)


def peak(b1x, b1y, weights=None, *, smooth=None):
    """Each channel's peak amplitude max_t |b_c(t)|, or a smooth bound on it.

    Parameters
    ----------
    b1x, b1y : array_like, (N, C)
        Real and imaginary parts of the C channels' waveforms, finite.
    weights : array_like, (C,), optional
        Real weights w (a scalar for C = 1): also return the gradient of
        sum(w * values). Positional or by name.
    smooth : float, optional
        p >= 2: return the p-norm (sum_t |b_c(t)|^p)^(1/p) instead, which
        is never below the peak and at most N^(1/p) times it, with a
        gradient spread over the samples near the peak (smoother for
        optimisers the larger N and the smaller p).

    Returns
    -------
    values : ndarray, (C,)
        In the waveforms' unit.
    grads : dict, with weights only
        grads["b1x"], grads["b1y"], (N, C). Of the maximum: the derivative
        of |b_c| at the sample where it peaks, w_c b1x / |b_c| and
        w_c b1y / |b_c| there and 0 at every other sample; where several
        samples tie for the peak the first is taken, and a channel whose
        peak is 0 gets a zero gradient (a subgradient: |b| has none at 0).
        The gradients are formed from b / peak, of size at most 1, so that
        tiny and subnormal amplitudes give the same finite gradient as
        large ones (the value is homogeneous of degree 1, its gradient of
        degree 0).

    Examples
    --------
    >>> import numpy as np
    >>> from sarvik import ptx
    >>> x = np.array([[3.0, 0.0], [1.0, 0.0]])
    >>> y = np.array([[4.0, 0.0], [0.0, 0.0]])
    >>> values, grads = ptx.peak(x, y, [1.0, 1.0])
    >>> values, grads["b1x"][0], grads["b1y"][0]
    (array([5., 0.]), array([0.6, 0. ]), array([0.8, 0. ]))
    """
    b = _waveforms(b1x, b1y)
    if smooth is not None:
        p = _numbers("smooth", smooth, "a real exponent p >= 2")
        if p.ndim != 0 or not (np.isfinite(p) and p >= 2):
            raise ValueError("smooth must be a finite real scalar p >= 2 (the exponent of the p-norm); it is %s."
                             % (_describe(p) if p.ndim else repr(float(p))))
        p = float(p)
    magnitude = np.hypot(b.real, b.imag)
    first = np.argmax(magnitude, axis=0)
    channels = np.arange(b.shape[1])
    top = magnitude[first, channels]
    live = top > 0
    # Scaled by the peak, so that no power over- or underflows.
    safe = np.where(live, top, 1.0)
    if smooth is None:
        values = top
    else:
        ratio = magnitude / safe
        total = (ratio ** p).sum(axis=0)
        values = top * total ** (1.0 / p)
    if weights is None:
        return values
    w = _weights(weights, b.shape[1], "channel")
    # The gradients are a real factor per sample and channel times b / peak.
    if smooth is None:
        factor = np.zeros(b.shape)
        factor[first[live], channels[live]] = w[live]
    else:
        # d/db1x of (sum a^p)^(1/p) is (a/peak)^(p-2) * total^(1/p - 1) * b1x / peak.
        factor = (w * np.where(live, total, 1.0) ** (1.0 / p - 1.0)) * ratio ** (p - 2.0)
        factor[:, ~live] = 0.0
    return values, {"b1x": factor * (b.real / safe), "b1y": factor * (b.imag / safe)}
