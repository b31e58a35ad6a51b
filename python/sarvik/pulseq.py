"""Pulseq sequence files in and out: designed pulses to a scanner, any excitation back to sarvik.

One C++ library (``pulseq/`` in the source tree) reads, samples and writes
the files for Python and for MATLAB/Octave; this module checks arguments,
signs files with :mod:`hashlib` and verifies their signatures.

Units are sarvik's everywhere: RF in rad/s (b1x + 1j*b1y), gradients in
rad/s/m, times in s, blip areas in rad/m. The file holds Hz (gamma*B1/2pi)
and Hz/m; the conversion is a factor 2*pi with no change of sign, so a
positive real RF turns M from +z towards +y in both. docs/pulseq.md gives
the conventions, the interpolation and the limits in full.

Functions
---------
read(path)                       a file -> :class:`Sequence` (its ``waveforms()`` feed sarvik.spins)
write_pulse(path, b1x, b1y, dt)  a single-channel pulse (with its gradient) -> file
write_kt_points(path, ...)       a kT-points or spokes pTx pulse -> file with RF_SHIMS
blip(area)                       the shortest gradient blip of an area within the scanner's limits
System(...)                      the scanner: rasters, limits, dead times (documented defaults)

Example
-------
Write a hard pulse, read it back and simulate what the file plays:

>>> import numpy as np, sarvik, sarvik.pulseq as pq, tempfile, os
>>> n, dt = 200, 5e-6                                  # 1 ms
>>> b1 = np.full(n, (np.pi / 2) / (n * dt))            # 90 degrees about x
>>> path = os.path.join(tempfile.mkdtemp(), "hard.seq")
>>> md5 = pq.write_pulse(path, b1, np.zeros(n), dt)
>>> w = pq.read(path).waveforms(dt=dt)
>>> m = sarvik.spins(w["b1x"], w["b1y"], w["tp"], 0.0, np.inf, np.inf, [0, 0, 1])
>>> np.round(m[0], 6) + 0.0
array([0., 1., 0.])
"""

import dataclasses
import hashlib
import math
import numbers
import os
from typing import Optional

import numpy as np

from . import _core

__all__ = ["System", "DEFAULT_SYSTEM", "Sequence", "read", "write_pulse", "write_kt_points", "blip",
           "rf_start_delay", "block_duration"]

_DEFAULTS = _core.pulseq_system_defaults

# The scanner's fields, as the library's messages name them (System's names).
_FIELD_NAMES = ("grad_raster", "rf_raster", "adc_raster", "block_raster", "max_grad", "max_slew",
                "rf_dead_time", "rf_ringdown", "max_b1", "gamma", "b0")


def _core_call(function, *args):
    """A writer of the library, a field it refuses named as System's ("System max_slew ...")."""
    try:
        return function(*args)
    except ValueError as error:
        message = str(error)
        for name in _FIELD_NAMES:
            message = message.replace("system " + name + " ", "System " + name + " ")
        raise ValueError(message) from None


@dataclasses.dataclass(frozen=True)
class System:
    """The scanner a file is written for: rasters, limits and RF dead times.

    Physical units (s, T/m, T/m/s, T). The defaults are a whole-body 3 T or
    7 T system's head-gradient limits as Pulseq's own examples assume them
    (docs/pulseq.md). Writers refuse what these cannot play; the reader uses
    ``gamma`` and ``b0`` only (to turn ppm offsets into Hz).

    Parameters
    ----------
    grad_raster : float
        Gradient raster, s (default 10e-6; a whole number of us).
    rf_raster : float
        RF raster, s (default 1e-6).
    adc_raster : float
        ADC raster, s (default 100e-9; written, not used).
    block_raster : float
        Block duration raster, s (default 10e-6).
    max_grad : float
        Largest gradient per axis, T/m (default 40e-3).
    max_slew : float
        Largest slew rate per axis, T/m/s (default 170).
    rf_dead_time : float
        Time from a block's start before its RF may play, s (default 100e-6).
    rf_ringdown : float
        Time after an RF before its block may end, s (default 30e-6).
    max_b1 : float
        Largest RF amplitude per transmit channel, T (default 20e-6).
    gamma : float
        Gyromagnetic ratio / 2pi, Hz/T (default the proton's, 42.577478518e6).
    b0 : float
        Main field, T (default 3.0).

    Example
    -------
    >>> import sarvik.pulseq as pq
    >>> pq.System(max_slew=120.0).max_slew
    120.0
    """

    grad_raster: float = _DEFAULTS["grad_raster"]
    rf_raster: float = _DEFAULTS["rf_raster"]
    adc_raster: float = _DEFAULTS["adc_raster"]
    block_raster: float = _DEFAULTS["block_raster"]
    max_grad: float = _DEFAULTS["max_grad"]
    max_slew: float = _DEFAULTS["max_slew"]
    rf_dead_time: float = _DEFAULTS["rf_dead_time"]
    rf_ringdown: float = _DEFAULTS["rf_ringdown"]
    max_b1: float = _DEFAULTS["max_b1"]
    gamma: float = _DEFAULTS["gamma"]
    b0: float = _DEFAULTS["b0"]

    def __post_init__(self):
        for field in dataclasses.fields(self):
            value = getattr(self, field.name)
            if isinstance(value, bool) or not isinstance(value, numbers.Real):
                raise TypeError("System %s must be a real number, not %s" % (field.name, type(value).__name__))
        _core_call(_core.pulseq_check_system, self._as_dict())

    def _as_dict(self):
        return {f.name: float(getattr(self, f.name)) for f in dataclasses.fields(self)}


