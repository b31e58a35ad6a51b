"""Pulse parameterisations for parallel-transmit design and the flip-angle loss,
each with its exact chain rule (pure NumPy).

KTPoints(channels, ...)   kT-points (or spokes): J sub-pulses, one complex
                          amplitude per channel each, with gradient blips
                          between them; parameters <-> samples
flip_angles(m)            atan2(|Mxy|, Mz) of final vectors
flip_nrmse(m, target)     the flip angle's normalised RMS error
flip_loss(m, target)      scale * NRMSE^2 and its cotangent dloss/dm

A design step is one forward call for the loss and its cotangent, one
reverse call for the sample gradients, and the layout's chain rule back to
the parameters:

>>> import numpy as np, sarvik
>>> from sarvik.design import KTPoints, flip_loss
>>> layout = KTPoints(channels=2, subpulses=3, rf_samples=20, blip_samples=10, dt=5e-6)
>>> rng = np.random.default_rng(0)
>>> s = np.exp(1j * rng.random((50, 2))) * (0.8 + 0.4 * rng.random((50, 2)))   # (K, C) B1+ map
>>> position = 0.05 * rng.standard_normal((50, 3))                            # m
>>> x = layout.pack(np.full((3, 2), 600.0), np.zeros((2, 3)))                  # rad/s per unit drive
>>> b1x, b1y, gradient = layout.waveforms(x)
>>> kw = dict(transmit=s, gradient=gradient, position=position)
>>> m = sarvik.spins(b1x, b1y, layout.duration, 0.0, 1.0, 0.05, [0, 0, 1], **kw)
>>> value, cotangent = flip_loss(m)
>>> _, grads = sarvik.spins_vjp(b1x, b1y, layout.duration, 0.0, 1.0, 0.05, [0, 0, 1], cotangent,
...                             wrt=("b1x", "b1y", "gradient"), **kw)
>>> dx = layout.chain(grads["b1x"], grads["b1y"], grads["gradient"])           # d value / d x
>>> dx.shape == (layout.size,)
True

Units are the caller's: amplitudes in the unit that transmit= maps to
rad/s (amperes of loop current for sarvik.ptx_maps' head), blip areas in
rad/m (the gradient's unit, rad/s/m, times seconds), dt in seconds. The
MATLAB/Octave functions sarvik_kt_layout, sarvik_kt_pack, sarvik_kt_unpack,
sarvik_kt_waveforms, sarvik_kt_chain and sarvik_flip_loss give the same
samples and gradients for the same parameter vector.
"""
import numbers

import numpy as np

__all__ = ["KTPoints", "flip_angles", "flip_nrmse", "flip_loss"]

# The channel limit of sarvik.spins' transmit=, and the most samples a pulse of the MEX
# functions may have (a column of 2^31 - 1 rows).
_MAX_CHANNELS = 64
_MAX_SAMPLES = 2 ** 31 - 1


def _count(name, value, least):
    """A whole number >= least (not a bool), or a TypeError/ValueError naming NAME."""
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Integral):
        if isinstance(value, numbers.Real) and not isinstance(value, (bool, np.bool_)) and float(value).is_integer():
            value = int(value)
        else:
            raise TypeError("%s must be a whole number >= %d; it is %r." % (name, least, value))
    value = int(value)
    if value < least:
        raise ValueError("%s must be a whole number >= %d; it is %d." % (name, least, value))
    return value


def _positive(name, value):
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a positive finite real number; it is %r." % (name, value))
    value = float(value)
    if not (np.isfinite(value) and value > 0):
        raise ValueError("%s must be a positive finite real number; it is %r." % (name, value))
    return value