DEFAULT_SYSTEM = System()


def _system(system):
    if system is None:
        return DEFAULT_SYSTEM
    if not isinstance(system, System):
        raise TypeError("system must be a sarvik.pulseq.System, not %s" % type(system).__name__)
    return system


def _positive(name, value):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError("%s must be a real number, not %s" % (name, type(value).__name__))
    value = float(value)
    if not (math.isfinite(value) and value > 0):
        raise ValueError("%s must be a positive finite number of seconds, not %r" % (name, value))
    return value


def _array(name, value, dtype, ndim, shape_text):
    if isinstance(value, np.ma.MaskedArray):
        raise TypeError("%s is a masked array: fill it or select its unmasked values" % name)
    try:
        array = np.asarray(value)
    except Exception as error:  # ragged lists and the like
        raise TypeError("%s must be an array of numbers (%s)" % (name, error)) from None
    if array.dtype == object or array.dtype.kind not in "biufc":
        raise TypeError("%s must hold numbers, not %s" % (name, array.dtype))
    if dtype is float and array.dtype.kind == "c":
        raise TypeError("%s must be real; give the real and imaginary parts as b1x and b1y" % name)
    if array.ndim not in ndim:
        raise ValueError("%s must have shape %s, not %s" % (name, shape_text, array.shape))
    array = np.ascontiguousarray(array, dtype=np.complex128 if dtype is complex else np.float64)
    if not np.all(np.isfinite(array)):
        raise ValueError("%s holds values that are not finite" % name)
    return array


def _write(path, text):
    """text (bytes, up to the signature) signed with MD5 and written to path; the hash."""
    md5 = hashlib.md5(text).hexdigest()
    data = text + _core.pulseq_signature_section(md5).encode("ascii")
    path = os.fspath(path)
    temporary = path + ".part"
    with open(temporary, "wb") as out:
        out.write(data)
    os.replace(temporary, path)  # no half-written file under the name asked for
    return md5


def write_pulse(path, b1x, b1y, dt, gradient=None, *, system=None):
    """Write a single-channel pulse as a Pulseq 1.5.0 file: arbitrary RF and gradients in one block.

    Sample i holds (b1x[i], b1y[i]) and gradient[i] for dt, exactly as
    sarvik.spins reads them. The RF and the gradient start together at
    rf_start_delay(system) (the RF dead time on the gradient raster) and the
    block ends after the ring-down, on the block raster. The file is signed
    (MD5 of the text up to, not including, the newline before [SIGNATURE],
    as pypulseq signs it).

    Refused (ValueError naming the quantity and the limit), never rounded:
    a dt that is not a whole number of RF rasters; with a gradient, a length
    N*dt off the gradient raster, samples that do not lie on a waveform
    linear between gradient-raster centres (the only gradients the file
    holds), a gradient beyond max_grad or a change beyond max_slew, one that
    starts or ends further from zero than one raster of max_slew; an RF peak
    beyond max_b1; an RF shape of more than 2**24 RF rasters (N*dt/rf_raster).

    Parameters
    ----------
    path : str or os.PathLike
        The file to write (replaced if it exists).
    b1x, b1y : array_like, shape (N,)
        The RF, rad/s.
    dt : float
        Sample time, s.
    gradient : array_like, shape (N, 3), optional
        Gradient (x, y, z), rad/s/m, as for sarvik.spins.
    system : System, optional
        The scanner (default DEFAULT_SYSTEM).

    Returns
    -------
    str
        The file's MD5 signature (hex).

    Example
    -------
    A 1 ms sinc under a slice-select gradient with ramps of 105 us, whose
    corners lie on gradient raster centres (105 us and 1095 us), where the
    file's linear interpolation keeps them:

    >>> import numpy as np, sarvik.pulseq as pq, tempfile, os
    >>> dt, n = 5e-6, 240
    >>> t = (np.arange(n) + 0.5) * dt
    >>> on = (t > 105e-6) & (t < 1095e-6)
    >>> b1 = np.where(on, 2 * np.pi * 500 * np.sinc((t - 0.6e-3) / 0.25e-3), 0.0)
    >>> g = 2 * np.pi * 42.577e6 * 10e-3 * np.clip(np.minimum(t, n * dt - t) / 105e-6, 0, 1)
    >>> gradient = np.stack([0 * g, 0 * g, g], axis=1)
    >>> md5 = pq.write_pulse(os.path.join(tempfile.mkdtemp(), "slice.seq"), b1, 0 * b1, dt, gradient)
    >>> len(md5)
    32
    """
    system = _system(system)
    b1x = _array("b1x", b1x, float, (1,), "(N,)")
    b1y = _array("b1y", b1y, float, (1,), "(N,)")
    if b1y.shape != b1x.shape:
        raise ValueError("b1y must have the shape of b1x %s, not %s" % (b1x.shape, b1y.shape))
    if b1x.size == 0:
        raise ValueError("b1x must hold at least one sample")
    dt = _positive("dt", dt)
    if gradient is None:
        gradient = np.zeros(0)
    else:
        gradient = _array("gradient", gradient, float, (2,), "(N, 3)")
        if gradient.shape != (b1x.size, 3):
            raise ValueError("gradient must have shape (N, 3) = %s, not %s" % ((b1x.size, 3), gradient.shape))
    text = _core_call(_core.pulseq_write_pulse, b1x, b1y, dt, gradient.reshape(-1), system._as_dict())
    return _write(path, text)


def blip(area, *, duration=None, system=None):
    """The trapezoids (one timing for x, y and z) of a gradient blip with the given area.

    The shortest on the gradient raster within the system's max_grad and
    max_slew (rise = fall), or with duration, the ones of that total length
    (ValueError if none fits). Areas in rad/m, as sarvik's gradients
    (rad/s/m) integrate to.

    Parameters
    ----------
    area : array_like, shape (3,)
        Area on x, y and z, rad/m.
    duration : float, optional
        Total length, s (a whole number, 2 or more, of gradient rasters).
    system : System, optional

    Returns
    -------
    list of 3 dicts
        Per axis: amplitude (rad/s/m), rise, flat, fall (s).

    Example
    -------
    >>> import sarvik.pulseq as pq
    >>> x, y, z = pq.blip([30.0, 0.0, -15.0])          # rad/m
    >>> round(x["rise"] * 1e6), round(x["flat"] * 1e6), round(x["fall"] * 1e6)   # us
    (20, 20, 20)
    >>> bool(z["amplitude"] == -x["amplitude"] / 2)
    True
    """
    system = _system(system)
    area = _array("area", area, float, (1,), "(3,)")
    if area.shape != (3,):
        raise ValueError("area must have shape (3,), not %s" % (area.shape,))
    duration = 0.0 if duration is None else _positive("duration", duration)
    return _core_call(_core.pulseq_blip, [float(a) for a in area], duration, system._as_dict())


def rf_start_delay(system=None):
    """Where an RF block's RF (and the gradient beside it) starts, s: the RF dead time on the gradient raster.

    >>> import sarvik.pulseq as pq
    >>> round(pq.rf_start_delay() * 1e6)
    100
    """
    return _core.pulseq_rf_start_delay(_system(system)._as_dict())