def _real_array(name, value, shape, what):
    """VALUE as a finite float64 array of SHAPE, or an error naming NAME."""
    if value is None:
        raise TypeError("%s must be %s, not None." % (name, what))
    if isinstance(value, np.ma.MaskedArray):
        raise TypeError("%s must be a plain array (%s), not a masked array: its mask would be ignored." % (name, what))
    a = np.asarray(value)
    if a.dtype.kind not in "iuf":
        raise TypeError("%s must hold real numbers (%s), not %s." % (name, what, a.dtype))
    if a.shape != shape:
        raise ValueError("%s must be %s, of shape %s; it has shape %s." % (name, what, shape, a.shape))
    a = a.astype(np.float64)
    bad = ~np.isfinite(a)
    if bad.any():
        where = ", ".join(str(int(i)) for i in np.argwhere(bad)[0])
        raise ValueError("%s must be finite; %s[%s] is %s." % (name, name, where, a[tuple(np.argwhere(bad)[0])]))
    return a


class KTPoints:
    """The layout of a kT-points (or spokes) pulse and its chain rule.

    J sub-pulses, each channel c driving sub-pulse j with one complex
    amplitude w[j, c] times a real envelope (rectangular by default), with
    a gradient blip between neighbouring sub-pulses. The timeline, in
    samples of dt, is per sub-pulse `lead` samples of nothing (an RF dead
    time), `rf_samples` of RF, `trail` samples of nothing (the RF
    ring-down), then, except after the last, `blip_samples` of a triangular
    blip:

        [lead | rf | trail | blip | lead | rf | trail | blip | ... | lead | rf | trail]

    The blip is the triangle of the given area on each axis, sampled at the
    samples' centres (a gradient that rises linearly for half the blip and
    falls for the other half: its samples times dt sum exactly to the
    area, as the piecewise-linear gradient of a scanner file integrates).
    Its peak is 2 * area / (blip_samples * dt) and its slew rate
    4 * area / (blip_samples * dt)^2.

    Parameters
    ----------
    channels : int
        C, 1 to 64 transmit channels.
    subpulses : int
        J >= 1 (default 5).
    rf_samples : int
        Samples of each sub-pulse (default 40).
    blip_samples : int
        Samples of each blip, even (default 24): the triangle's apex lies
        on a sample edge.
    dt : float
        Sample duration, s (default 5e-6).
    lead, trail : int, optional
        Samples of nothing before and after each sub-pulse (default 0).
    envelope : array_like, (rf_samples,), optional
        The sub-pulses' real envelope (default ones: rectangular; a sinc
        for spokes).
    select : array_like, (lead + rf_samples + trail, 3), optional
        A fixed gradient (rad/s/m) played over each sub-pulse's period,
        e.g. a spoke's slice-select lobe with its ramps in the dead time
        and ring-down; it carries no parameter.
    alternate : bool, optional
        With select: the odd sub-pulses play -select (bipolar spokes).
    area_unit : float, optional
        The blip parameters' unit (default 10 rad/m), so that an optimiser
        sees amplitudes and areas of similar size.

    The parameter vector
    --------------------
    x = [Re w, Im w, areas / area_unit], of size 2 J C + 3 (J - 1): w the
    (J, C) amplitudes and areas the (J - 1, 3) blip areas along x, y, z
    (rad/m), each flattened column by column (sub-pulse index fastest), the
    order of MATLAB's W(:), so that one x means the same pulse in Python
    and in MATLAB/Octave (sarvik_kt_pack).

    Attributes
    ----------
    channels, subpulses, rf_samples, blip_samples, lead, trail, dt, area_unit
    samples : int
        N, the pulse's samples.
    duration : float
        N * dt, the tp of sarvik.spins.
    size : int
        The number of parameters.
    rf, blips : lists of slice
        Each sub-pulse's RF samples and each blip's samples.
    envelope : ndarray, (rf_samples,)
    blip_shape : ndarray, (blip_samples,)
        The blip of unit area, s^-1: gradient = blip_shape * area.

    Example
    -------
    >>> from sarvik.design import KTPoints
    >>> layout = KTPoints(8)                 # 5 sub-pulses of 0.2 ms, 4 blips of 0.12 ms
    >>> layout.samples, layout.size
    (296, 92)
    >>> w = np.ones((5, 8)) * np.exp(2j * np.pi * np.arange(8) / 8)   # CP drive, 1 A
    >>> b1x, b1y, gradient = layout.waveforms(layout.pack(w, np.zeros((4, 3))))
    >>> b1x.shape, gradient.shape
    ((296, 8), (296, 3))
    """

    def __init__(self, channels, subpulses=5, rf_samples=40, blip_samples=24, dt=5e-6, *, lead=0, trail=0,
                 envelope=None, select=None, alternate=False, area_unit=10.0):
        self.channels = _count("channels", channels, 1)
        if self.channels > _MAX_CHANNELS:
            raise ValueError("channels must be at most %d (sarvik.spins' transmit limit); it is %d."
                             % (_MAX_CHANNELS, self.channels))
        self.subpulses = _count("subpulses", subpulses, 1)
        self.rf_samples = _count("rf_samples", rf_samples, 1)
        self.blip_samples = _count("blip_samples", blip_samples, 2 if self.subpulses > 1 else 0)
        if self.blip_samples % 2:
            raise ValueError("blip_samples must be even (the triangle's apex on a sample edge, so that its samples "
                             "play its area at its stated peak and slew rate); it is %d." % self.blip_samples)
        self.lead = _count("lead", lead, 0)
        self.trail = _count("trail", trail, 0)
        total = (self.subpulses * (self.lead + self.rf_samples + self.trail)
                 + (self.subpulses - 1) * self.blip_samples)
        if total > _MAX_SAMPLES:
            raise ValueError("the layout would have %d samples, more than the %d a pulse may have (subpulses, "
                             "rf_samples, blip_samples, lead and trail together)." % (total, _MAX_SAMPLES))
        self.dt = _positive("dt", dt)
        self.area_unit = _positive("area_unit", area_unit)
        if not isinstance(alternate, (bool, np.bool_)):
            raise TypeError("alternate must be True or False; it is %r." % (alternate,))
        self.alternate = bool(alternate)
        self.envelope = (np.ones(self.rf_samples) if envelope is None else
                         _real_array("envelope", envelope, (self.rf_samples,), "the sub-pulses' real envelope"))
        window = self.lead + self.rf_samples + self.trail
        self.select = None if select is None else _real_array(
            "select", select, (window, 3), "a gradient (rad/s/m) over each sub-pulse's lead, RF and trail samples")
        period = window + self.blip_samples
        starts = np.arange(self.subpulses) * period
        self.windows = [slice(s, s + window) for s in starts]
        self.rf = [slice(s + self.lead, s + self.lead + self.rf_samples) for s in starts]
        self.blips = [slice(s + window, s + period) for s in starts[:-1]]
        self.samples = int(starts[-1] + window)
        self.duration = self.samples * self.dt
        n = self.blip_samples
        shape = 1.0 - np.abs(2.0 * (np.arange(n) + 0.5) / n - 1.0) if n else np.zeros(0)
        self.blip_shape = shape / (shape.sum() * self.dt) if n else shape
        self.size = 2 * self.subpulses * self.channels + 3 * (self.subpulses - 1)

    def __repr__(self):
        return ("KTPoints(channels=%d, subpulses=%d, rf_samples=%d, blip_samples=%d, dt=%r, lead=%d, trail=%d): "
                "%d samples, %d parameters" % (self.channels, self.subpulses, self.rf_samples, self.blip_samples,
                                                self.dt, self.lead, self.trail, self.samples, self.size))

    # -- parameters -------------------------------------------------------

    def unpack(self, x):
        """The (J, C) complex amplitudes w and the (J - 1, 3) blip areas (rad/m) of x."""
        x = _real_array("x", x, (self.size,), "the parameter vector of %d values" % self.size)
        n = self.subpulses * self.channels
        shape = (self.subpulses, self.channels)
        w = x[:n].reshape(shape, order="F") + 1j * x[n:2 * n].reshape(shape, order="F")
        return w, self.area_unit * x[2 * n:].reshape((self.subpulses - 1, 3), order="F")

    def pack(self, w, areas):
        """The parameter vector of amplitudes w (J, C), complex or real, and blip areas (J - 1, 3) in rad/m."""
        if w is None:
            raise TypeError("w must be the (J, C) complex amplitudes, not None.")
        w = np.asarray(w)
        if w.dtype.kind not in "iufc":
            raise TypeError("w must hold numbers (the sub-pulses' complex amplitudes), not %s." % w.dtype)
        shape = (self.subpulses, self.channels)
        if w.shape != shape:
            raise ValueError("w must have shape %s (sub-pulses by channels); it has shape %s." % (shape, w.shape))
        w = w.astype(np.complex128)
        if not np.isfinite(w).all():
            raise ValueError("w must be finite.")
        a = _real_array("areas", areas, (self.subpulses - 1, 3), "the blips' areas along x, y and z (rad/m)")
        return np.concatenate([w.real.ravel(order="F"), w.imag.ravel(order="F"), a.ravel(order="F") / self.area_unit])

    # -- samples and the chain rule --------------------------------------

    def waveforms(self, x):
        """b1x, b1y (N, C) and the gradient (N, 3, rad/s/m) of the pulse x."""
        w, areas = self.unpack(x)
        b1x = np.zeros((self.samples, self.channels))
        b1y = np.zeros((self.samples, self.channels))
        gradient = np.zeros((self.samples, 3))
        for j, rows in enumerate(self.rf):
            b1x[rows] = self.envelope[:, None] * w[j].real
            b1y[rows] = self.envelope[:, None] * w[j].imag
        for j, rows in enumerate(self.blips):
            gradient[rows] = self.blip_shape[:, None] * areas[j]
        if self.select is not None:
            for j, rows in enumerate(self.windows):
                gradient[rows] += -self.select if self.alternate and j % 2 else self.select
        return b1x, b1y, gradient

    def chain(self, d_b1x, d_b1y, d_gradient=None):
        """d/dx from derivatives by every sample: d_b1x, d_b1y (N, C) and,
        optionally, d_gradient (N, 3) (spins_vjp's grads, or those of
        sarvik.ptx; None: the blips' terms are zero). Exact: b1x = envelope *
        Re w over a sub-pulse's samples, the gradient blip_shape * area over
        a blip's, so each parameter's derivative is its samples' derivatives
        weighted by those factors and summed."""
        what = "derivatives by every sample of every channel"
        dx = _real_array("d_b1x", d_b1x, (self.samples, self.channels), what)
        dy = _real_array("d_b1y", d_b1y, (self.samples, self.channels), what)
        d_re = np.stack([self.envelope @ dx[rows] for rows in self.rf])
        d_im = np.stack([self.envelope @ dy[rows] for rows in self.rf])
        if d_gradient is None:
            d_area = np.zeros((self.subpulses - 1, 3))
        else:
            dg = _real_array("d_gradient", d_gradient, (self.samples, 3), "derivatives by every gradient sample")
            d_area = np.stack([self.blip_shape @ dg[rows] for rows in self.blips]) if self.blips \
                else np.zeros((0, 3))
        return np.concatenate([d_re.ravel(order="F"), d_im.ravel(order="F"),
                               self.area_unit * d_area.ravel(order="F")])

    def side_by_side(self, b1x, b1y):
        """Each sub-pulse's RF samples side by side, (rf_samples, J C): column
        c J + j is sub-pulse j on channel c (the order of w in x), so that one
        sarvik.ptx.peak call gives every sub-pulse's peak on every channel."""
        def columns(a):
            a = _real_array("b1x" if a is b1x else "b1y", a, (self.samples, self.channels), "(N, C) samples")
            return np.stack([a[rows] for rows in self.rf], axis=1).reshape(self.rf_samples, -1, order="F")
        return columns(b1x), columns(b1y)