def block_duration(active, system=None):
    """The length, s, of a block whose RF or gradients last `active` s: ring-down added, on the block raster.

    >>> import sarvik.pulseq as pq
    >>> round(pq.block_duration(pq.rf_start_delay() + 200e-6) * 1e6)
    330
    """
    return _core.pulseq_block_duration(float(active), _system(system)._as_dict())


def _blips(blips, count, duration, system):
    """The writer's blips from areas (count, 3) or a list of (M, 3) arbitrary waveforms."""
    if isinstance(blips, (list, tuple)) and blips and all(np.ndim(b) == 2 for b in blips):
        out = []
        for j, b in enumerate(blips):
            b = _array("blips[%d]" % j, b, float, (2,), "(M, 3)")
            if b.shape[1] != 3 or b.shape[0] == 0:
                raise ValueError("blips[%d] must have shape (M, 3), M >= 1, not %s" % (j, b.shape))
            out.append({"arbitrary": b.reshape(-1)})
        return out
    areas = _array("blips", blips, float, (2,), "(P - 1, 3) or (P, 3) areas, or a list of (M, 3) arrays")
    if areas.shape[1:] != (3,) or areas.shape[0] not in (count - 1, count):
        raise ValueError("blips must have shape (%d, 3) or (%d, 3) for %d sub-pulses, not %s"
                         % (count - 1, count, count, areas.shape))
    return [{"trapezoids": blip(a, duration=duration, system=system)} for a in areas]


def write_kt_points(path, amplitudes, shape, dt, blips, *, gradients=None, blip_duration=None, system=None):
    """Write a kT-points or spokes pTx pulse as a Pulseq 1.5.1 file with RF_SHIMS.

    Sub-pulse p is one RF block: channel c plays shape[i] * amplitudes[p, c]
    during its sample i (dt each), as its RF (the shape scaled to the
    largest channel) times its RF_SHIMS entry (each channel's magnitude
    relative to the largest and its phase). The blips play in blocks of
    their own between sub-pulses (with P of them, the last after the last
    sub-pulse). Each RF block starts its RF at rf_start_delay(system) and
    lasts block_duration(rf_start_delay(system) + L*dt), so a design that
    is to match the file simulates those gaps too (read the file back:
    ``read(path).waveforms()``). The definitions say RequiredExtensions
    RF_SHIMS. Signed like write_pulse's files.

    Refused (ValueError naming the quantity and the limit): a dt off the RF
    raster, a channel's peak beyond max_b1, a blip beyond max_grad or
    max_slew or off the gradient or block raster, more than 64 channels, a
    sub-pulse shape of more than 2**24 RF rasters (L*dt/rf_raster).

    Parameters
    ----------
    path : str or os.PathLike
    amplitudes : array_like, complex, shape (P, C)
        Each sub-pulse's complex amplitude per channel, rad/s.
    shape : array_like, real or complex, shape (L,)
        The sub-pulse's samples (unit free).
    dt : float
        Sample time of the shape, s.
    blips : array_like, shape (P - 1, 3) or (P, 3); or list of arrays (M, 3)
        Areas (rad/m) of the blips, written as trapezoids (the shortest, or
        of blip_duration); or each blip as an arbitrary gradient at the
        gradient raster's centres (rad/s/m), from and to zero.
    gradients : array_like, shape (P, L, 3), optional
        A gradient during each sub-pulse (spokes' slice selection), rad/s/m,
        under write_pulse's rules.
    blip_duration : float, optional
        Length of every trapezoid blip, s.
    system : System, optional

    Returns
    -------
    str
        The file's MD5 signature (hex).

    Example
    -------
    Three kT-points on two channels:

    >>> import numpy as np, sarvik.pulseq as pq, tempfile, os
    >>> a = 2 * np.pi * 200 * np.array([[1, 1j], [0.5, -1], [1, 0]])     # rad/s
    >>> areas = np.array([[20.0, 0, 0], [0, -20.0, 0]])                     # rad/m
    >>> path = os.path.join(tempfile.mkdtemp(), "kt.seq")
    >>> md5 = pq.write_kt_points(path, a, np.ones(20), 5e-6, areas)
    >>> w = pq.read(path).waveforms(rf_blocks=True, dt=5e-6)
    >>> w["b1x"].shape[1], w["weights"].shape
    (2, (3, 2))
    """
    system = _system(system)
    amplitudes = _array("amplitudes", amplitudes, complex, (2,), "(P, C)")
    count, channels = amplitudes.shape
    if count == 0 or channels == 0 or channels > 64:
        raise ValueError("amplitudes must have shape (P, C) with P >= 1 and C = 1 to 64, not %s" % (amplitudes.shape,))
    shape = _array("shape", shape, complex, (1,), "(L,)")
    if shape.size == 0:
        raise ValueError("shape must hold at least one sample")
    dt = _positive("dt", dt)
    duration = None if blip_duration is None else _positive("blip_duration", blip_duration)
    if gradients is None:
        gradients = np.zeros(0)
    else:
        gradients = _array("gradients", gradients, float, (3,), "(P, L, 3)")
        if gradients.shape != (count, shape.size, 3):
            raise ValueError("gradients must have shape (P, L, 3) = %s, not %s"
                             % ((count, shape.size, 3), gradients.shape))
    written = _blips(blips, count, duration, system)
    text = _core_call(_core.pulseq_write_shimmed, channels, dt, shape, amplitudes.reshape(-1),
                      gradients.reshape(-1), written, system._as_dict())
    return _write(path, text)


class Sequence:
    """A Pulseq file as read by :func:`read`.

    Attributes
    ----------
    path : str
    version : tuple (major, minor, revision)
    definitions : dict
        Each [DEFINITIONS] line: key -> the rest of the line (str).
    blocks : list of dict
        id, duration (s), rf, gx, gy, gz, adc, ext (the file's ids, 0 for
        none), shim (the RF_SHIMS id), line.
    rf, gradients : dict
        The events by id, in the file's units (Hz, Hz/m, s, rad).
    shims : dict
        RF_SHIMS id -> complex weights per channel (magnitude * exp(1j*phase)).
    skipped : list of str
        Extensions and sections passed over ("[ADC]", "LABELSET", ...).
    signed : bool
        The file carries an MD5 signature (and it matched: read refuses a wrong one).
    duration : float
        Sum of the blocks' durations, s.
    excitations : int
        Runs of blocks from an RF block through RF or gradient blocks
        without ADC, ended by a block with neither or with an ADC.
    """

    def __init__(self, core, path, system):
        self._core = core
        self._system = system
        self.path = path
        self.version = core.version
        self.definitions = core.definitions
        self.blocks = core.blocks
        self.rf = core.rf
        self.gradients = core.gradients
        self.shims = core.shims
        self.skipped = core.skipped
        self.signed = core.signature[0]
        self.duration = core.duration
        self.excitations = core.excitations

    def __repr__(self):
        return "<sarvik.pulseq.Sequence %r: version %d.%d.%d, %d blocks, %.6g s>" % (
            self.path, *self.version, len(self.blocks), self.duration)

    def waveforms(self, blocks=None, *, rf_blocks=False, excitation=None, dt=None):
        """A part of the sequence as sarvik's inputs on one uniform grid of dt.

        Sample i covers [i*dt, (i+1)*dt) of the selected blocks played back
        to back and holds the fields at its centre: RF piecewise constant on
        its raster (a sample of the shape holds from half a raster before its
        time to half a raster after), frequency and phase offsets as phase,
        gradients linear between their points (an arbitrary gradient's
        raster centres with its first and last values at its ends, an
        extended trapezoid's times, a trapezoid's corners), RF_SHIMS as each
        channel's weight on its block's RF.

        Parameters
        ----------
        blocks : range, slice or int, optional
            Block positions (0-based, in the file's order; step 1); default
            every block.
        rf_blocks : bool, keyword only
            Every block with RF, back to back (gaps between them dropped).
        excitation : int, keyword only
            The excitation-th excitation (0-based; see ``excitations``).
        dt : float, keyword only
            Sample time, s: it must divide every selected block (default the
            file's RF raster).

        Returns
        -------
        dict
            b1x, b1y: (N,) float64 rad/s, or (N, C) with C-channel shims;
            gradient: (N, 3) rad/s/m; tp: N*dt (s); dt; channels: C; start:
            the first block's start in the sequence (s); blocks, rf_blocks:
            the positions sampled; weights: (R, C) complex, each RF block's
            shim weights (1 without shims).

        Example
        -------
        >>> # w = seq.waveforms(excitation=0)
        >>> # m = sarvik.spins(w["b1x"], w["b1y"], w["tp"], offset, t1, t2, m0,
        >>> #                  gradient=w["gradient"], position=xyz,
        >>> #                  transmit=b1_maps if w["channels"] > 1 else None)
        """
        chosen = sum(x is not None and x is not False for x in (blocks, excitation)) + bool(rf_blocks)
        if chosen > 1:
            raise ValueError("give at most one of blocks, rf_blocks and excitation")
        if not isinstance(rf_blocks, bool):
            raise TypeError("rf_blocks must be a bool, not %s" % type(rf_blocks).__name__)
        first, count, number, selection = 0, len(self.blocks), 0, "range"
        if rf_blocks:
            selection = "rf"
        elif excitation is not None:
            if isinstance(excitation, bool) or not isinstance(excitation, numbers.Integral):
                raise TypeError("excitation must be an int, not %s" % type(excitation).__name__)
            if excitation < 0:
                raise ValueError("excitation must be 0 or more, not %d" % excitation)
            selection, number = "excitation", int(excitation)
        elif blocks is not None:
            if isinstance(blocks, numbers.Integral) and not isinstance(blocks, bool):
                blocks = range(blocks, blocks + 1)
            if isinstance(blocks, slice):
                blocks = range(len(self.blocks))[blocks]
            if not isinstance(blocks, range):
                raise TypeError("blocks must be a range, slice or int, not %s" % type(blocks).__name__)
            if blocks.step != 1 or len(blocks) == 0 or blocks.start < 0:
                raise ValueError("blocks must be a non-empty range of positions with step 1, not %r" % (blocks,))
            first, count = blocks.start, len(blocks)
            if blocks.stop > len(self.blocks):
                raise ValueError("blocks %r reaches past the sequence's %d blocks" % (blocks, len(self.blocks)))
        step = self._core.rf_raster if dt is None else _positive("dt", dt)
        try:
            w = self._core.sample(selection, first, count, number, step, self._system.gamma, self._system.b0)
        except ValueError as error:
            raise ValueError("%s: %s" % (self.path, error)) from None
        if w["channels"] == 1:
            w["b1x"] = w["b1x"][:, 0]
            w["b1y"] = w["b1y"][:, 0]
        return w