# -- the flip-angle loss ------------------------------------------------------

def _final_vectors(m):
    if m is None:
        raise TypeError("m must be the (K, 3) final vectors, not None.")
    a = np.asarray(m)
    if a.dtype.kind not in "iuf":
        raise TypeError("m must hold real numbers (the (K, 3) final vectors), not %s." % a.dtype)
    if a.ndim != 2 or a.shape[1] != 3 or a.shape[0] < 1:
        raise ValueError("m must be the final vectors of K >= 1 spins, of shape (K, 3); it has shape %s." % (a.shape,))
    return a.astype(np.float64)


def _target(target):
    t = _positive("target", target)
    if t > np.pi:
        raise ValueError("target must be a flip angle in (0, pi] rad; it is %r." % t)
    return t


def flip_angles(m):
    """atan2(|Mxy|, Mz) of each final vector of m (K, 3), rad in [0, pi].

    >>> flip_angles([[1.0, 0.0, 0.0], [0.0, 0.0, -1.0]])
    array([1.57079633, 3.14159265])
    """
    m = _final_vectors(m)
    return np.arctan2(np.hypot(m[:, 0], m[:, 1]), m[:, 2])


def flip_nrmse(m, target=np.pi / 2):
    """sqrt(mean((flip - target)^2)) / target of the final vectors m (K, 3).

    >>> round(flip_nrmse([[1.0, 0.0, 0.0], [0.0, 0.0, 1.0]]), 6)   # 90 and 0 degrees
    0.707107
    """
    target = _target(target)
    return float(np.sqrt(np.mean((flip_angles(m) - target) ** 2)) / target)


def flip_loss(m, target=np.pi / 2, scale=1.0):
    """scale * NRMSE^2 of the flip angles of m (K, 3), and its cotangent.

    value = scale * mean((flip - target)^2) / target^2, flip = atan2(|Mxy|,
    Mz). The cotangent, (K, 3), is d value / d m: with rho = |Mxy| and
    r^2 = rho^2 + Mz^2, d flip / dm = (Mz Mx / rho, Mz My / rho, -rho) / r^2.
    Give it to sarvik.spins_vjp as its cotangent for the gradient by the
    samples. A spin on the z axis (rho = 0), where flip has a kink in Mx and
    My, and a zero vector get a zero cotangent there (the least of the
    directional slopes).

    Parameters
    ----------
    m : array_like, (K, 3)
        Final vectors (sarvik.spins' output), K >= 1.
    target : float
        The flip angle aimed at, rad, in (0, pi] (default pi / 2).
    scale : float
        A positive factor (an optimiser may want the loss of a useful size).

    Returns
    -------
    value : float
    cotangent : ndarray, (K, 3)

    >>> value, cotangent = flip_loss([[0.0, 1.0, 0.0], [0.0, 0.6, 0.8]])
    >>> round(value, 6), cotangent.shape
    (0.174247, (2, 3))
    """
    m = _final_vectors(m)
    target = _target(target)
    scale = _positive("scale", scale)
    rho = np.hypot(m[:, 0], m[:, 1])
    r2 = rho * rho + m[:, 2] * m[:, 2]
    miss = np.arctan2(rho, m[:, 2]) - target
    value = scale * float(np.mean(miss ** 2)) / target ** 2
    slope = scale * 2.0 * miss / (len(m) * target ** 2)
    transverse = np.divide(slope * m[:, 2], rho * r2, out=np.zeros(len(m)), where=rho * r2 > 0)
    along = np.divide(-slope * rho, r2, out=np.zeros(len(m)), where=r2 > 0)
    return value, np.stack([transverse * m[:, 0], transverse * m[:, 1], along], axis=1)