def read(path, *, system=None):
    """Read a Pulseq 1.4.x or 1.5.x file.

    Everything is checked before anything is returned: a damaged or
    truncated file, a wrong signature, an unknown required extension, ids
    that refer to nothing or shapes of the wrong length raise ValueError
    naming the file and the line. A signature is verified as pypulseq
    writes it (MD5 of the text up to, not including, the newline before
    [SIGNATURE]) or with that newline included, as other writers do.
    RF_SHIMS is read; ADC events and other extensions are passed over and
    listed in ``skipped``.

    Parameters
    ----------
    path : str or os.PathLike
    system : System, optional
        Only gamma and b0 are used (ppm offsets).

    Returns
    -------
    Sequence

    Raises
    ------
    FileNotFoundError, OSError
        The file cannot be opened.
    ValueError
        "<path>, line N: what is wrong".

    Example
    -------
    >>> import numpy as np, sarvik.pulseq as pq, tempfile, os
    >>> path = os.path.join(tempfile.mkdtemp(), "p.seq")
    >>> _ = pq.write_pulse(path, np.full(100, 1000.0), np.zeros(100), 1e-6)
    >>> seq = pq.read(path)
    >>> seq.version, len(seq.blocks), seq.signed
    ((1, 5, 0), 1, True)
    """
    system = _system(system)
    path = os.fspath(path)
    with open(path, "rb") as source:
        text = source.read()
    core = _core.pulseq_read(text, path)
    present, kind, stated, end, line = core.signature
    if present:
        if kind.lower() != "md5":
            raise ValueError("%s, line %d: signature type %r is not md5" % (path, line, kind))
        candidates = {hashlib.md5(text[:end]).hexdigest(), hashlib.md5(text[:end + 1]).hexdigest()}
        if stated not in candidates:
            raise ValueError("%s, line %d: the signature %s does not match the file's text (MD5 %s): the file was "
                             "changed after it was signed" % (path, line, stated or "(none)", hashlib.md5(text[:end]).hexdigest()))
    return Sequence(core, path, system)
